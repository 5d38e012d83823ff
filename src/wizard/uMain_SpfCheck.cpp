// The Done page's extra buttons, and "Check the SPF record now": the host
// reads the domain's SPF record again, and the DNS section of the report
// says whether the advised record is live.
#include "uMain.h"
#include "ReportView.h"

#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QTime>

namespace {

const TDnsAdvice* DnsAdvice(const TSetupResult* AResult) {
  return AResult && AResult->Dns ? &*AResult->Dns : nullptr;
}

}  // namespace

void TfrmMain::SetupDoneChecks() {
  pnlDoneChecks = tsDone->findChild<QWidget*>(QStringLiteral("pnlDoneChecks"));
  btnTestMessage = tsDone->findChild<QPushButton*>(QStringLiteral("btnTestMessage"));
  btnCheckSpf = tsDone->findChild<QPushButton*>(QStringLiteral("btnCheckSpf"));
  btnPrint = tsDone->findChild<QPushButton*>(QStringLiteral("btnPrint"));
  btnSavePdf = tsDone->findChild<QPushButton*>(QStringLiteral("btnSavePdf"));
  connect(btnTestMessage, &QPushButton::clicked, this, [this] { Guarded([this] { btnTestMessageClick(); }); });
  connect(btnCheckSpf, &QPushButton::clicked, this, [this] { Guarded([this] { btnCheckSpfClick(); }); });
  connect(btnPrint, &QPushButton::clicked, this, [this] { Guarded([this] { btnPrintClick(); }); });
  connect(btnSavePdf, &QPushButton::clicked, this, [this] { Guarded([this] { btnSavePdfClick(); }); });
  UpdateDoneChecks();
}

void TfrmMain::UpdateDoneChecks() {
  // The SPF check belongs to the methods that give DNS advice.
  btnCheckSpf->setVisible(DnsAdvice(ConfigData()) != nullptr);
  btnCheckSpf->setEnabled(!FSpfChecking);
  btnCheckSpf->setText(FSpfChecking ? QStringLiteral("Checking the SPF record...")
                                    : QStringLiteral("Check the SPF record now"));
  btnTestMessage->setEnabled(FRun.Last() != nullptr);
}

void TfrmMain::btnCheckSpfClick() {
  const TDnsAdvice* dns = DnsAdvice(ConfigData());
  // Needs no sign-in: the client starts a fresh PowerShell when the last one
  // has ended, rather than the check being refused.
  if (!dns || FSpfChecking) return;
  FSpfChecking = true;
  UpdateDoneChecks();
  FRunning = TRunning::SpfCheck;
  SetBusy(true, QStringLiteral("Reading the SPF record..."));
  FHost.SpfCheck(FRun.Last()->Domain, dns->Value,
                 [this](const THostReply<TSpfCheck>& AReply) { SpfCheckDone(AReply); });
}

void TfrmMain::SpfCheckDone(const THostReply<TSpfCheck>& AReply) {
  FSpfChecking = false;
  SetBusy(false, QString());
  FSpfCheck = SpfCheckOutcome(AReply, QTime::currentTime().toString(QStringLiteral("HH:mm")));
  // Only while the report it belongs to is still the one shown.
  if (FRun.Last() && CurrentStep() == stDone) {
    ShowSummary(*FRun.Last());
    // Show the answer, not the top of the report.
    if (reSummary->find(QStringLiteral("Checked at "))) {
      QTextCursor c = reSummary->textCursor();
      c.clearSelection();
      // The lines below it belong to the answer too.
      c.movePosition(QTextCursor::NextBlock, QTextCursor::MoveAnchor, 3);
      reSummary->setTextCursor(c);
      reSummary->ensureCursorVisible();
    }
  }
  UpdateDoneChecks();
}
