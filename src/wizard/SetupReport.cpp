// The report of the Done page, line by line, from the setup result.
#include "SetupReport.h"

#include "NetworkText.h"

namespace {

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

const QString prefix = QString::fromLatin1(kListPrefix.data(), kListPrefix.size());

class TReportBuilder {
public:
  TReportBuilder(const TSetupResult& AResult, const TReportContext& AContext)
      : R(AResult), C(AContext) {}
  TReport Build();

private:
  void AddLine(const QString& AText, TLineKind AKind = TLineKind::Body) {
    FReport.Add(AText.toStdString(), ReportStyle(AKind, TSystemColours()),
                AText.startsWith(prefix) ? std::size_t(prefix.size()) : 0);
  }
  void AddHeading(int& ACounter, const QString& ATitle) {
    ++ACounter;
    AddLine(QString());
    AddLine(QStringLiteral("%1. %2").arg(ACounter).arg(ATitle), TLineKind::Heading);
  }
  void AddRow(const QString& ALabel, const QString& AValue) {
    FReport.Add(FormatRow(ALabel.toStdString(), AValue.toStdString()),
                ReportStyle(TLineKind::Row, TSystemColours()), kRowValueColumn);
  }
  void FallbackSection(int& ACounter);
  void UndoSection(int& ACounter);
  // A command line: fixed pitch, indented, wrapped under itself.
  void AddCommand(const QString& AText) {
    FReport.Add((QStringLiteral("    ") + AText).toStdString(), ReportStyle(TLineKind::Row, TSystemColours()), 4);
  }
  // The outcome of the last SPF check, in the DNS section.
  void SpfCheckLines();

  const TSetupResult& R;
  const TReportContext& C;
  TReport FReport;
};

TReport TReportBuilder::Build() {
  const QString method = Q(R.Method);
  const QString domain = Q(R.Domain);
  const bool isHve = method == QStringLiteral("Hve");
  const QString display = method == QStringLiteral("DirectSend") ? QStringLiteral("Direct Send")
                          : isHve ? QStringLiteral("High Volume Email")
                                  : QStringLiteral("Relay connector");

  int counter = 0;

  // Header.
  AddLine(QStringLiteral("Scan to E-mail is ready"), TLineKind::Title);
  AddLine(QStringLiteral("Organisation: %1   -   Domain: %2   -   Method: %3")
              .arg(Q(R.Organization), domain, display),
          TLineKind::Grey);
  // A policy that exists but could not be linked is not a missing policy,
  // and a link the service does not call valid is no working one.
  if (isHve && !R.BillingOk)
    AddLine(!R.BillingFound
                ? QStringLiteral("Not finished yet: this tenant has no HVE billing policy, so "
                                 "the account cannot send. See \"Good to know\" below.")
            : R.BillingStatus
                ? QStringLiteral("Not finished yet: the account is linked to the HVE billing "
                                 "policy, but Exchange Online does not confirm that it can send. "
                                 "See \"Good to know\" below.")
                : QStringLiteral("Not finished yet: the account could not be linked to the "
                                 "tenant's HVE billing policy, so it cannot send. See \"Good "
                                 "to know\" below."),
            TLineKind::Red);

  AddHeading(counter, QStringLiteral("What was changed in Exchange Online"));
  for (const std::string& change : R.Changes) AddLine(prefix + Q(change));
  for (const QString& change : C.ExtraChanges) AddLine(prefix + change);

  if (R.Dns) {
    const TDnsAdvice& dns = *R.Dns;
    const QString current = Q(dns.Current);
    const QString value = Q(dns.Value);
    if (dns.Needed) {
      AddHeading(counter, QStringLiteral("Change the SPF record in DNS"));
      AddLine(QStringLiteral("Sign in at the company that manages the DNS of %1 and %2:")
                  .arg(domain, current.isEmpty()
                                   ? QStringLiteral("add this record")
                                   : QStringLiteral("change the existing SPF record")));
      AddLine(QString());
      AddRow(QStringLiteral("Type"), Q(dns.Type));
      AddRow(QStringLiteral("Name / host"),
             QStringLiteral("@   (that is ") + Q(dns.Name) +
                 QStringLiteral(" itself)"));
      AddRow(QStringLiteral("Value"), value);
      if (!current.isEmpty()) {
        AddLine(QString());
        AddLine(QStringLiteral(
            "This replaces the current record below. A domain may have only one SPF record."));
        AddRow(QStringLiteral("Current value"), current);
      }
      AddLine(QString());
      AddLine(QStringLiteral("Why: receiving mail servers use this record to check that your "
                             "office may send mail for ") +
                  domain +
                  QStringLiteral(". Without it, scans can end up in spam or be refused."),
              TLineKind::Grey);
    } else {
      AddHeading(counter, QStringLiteral("DNS"));
      AddLine(QStringLiteral("No change needed. The SPF record of ") + domain +
              QStringLiteral(" is already correct:"));
      AddRow(QStringLiteral("Value"), value);
    }
    SpfCheckLines();
  }

  AddHeading(counter, QStringLiteral("Enter this in the scanner"));
  AddLine(QStringLiteral(
      "Open the scanner's web page by typing its IP address in a browser. On most HP printers "
      "go to Scan > Scan to Email > Outgoing Email Profiles (older models: Scan > Scan to "
      "E-mail Setup). Enter:"));
  AddLine(QString());
  AddRow(QStringLiteral("SMTP server"), Q(R.Server));
  AddRow(QStringLiteral("Port"), QString::number(R.Port));
  if (isHve) {
    AddRow(QStringLiteral("SSL / TLS"), QStringLiteral("STARTTLS on, required  (TLS 1.2 or 1.3)"));
    AddRow(QStringLiteral("Authentication"),
           QStringLiteral("On  (SMTP server requires authentication)"));
    AddRow(QStringLiteral("Username"), Q(R.Username));
    AddRow(QStringLiteral("Password"), Q(R.Password));
  } else {
    AddRow(QStringLiteral("SSL / TLS"), QStringLiteral("Off  (see \"Encryption\" below)"));
    AddRow(QStringLiteral("Authentication"),
           QStringLiteral("Off  (leave username and password empty)"));
  }
  AddRow(QStringLiteral("From address"), Q(R.From));
  AddRow(QStringLiteral("Display name"), QStringLiteral("Scanner  (free to choose)"));
  AddLine(QString());
  AddLine(QStringLiteral("Who can receive scans: ") + Q(R.Recipients));
  if (isHve)
    AddLine(QStringLiteral("Keep the password safe: it is shown only here. Running the wizard "
                           "again for the same address creates a new password."),
            TLineKind::Red);

  AddHeading(counter, QStringLiteral("Encryption (TLS)"));
  if (isHve) {
    AddLine(QStringLiteral("High Volume Email always requires encryption: STARTTLS on port 587 "
                           "with TLS 1.2 or TLS 1.3."),
            TLineKind::Bold);
    AddLine(prefix + QStringLiteral("Choose \"STARTTLS\" (sometimes called \"TLS\"), not "
                                    "\"SSL/TLS on port 465\"."));
    AddLine(prefix + QStringLiteral(
                         "\"Cannot connect to the SMTP server\" or an SSL/TLS error usually "
                         "means the scanner only knows TLS 1.0/1.1. Update its firmware; if "
                         "that does not help, this scanner cannot use HVE. Use Direct Send or "
                         "the relay connector on a network where port 25 is open."));
  } else {
    AddLine(QStringLiteral("Exchange Online accepts mail on port 25 without encryption, so for "
                           "this setup SSL/TLS can stay off. That works for every scanner, old "
                           "or new."));
    AddLine(QStringLiteral("Microsoft no longer accepts the old TLS 1.0 and TLS 1.1. If the "
                           "scanner tries to encrypt with those, the connection is refused."),
            TLineKind::Bold);
    AddLine(prefix + QStringLiteral("Older scanners (roughly before 2016, or old firmware): "
                                    "leave SSL/TLS and STARTTLS OFF."));
    AddLine(prefix + QStringLiteral(
                         "Newer scanners that support TLS 1.2 or TLS 1.3: you may turn on "
                         "STARTTLS (not \"SSL/TLS on port 465\"). The scan is then encrypted "
                         "on its way to Microsoft."));
    AddLine(prefix + QStringLiteral(
                         "Not sure? Leave it off, send a test scan, then try STARTTLS. If you "
                         "then get \"cannot connect to the SMTP server\" or an SSL/TLS error, "
                         "the scanner does not support TLS 1.2: switch it off again."));
  }

  AddHeading(counter, QStringLiteral("Test it"));
  if (C.NetChecked)
    AddLine(QStringLiteral("Network check from this PC: ") +
                DescribeNetwork(true, C.Net, C.Method == QStringLiteral("Hve")),
            TLineKind::Grey);
  AddLine(QStringLiteral("Scan one page and send it to your own mailbox. It should arrive "
                         "within a minute. If it does not:"));
  if (isHve) {
    // The dialogue's notes stand in "Good to know", below; its changes in
    // the first section, above.
    AddLine(prefix + QStringLiteral(
                         "\"Authentication failed\": wait 30 minutes after this setup, check "
                         "the password, and check Security Defaults / Conditional Access (see "
                         "%1).")
                         .arg(C.ExtraNotes.isEmpty() ? QStringLiteral("above")
                                                    : QStringLiteral("\"Good to know\" below")));
    AddLine(prefix + QStringLiteral("Nothing arrives: check the billing policy, and that the "
                                    "recipient is inside your organisation."));
  } else {
    AddLine(prefix + QStringLiteral(
                         "\"Cannot connect to the SMTP server\": check that the internet "
                         "provider does not block port 25, and that SSL/TLS is off (see "
                         "Encryption)."));
  }
  if (method == QStringLiteral("Relay"))
    AddLine(prefix + QStringLiteral("A new connector can take up to 30 minutes. Also check that "
                                    "the office IP address has not changed."));
  if (method == QStringLiteral("DirectSend"))
    AddLine(prefix + QStringLiteral("Mail to addresses outside your organisation is refused "
                                    "with Direct Send. That is expected."));
  if (!isHve)
    AddLine(prefix + QStringLiteral("Look in the Junk Email folder until the SPF record is "
                                    "updated."));

  FallbackSection(counter);

  if (!R.Notes.empty() || !C.ExtraNotes.isEmpty()) {
    AddHeading(counter, QStringLiteral("Good to know"));
    for (const QString& note : C.ExtraNotes) AddLine(prefix + note, TLineKind::Bold);
    for (const std::string& note : R.Notes) AddLine(prefix + Q(note));
  }
  UndoSection(counter);
  return std::move(FReport);
}

void TReportBuilder::UndoSection(int& ACounter) {
  AddHeading(ACounter, QStringLiteral("How to undo these changes"));
  const TUndoGuide guide = C.Undo ? *C.Undo : BuildUndoGuide(R, C.CaUndo);
  if (guide.Entries.empty()) {
    // A reply without a record of what it replaced is not "nothing changed".
    AddLine((R.Method == "DirectSend" && C.ExtraChanges.isEmpty()) || guide.Recorded
                ? QStringLiteral("Nothing was changed in the tenant, so there is nothing to undo.")
                : QStringLiteral("The wizard has no record of what these changes replaced, so it cannot "
                                 "say here how to undo them. Section 1 lists what was changed."));
  } else {
    AddLine(QStringLiteral("The wizard never undoes anything itself. To take a change back, run its "
                           "lines in PowerShell, in the order below, or do the same in the admin center."));
    if (!guide.SignIn.isEmpty()) {
      AddLine(QString());
      AddLine(QStringLiteral("Sign in first:"), TLineKind::Bold);
      for (const QString& c : guide.SignIn) AddCommand(c);
    }
    for (const TUndoEntry& e : guide.Entries) {
      AddLine(QString());
      AddLine(prefix + e.What, TLineKind::Bold);
      for (const QString& c : e.Commands) AddCommand(c);
      if (!e.ByHand.isEmpty()) AddLine(QStringLiteral("By hand: ") + e.ByHand, TLineKind::Grey);
      for (const QString& r : e.Remarks) AddLine(r, TLineKind::Grey);
    }
  }
  // DNS is no tenant change, but what the advised record adds stays there.
  for (const TUndoEntry& e : guide.Dns) {
    AddLine(QString());
    AddLine(prefix + e.What, TLineKind::Bold);
    if (!e.ByHand.isEmpty()) AddLine(QStringLiteral("By hand: ") + e.ByHand, TLineKind::Grey);
  }
  const TStaleAddresses& stale = guide.Stale;
  if (!stale.Addresses.isEmpty()) {
    AddLine(QString());
    AddLine(QStringLiteral("Addresses from earlier runs"), TLineKind::Bold);
    AddLine(QStringLiteral("The connector '%1' still accepts mail as your organisation from these "
                           "addresses, which earlier runs of the wizard added: %2. Offices add up, "
                           "so one connector serves them all; but an address the organisation no "
                           "longer uses may be given by the provider to someone else, who could then "
                           "send mail as you. Remove each one the organisation no longer uses:")
                .arg(stale.Connector, stale.Addresses.join(QStringLiteral(", "))));
    for (const QString& c : stale.Commands) AddCommand(c);
    AddLine(QStringLiteral("By hand: Exchange admin center: Mail flow > Connectors > '%1': edit its "
                           "sender IP addresses.")
                .arg(stale.Connector),
            TLineKind::Grey);
  }
}

void TReportBuilder::FallbackSection(int& ACounter) {
  AddHeading(ACounter, QStringLiteral("If nothing works"));
  AddLine(QStringLiteral("Then the scanner cannot reach Microsoft 365 from its network, or it "
                         "cannot do TLS 1.2. These are the remaining options:"));
  TProviderSmtp smtp;
  if (C.NetChecked) LookupProvider(C.Net.Provider, C.Net.Country, smtp);
  AddLine(QString());
  AddLine(QStringLiteral("a)  The mail server of the internet provider"), TLineKind::Bold);
  if (smtp.Known && !smtp.Host.isEmpty()) {
    AddLine(QStringLiteral("This network belongs to %1 (%2). Its mail server:")
                .arg(smtp.Name, C.Net.Provider));
    AddRow(QStringLiteral("SMTP server"), smtp.Host);
    AddRow(QStringLiteral("Port"), smtp.Port);
    AddRow(QStringLiteral("SSL / TLS"),
           smtp.Security + QStringLiteral("  (usually TLS 1.2 or higher as well)"));
    AddRow(QStringLiteral("Authentication"), QStringLiteral("On: ") + smtp.Login);
    AddRow(QStringLiteral("From address"),
           QStringLiteral("the provider address, or your own if the provider allows it"));
    if (!smtp.Remarks.isEmpty()) AddLine(smtp.Remarks, TLineKind::Grey);
  } else if (smtp.Known) {
    AddLine(smtp.Remarks);
  } else if (C.NetChecked && !C.Net.Provider.isEmpty()) {
    AddLine(QStringLiteral("Ask %1 for its outgoing mail server (SMTP): server name, port, "
                           "encryption and login.")
                .arg(C.Net.Provider));
  } else {
    AddLine(QStringLiteral("Ask the internet provider for its outgoing mail server (SMTP): server "
                           "name, port, encryption and login."));
  }
  AddLine(QStringLiteral("No provider server? An SMTP relay service (for example SMTP2GO, Brevo "
                         "or Mailjet) works from any network, often also on port 2525. It needs "
                         "TLS 1.2 on the scanner, just like High Volume Email."));
  AddLine(QStringLiteral("Mind: mail then does not go through Microsoft 365. The provider needs a "
                         "mail account, and mail from your own domain may land in spam unless the "
                         "provider is added to the SPF record."),
          TLineKind::Grey);
  AddLine(QString());
  AddLine(QStringLiteral("b)  Old scanner without TLS 1.2"), TLineKind::Bold);
  AddLine(prefix + QStringLiteral("A small relay on a PC or NAS in the same network: the scanner "
                                  "sends to it without encryption, and the relay forwards with "
                                  "TLS 1.2 to Microsoft 365 (for example to High Volume Email)."));
  AddLine(prefix + QStringLiteral("Scan to a network folder or USB stick instead of e-mail."));
  AddLine(prefix + QStringLiteral("Update the firmware, or replace the scanner."));
}

void TReportBuilder::SpfCheckLines() {
  const TSpfCheckOutcome& S = C.SpfCheck;
  if (S.State.isEmpty()) return;
  const QString wait = QStringLiteral("DNS changes can take up to an hour to show. Check again later.");
  const QString when = QStringLiteral("Checked at %1: ").arg(S.Time);
  AddLine(QString());
  if (S.State == QStringLiteral("live")) {
    AddLine(when + QStringLiteral("the advised SPF record is live."), TLineKind::Bold);
  } else if (S.State == QStringLiteral("old")) {
    AddLine(when + QStringLiteral("the domain still has the old SPF record."), TLineKind::Red);
    AddRow(QStringLiteral("Current value"), S.Current);
    AddLine(wait);
  } else if (S.State == QStringLiteral("missing")) {
    AddLine(when + QStringLiteral("the domain has no SPF record yet."), TLineKind::Red);
    AddLine(wait);
  } else if (S.State == QStringLiteral("several")) {
    AddLine(when + QStringLiteral("the domain has %1 SPF records. Receivers then reject the check; "
                                  "keep only the advised one.")
                       .arg(S.Records.size()),
            TLineKind::Red);
    for (const QString& record : S.Records) AddLine(prefix + record);
    AddLine(wait);
  } else {
    AddLine(when + QStringLiteral("the SPF record could not be checked: ") +
                (S.Error.isEmpty() ? S.State : S.Error),
            TLineKind::Red);
  }
}

}  // namespace

TReport BuildSetupReport(const TSetupResult& AResult, const TReportContext& AContext) {
  return TReportBuilder(AResult, AContext).Build();
}

TSpfCheckOutcome SpfCheckOutcome(const THostReply<TSpfCheck>& AReply, const QString& ATime) {
  TSpfCheckOutcome o;
  o.Time = ATime;
  if (AReply.Ok) {
    o.State = Q(AReply.Data.State);
    o.Current = Q(AReply.Data.Current);
    for (const std::string& r : AReply.Data.Records) o.Records << Q(r);
  } else {
    o.State = QStringLiteral("failed");
    o.Error = Q(AReply.Error);
  }
  return o;
}
