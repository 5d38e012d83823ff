// "Stop" beside the busy indicator: a way out of a request that does not
// end (a sign-in window left open or closed unfinished) other than closing
// the program. It asks, then ends PowerShell; the request fails through its
// own callback, so each step shows the failure as it always does, and the
// next sign-in starts a new PowerShell.
#include "uMain.h"

#include <QFrame>
#include <QPushButton>

#include <algorithm>

#include "EllipsisLabel.h"

const QString kStoppedStatus =
    QStringLiteral("Stopped: the next step signs in again.");

namespace {

const char* const kStoppedReason = "Stopped at your request.";

const QString kStopTooLate = QStringLiteral(
    "That step had already ended while you were asked, so nothing was stopped. If something is still "
    "running, click Stop again to be asked about it.");

const QString kParagraph = QStringLiteral("\r\n\r\n");

// Design places in the footer: after the busy bar, then the busy text.
constexpr int kStopLeft = 136;
constexpr int kStopWidth = 64;
constexpr int kBusyTextLeft = 140;
constexpr int kBusyTextWidth = 260;

}  // namespace

void TfrmMain::SetupStopButton() {
  btnStop = new QPushButton(QStringLiteral("Stop"), pnlFooter);
  btnStop->setObjectName(QStringLiteral("btnStop"));
  btnStop->setAccessibleName(QStringLiteral("Stop the running request"));
  btnStop->setToolTip(QStringLiteral("Ends PowerShell and what it is doing"));
  btnStop->setAutoDefault(false);
  btnStop->setFocusPolicy(Qt::StrongFocus);
  btnStop->setGeometry(kStopLeft, btnBack->y(), kStopWidth, btnBack->height());
  btnStop->hide();
  connect(btnStop, &QPushButton::clicked, this, [this] { Guarded([this] { btnStopClick(); }); });
}

void TfrmMain::PlaceStopButton() {
  if (!btnStop) return;
  const bool show = FBusy && FRunning != TRunning::None;
  const int extra = std::max(0, width() - kDesignSize.width());
  btnStop->setVisible(show);
  const int left = show ? kStopLeft + kStopWidth + 6 : kBusyTextLeft;
  lblBusy->setGeometry(left, lblBusy->y(), kBusyTextWidth + extra - (left - kBusyTextLeft),
                       lblBusy->height());
}

QString TfrmMain::StopQuestion() const {
  const QString leftAlone =
      QStringLiteral("Nothing in the tenant is left half-done by stopping a sign-in or a read.");
  const QString changesStay =
      QStringLiteral("What was already changed stays changed; the report of a new run shows it.");
  QString what, after;
  switch (FRunning) {
    case TRunning::SignIn:
      what = QStringLiteral("Stop the sign-in to Microsoft 365?");
      after = leftAlone;
      break;
    case TRunning::Configure:
      what = QStringLiteral("Stop configuring Exchange Online?");
      after = changesStay;
      break;
    case TRunning::Plan:
      what = QStringLiteral("Stop the preview of the changes?");
      after = leftAlone;
      break;
    case TRunning::CaCheck:
      what = QStringLiteral("Stop checking Conditional Access (a sign-in to Microsoft Entra and a read)?");
      after = leftAlone;
      break;
    case TRunning::CaApply:
      what = QStringLiteral("Stop changing Conditional Access?");
      after = changesStay;
      break;
    case TRunning::SpfCheck:
      what = QStringLiteral("Stop reading the SPF record?");
      after = leftAlone;
      break;
    case TRunning::None:
      break;
  }
  return what + kParagraph + after +
         QStringLiteral(" PowerShell ends, and the next step signs in again.");
}

void TfrmMain::btnStopClick() {
  if (!FBusy || FRunning == TRunning::None) return;
  // The question describes this request; while it is open, the request can
  // end and the next begin (the Conditional Access check, then the change).
  const int asked = FRequestSerial;
  if (!FDialogs.Ask(this, StopQuestion(), TAskKind::Warning, false)) return;
  if (!FBusy || FRequestSerial != asked) {
    FDialogs.Message(this, kStopTooLate);
    return;
  }
  // The running request's callback leaves the busy state and shows the
  // failure where its step shows failures; OnExit then ends the sign-in.
  if (!FHost.Stop(kStoppedReason)) return;
  if (FBusy) SetBusy(false, QString());
  lblBusy->setText(kStoppedStatus);
}
