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

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

const rapidjson::Value* DnsAdvice(const rapidjson::Value* AData) {
  const rapidjson::Value* dns = JsonMember(AData, "dns");
  return dns && dns->IsObject() ? dns : nullptr;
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
  btnCheckSpf->setVisible(DnsAdvice(FConfigData.get()) != nullptr);
  btnCheckSpf->setEnabled(!FSpfChecking);
  btnCheckSpf->setText(FSpfChecking ? QStringLiteral("Checking the SPF record...")
                                    : QStringLiteral("Check the SPF record now"));
  btnTestMessage->setEnabled(FConfigData != nullptr);
}

void TfrmMain::btnCheckSpfClick() {
  const rapidjson::Value* dns = DnsAdvice(FConfigData.get());
  if (!dns || FSpfChecking) return;
  // DNS only, no sign-in: a PowerShell that has ended is replaced, signed
  // in or not, rather than the check refused.
  EnsureSession();
  FSpfChecking = true;
  UpdateDoneChecks();
  FRunning = TRunning::SpfCheck;
  SetBusy(true, QStringLiteral("Reading the SPF record..."));
  TPsArgs args = PsArgs();
  PsAddText(*args, "Domain", FieldText(FConfigData.get(), "domain"));
  PsAddText(*args, "Value", FieldText(dns, "value"));
  FSession->Send("spfcheck", std::move(args),
                 [this](bool AOk, const rapidjson::Value* AData, const std::string& AError) {
                   SpfCheckDone(AOk, AData, AError);
                 });
}

void TfrmMain::SpfCheckDone(bool AOk, const rapidjson::Value* AData, const std::string& AError) {
  FSpfChecking = false;
  SetBusy(false, QString());
  FSpfCheck = {};
  FSpfCheck.Time = QTime::currentTime().toString(QStringLiteral("HH:mm"));
  if (AOk && AData && AData->IsObject()) {
    FSpfCheck.State = Q(FieldText(AData, "state"));
    FSpfCheck.Current = Q(FieldText(AData, "current"));
    FSpfCheck.Records = JsonArrayTexts(AData, "records");
  } else {
    FSpfCheck.State = QStringLiteral("failed");
    FSpfCheck.Error = AOk ? QStringLiteral("The check returned nothing.") : Q(AError);
  }
  // Only while the report it belongs to is still the one shown.
  if (FConfigData && CurrentStep() == stDone) {
    ShowSummary(FConfigData.get());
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

void TfrmMain::AddSpfCheckLines() {
  if (FSpfCheck.State.isEmpty()) return;
  const QString prefix = QString::fromLatin1(kListPrefix.data(), kListPrefix.size());
  const QString wait = QStringLiteral("DNS changes can take up to an hour to show. Check again later.");
  const QString when = QStringLiteral("Checked at %1: ").arg(FSpfCheck.Time);
  AddLine(QString());
  if (FSpfCheck.State == QStringLiteral("live")) {
    AddLine(when + QStringLiteral("the advised SPF record is live."), TLineKind::Bold);
  } else if (FSpfCheck.State == QStringLiteral("old")) {
    AddLine(when + QStringLiteral("the domain still has the old SPF record."), TLineKind::Red);
    AddRow(QStringLiteral("Current value"), FSpfCheck.Current);
    AddLine(wait);
  } else if (FSpfCheck.State == QStringLiteral("missing")) {
    AddLine(when + QStringLiteral("the domain has no SPF record yet."), TLineKind::Red);
    AddLine(wait);
  } else if (FSpfCheck.State == QStringLiteral("several")) {
    AddLine(when + QStringLiteral("the domain has %1 SPF records. Receivers then reject the check; "
                                  "keep only the advised one.")
                       .arg(FSpfCheck.Records.size()),
            TLineKind::Red);
    for (const QString& record : FSpfCheck.Records) AddLine(prefix + record);
    AddLine(wait);
  } else {
    AddLine(when + QStringLiteral("the SPF record could not be checked: ") +
                (FSpfCheck.Error.isEmpty() ? FSpfCheck.State : FSpfCheck.Error),
            TLineKind::Red);
  }
}
