// The wizard's frame: steps, buttons, busy state, closing, the session.
#include "uMain.h"
#include "TestMessageDialog.h"

#include <QApplication>
#include <QResizeEvent>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>

#include "EllipsisLabel.h"
#include "ProgressMemo.h"
#include "ReportView.h"
#include "ui_PageConfigure.h"
#include "ui_PageConnect.h"
#include "ui_PageDomain.h"
#include "ui_PageDone.h"
#include "ui_PageMethod.h"
#include "ui_uMain.h"

TfrmMain* frmMain = nullptr;

const char* const StepTitles[kStepCount] = {
    "Sign in to Microsoft 365",
    "Choose the sender domain",
    "Choose how the scanner sends mail",
    "Configuring Exchange Online",
    "Set up the scanner",
};

const char* const StepHints[kStepCount] = {
    "Sign in with an account that is Exchange administrator or Global administrator.",
    "Scans are sent from an address on this domain.",
    "Direct Send and the relay connector work for old and new scanners; High Volume Email needs "
    "TLS 1.2.",
    "Please wait, this usually takes less than a minute.",
    "Exchange Online is ready. Follow the steps below to finish.",
};

const QString kSignInEndedStatus = QStringLiteral(
    "The sign-in has ended because PowerShell stopped. Click \"Sign in >\" to sign in again.");
const QString kSignInAgainAdvice = QStringLiteral(
    "The sign-in has ended. Click Back to go to the first step and sign in again.");

const QString kNoDomainText = QStringLiteral(
    "This Microsoft 365 tenant has no domain that scans can be sent from. Add and verify your "
    "domain in the Microsoft 365 admin center (Settings > Domains), then click Back and sign in "
    "again.");

namespace {
bool gClosing = false;

// Segoe UI where the system has it, the system's sans font otherwise.
QString FormFontFamily() {
  const QStringList families = QFontDatabase::families();
  if (families.contains(QStringLiteral("Segoe UI"))) return QStringLiteral("Segoe UI");
#ifdef Q_OS_WIN
  // Windows' "MS Shell Dlg" only names another face (Tahoma). Where none
  // stands behind it, as under Wine, the font mapper may land on any face,
  // even a math font whose glyph boxes are several lines high: line edits
  // then place their text outside themselves and look empty. A real
  // sans-serif face instead.
  for (const char* f : {"Tahoma", "Verdana", "Arial", "DejaVu Sans", "Liberation Sans"})
    if (families.contains(QLatin1String(f))) return QLatin1String(f);
#endif
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

template <typename T>
T* Find(QWidget* AParent, const char* AName) {
  return AParent->findChild<T*>(QString::fromLatin1(AName));
}
}  // namespace

bool ClosingFlag() { return gClosing; }
void ResetClosingFlagForTests() { gClosing = false; }

QString TrimText(const QString& AText) {
  qsizetype b = 0, e = AText.size();
  while (b < e && AText.at(b).unicode() <= 32) ++b;
  while (e > b && AText.at(e - 1).unicode() <= 32) --e;
  return AText.mid(b, e - b);
}

TfrmMain::TfrmMain(IDialogs& ADialogs, TNetCheckFunc ANetCheck, TSessionFactory AFactory,
                   TSmtpRedirect ATestRedirect, QWidget* AParent)
    : QDialog(AParent),
      ui(std::make_unique<Ui::frmMain>()),
      uiConnect(std::make_unique<Ui::PageConnect>()),
      uiDomain(std::make_unique<Ui::PageDomain>()),
      uiMethod(std::make_unique<Ui::PageMethod>()),
      uiConfigure(std::make_unique<Ui::PageConfigure>()),
      uiDone(std::make_unique<Ui::PageDone>()),
      FDialogs(ADialogs),
      FNetCheck(std::move(ANetCheck)),
      FHost(FHandOver, std::move(AFactory)),
      FTestRedirect(std::move(ATestRedirect)) {
  FHost.OnLogLines = [this](std::vector<std::string>&& ALines) { SessionLogLines(std::move(ALines)); };
  FHost.OnExit = [this] { SessionExit(); };
  QFont font(FormFontFamily());
  font.setPixelSize(12);
  setFont(font);

  // Only the frame and the first step now; the rest once the window is on
  // the screen (EnsurePages).
  ui->setupUi(this);
  uiConnect->setupUi(ui->tsConnect);
  WireFrame();

  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Tavolen"));

  FormCreate();
}

void TfrmMain::WireFrame() {
  QWidget* root = this;
  pnlHeader = ui->pnlHeader;
  lblStepTitle = ui->lblStepTitle;
  lblStepHint = ui->lblStepHint;
  lblStepNo = ui->lblStepNo;
  bvlHeader = ui->bvlHeader;
  pnlTlsBanner = ui->pnlTlsBanner;
  lblTlsBanner = ui->lblTlsBanner;
  pnlFooter = ui->pnlFooter;
  bvlFooter = ui->bvlFooter;
  pbBusy = ui->pbBusy;
  lblBusy = ui->lblBusy;
  btnBack = ui->btnBack;
  btnNext = ui->btnNext;
  btnClose = ui->btnClose;
  pcWizard = ui->pcWizard;
  tsConnect = ui->tsConnect;
  tsDomain = ui->tsDomain;
  tsMethod = ui->tsMethod;
  tsConfigure = ui->tsConfigure;
  tsDone = ui->tsDone;
  // Page controls by name, so each page's form can grow on its own.
  lblAdminUpn = Find<QLabel>(root, "lblAdminUpn");
  edtAdminUpn = Find<QLineEdit>(root, "edtAdminUpn");
  lblConnectInfo = Find<QLabel>(root, "lblConnectInfo");
  lblConnectStatus = Find<QLabel>(root, "lblConnectStatus");

  // Header and banner have fixed backgrounds, so their texts get fixed dark
  // colours too: a dark desktop palette must not put light text on them.
  QPalette header = pnlHeader->palette();
  header.setColor(QPalette::Window, Qt::white);
  header.setColor(QPalette::WindowText, Qt::black);
  pnlHeader->setPalette(header);
  QFont title = font();
  title.setPixelSize(19);
  title.setBold(true);
  lblStepTitle->setFont(title);
  lblStepTitle->adjustSize();
  QPalette grey = lblStepNo->palette();
  grey.setColor(QPalette::WindowText, QColor(109, 109, 109));  // Windows' grey text
  lblStepNo->setPalette(grey);

  QPalette banner = pnlTlsBanner->palette();
  banner.setColor(QPalette::Window, QColor(255, 255, 215));
  banner.setColor(QPalette::WindowText, Qt::black);
  pnlTlsBanner->setPalette(banner);
  QFont bold = font();
  bold.setBold(true);
  lblTlsBanner->setFont(bold);
  lblConnectStatus->setFont(bold);

  connect(btnBack, &QPushButton::clicked, this, [this] { Guarded([this] { btnBackClick(); }); });
  connect(btnNext, &QPushButton::clicked, this, [this] { Guarded([this] { btnNextClick(); }); });
  connect(btnClose, &QPushButton::clicked, this, [this] { Guarded([this] { btnCloseClick(); }); });

  SetupStopButton();
  SetupKeyboard();
}

void TfrmMain::EnsurePages() {
  if (FPagesBuilt) return;
  FPagesBuilt = true;
  uiDomain->setupUi(tsDomain);
  uiMethod->setupUi(tsMethod);
  uiConfigure->setupUi(tsConfigure);
  uiDone->setupUi(tsDone);

  QWidget* root = this;
  lblDomain = Find<QLabel>(root, "lblDomain");
  cbDomain = Find<QComboBox>(root, "cbDomain");
  lblDomainInfo = Find<QLabel>(root, "lblDomainInfo");
  lblNoDomain = Find<QLabel>(root, "lblNoDomain");
  rbDirectSend = Find<QRadioButton>(root, "rbDirectSend");
  lblDirectSendInfo = Find<QLabel>(root, "lblDirectSendInfo");
  rbRelay = Find<QRadioButton>(root, "rbRelay");
  lblRelayInfo = Find<QLabel>(root, "lblRelayInfo");
  rbHve = Find<QRadioButton>(root, "rbHve");
  lblHveInfo = Find<QLabel>(root, "lblHveInfo");
  lblTlsInfo = Find<QLabel>(root, "lblTlsInfo");
  grpDetails = Find<QGroupBox>(root, "grpDetails");
  lblFrom = Find<QLabel>(root, "lblFrom");
  cbFrom = Find<QComboBox>(root, "cbFrom");
  lblPublicIP = Find<QLabel>(root, "lblPublicIP");
  edtPublicIP = Find<QLineEdit>(root, "edtPublicIP");
  btnDetectIP = Find<QPushButton>(root, "btnDetectIP");
  btnPreview = Find<QPushButton>(root, "btnPreview");
  lblDetailsHint = Find<QLabel>(root, "lblDetailsHint");
  lblNetwork = Find<QLabel>(root, "lblNetwork");
  lblConfiguring = Find<QLabel>(root, "lblConfiguring");
  memProgress = Find<QPlainTextEdit>(root, "memProgress");
  FProgress = std::make_unique<TProgressFeed>(memProgress, lblBusy);
  reSummary = Find<TReportView>(root, "reSummary");
  pnlDoneButtons = Find<QWidget>(root, "pnlDoneButtons");
  btnCopy = Find<QPushButton>(root, "btnCopy");
  btnSave = Find<QPushButton>(root, "btnSave");

  QFont bold = font();
  bold.setBold(true);
  lblNoDomain->setFont(bold);
  lblNoDomain->setText(kNoDomainText);
  SetTextColour(lblNoDomain, QColor(255, 0, 0));

  SetupMethodPage();
  SetupDonePage();
  // The Done page's check buttons first: the keyboard's tab order takes them in.
  SetupDoneChecks();
  SetupKeyboard();
  UpdateMethodDetails();
}

void TfrmMain::FormCreate() {
  // A stacked widget has no tabs to hide. The design size is where the
  // window starts and the least it can be; the pages take any room added.
  setMinimumSize(kDesignSize);
  resize(kDesignSize);
  layout()->activate();
  FitTlsBanner();
  ShowStep(stConnect);
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

TfrmMain::~TfrmMain() {
  gClosing = true;
  *FNetReturn = nullptr;
  if (FProgress) FProgress->Clear();  // nothing more into the memo
  // While the form is still whole: as a child it would go only after this
  // destructor, and its end would then reach a half-destroyed form.
  delete FTestDialog;
  FHost.EndSession();
  if (FCursorSet) QApplication::restoreOverrideCursor();
  if (frmMain == this) frmMain = nullptr;
}

void TfrmMain::Guarded(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const std::exception& e) {
    FDialogs.Error(this, QString::fromUtf8(e.what()));
  }
}

int TfrmMain::CurrentStep() const { return pcWizard->currentIndex(); }

void TfrmMain::ShowStep(int AIndex) {
  if (AIndex != stConnect) EnsurePages();
  if (FProgress) FProgress->Flush();
  pcWizard->setCurrentIndex(AIndex);
  lblStepTitle->setText(QString::fromUtf8(StepTitles[AIndex]));
  lblStepTitle->adjustSize();
  lblStepHint->setText(QString::fromUtf8(StepHints[AIndex]));
  lblStepNo->setText(QStringLiteral("Step %1 of %2").arg(AIndex + 1).arg(kStepCount));
  UpdateButtons();
  // The keyboard starts on the new page, not on a footer button; at start
  // this also keeps the dialog from giving the focus to its default button.
  if (QWidget* first = FirstControl(AIndex)) first->setFocus(Qt::OtherFocusReason);
}

void TfrmMain::UpdateButtons() {
  const int step = CurrentStep();
  btnBack->setEnabled(!FBusy && step > stConnect);
  btnNext->setVisible(step < stDone);
  btnNext->setEnabled(!FBusy && step != stConfigure);
  if (step == stConnect)
    btnNext->setText(FConnected ? QStringLiteral("Next >") : QStringLiteral("Sign in >"));
  else if (step == stMethod)
    btnNext->setText(QStringLiteral("Configure >"));
  else
    btnNext->setText(QStringLiteral("Next >"));
  btnClose->setText(step == stDone ? QStringLiteral("Finish") : QStringLiteral("Cancel"));
  btnNext->setAccessibleName(btnNext->text().remove(QLatin1Char('>')).trimmed());
  btnClose->setAccessibleName(btnClose->text());
  if (btnPreview) btnPreview->setEnabled(!FBusy);
  PlaceStopButton();
}

void TfrmMain::SetBusy(bool AFlag, const QString& AText) {
  // Whatever comes next writes after the progress so far.
  if (FProgress) FProgress->Flush();
  // Each request the busy state waits for is one of its own, for Stop.
  if (AFlag && !FBusy) ++FRequestSerial;
  FBusy = AFlag;
  if (!AFlag) FRunning = TRunning::None;
  pbBusy->setVisible(AFlag);
  lblBusy->setText(AText);
  if (AFlag && !FCursorSet) {
    QApplication::setOverrideCursor(Qt::BusyCursor);
    FCursorSet = true;
  } else if (!AFlag && FCursorSet) {
    QApplication::restoreOverrideCursor();
    FCursorSet = false;
  }
  UpdateButtons();
}

void TfrmMain::FitTlsBanner() {
  const QMargins m = pnlTlsBanner->layout()->contentsMargins();
  const int available = pnlTlsBanner->width() - m.left() - m.right();
  const QFontMetrics fm(lblTlsBanner->font());
  const int textHeight =
      fm.boundingRect(QRect(0, 0, available, 100000), Qt::TextWordWrap, lblTlsBanner->text())
          .height();
  const int needed = m.top() + textHeight + m.bottom() + 6;
  const int current = pnlTlsBanner->height();
  if (needed > current) {
    const int grow = needed - current;
    const int height = this->height() + grow;
    setMinimumHeight(minimumHeight() + grow);
    pnlTlsBanner->setFixedHeight(needed);
    resize(width(), height);
  }
}

void TfrmMain::btnBackClick() {
  const int step = CurrentStep();
  if ((step == stConfigure || step == stDone) && FSignInEnded) ShowStep(stConnect);
  else if (step == stConfigure || step == stDone) ShowStep(stMethod);
  else if (step > stConnect) ShowStep(step - 1);
}

bool TfrmMain::SignInAgainFirst() {
  if (!FSignInEnded) return false;
  ShowStep(stConnect);
  DoConnect();
  return true;
}

void TfrmMain::btnNextClick() {
  // The steps after the sign-in need it; once it has ended (Stop, or
  // PowerShell gone) they start a new one instead of failing.
  if ((CurrentStep() == stDomain || CurrentStep() == stMethod) && SignInAgainFirst()) return;
  switch (CurrentStep()) {
    case stConnect: DoConnect(); break;
    case stDomain: AcceptDomain(); break;
    case stMethod: DoConfigure(); break;
    default: break;
  }
}

void TfrmMain::btnCloseClick() { close(); }

bool TfrmMain::FormCloseQuery() {
  if (!FBusy) return true;
  return FDialogs.Ask(this, QStringLiteral("The program is still working. Close anyway?"),
                      TAskKind::Confirmation, false);
}

void TfrmMain::closeEvent(QCloseEvent* AEvent) {
  if (FormCloseQuery()) AEvent->accept();
  else AEvent->ignore();
}

void TfrmMain::showEvent(QShowEvent* AEvent) {
  QDialog::showEvent(AEvent);
  if (FBackgroundQueued) return;
  // A window that is never painted (opened minimised) starts it all the same.
  QTimer::singleShot(1000, this, [this] { StartBackgroundWork(); });
}

void TfrmMain::paintEvent(QPaintEvent* AEvent) {
  QDialog::paintEvent(AEvent);
  if (FBackgroundQueued) return;
  FBackgroundQueued = true;
  // Once this paint is on the screen: the window comes first, the network
  // check and PowerShell meanwhile.
  QTimer::singleShot(0, this, [this] { StartBackgroundWork(); });
}

void TfrmMain::StartBackgroundWork() {
  if (FBackgroundStarted) return;
  FBackgroundStarted = true;
  EnsurePages();
  StartNetworkCheck();
  FHost.Warm();
  emit BackgroundWorkStarted();
}

void TfrmMain::reject() { close(); }

void TfrmMain::resizeEvent(QResizeEvent* AEvent) {
  QDialog::resizeEvent(AEvent);
  // Header and footer place their controls by hand at the design width;
  // what sits on the right stays on the right when the window grows.
  const int extra = std::max(0, width() - kDesignSize.width());
  lblStepNo->move(600 + extra, lblStepNo->y());
  lblStepHint->resize(680 + extra, lblStepHint->height());
  bvlFooter->resize(width(), bvlFooter->height());
  lblBusy->resize(260 + extra, lblBusy->height());
  btnBack->move(410 + extra, btnBack->y());
  btnNext->move(511 + extra, btnNext->y());
  btnClose->move(612 + extra, btnClose->y());
  PlaceStopButton();
}

void TfrmMain::SessionLog(const std::string& ALine) { SessionLogLines({ALine}); }

void TfrmMain::SessionLogLines(std::vector<std::string> ALines) {
  EnsurePages();
  // The label shows the newest line; the memo takes them all, in one edit
  // at most once a frame.
  FProgress->Add(ALines, CurrentStep() == stConfigure, FBusy);
}

void TfrmMain::SessionExit() {
  // A sign-in still in progress has shown its own failure; a finished one
  // would otherwise stay "Signed in" in green after it has gone.
  if (FConnected) {
    FSignInEnded = true;
    SetTextColour(lblConnectStatus, QColor(255, 0, 0));
    lblConnectStatus->setText(kSignInEndedStatus);
  }
  FConnected = false;
  FConnectedUser.clear();
  UpdateButtons();
}
