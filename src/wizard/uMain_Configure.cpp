// Configure step: checks and questions, the configure request, its reply.
#include "uMain.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTextCursor>
#include <QTextDocument>

TSetupRequest TfrmMain::SetupRequest() const {
  TSetupRequest request;
  request.Method = SelectedMethod().toStdString();
  request.Domain = FLastDomain.toStdString();
  request.FromAddress = TrimText(cbFrom->currentText()).toStdString();
  request.PublicIP = TrimText(edtPublicIP->text()).toStdString();
  return request;
}

void TfrmMain::DoConfigure() {
  EnsurePages();
  if (!ValidateDetails()) return;

  const bool hve = rbHve->isChecked();
  if (hve ? Port587Blocked() : Port25Blocked()) {
    const QString text =
        QStringLiteral("Port %1 is blocked on this network, so the scanner cannot use this method "
                       "from here.")
            .arg(hve ? QStringLiteral("587") : QStringLiteral("25")) +
        QStringLiteral("\r\n\r\n") +
        QStringLiteral("Continue only if the scanner is on another network where this port is "
                       "open. Continue?");
    if (!FDialogs.Ask(this, text, TAskKind::Warning, true)) return;
  }
  if (hve) {
    const QString text =
        QStringLiteral("High Volume Email only works if the scanner supports TLS 1.2 or TLS 1.3 "
                       "(STARTTLS on port 587). Older scanners, roughly from before 2016, usually "
                       "do not.") +
        QStringLiteral("\r\n\r\n") +
        QStringLiteral("Does this scanner support TLS 1.2 or higher?");
    if (!FDialogs.Ask(this, text, TAskKind::Confirmation, true)) return;
  }

  FProgress->Clear();
  memProgress->clear();
  ShowStep(stConfigure);
  FRunning = TRunning::Configure;
  SetBusy(true, QStringLiteral("Configuring Exchange Online..."));

  FHost.Configure(SetupRequest(), [this](const THostReply<TSetupResult>& AReply) { ConfigureDone(AReply); });
}

void TfrmMain::ConfigureDone(const THostReply<TSetupResult>& AReply) {
  EnsurePages();
  SetBusy(false, QString());
  // A success without its data record is a failure already: an empty
  // report would say "ready".
  if (AReply.Ok) {
    FRun.ConfigureDone(AReply.Data);
    // A password sign-in can be stopped by Conditional Access: check first.
    // The dialogue ends on the Done page itself. What was configured
    // decides, not the radio button as it stands now.
    if (FRun.Method() == TSetupMethod::Hve)
      CheckConditionalAccess();
    else
      ShowDonePage();
    return;
  }
  const QString error = QString::fromStdString(AReply.Error);
  // With PowerShell gone, the sign-in is gone too: trying again from the
  // Method page would only fail the same way.
  const bool signInEnded = FSignInEnded || (FConnected && FHost.SessionEnded());
  const QStringList lines = {QString(), QStringLiteral("This did not work: ") + error, QString(),
                             signInEnded ? kSignInAgainAdvice
                                         : QStringLiteral("Click Back to change your choices and "
                                                          "try again.")};
  // An empty memo's first line is its one empty block, which appending
  // would skip, losing the leading empty line.
  if (memProgress->document()->isEmpty()) {
    memProgress->setPlainText(lines.join(QLatin1Char('\n')));
    memProgress->moveCursor(QTextCursor::End);
  } else {
    for (const QString& line : lines) memProgress->appendPlainText(line);
  }
}

void TfrmMain::ShowDonePage() {
  FSpfCheck = {};  // a check of the report before says nothing about this one
  ShowSummary(*FRun.Last());
  UpdateDoneChecks();
  ShowStep(stDone);
}
