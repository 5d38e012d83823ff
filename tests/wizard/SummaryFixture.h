#pragma once
// Shared pieces of the summary and configure-step tests: sample configure
// replies, reading a report back, and a real RTF reader (unrtf).
#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "HostParse.h"
#include "Report.h"
#include "SetupReport.h"
#include "ScriptedDialogs.h"
#include "WizardFixture.h"
#include "uMain.h"

// Parsed as the bridge parses replies: numbers kept as their text.
inline std::unique_ptr<rapidjson::Document> ParseReply(const std::string& AJson) {
  auto d = std::make_unique<rapidjson::Document>();
  d->Parse<kPsParseFlags>(AJson.c_str());
  if (d->HasParseError()) qFatal("bad sample JSON: %s", AJson.c_str());
  return d;
}

// A configure reply's data read as the host client reads it.
inline TSetupResult SetupOf(const std::string& AJson) {
  auto d = ParseReply(AJson);
  const THostReply<TSetupResult> r = ReadSetupReply(true, d.get(), "");
  if (!r.Ok) qFatal("not a setup result: %s", AJson.c_str());
  return r.Data;
}

// The report context of a form whose network check found ANet (or has not
// finished), for AMethod.
inline TReportContext ReportContextOf(bool ANetChecked = true, const TNetCheckResult& ANet = SampleNet(),
                                      const QString& AMethod = QStringLiteral("Relay")) {
  TReportContext c;
  c.NetChecked = ANetChecked;
  c.Net = ANet;
  c.Method = AMethod;
  return c;
}

inline const char* const kSpfValue = "v=spf1 ip4:203.0.113.10 include:spf.protection.outlook.com -all";

// A Direct Send or relay reply; ADns is the JSON of the dns member.
inline std::string NoSignInReply(const std::string& AMethod, const std::string& ADns,
                                 const std::string& AChanges, const std::string& ANotes,
                                 const std::string& APort = "25") {
  return R"({"organization":"Contoso Ltd","domain":"contoso.com","method":")" + AMethod +
         R"(","server":"contoso-com.mail.protection.outlook.com")" +
         (APort.empty() ? std::string() : R"(,"port":)" + APort) +
         R"j(,"encryption":"Off (STARTTLS only with TLS 1.2 or 1.3)","from":"scanner@contoso.com",)j"
         R"("recipients":"Anyone, inside and outside your organisation","auth":false,)"
         R"("username":"","password":"","billingOk":true,"dns":)" +
         ADns + R"(,"changes":)" + AChanges + R"(,"notes":)" + ANotes + "}";
}

inline std::string DnsNeeded(const std::string& ACurrent) {
  return R"({"needed":true,"type":"TXT","name":"contoso.com","current":")" + ACurrent +
         R"(","value":")" + kSpfValue + R"("})";
}
inline std::string DnsCorrect() {
  return R"({"needed":false,"type":"TXT","name":"contoso.com","current":")" +
         std::string(kSpfValue) + R"(","value":")" + kSpfValue + R"("})";
}

inline std::string DirectSendReply() {
  return NoSignInReply(
      "DirectSend", DnsNeeded("v=spf1 a mx ~all"),
      R"(["Nothing had to be changed: Direct Send is allowed in this tenant."])",
      R"(["Mail to addresses outside your organisation is refused with this method.",)"
      R"("Your internet provider must allow outgoing traffic on port 25.",)"
      R"("If an admin later turns on Reject Direct Send, this stops working. The relay connector does not have that problem."])");
}

inline std::string RelayReply() {
  return NoSignInReply(
      "Relay", DnsNeeded(""),
      R"(["Created the connector 'Quendra relay (TAVO)'. It accepts mail from your office IP address 203.0.113.10."])",
      R"(["A new connector can take up to 30 minutes before Exchange Online starts using it.",)"
      R"("The office needs a fixed (static) public IP address. If it changes, run this wizard again with the new address.",)"
      R"("Your internet provider must allow outgoing traffic on port 25."])");
}

// ABilling is the JSON of billingOk, or empty to leave the member out.
inline std::string HveReply(const std::string& ABilling = "true", const std::string& ANotes =
                                R"(["Wait about 30 minutes before the first test: a new account and password need time to become active."])") {
  return R"({"organization":"Contoso Ltd","domain":"contoso.com","method":"Hve",)"
         R"("server":"smtp-hve.office365.com","port":587,)"
         R"j("encryption":"STARTTLS, required (TLS 1.2 or 1.3)","from":"scanner-hve@contoso.com",)j"
         R"("recipients":"Only mailboxes inside your organisation","auth":true,)"
         R"("username":"scanner-hve@contoso.com","password":"Ab3dEfGh9jKmNp2qRsTu",)" +
         (ABilling.empty() ? std::string() : R"("billingOk":)" + ABilling + ",") +
         R"("dns":null,"changes":["Created the High Volume Email account scanner-hve@contoso.com (no mailbox, no licence needed)."],)"
         R"("notes":)" + ANotes + "}";
}

inline QStringList ReportTexts(const TReport& AReport) {
  QStringList l;
  for (const auto& line : AReport.Lines()) l << QString::fromStdString(line.Text);
  return l;
}

// The numbered headings, in order.
inline QStringList Headings(const TReport& AReport) {
  QStringList l;
  const TLineStyle heading = ReportStyle(TLineKind::Heading, TSystemColours());
  for (const auto& line : AReport.Lines())
    if (line.Style == heading) l << QString::fromStdString(line.Text);
  return l;
}

// The lines of the section whose heading ends with ATitle, heading excluded,
// up to the empty line before the next heading.
inline QStringList Section(const TReport& AReport, const QString& ATitle) {
  const QStringList all = ReportTexts(AReport);
  const QStringList heads = Headings(AReport);
  QStringList out;
  qsizetype i = 0;
  while (i < all.size() && !(heads.contains(all[i]) && all[i].endsWith(QStringLiteral(". ") + ATitle))) ++i;
  for (++i; i < all.size(); ++i) {
    if (i + 1 < all.size() && all[i].isEmpty() && heads.contains(all[i + 1])) break;
    out << all[i];
  }
  return out;
}

// unrtf, the real RTF reader these checks use, is a Linux program; the RTF
// writer is the same code on Windows.
#ifdef Q_OS_WIN
constexpr bool KHaveUnrtf = false;
#else
constexpr bool KHaveUnrtf = true;
#endif
#define SKIP_WITHOUT_UNRTF() \
  do { if (!KHaveUnrtf) QSKIP("unrtf, the RTF reader of this check, runs on Linux only"); } while (0)

// unrtf's output for a file, in one of its modes ("--text", "--html").
inline QByteArray Unrtf(const QString& AFile, const QString& AMode) {
  QProcess p;
  p.start(QStringLiteral("unrtf"), {AMode, AFile});
  if (!p.waitForFinished(30000) || p.exitCode() != 0)
    qWarning("unrtf failed: %s", p.readAllStandardError().constData());
  return p.readAllStandardOutput();
}

// unrtf --text writes Latin-1 after a header that ends in a dashed line.
inline QStringList UnrtfTextLines(const QString& AFile) {
  const QString text = QString::fromLatin1(Unrtf(AFile, QStringLiteral("--text")));
  QStringList lines = text.split(QLatin1Char('\n'));
  const qsizetype body = lines.indexOf(QStringLiteral("-----------------"));
  if (body < 0) return {};
  lines = lines.mid(body + 1);
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}
