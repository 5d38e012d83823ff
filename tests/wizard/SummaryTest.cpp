// The summary report on the Done page: its content for each kind of reply,
// the fallback section, the view, copy and save.
#include <QClipboard>
#include <QMimeData>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <cstring>
#include <QTextEdit>

#include "NetworkText.h"
#include "ReportView.h"
#include "ReportFile.h"
#include "SummaryFixture.h"

namespace {

// Report lines as "style|text", the style as one letter: T title, H heading,
// B body, b bold, G grey, r red, R row.
QStringList Styled(const TReport& AReport, const TSystemColours& AColours) {
  const std::pair<char, TLineKind> kinds[] = {
      {'T', TLineKind::Title}, {'H', TLineKind::Heading}, {'B', TLineKind::Body},
      {'b', TLineKind::Bold},  {'G', TLineKind::Grey},    {'r', TLineKind::Red},
      {'R', TLineKind::Row}};
  QStringList out;
  for (const auto& line : AReport.Lines()) {
    char code = '?';
    for (const auto& [c, k] : kinds)
      if (line.Style == ReportStyle(k, AColours)) code = c;
    out << QLatin1Char(code) + QStringLiteral("|") + QString::fromStdString(line.Text);
  }
  return out;
}

// The report of a reply as the form builds it: a finished network check
// (or none), the reply's method checked on the Method page.
struct TSummary {
  TReportContext Context;
  TReport Report;
  explicit TSummary(bool ANetChecked = true, const TNetCheckResult& ANet = SampleNet())
      : Context(ReportContextOf(ANetChecked, ANet)) {}
  const TReport& Build(const std::string& AReply) {
    const TSetupResult setup = SetupOf(AReply);
    Context.Method = QString::fromStdString(setup.Method);
    Report = BuildSetupReport(setup, Context);
    return Report;
  }
  QString NetworkLine() const {
    return DescribeNetwork(Context.NetChecked, Context.Net, Context.Method == QStringLiteral("Hve"));
  }
  // The report is a document: dark text on white whatever the palette.
  TSystemColours Colours() const { return TSystemColours(); }
};

bool ContainsRun(const QStringList& ALines, const QStringList& ARun) {
  for (qsizetype i = 0; i + ARun.size() <= ALines.size(); ++i)
    if (ALines.mid(i, ARun.size()) == ARun) return true;
  return false;
}

QString Row(const QString& ALabel, const QString& AValue) {
  return QString::fromStdString(FormatRow(ALabel.toStdString(), AValue.toStdString()));
}

QString TempFile(const TTestTemp& ATemp, const QString& AName) {
  return QString::fromStdString(ATemp.Path()) + QLatin1Char('/') + AName;
}

QByteArray ReadAll(const QString& APath) {
  QFile f(APath);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class SummaryTest : public QObject {
  Q_OBJECT

private slots:
  // Every line of a Direct Send report, text and style.
  void directSendReportLineByLine() {
    TSummary s;
    const TReport& r = s.Build(DirectSendReply());
    const TProviderSmtp ziggo = LookupProvider(QStringLiteral("Ziggo B.V."), QStringLiteral("NL"));
    QVERIFY(ziggo.Known && !ziggo.Host.isEmpty());
    const QStringList expected = {
        "T|Scan to E-mail is ready",
        "G|Organisation: Contoso Ltd   -   Domain: contoso.com   -   Method: Direct Send",
        "B|",
        "H|1. What was changed in Exchange Online",
        "B|  -  Nothing had to be changed: Direct Send is allowed in this tenant.",
        "B|",
        "H|2. Change the SPF record in DNS",
        "B|Sign in at the company that manages the DNS of contoso.com and change the existing SPF record:",
        "B|",
        "R|    Type            TXT",
        "R|    Name / host     @   (that is contoso.com itself)",
        "R|    Value           v=spf1 ip4:203.0.113.10 include:spf.protection.outlook.com -all",
        "B|",
        "B|This replaces the current record below. A domain may have only one SPF record.",
        "R|    Current value   v=spf1 a mx ~all",
        "B|",
        "G|Why: receiving mail servers use this record to check that your office may send mail for "
        "contoso.com. Without it, scans can end up in spam or be refused.",
        "B|",
        "H|3. Enter this in the scanner",
        "B|Open the scanner's web page by typing its IP address in a browser. On most HP printers go to "
        "Scan > Scan to Email > Outgoing Email Profiles (older models: Scan > Scan to E-mail Setup). Enter:",
        "B|",
        "R|    SMTP server     contoso-com.mail.protection.outlook.com",
        "R|    Port            25",
        "R|    SSL / TLS       Off  (see \"Encryption\" below)",
        "R|    Authentication  Off  (leave username and password empty)",
        "R|    From address    scanner@contoso.com",
        "R|    Display name    Scanner  (free to choose)",
        "B|",
        "B|Who can receive scans: Anyone, inside and outside your organisation",
        "B|",
        "H|4. Encryption (TLS)",
        "B|Exchange Online accepts mail on port 25 without encryption, so for this setup SSL/TLS can "
        "stay off. That works for every scanner, old or new.",
        "b|Microsoft no longer accepts the old TLS 1.0 and TLS 1.1. If the scanner tries to encrypt "
        "with those, the connection is refused.",
        "B|  -  Older scanners (roughly before 2016, or old firmware): leave SSL/TLS and STARTTLS OFF.",
        "B|  -  Newer scanners that support TLS 1.2 or TLS 1.3: you may turn on STARTTLS (not \"SSL/TLS "
        "on port 465\"). The scan is then encrypted on its way to Microsoft.",
        "B|  -  Not sure? Leave it off, send a test scan, then try STARTTLS. If you then get \"cannot "
        "connect to the SMTP server\" or an SSL/TLS error, the scanner does not support TLS 1.2: "
        "switch it off again.",
        "B|",
        "H|5. Test it",
        "G|Network check from this PC: " + s.NetworkLine(),
        "B|Scan one page and send it to your own mailbox. It should arrive within a minute. If it does not:",
        "B|  -  \"Cannot connect to the SMTP server\": check that the internet provider does not block "
        "port 25, and that SSL/TLS is off (see Encryption).",
        "B|  -  Mail to addresses outside your organisation is refused with Direct Send. That is expected.",
        "B|  -  Look in the Junk Email folder until the SPF record is updated.",
        "B|",
        "H|6. If nothing works",
        "B|Then the scanner cannot reach Microsoft 365 from its network, or it cannot do TLS 1.2. These "
        "are the remaining options:",
        "B|",
        "b|a)  The mail server of the internet provider",
        "B|This network belongs to Ziggo (Ziggo B.V.). Its mail server:",
        "R|    SMTP server     " + ziggo.Host,
        "R|    Port            587",
        "R|    SSL / TLS       STARTTLS  (usually TLS 1.2 or higher as well)",
        "R|    Authentication  On: a Ziggo e-mail address and its password",
        "R|    From address    the provider address, or your own if the provider allows it",
        "G|Ziggo blocks port 25; its own server on port 587 is the way out.",
        "B|No provider server? An SMTP relay service (for example SMTP2GO, Brevo or Mailjet) works from "
        "any network, often also on port 2525. It needs TLS 1.2 on the scanner, just like High Volume Email.",
        "G|Mind: mail then does not go through Microsoft 365. The provider needs a mail account, and "
        "mail from your own domain may land in spam unless the provider is added to the SPF record.",
        "B|",
        "b|b)  Old scanner without TLS 1.2",
        "B|  -  A small relay on a PC or NAS in the same network: the scanner sends to it without "
        "encryption, and the relay forwards with TLS 1.2 to Microsoft 365 (for example to High Volume Email).",
        "B|  -  Scan to a network folder or USB stick instead of e-mail.",
        "B|  -  Update the firmware, or replace the scanner.",
        "B|",
        "H|7. Good to know",
        "B|  -  Mail to addresses outside your organisation is refused with this method.",
        "B|  -  Your internet provider must allow outgoing traffic on port 25.",
        "B|  -  If an admin later turns on Reject Direct Send, this stops working. The relay connector "
        "does not have that problem.",
        "B|",
        "H|8. How to undo these changes",
        "B|Nothing was changed in the tenant, so there is nothing to undo.",
        "B|",
        "b|  -  The advised SPF record of contoso.com adds ip4:203.0.113.10: take it out again when the office "
        "at that address stops sending mail.",
        "G|By hand: At the company that manages the DNS of contoso.com.",
    };
    QCOMPARE(Styled(r, s.Colours()), expected);
    TScriptedDialogs dialogs;
    TfrmMain form(dialogs, FixedNet());
    form.EnsurePages();
    const QColor base = form.reSummary->palette().color(QPalette::Base);
    for (const auto& line : r.Lines())
      QVERIFY(ContrastRatio(line.Style.Colour, TRgb{uint8_t(base.red()), uint8_t(base.green()),
                                                    uint8_t(base.blue())}) >= 4.5);
    QVERIFY(!s.NetworkLine().isEmpty());
  }

  void sectionsPerReply_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("headings");
    const QString changed = "1. What was changed in Exchange Online";
    QTest::newRow("relay, SPF to add")
        << QString::fromStdString(RelayReply())
        << QStringList{changed, "2. Change the SPF record in DNS", "3. Enter this in the scanner",
                       "4. Encryption (TLS)", "5. Test it", "6. If nothing works", "7. Good to know", "8. How to undo these changes"};
    QTest::newRow("relay, SPF correct")
        << QString::fromStdString(NoSignInReply("Relay", DnsCorrect(), "[]", R"(["n"])"))
        << QStringList{changed, "2. DNS", "3. Enter this in the scanner", "4. Encryption (TLS)",
                       "5. Test it", "6. If nothing works", "7. Good to know", "8. How to undo these changes"};
    QTest::newRow("hve")
        << QString::fromStdString(HveReply())
        << QStringList{changed, "2. Enter this in the scanner", "3. Encryption (TLS)", "4. Test it",
                       "5. If nothing works", "6. Good to know", "7. How to undo these changes"};
    QTest::newRow("hve without notes")
        << QString::fromStdString(HveReply("true", "[]"))
        << QStringList{changed, "2. Enter this in the scanner", "3. Encryption (TLS)", "4. Test it",
                       "5. If nothing works", "6. How to undo these changes"};
    QTest::newRow("no notes, dns of another type")
        << QString::fromStdString(NoSignInReply("DirectSend", R"("v=spf1")", "[]", "[]"))
        << QStringList{changed, "2. Enter this in the scanner", "3. Encryption (TLS)", "4. Test it",
                       "5. If nothing works", "6. How to undo these changes"};
    QTest::newRow("notes not an array")
        << QString::fromStdString(NoSignInReply("Relay", "null", "[]", R"("one note")"))
        << QStringList{changed, "2. Enter this in the scanner", "3. Encryption (TLS)", "4. Test it",
                       "5. If nothing works", "6. How to undo these changes"};
    QTest::newRow("empty object")
        << "{}"
        << QStringList{changed, "2. Enter this in the scanner", "3. Encryption (TLS)", "4. Test it",
                       "5. If nothing works", "6. How to undo these changes"};
  }
  void sectionsPerReply() {
    QFETCH(QString, reply);
    QFETCH(QStringList, headings);
    TSummary s;
    const TReport& r = s.Build(reply.toStdString());
    QCOMPARE(Headings(r), headings);
    const QStringList lines = ReportTexts(r);
    QCOMPARE(lines.first(), QStringLiteral("Scan to E-mail is ready"));
    // One empty line before every heading, and only one.
    for (const QString& h : headings) {
      const qsizetype at = lines.indexOf(h);
      QVERIFY(at >= 2);
      QVERIFY2(lines[at - 1].isEmpty() && !lines[at - 2].isEmpty(), qPrintable(h));
    }
  }

  // Lines that must stand together (run) and lines that must be absent.
  void contentCases_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("run");
    QTest::addColumn<QStringList>("absent");
    const QString value = Row("Value", kSpfValue);
    const QString why =
        "Why: receiving mail servers use this record to check that your office may send mail for "
        "contoso.com. Without it, scans can end up in spam or be refused.";
    const QString replaces = "This replaces the current record below. A domain may have only one SPF record.";
    const QString billing =
        "Not finished yet: this tenant has no HVE billing policy, so the account cannot send. See "
        "\"Good to know\" below.";

    QTest::newRow("SPF needed, no current record")
        << QString::fromStdString(RelayReply())
        << QStringList{"2. Change the SPF record in DNS",
                       "Sign in at the company that manages the DNS of contoso.com and add this record:",
                       "", Row("Type", "TXT"), Row("Name / host", "@   (that is contoso.com itself)"),
                       value, "", why, ""}
        << QStringList{replaces, Row("Current value", "")};
    QTest::newRow("SPF correct")
        << QString::fromStdString(NoSignInReply("DirectSend", DnsCorrect(), "[]", "[]"))
        << QStringList{"2. DNS", "No change needed. The SPF record of contoso.com is already correct:",
                       value, "", "3. Enter this in the scanner"}
        << QStringList{why, replaces};
    QTest::newRow("port missing")
        << QString::fromStdString(NoSignInReply("Relay", "null", "[]", "[]", ""))
        << QStringList{Row("Port", "0")} << QStringList{};
    QTest::newRow("port not a number")
        << QString::fromStdString(NoSignInReply("Relay", "null", "[]", "[]", R"("twenty")"))
        << QStringList{Row("Port", "0")} << QStringList{};
    QTest::newRow("no changes")
        << QString::fromStdString(NoSignInReply("Relay", "null", "[]", "[]"))
        << QStringList{"1. What was changed in Exchange Online", "", "2. Enter this in the scanner"}
        << QStringList{};
    QTest::newRow("unknown method")
        << QString::fromStdString(NoSignInReply("Smtp", "null", "[]", "[]"))
        << QStringList{"Organisation: Contoso Ltd   -   Domain: contoso.com   -   Method: Relay connector"}
        << QStringList{"  -  A new connector can take up to 30 minutes. Also check that the office IP "
                       "address has not changed.",
                       "  -  Mail to addresses outside your organisation is refused with Direct "
                       "Send. That is expected."};
    QTest::newRow("method in other letter case")
        << QString::fromStdString(NoSignInReply("relay", "null", "[]", "[]"))
        << QStringList{"  -  \"Cannot connect to the SMTP server\": check that the internet provider "
                       "does not block port 25, and that SSL/TLS is off (see Encryption).",
                       "  -  Look in the Junk Email folder until the SPF record is updated."}
        << QStringList{"  -  A new connector can take up to 30 minutes. Also check that the office "
                       "IP address has not changed."};
    QTest::newRow("relay test lines")
        << QString::fromStdString(RelayReply())
        << QStringList{"  -  \"Cannot connect to the SMTP server\": check that the internet provider "
                       "does not block port 25, and that SSL/TLS is off (see Encryption).",
                       "  -  A new connector can take up to 30 minutes. Also check that the office "
                       "IP address has not changed.",
                       "  -  Look in the Junk Email folder until the SPF record is updated."}
        << QStringList{};
    QTest::newRow("hve billing false")
        << QString::fromStdString(HveReply("false"))
        << QStringList{"Scan to E-mail is ready",
                       "Organisation: Contoso Ltd   -   Domain: contoso.com   -   Method: High Volume Email",
                       billing, ""}
        << QStringList{};
    QTest::newRow("hve billing missing")
        << QString::fromStdString(HveReply(""))
        << QStringList{billing} << QStringList{};
    // A policy that exists but could not be linked is no missing policy.
    QTest::newRow("hve billing policy found, not linked")
        << QString::fromStdString(HveReply("false")).replace(QStringLiteral("\"notes\":"),
                                                             QStringLiteral("\"billingFound\":true,\"notes\":"))
        << QStringList{"Organisation: Contoso Ltd   -   Domain: contoso.com   -   Method: High Volume Email",
                       "Not finished yet: the account could not be linked to the tenant's HVE billing policy, so it "
                       "cannot send. See \"Good to know\" below.",
                       ""}
        << QStringList{billing};
    // Linked, but the service does not call the link valid (or says nothing).
    QTest::newRow("hve billing linked, status not valid")
        << QString::fromStdString(HveReply("false"))
               .replace(QStringLiteral("\"notes\":"), QStringLiteral("\"billingFound\":true,\"notes\":"))
               .replace(QStringLiteral("\"billingOk\":false,"),
                        QStringLiteral("\"billingOk\":false,\"billingStatus\":\"SubscriptionIsNotActive\","))
        << QStringList{"Organisation: Contoso Ltd   -   Domain: contoso.com   -   Method: High Volume Email",
                       "Not finished yet: the account is linked to the HVE billing policy, but Exchange Online does "
                       "not confirm that it can send. See \"Good to know\" below.",
                       ""}
        << QStringList{billing};
    QTest::newRow("hve billing ok")
        << QString::fromStdString(HveReply("true"))
        << QStringList{} << QStringList{billing};
    QTest::newRow("relay billing false")
        << QString::fromStdString(NoSignInReply("Relay", "null", "[]", "[]"))
               .replace(QStringLiteral("\"billingOk\":true"), QStringLiteral("\"billingOk\":false"))
        << QStringList{} << QStringList{billing};
    QTest::newRow("array entries of other types")
        << QString::fromStdString(NoSignInReply("Relay", "null", R"(["a",7,true,null])", "[]"))
        << QStringList{"1. What was changed in Exchange Online", "  -  a", "  -  7", "  -  true",
                       "  -  ", ""}
        << QStringList{};
    QTest::newRow("line break inside a note")
        << QString::fromStdString(NoSignInReply("Relay", "null", "[]", R"(["first\r\nsecond"])"))
        << QStringList{"  -  first", "second"} << QStringList{};
  }
  void contentCases() {
    QFETCH(QString, reply);
    QFETCH(QStringList, run);
    QFETCH(QStringList, absent);
    TSummary s;
    const QStringList lines = ReportTexts(s.Build(reply.toStdString()));
    QVERIFY2(ContainsRun(lines, run), qPrintable(lines.join(QLatin1Char('\n'))));
    for (const QString& a : absent) QVERIFY2(!lines.contains(a), qPrintable(a));
  }

  void hveScannerAndEncryptionSections() {
    TSummary s;
    const TReport& r = s.Build(HveReply());
    QCOMPARE(Section(r, QStringLiteral("Enter this in the scanner")),
             (QStringList{
                 "Open the scanner's web page by typing its IP address in a browser. On most HP "
                 "printers go to Scan > Scan to Email > Outgoing Email Profiles (older models: Scan > "
                 "Scan to E-mail Setup). Enter:",
                 "",
                 "    SMTP server     smtp-hve.office365.com",
                 "    Port            587",
                 "    SSL / TLS       STARTTLS on, required  (TLS 1.2 or 1.3)",
                 "    Authentication  On  (SMTP server requires authentication)",
                 "    Username        scanner-hve@contoso.com",
                 "    Password        Ab3dEfGh9jKmNp2qRsTu",
                 "    From address    scanner-hve@contoso.com",
                 "    Display name    Scanner  (free to choose)",
                 "",
                 "Who can receive scans: Only mailboxes inside your organisation",
                 "Keep the password safe: it is shown only here. Running the wizard again for the "
                 "same address creates a new password.",
             }));
    QCOMPARE(Section(r, QStringLiteral("Encryption (TLS)")),
             (QStringList{
                 "High Volume Email always requires encryption: STARTTLS on port 587 with TLS 1.2 "
                 "or TLS 1.3.",
                 "  -  Choose \"STARTTLS\" (sometimes called \"TLS\"), not \"SSL/TLS on port 465\".",
                 "  -  \"Cannot connect to the SMTP server\" or an SSL/TLS error usually means the "
                 "scanner only knows TLS 1.0/1.1. Update its firmware; if that does not help, this "
                 "scanner cannot use HVE. Use Direct Send or the relay connector on a network where "
                 "port 25 is open.",
             }));
    QCOMPARE(Section(r, QStringLiteral("Test it")),
             (QStringList{
                 "Network check from this PC: " + s.NetworkLine(),
                 "Scan one page and send it to your own mailbox. It should arrive within a minute. "
                 "If it does not:",
                 "  -  \"Authentication failed\": wait 30 minutes after this setup, check the "
                 "password, and check Security Defaults / Conditional Access (see above).",
                 "  -  Nothing arrives: check the billing policy, and that the recipient is inside "
                 "your organisation.",
             }));
    const QStringList styled = Styled(r, s.Colours());
    QVERIFY(styled.contains(
        "r|Keep the password safe: it is shown only here. Running the wizard again for the same "
        "address creates a new password."));
  }

  void noNetworkLineBeforeTheCheckFinished() {
    TSummary s(false);
    const QStringList test = Section(s.Build(RelayReply()), QStringLiteral("Test it"));
    QVERIFY(!test.isEmpty());
    QCOMPARE(test.first(), QStringLiteral("Scan one page and send it to your own mailbox. It "
                                          "should arrive within a minute. If it does not:"));
    for (const QString& l : test) QVERIFY(!l.startsWith(QStringLiteral("Network check")));
  }

  // The Conditional Access lines: changes after the reply's, notes first and bold.
  void extraChangesAndNotes() {
    TSummary s;
    s.Context.ExtraChanges << "Excluded the account from 'Block legacy auth'.";
    s.Context.ExtraNotes << "Security Defaults are still on.";
    const TReport& r = s.Build(HveReply());
    const QStringList styled = Styled(r, s.Colours());
    QVERIFY(ContainsRun(styled, {
        "H|1. What was changed in Exchange Online",
        "B|  -  Created the High Volume Email account scanner-hve@contoso.com (no mailbox, no licence needed).",
        "B|  -  Excluded the account from 'Block legacy auth'.",
        "B|"}));
    QVERIFY(ContainsRun(styled, {
        "H|6. Good to know", "b|  -  Security Defaults are still on.",
        "B|  -  Wait about 30 minutes before the first test: a new account and password need time "
        "to become active."}));
    // Good to know ends there; the undo guide comes last.
    const qsizetype good = styled.indexOf("H|6. Good to know");
    QCOMPARE(styled.mid(good + 3, 2), (QStringList{"B|", "H|7. How to undo these changes"}));

    // Notes from the dialogue alone still make the section.
    const TReport& r2 = s.Build(HveReply("true", "[]"));
    QCOMPARE(Headings(r2).mid(Headings(r2).size() - 2),
             (QStringList{"6. Good to know", "7. How to undo these changes"}));
    QCOMPARE(Section(r2, QStringLiteral("Good to know")), QStringList{"  -  Security Defaults are still on."});
  }

  void fallbackSection_data() {
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("country");
    QTest::addColumn<QStringList>("block");  // styled lines between "a)" and the relay line
    const QString generic = "B|Ask the internet provider for its outgoing mail server (SMTP): "
                            "server name, port, encryption and login.";
    const TProviderSmtp ziggo = LookupProvider(QStringLiteral("Ziggo B.V."), QStringLiteral("NL"));
    const TProviderSmtp proximus = LookupProvider(QStringLiteral("Proximus NV"), QStringLiteral("BE"));
    QTest::newRow("no finished check") << false << "Ziggo B.V." << "NL" << QStringList{generic};
    QTest::newRow("no provider found") << true << "" << "NL" << QStringList{generic};
    QTest::newRow("provider of another country")
        << true << "Ziggo B.V." << "DE"
        << QStringList{"B|Ask Ziggo B.V. for its outgoing mail server (SMTP): server name, port, "
                       "encryption and login."};
    QTest::newRow("unknown provider")
        << true << "Example Telecom" << "NL"
        << QStringList{"B|Ask Example Telecom for its outgoing mail server (SMTP): server name, "
                       "port, encryption and login."};
    QTest::newRow("server and remark")
        << true << "Ziggo B.V." << "nl"
        << QStringList{"B|This network belongs to Ziggo (Ziggo B.V.). Its mail server:",
                       "R|" + Row("SMTP server", ziggo.Host), "R|" + Row("Port", "587"),
                       "R|" + Row("SSL / TLS", "STARTTLS  (usually TLS 1.2 or higher as well)"),
                       "R|" + Row("Authentication", "On: a Ziggo e-mail address and its password"),
                       "R|" + Row("From address", "the provider address, or your own if the provider allows it"),
                       "G|Ziggo blocks port 25; its own server on port 587 is the way out."};
    QTest::newRow("server without remark")
        << true << "Proximus NV" << "BE"
        << QStringList{"B|This network belongs to Proximus (Proximus NV). Its mail server:",
                       "R|" + Row("SMTP server", proximus.Host), "R|" + Row("Port", "587"),
                       "R|" + Row("SSL / TLS", "STARTTLS  (usually TLS 1.2 or higher as well)"),
                       "R|" + Row("Authentication", "On: a Proximus e-mail address and its password"),
                       "R|" + Row("From address", "the provider address, or your own if the provider allows it")};
    QTest::newRow("provider without server")
        << true << "T-Mobile Netherlands B.V." << "NL"
        << QStringList{"B|Odido blocks port 25 and does not offer its own mail server for this."};
  }
  void fallbackSection() {
    QFETCH(bool, checked);
    QFETCH(QString, provider);
    QFETCH(QString, country);
    QFETCH(QStringList, block);
    TNetCheckResult net = SampleNet(p25Blocked, p25Blocked);
    net.Provider = provider;
    net.Country = country;
    TSummary s(checked, net);
    const QStringList styled = Styled(s.Build(RelayReply()), s.Colours());
    QStringList run = {"H|6. If nothing works",
                       "B|Then the scanner cannot reach Microsoft 365 from its network, or it "
                       "cannot do TLS 1.2. These are the remaining options:",
                       "B|", "b|a)  The mail server of the internet provider"};
    run << block
        << "B|No provider server? An SMTP relay service (for example SMTP2GO, Brevo or Mailjet) "
           "works from any network, often also on port 2525. It needs TLS 1.2 on the scanner, "
           "just like High Volume Email."
        << "G|Mind: mail then does not go through Microsoft 365. The provider needs a mail "
           "account, and mail from your own domain may land in spam unless the provider is added "
           "to the SPF record."
        << "B|" << "b|b)  Old scanner without TLS 1.2";
    QVERIFY2(ContainsRun(styled, run), qPrintable(styled.join(QLatin1Char('\n'))));
  }

  // A row's value is copied by eye: laid out at the window's smallest width
  // it stays on one line or breaks only at its spaces, never at a hyphen,
  // slash or full stop inside a word. Copying still gives the exact text.
  void rowValuesBreakOnlyAtSpaces_data() {
    QTest::addColumn<QString>("spf");
    QTest::addColumn<QString>("password");
    QTest::newRow("the demo's record") << QString::fromLatin1(kSpfValue) << "Kq7-xR2/pz-Wm4.t";
    QTest::newRow("a long record with hyphens")
        << "v=spf1 ip4:203.0.113.10 include:spf.protection.outlook.com include:_spf.mail-relay-one.example-host.com "
           "include:servers.mail-filter-two.example-host.net include:spf-a.example-provider.co.uk -all"
        << "Vr-8qX/t2-Lm.Zp4-Hw9-Ks3-Nb7-Qd";
  }
  void rowValuesBreakOnlyAtSpaces() {
    QFETCH(QString, spf);
    QFETCH(QString, password);
    std::string relay = NoSignInReply("Relay", DnsNeeded("v=spf1 include:old-relay.example-host.com ~all"), "[]", "[]");
    relay.replace(relay.find(kSpfValue), std::strlen(kSpfValue), spf.toStdString());
    std::string hve = HveReply();
    hve.replace(hve.find("Ab3dEfGh9jKmNp2qRsTu"), 20, password.toStdString());
    const std::string user = "\"username\":\"scanner-hve@contoso.com\"";
    hve.replace(hve.find(user), user.size(),
                "\"username\":\"scanner-hve.front-office@contoso-dental-group.example.com\"");
    TDoneForm s({{relay, QStringLiteral("Relay")}, {hve, QStringLiteral("Hve")}});
    QVERIFY(s.Ready);
    QCOMPARE(s.Form->size(), kDesignSize);
    QCOMPARE(s.Form->minimumSize(), kDesignSize);

    int rows = 0, wrapped = 0, wouldBreakInWord = 0;
    for (int run = 0; run < 2; ++run) {
      if (run == 1) QVERIFY(s.Next());
      QApplication::processEvents();
      QTextDocument* view = s.Form->reSummary->document();
      for (QTextBlock b = view->begin(); b.isValid(); b = b.next()) {
        if (!b.charFormat().fontFixedPitch() || b.text().isEmpty()) continue;
        ++rows;
        const QString text = b.text();
        QTextLayout* layout = b.layout();
        QVERIFY(layout->lineCount() >= 1);
        if (layout->lineCount() == 1) continue;
        ++wrapped;
        for (int i = 1; i < layout->lineCount(); ++i) {
          const int start = layout->lineAt(i).textStart();
          QVERIFY2(text.at(start - 1) == QLatin1Char(' '),
                   qPrintable(QStringLiteral("breaks after \"%1\" in: %2")
                                  .arg(TReportView::WithoutJoiners(text.left(start)).right(12),
                                       TReportView::WithoutJoiners(text))));
        }
        // The same text as plain characters, at the same widths, would break
        // inside a word: what the marks prevent.
        const QString plain = TReportView::WithoutJoiners(text);
        QTextLayout control(plain, b.charFormat().font());
        QTextOption option = view->defaultTextOption();
        control.setTextOption(option);
        control.beginLayout();
        for (int i = 0;; ++i) {
          QTextLine line = control.createLine();
          if (!line.isValid()) break;
          line.setLineWidth(layout->lineAt(std::min(i, 1)).width());
          if (i > 0 && plain.at(line.textStart() - 1) != QLatin1Char(' ')) ++wouldBreakInWord;
        }
        control.endLayout();
      }
      // What is shown, and what a copied selection gives, is the exact text.
      s.Form->reSummary->selectAll();
      s.Form->reSummary->copy();
      QCOMPARE(QGuiApplication::clipboard()->text(), s.Form->reSummary->ShownText());
      QVERIFY(!QGuiApplication::clipboard()->text().contains(QChar(0x2060)));
    }
    QVERIFY(rows >= 16);
    QVERIFY(s.Form->reSummary->ShownText().contains(password));
    if (spf.size() > 100) {
      QVERIFY(wrapped >= 1);
      QVERIFY(wouldBreakInWord >= 1);
    }
  }

  // The window grows from its design size, and the report takes the room.
  void reportUsesAGrownWindow() {
    TDoneForm s(RelayReply());
    QVERIFY(s.Ready);
    const QSize small = s.Form->reSummary->size();
    const QPoint finish = s.Form->btnClose->pos();
    s.Form->resize(kDesignSize + QSize(300, 200));
    QApplication::processEvents();
    QCOMPARE(s.Form->reSummary->size(), small + QSize(300, 200));
    QCOMPARE(s.Form->btnClose->pos(), finish + QPoint(300, 0));
    QCOMPARE(s.Form->width() - (s.Form->btnClose->geometry().right() + 1), 720 - 702);
    // It never gets smaller than designed.
    s.Form->resize(QSize(400, 300));
    QCOMPARE(s.Form->size(), kDesignSize);
  }

  // The view shows exactly the model: one block per line, each in its style.
  void viewMatchesTheReport() {
    // The dialogue's note carries the text.
    TDoneForm s({{HveReply("false"), QStringLiteral("Hve"),
                  R"({"userId":"u-1","securityDefaults":false,"policies":[],"error":"Zürich — note with a\ttab"})"}});
    QVERIFY(s.Ready);
    QCOMPARE(s.Form->ExtraNotes(),
             QStringList{QString::fromUtf8("Conditional Access policies could not be read: Zürich — note with a\ttab")});
    const TReport& r = s.Report();
    QTextDocument* doc = s.Form->reSummary->document();
    QCOMPARE(doc->blockCount(), int(r.Lines().size()));
    int i = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next(), ++i) {
      const TReportLine& line = r.Lines()[size_t(i)];
      QCOMPARE(TReportView::WithoutJoiners(b.text()), QString::fromStdString(line.Text));
      const QTextCharFormat f = b.charFormat();  // also what an empty line is made of
      QCOMPARE(f.fontPointSize(), double(line.Style.SizePt));
      QCOMPARE(f.fontWeight() >= QFont::Bold, line.Style.Bold);
      QCOMPARE(f.foreground().color(), QColor(line.Style.Colour.R, line.Style.Colour.G, line.Style.Colour.B));
      QCOMPARE(f.fontFixedPitch(), line.Style.Fixed);
      if (!b.text().isEmpty()) QCOMPARE(b.begin().fragment().charFormat().fontPointSize(), f.fontPointSize());
      // Rows and list entries hang: wrapped lines start under the value or text.
      const size_t hang = line.Style.Fixed ? kRowValueColumn
                          : b.text().startsWith(QStringLiteral("  -  ")) ? 5 : 0;
      QCOMPARE(line.Hang, hang);
      const QTextBlockFormat bf = b.blockFormat();
      QCOMPARE(bf.leftMargin() > 0, hang > 0);
      QCOMPARE(bf.textIndent(), -bf.leftMargin());
    }
    QCOMPARE(s.Form->reSummary->ShownText().replace(QLatin1Char('\n'), QStringLiteral("\r\n")),
             QString::fromStdString(r.PlainText()));
    QVERIFY(s.Form->reSummary->isReadOnly());
    QVERIFY(s.Form->reSummary->updatesEnabled());
    QCOMPARE(s.Form->reSummary->textCursor().position(), 0);
    QCOMPARE(s.Form->reSummary->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  }

  void buildingTwiceKeepsOnlyTheSecond() {
    TDoneForm s({{RelayReply(), QStringLiteral("Relay")}, {HveReply(), QStringLiteral("Hve")}});
    QVERIFY(s.Ready);
    const std::string first = s.Form->SummaryReport().PlainText();
    QVERIFY(s.Next());
    const TReport& r = s.Report();
    QString view = s.Form->reSummary->ShownText();
    QVERIFY(!view.contains(QStringLiteral("Created the connector")));
    QVERIFY(view.contains(QStringLiteral("Created the High Volume Email account")));
    QCOMPARE(view.replace(QLatin1Char('\n'), QStringLiteral("\r\n")), QString::fromStdString(r.PlainText()));
    QCOMPARE(ReportTexts(r).count(QStringLiteral("Scan to E-mail is ready")), 1);
    QVERIFY(r.PlainText() != first);
  }

  void copyPutsThePlainTextOnTheClipboard() {
    TDoneForm s({{HveReply(), QStringLiteral("Hve")}, {RelayReply(), QStringLiteral("Relay")}});
    QVERIFY(s.Ready);
    QGuiApplication::clipboard()->setText(QStringLiteral("old"));
    s.Form->btnCopy->click();
    const QString copied = QGuiApplication::clipboard()->text();
    QCOMPARE(copied, QString::fromStdString(s.Form->SummaryReport().PlainText()));
    QVERIFY(copied.startsWith(QStringLiteral("Scan to E-mail is ready\r\nOrganisation: ")));
    QVERIFY(copied.contains(QStringLiteral("\r\n    Password        Ab3dEfGh9jKmNp2qRsTu\r\n")));
    s.Form->btnCopy->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
    QVERIFY(s.Next());
    s.Form->btnCopy->click();
    QVERIFY(QGuiApplication::clipboard()->text().contains(QStringLiteral("Created the connector")));
    QVERIFY(s.Dialogs.Asked.empty());
  }

  void saveAsks() {
    TDoneForm s(RelayReply());
    QVERIFY(s.Ready);
    s.Form->btnSave->click();  // cancelled: nothing else happens
    QCOMPARE(s.Dialogs.Asked.size(), size_t(1));
    const TSaveRequest& req = s.Dialogs.Asked[0].Save;
    QCOMPARE(req.Filter, QStringLiteral("Rich text (*.rtf);;Text file (*.txt)"));
    QCOMPARE(req.DefaultSuffix, QStringLiteral("rtf"));
    QVERIFY(req.ConfirmOverwrite);
    QCOMPARE(req.ProposedName, QStringLiteral("Scan to E-mail contoso.com.rtf"));
  }

  // With High Volume Email the report holds a password: on Windows the copy
  // carries the registered formats that keep it out of the clipboard history
  // and the cloud clipboard, each a DWORD of zero (learn.microsoft.com,
  // "Clipboard Formats", "Cloud Clipboard and Clipboard History Formats").
  void copyStaysOutOfWindowsClipboardHistory() {
    const QString text = QStringLiteral("Password        Ab3dEfGh9jKmNp2qRsTu\r\n");
    const QStringList privacy = {
        QStringLiteral("application/x-qt-windows-mime;value=\"ExcludeClipboardContentFromMonitorProcessing\""),
        QStringLiteral("application/x-qt-windows-mime;value=\"CanIncludeInClipboardHistory\""),
        QStringLiteral("application/x-qt-windows-mime;value=\"CanUploadToCloudClipboard\"")};
    for (const bool windows : {true, false}) {
      std::unique_ptr<QMimeData> data(ReportClipboardData(text, windows));
      QCOMPARE(data->text(), text);
      for (const QString& f : privacy) {
        QCOMPARE(data->hasFormat(f), windows);
        if (windows) QCOMPARE(data->data(f), QByteArray(4, '\0'));
      }
      QCOMPARE(data->formats().size(), windows ? 4 : 1);
    }
    // The copy button puts this system's set on the clipboard.
    TDoneForm s(HveReply(), QStringLiteral("Hve"));
    QVERIFY(s.Ready);
    s.Form->btnCopy->click();
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    QVERIFY(copied);
    QCOMPARE(copied->text(), QString::fromStdString(s.Form->SummaryReport().PlainText()));
    for (const QString& f : privacy) QCOMPARE(copied->hasFormat(f), kWindowsClipboard);
  }

  void saveChoosesTheFormatByName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("rtf");
    QTest::newRow("rtf") << "report.rtf" << true;
    QTest::newRow("RTF in capitals") << "REPORT.RTF" << true;
    QTest::newRow("txt") << "report.txt" << false;
    QTest::newRow("no extension") << "report" << false;
    QTest::newRow("ending in the domain") << "Scan to E-mail contoso.com" << false;
    QTest::newRow("other extension") << "report.doc" << false;
    QTest::newRow("rtf only in a folder name") << "x.rtf/report" << false;
  }
  void saveChoosesTheFormatByName() {
    QFETCH(QString, name);
    QFETCH(bool, rtf);
    TTestTemp temp;
    QDir(QString::fromStdString(temp.Path())).mkdir(QStringLiteral("x.rtf"));
    TDoneForm s(HveReply(), QStringLiteral("Hve"));
    QVERIFY(s.Ready);
    const QString path = TempFile(temp, name);
    s.Dialogs.SaveNames = {path};
    s.Form->btnSave->click();
    QCOMPARE(s.Dialogs.Asked.size(), size_t(1));  // no error
    const QByteArray bytes = ReadAll(path);
    if (rtf) {
      QVERIFY(bytes.startsWith("{\\rtf1"));
      if (KHaveUnrtf) QCOMPARE(UnrtfTextLines(path), ReportTexts(s.Form->SummaryReport()));
    } else {
      QCOMPARE(bytes, QByteArray::fromStdString(PlainTextFile(s.Form->SummaryReport())));
      QVERIFY(bytes.startsWith("\xEF\xBB\xBFScan to E-mail is ready\r\n"));
      QVERIFY(!bytes.contains("\r\r") && bytes.count('\n') == bytes.count("\r\n"));
    }
  }

  // A saved report opens in a real reader with every letter, its weight and
  // its colour.
  void savedRtfReadsBack() {
    SKIP_WITHOUT_UNRTF();
    TTestTemp temp;
    std::string reply = HveReply("false");
    const std::string from = "\"organization\":\"Contoso Ltd\"";
    reply.replace(reply.find(from), from.size(), "\"organization\":\"Bäckerei Müller & Søn {GmbH}\"");
    // The dialogue's note carries the text.
    TDoneForm s({{reply, QStringLiteral("Hve"),
                  R"({"userId":"u-1","securityDefaults":false,"policies":[],"error":"Cost: 42 € — 中文"})"}});
    QVERIFY(s.Ready);
    const QString path = TempFile(temp, QStringLiteral("summary.rtf"));
    s.Dialogs.SaveNames = {path};
    s.Form->btnSave->click();

    // unrtf's text mode writes Latin-1; lines with more than that are
    // checked in its HTML below.
    const QStringList expected = ReportTexts(s.Form->SummaryReport());
    const QStringList read = UnrtfTextLines(path);
    QCOMPARE(read.size(), expected.size());
    int beyond = 0;
    for (qsizetype i = 0; i < expected.size(); ++i) {
      if (std::any_of(expected[i].begin(), expected[i].end(), [](QChar c) { return c.unicode() > 0xFF; }))
        ++beyond;
      else
        QCOMPARE(read[i], expected[i]);
    }
    QCOMPARE(beyond, 1);
    QVERIFY(expected.contains(QString::fromUtf8(
        "Organisation: Bäckerei Müller & Søn {GmbH}   -   Domain: contoso.com   -   Method: High Volume Email")));

    const QString html = QString::fromUtf8(Unrtf(path, QStringLiteral("--html")));
    QVERIFY(html.contains(QStringLiteral("&euro;")) || html.contains(QStringLiteral("&#8364;")));
    QVERIFY(html.contains(QStringLiteral("&#20013;&#25991;")));
    const qsizetype red = html.indexOf(QStringLiteral("Not finished yet"));
    const QString before = html.left(red).section(QStringLiteral("<br>"), -1);
    QVERIFY2(before.contains(QStringLiteral("<b>")) && before.contains(QStringLiteral("#c00000")),
             qPrintable(before));
    const qsizetype head = html.indexOf(QStringLiteral("1. What was changed"));
    QVERIFY(html.left(head).section(QStringLiteral("<br>"), -1).contains(QStringLiteral("#004080")));
    QVERIFY(html.contains(QStringLiteral("face=\"Consolas\"")));
  }

  // The cause is the system's own (its wording differs between systems).
  void saveErrorsLeaveEverythingElse_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cause");  // on Linux
    QTest::newRow("missing folder") << "missing/report.rtf" << "No such file or directory";
    QTest::newRow("a file as folder") << "blocker/report.txt" << "Not a directory";
  }
  void saveErrorsLeaveEverythingElse() {
    QFETCH(QString, name);
    QFETCH(QString, cause);
    TTestTemp temp;
    QFile blocker(TempFile(temp, QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.write("keep");
    blocker.close();
    TDoneForm s(RelayReply());
    QVERIFY(s.Ready);
    const std::string before = s.Form->SummaryReport().PlainText();
    const QString path = TempFile(temp, name);
    s.Dialogs.SaveNames = {path};
    s.Form->btnSave->click();
    QCOMPARE(s.Dialogs.Asked.size(), size_t(2));
    QCOMPARE(s.Dialogs.Asked[1].Kind, QStringLiteral("error"));
    const QString said = s.Dialogs.Asked[1].Text;
    const QString head = QStringLiteral("The file \"%1\" could not be saved: ").arg(QDir::toNativeSeparators(path));
    QVERIFY2(said.startsWith(head), qPrintable(said));
    const QString why = said.mid(head.size());
    QVERIFY2(!why.isEmpty() && !why.contains(QStringLiteral("Unknown error"), Qt::CaseInsensitive), qPrintable(said));
#ifndef _WIN32
    QVERIFY2(why.contains(cause, Qt::CaseInsensitive), qPrintable(said));
#endif
    QCOMPARE(s.Form->SummaryReport().PlainText(), before);
    QCOMPARE(s.Form->reSummary->ShownText().replace(QLatin1Char('\n'), QStringLiteral("\r\n")),
             QString::fromStdString(before));
    QCOMPARE(s.Form->CurrentStep(), int(stDone));
    QCOMPARE(ReadAll(blocker.fileName()), QByteArray("keep"));
    QCOMPARE(QDir(QString::fromStdString(temp.Path())).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{"blocker"});
  }

  // Saving over an existing file replaces its content whole.
  void saveReplacesAnExistingFile() {
    TTestTemp temp;
    const QString path = TempFile(temp, QStringLiteral("old.txt"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(100000, 'x'));
    f.close();
    TDoneForm s(RelayReply());
    QVERIFY(s.Ready);
    s.Dialogs.SaveNames = {path};
    s.Form->btnSave->click();
    QCOMPARE(ReadAll(path), QByteArray::fromStdString(PlainTextFile(s.Form->SummaryReport())));
  }
};

QTEST_MAIN(SummaryTest)
#include "SummaryTest.moc"
