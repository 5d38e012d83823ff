// The setup summary on the Done page, copy and save.
#include "uMain.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <stdexcept>

#include "PrivateFile.h"
#include "ReportView.h"
#include "RtfWriter.h"

namespace {

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// An array entry as its text, converted like a member of the same value.
QString EntryText(const rapidjson::Value& AEntry) {
  rapidjson::Value holder(rapidjson::kObjectType);
  rapidjson::MemoryPoolAllocator<> alloc;
  rapidjson::Value copy(AEntry, alloc);
  holder.AddMember("v", copy, alloc);
  return Q(FieldText(&holder, "v"));
}


// Redrawing stays suspended while the report is built and is resumed, with
// the view read-only again, whatever happens in between.
class TViewUpdate {
public:
  explicit TViewUpdate(QTextEdit* AView) : FView(AView) {
    FView->setUpdatesEnabled(false);
    FView->setReadOnly(false);
  }
  ~TViewUpdate() {
    FView->setReadOnly(true);
    FView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    FView->setUpdatesEnabled(true);
  }
  TViewUpdate(const TViewUpdate&) = delete;
  TViewUpdate& operator=(const TViewUpdate&) = delete;

private:
  QTextEdit* FView;
};

// "From the last full stop on, when it comes after the last separator".
QString FileExtension(const QString& AFileName) {
  const qsizetype dot = AFileName.lastIndexOf(QLatin1Char('.'));
  const qsizetype sep =
      std::max(AFileName.lastIndexOf(QLatin1Char('/')), AFileName.lastIndexOf(QLatin1Char('\\')));
  return dot > sep ? AFileName.mid(dot) : QString();
}

// Into a temporary file that replaces the target only once it is complete,
// so a failed save never leaves a half-written or emptied file behind.
void WriteWholeFile(const QString& AFileName, const std::string& ABytes) {
  QSaveFile file(AFileName);
  file.setDirectWriteFallback(true);
  const bool ok = file.open(QIODevice::WriteOnly) && MakeOwnerOnly(file) &&
                  file.write(ABytes.data(), qint64(ABytes.size())) == qint64(ABytes.size()) &&
                  file.commit();
  if (!ok) {
    const QString why = file.errorString();
    file.cancelWriting();
    throw std::runtime_error(
        QStringLiteral("The file \"%1\" could not be saved: %2")
            .arg(QDir::toNativeSeparators(AFileName), why)
            .toStdString());
  }
}

}  // namespace

bool MakeOwnerOnly(QSaveFile& AFile) {
  const int fd = AFile.handle();
  return fd >= 0 && privfile::MakeOwnerOnly(fd) == 0;
}

QStringList JsonArrayTexts(const rapidjson::Value* AData, const char* AName) {
  QStringList list;
  if (const rapidjson::Value* a = FieldArray(AData, AName))
    for (const auto& e : a->GetArray()) list << EntryText(e);
  return list;
}

void TfrmMain::SetupDonePage() {
  connect(btnCopy, &QPushButton::clicked, this, [this] { Guarded([this] { btnCopyClick(); }); });
  connect(btnSave, &QPushButton::clicked, this, [this] { Guarded([this] { btnSaveClick(); }); });

  QFont viewFont = font();
  viewFont.setPixelSize(13);
  reSummary->setFont(viewFont);
  reSummary->setUndoRedoEnabled(false);
  reSummary->setLineWrapMode(QTextEdit::WidgetWidth);
  reSummary->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  reSummary->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  reSummary->document()->setDocumentMargin(10);

  // The progress memo of the Configure page: 13 pixels on the button face.
  QFont memoFont = font();
  memoFont.setPixelSize(13);
  memProgress->setFont(memoFont);
  QPalette memo = memProgress->palette();
  memo.setColor(QPalette::Base, memo.color(QPalette::Button));
  memProgress->setPalette(memo);
}

void TfrmMain::AddLine(const QString& AText, TLineKind AKind) {
  const QString prefix = QString::fromLatin1(kListPrefix.data(), kListPrefix.size());
  FReport.Add(AText.toStdString(), ReportStyle(AKind, TSystemColours()),
              AText.startsWith(prefix) ? std::size_t(prefix.size()) : 0);
}

void TfrmMain::AddHeading(int& ACounter, const QString& ATitle) {
  ++ACounter;
  AddLine(QString());
  AddLine(QStringLiteral("%1. %2").arg(ACounter).arg(ATitle), TLineKind::Heading);
}

void TfrmMain::AddRow(const QString& ALabel, const QString& AValue) {
  FReport.Add(FormatRow(ALabel.toStdString(), AValue.toStdString()),
              ReportStyle(TLineKind::Row, TSystemColours()), kRowValueColumn);
}

void TfrmMain::ShowSummary(const rapidjson::Value* AData) {
  const QString method = Q(FieldText(AData, "method"));
  const QString domain = Q(FieldText(AData, "domain"));
  const bool isHve = method == QStringLiteral("Hve");
  const QString display = method == QStringLiteral("DirectSend") ? QStringLiteral("Direct Send")
                          : isHve ? QStringLiteral("High Volume Email")
                                  : QStringLiteral("Relay connector");
  const QString prefix = QString::fromLatin1(kListPrefix.data(), kListPrefix.size());

  TViewUpdate update(reSummary);
  reSummary->clear();
  FReport.Clear();
  int counter = 0;

  try {
    // Header.
    AddLine(QStringLiteral("Scan to E-mail is ready"), TLineKind::Title);
    AddLine(QStringLiteral("Organisation: %1   -   Domain: %2   -   Method: %3")
                .arg(Q(FieldText(AData, "organization")), domain, display),
            TLineKind::Grey);
    // A policy that exists but could not be linked is not a missing policy.
    if (isHve && !FieldFlag(AData, "billingOk"))
      AddLine(FieldFlag(AData, "billingFound")
                  ? QStringLiteral("Not finished yet: the account could not be linked to the "
                                   "tenant's HVE billing policy, so it cannot send. See \"Good "
                                   "to know\" below.")
                  : QStringLiteral("Not finished yet: this tenant has no HVE billing policy, so "
                                   "the account cannot send. See \"Good to know\" below."),
              TLineKind::Red);

    AddHeading(counter, QStringLiteral("What was changed in Exchange Online"));
    for (const QString& change : JsonArrayTexts(AData, "changes")) AddLine(prefix + change);
    for (const QString& change : FExtraChanges) AddLine(prefix + change);

    const rapidjson::Value* dns = JsonMember(AData, "dns");
    if (dns && dns->IsObject()) {
      const QString current = Q(FieldText(dns, "current"));
      const QString value = Q(FieldText(dns, "value"));
      if (FieldFlag(dns, "needed")) {
        AddHeading(counter, QStringLiteral("Change the SPF record in DNS"));
        AddLine(QStringLiteral("Sign in at the company that manages the DNS of %1 and %2:")
                    .arg(domain, current.isEmpty()
                                     ? QStringLiteral("add this record")
                                     : QStringLiteral("change the existing SPF record")));
        AddLine(QString());
        AddRow(QStringLiteral("Type"), Q(FieldText(dns, "type")));
        AddRow(QStringLiteral("Name / host"),
               QStringLiteral("@   (that is ") + Q(FieldText(dns, "name")) +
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
      AddSpfCheckLines();
    }

    AddHeading(counter, QStringLiteral("Enter this in the scanner"));
    AddLine(QStringLiteral(
        "Open the scanner's web page by typing its IP address in a browser. On most HP printers "
        "go to Scan > Scan to Email > Outgoing Email Profiles (older models: Scan > Scan to "
        "E-mail Setup). Enter:"));
    AddLine(QString());
    AddRow(QStringLiteral("SMTP server"), Q(FieldText(AData, "server")));
    AddRow(QStringLiteral("Port"), QString::number(JsonInt(AData, "port", 0)));
    if (isHve) {
      AddRow(QStringLiteral("SSL / TLS"), QStringLiteral("STARTTLS on, required  (TLS 1.2 or 1.3)"));
      AddRow(QStringLiteral("Authentication"),
             QStringLiteral("On  (SMTP server requires authentication)"));
      AddRow(QStringLiteral("Username"), Q(FieldText(AData, "username")));
      AddRow(QStringLiteral("Password"), Q(FieldText(AData, "password")));
    } else {
      AddRow(QStringLiteral("SSL / TLS"), QStringLiteral("Off  (see \"Encryption\" below)"));
      AddRow(QStringLiteral("Authentication"),
             QStringLiteral("Off  (leave username and password empty)"));
    }
    AddRow(QStringLiteral("From address"), Q(FieldText(AData, "from")));
    AddRow(QStringLiteral("Display name"), QStringLiteral("Scanner  (free to choose)"));
    AddLine(QString());
    AddLine(QStringLiteral("Who can receive scans: ") + Q(FieldText(AData, "recipients")));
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
    if (FNetChecked)
      AddLine(QStringLiteral("Network check from this PC: ") + DescribeNetwork(), TLineKind::Grey);
    AddLine(QStringLiteral("Scan one page and send it to your own mailbox. It should arrive "
                           "within a minute. If it does not:"));
    if (isHve) {
      // The dialogue's notes stand in "Good to know", below; its changes in
      // the first section, above.
      AddLine(prefix + QStringLiteral(
                           "\"Authentication failed\": wait 15 minutes after this setup, check "
                           "the password, and check Security Defaults / Conditional Access (see "
                           "%1).")
                           .arg(FExtraNotes.isEmpty() ? QStringLiteral("above")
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

    AddFallbackSection(counter);

    const QStringList notes = JsonArrayTexts(AData, "notes");
    if (!notes.isEmpty() || !FExtraNotes.isEmpty()) {
      AddHeading(counter, QStringLiteral("Good to know"));
      for (const QString& note : FExtraNotes) AddLine(prefix + note, TLineKind::Bold);
      for (const QString& note : notes) AddLine(prefix + note);
    }
  } catch (...) {
    // Leave model and view alike: both empty.
    FReport.Clear();
    throw;
  }

  reSummary->ShowReport(FReport);
  reSummary->moveCursor(QTextCursor::Start);
}

void TfrmMain::AddFallbackSection(int& ACounter) {
  const QString prefix = QString::fromLatin1(kListPrefix.data(), kListPrefix.size());
  AddHeading(ACounter, QStringLiteral("If nothing works"));
  AddLine(QStringLiteral("Then the scanner cannot reach Microsoft 365 from its network, or it "
                         "cannot do TLS 1.2. These are the remaining options:"));
  TProviderSmtp smtp;
  if (FNetChecked) LookupProvider(FNet.Provider, FNet.Country, smtp);
  AddLine(QString());
  AddLine(QStringLiteral("a)  The mail server of the internet provider"), TLineKind::Bold);
  if (smtp.Known && !smtp.Host.isEmpty()) {
    AddLine(QStringLiteral("This network belongs to %1 (%2). Its mail server:")
                .arg(smtp.Name, FNet.Provider));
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
  } else if (FNetChecked && !FNet.Provider.isEmpty()) {
    AddLine(QStringLiteral("Ask %1 for its outgoing mail server (SMTP): server name, port, "
                           "encryption and login.")
                .arg(FNet.Provider));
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

void TfrmMain::btnCopyClick() {
  QGuiApplication::clipboard()->setText(Q(FReport.PlainText()), QClipboard::Clipboard);
}

void TfrmMain::btnSaveClick() {
  TSaveRequest request;
  request.Title = QStringLiteral("Save the setup summary");
  request.Filter = QStringLiteral("Rich text (*.rtf);;Text file (*.txt)");
  request.DefaultSuffix = QStringLiteral("rtf");
  // The domain's last part would otherwise pass for the extension (".com")
  // and the default choice would save plain text under a foreign type.
  request.ProposedName = QStringLiteral("Scan to E-mail ") + FLastDomain + QStringLiteral(".rtf");
  request.ConfirmOverwrite = true;
  const QString fileName = FDialogs.SaveFileName(this, request);
  if (fileName.isEmpty()) return;
  if (FileExtension(fileName).compare(QStringLiteral(".rtf"), Qt::CaseInsensitive) == 0)
    WriteWholeFile(fileName, ReportToRtf(FReport));
  else
    WriteWholeFile(fileName, PlainTextFile(FReport));
}
