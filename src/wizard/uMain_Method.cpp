// Method step: the three methods, the details box, the network check.

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QThreadPool>

#include "NetworkText.h"
#include "uMain.h"

namespace {

const QString kIpCue = QStringLiteral("203.0.113.10");
const QString kDetectingCue = QStringLiteral("Detecting...");
bool IsIPv4Form(const QString& AText) {
  static const QRegularExpression re(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
  return re.match(AText).hasMatch();
}

}  // namespace

TNetCheckFunc RealNetCheck() {
  return [] {
    TNetCheckResult r;
    RunNetCheck(r);
    return r;
  };
}

void TfrmMain::SetupMethodPage() {
  QFont bold = font();
  bold.setBold(true);
  for (QRadioButton* rb : {rbDirectSend, rbRelay, rbHve}) {
    rb->setFont(bold);
    // toggled, not clicked: arrow keys and code that checks a button count too;
    // only the button that became checked reports, so one switch is one call.
    connect(rb, &QRadioButton::toggled, this, [this](bool AChecked) {
      if (AChecked) Guarded([this] { MethodClick(); });
    });
  }
  lblNetwork->setFont(bold);

  for (QLabel* l : {lblDirectSendInfo, lblRelayInfo, lblHveInfo, lblDetailsHint, lblNetwork})
    SetTextColour(l, QColor());  // grey

  cbFrom->lineEdit()->setPlaceholderText(QStringLiteral("scanner@contoso.com"));
  cbFrom->setMaxVisibleItems(20);
  edtPublicIP->setPlaceholderText(kIpCue);

  connect(btnDetectIP, &QPushButton::clicked, this,
          [this] { Guarded([this] { btnDetectIPClick(); }); });
  connect(btnPreview, &QPushButton::clicked, this,
          [this] { Guarded([this] { btnPreviewClick(); }); });

}

void TfrmMain::MethodClick() { UpdateMethodDetails(); }

QString TfrmMain::SelectedMethod() const {
  if (rbDirectSend->isChecked()) return QStringLiteral("DirectSend");
  if (rbHve->isChecked()) return QStringLiteral("Hve");
  return QStringLiteral("Relay");
}

void TfrmMain::UpdateMethodDetails() {
  const bool hve = rbHve->isChecked();

  lblPublicIP->setVisible(!hve);
  edtPublicIP->setVisible(!hve);
  btnDetectIP->setVisible(!hve);

  lblFrom->setText(hve ? QStringLiteral("Address for the new HVE account")
                       : QStringLiteral("Sender address"));

  lblTlsInfo->setText(
      hve ? QStringLiteral(
                "Encryption (TLS): High Volume Email requires STARTTLS with TLS 1.2 or 1.3. "
                "Scanners that only support TLS 1.0 or 1.1 cannot use it; choose Direct Send or "
                "the relay connector for those.")
          : QStringLiteral(
                "Encryption (TLS): Exchange Online accepts these scans without encryption, so old "
                "scanners work with SSL/TLS switched off. Microsoft no longer accepts TLS 1.0 and "
                "1.1: only switch on STARTTLS if the scanner supports TLS 1.2 or 1.3, otherwise "
                "sending fails."));

  // Only the default sender follows the method; anything else was chosen.
  const QString sender = TrimText(cbFrom->currentText());
  const QString plain = QStringLiteral("scanner@") + FLastDomain;
  const QString hveSender = QStringLiteral("scanner-hve@") + FLastDomain;
  if (hve && sender.compare(plain, Qt::CaseInsensitive) == 0)
    cbFrom->setEditText(hveSender);
  else if (!hve && sender.compare(hveSender, Qt::CaseInsensitive) == 0)
    cbFrom->setEditText(plain);

  UpdateDetailsHint();
  UpdateNetworkLabel();
}

QString TfrmMain::DefaultSender() const {
  return (rbHve->isChecked() ? QStringLiteral("scanner-hve@") : QStringLiteral("scanner@")) +
         FLastDomain;
}

void TfrmMain::UpdateDetailsHint() {
  const bool hve = rbHve->isChecked();
  const QString unread =
      FSendersUnread
          ? QStringLiteral("The list of mailboxes could not be read; type the sender address. ")
          : QString();
  if (hve)
    lblDetailsHint->setText(
        unread + QStringLiteral("Choose a NEW address on your domain, for example scanner-hve@") +
        FLastDomain +
        QStringLiteral(". The wizard creates the HVE account with a strong password and shows it "
                       "at the end. Requires TLS 1.2 or 1.3 on the scanner."));
  else if (rbDirectSend->isChecked())
    lblDetailsHint->setText(unread + QStringLiteral(
        "Sender: any address on your domain; it does not have to exist. Public IP: the internet "
        "address of the office where the scanner is, used for the SPF record. It is filled in "
        "for the network this PC is on."));
  else
    lblDetailsHint->setText(unread + QStringLiteral(
        "Sender: any address on your domain; it does not have to exist. Public IP: the fixed "
        "internet address of the office where the scanner is. It is filled in for the network "
        "this PC is on; change it if the scanner is somewhere else."));
}

bool TfrmMain::ValidateDetails() {
  const QString sender = TrimText(cbFrom->currentText());
  if (!sender.contains(QLatin1Char('@'))) {
    FDialogs.Message(this, QStringLiteral("Enter the sender address, for example scanner@") +
                               FLastDomain + QStringLiteral("."));
    cbFrom->setFocus();
    return false;
  }
  if (rbHve->isChecked()) return true;
  if (!IsIPv4Form(TrimText(edtPublicIP->text()))) {
    FDialogs.Message(this,
                     QStringLiteral("Enter the public IPv4 address of the office where the scanner is."));
    edtPublicIP->setFocus();
    return false;
  }
  return true;
}

void TfrmMain::StartNetworkCheck() {
  if (FNetChecking) return;
  EnsurePages();  // the check shows itself on the Method page
  FNetChecking = true;
  btnDetectIP->setEnabled(false);
  edtPublicIP->setPlaceholderText(kDetectingCue);
  UpdateNetworkLabel();

  // The task owns copies of everything it uses: the form may be destroyed
  // before it ends. Only the queued call finds the form, on the UI thread.
  QThreadPool::globalInstance()->start([back = FNetReturn, check = FNetCheck] {
    TNetCheckResult result;
    try {
      if (check) result = check();
    } catch (...) {
      // An escaping exception would end the program; a failed check leaves
      // the empty result, like a check that found nothing.
    }
    // The application object waits for the pool before it goes away.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [back, result] {
          if (ClosingFlag()) return;
          if (TfrmMain* form = *back) form->NetworkCheckDone(result);
        },
        Qt::QueuedConnection);
  });
}

void TfrmMain::NetworkCheckDone(const TNetCheckResult& AResult) {
  EnsurePages();
  if (ClosingFlag()) return;
  FNetChecking = false;
  FNetChecked = true;
  FNet = AResult;
  btnDetectIP->setEnabled(true);
  edtPublicIP->setPlaceholderText(kIpCue);
  if (!AResult.PublicIP.isEmpty()) {
    // Replace only what a check put there; an address typed in stays.
    const QString shown = TrimText(edtPublicIP->text());
    if (shown.isEmpty() || shown == FFilledIP) edtPublicIP->setText(AResult.PublicIP);
    FFilledIP = AResult.PublicIP;
  }
  FDetectedIP = AResult.PublicIP;
  UpdateNetworkLabel();
}

QString TfrmMain::DescribeNetwork() const {
  return ::DescribeNetwork(FNetChecked, FNet, rbHve->isChecked());
}

void TfrmMain::UpdateNetworkLabel() {
  lblNetwork->setText(DescribeNetwork());
  const QColor green(0, 128, 0), red(255, 0, 0), orange(192, 96, 0);
  QColor colour;
  if (rbHve->isChecked()) {
    if (!FNetChecked || FNet.Port587 == p25Unknown) colour = QColor();  // grey
    else if (FNet.Port587 == p25Open) colour = green;
    else colour = red;
  } else {
    if (!FNetChecked || FNet.Port25 == p25Unknown) colour = QColor();  // grey
    else if (FNet.Port25 == p25Open) colour = green;
    else if (FNet.Port587 == p25Open) colour = orange;
    else colour = red;
  }
  SetTextColour(lblNetwork, colour);
}

bool TfrmMain::Port25Blocked() const { return FNetChecked && IsBlocked(FNet.Port25); }
bool TfrmMain::Port587Blocked() const { return FNetChecked && IsBlocked(FNet.Port587); }

void TfrmMain::btnDetectIPClick() { StartNetworkCheck(); }
