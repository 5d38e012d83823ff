#pragma once
// The main form: the wizard's frame, its five steps and the setup summary.

#include <QDialog>
#include <QPageLayout>
#include <QPageSize>
#include <QPointer>
#include <QSize>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "Dialogs.h"
#include "HostClient.h"
#include "ProgressMemo.h"
#include "QtHandOver.h"
#include "uNetCheck.h"
#include "Report.h"
#include "SetupReport.h"
#include "SetupRun.h"
#include "TestMessagePlan.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPrinter;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTextEdit;
class QWidget;
class TEllipsisLabel;
class TReportView;
class TTestMessageDialog;

namespace Ui {
class frmMain;
class PageConnect;
class PageDomain;
class PageMethod;
class PageConfigure;
class PageDone;
}  // namespace Ui

// Step index: the active page of pcWizard.
enum TStep { stConnect = 0, stDomain = 1, stMethod = 2, stConfigure = 3, stDone = 4 };
constexpr int kStepCount = 5;
// The window's size as designed: where it opens, and its smallest size.
inline const QSize kDesignSize{720, 626};
extern const char* const StepTitles[kStepCount];
extern const char* const StepHints[kStepCount];

// What the wizard says once PowerShell, and with it the sign-in, has ended.
extern const QString kSignInEndedStatus;
extern const QString kSignInAgainAdvice;
// Why the domain list is empty and what to do about it.
extern const QString kNoDomainText;

// What the footer says once Stop has ended PowerShell.
extern const QString kStoppedStatus;

// The host request the busy state waits for: what Stop names and what
// stopping it leaves behind.
enum class TRunning { None, SignIn, Configure, Plan, CaCheck, CaApply, SpfCheck };

// Set first thing when the form is destroyed; never reset. A network-check
// result that arrives later finds it and does nothing.
bool ClosingFlag();
// Tests that build one form after another in the same process start each
// with the flag down; the program never calls it.
void ResetClosingFlagForTests();

// The network check the form runs in the background; the program passes the
// real one, tests a stand-in.
using TNetCheckFunc = std::function<TNetCheckResult()>;
TNetCheckFunc RealNetCheck();

class TfrmMain : public QDialog {
  Q_OBJECT

public:
  // ATestRedirect: where the simulation sends the test message instead.
  TfrmMain(IDialogs& ADialogs, TNetCheckFunc ANetCheck, TSessionFactory AFactory = {},
           TSmtpRedirect ATestRedirect = {}, QWidget* AParent = nullptr);
  ~TfrmMain() override;  // FormDestroy

  // ---- frame
  // Builds the steps after the first (once; the window's first paint, the
  // first step change or the first host output does it otherwise). Their
  // controls below are null until then.
  void EnsurePages();
  int CurrentStep() const;
  void ShowStep(int AIndex);
  void UpdateButtons();
  void SetBusy(bool AFlag, const QString& AText);
  void FitTlsBanner();
  void btnBackClick();
  void btnNextClick();
  void btnCloseClick();
  bool FormCloseQuery();
  void SessionLog(const std::string& ALine);
  // Progress lines that arrived in a row, oldest first.
  void SessionLogLines(std::vector<std::string> ALines);
  void SessionExit();
  // Stop beside the busy indicator: asks, then ends PowerShell.
  void btnStopClick();
  TRunning RunningRequest() const { return FRunning; }
  // Counts the requests the busy state has waited for; the running one's
  // number while busy.
  int RequestSerial() const { return FRequestSerial; }
  // Once the sign-in has ended, shows the first step and signs in again;
  // false when the sign-in stands.
  bool SignInAgainFirst();

  // ---- sign-in and domain steps
  void DoConnect();
  void FillDomains(const TConnectReply& AReply);
  void AcceptDomain();
  void LoadMailboxes(const QString& ADomain);

  // ---- method step
  void MethodClick();
  QString SelectedMethod() const;
  void UpdateMethodDetails();
  bool ValidateDetails();
  void StartNetworkCheck();
  void NetworkCheckDone(const TNetCheckResult& AResult);
  QString DescribeNetwork() const;
  void UpdateNetworkLabel();
  bool Port25Blocked() const;
  bool Port587Blocked() const;
  void btnDetectIPClick();

  // ---- preview on the Method page: what Configure would change
  void btnPreviewClick();
  void PlanDone(const THostReply<TPlanReply>& AReply, const QString& AMethod);
  // The open preview; none before the first or after it was closed.
  QDialog* PreviewDialog() const { return FPreviewDialog; }

  // ---- configure step
  // The request for the choices on the Method page.
  TSetupRequest SetupRequest() const;
  void DoConfigure();
  void ShowDonePage();
  // The configure reply.
  void ConfigureDone(const THostReply<TSetupResult>& AReply);

  // ---- Conditional Access dialogue (High Volume Email only)
  void CheckConditionalAccess();
  void AskConditionalAccess(const TCaCheck& ACheck, const QString& AAccount);

  // ---- summary
  void ShowSummary(const TSetupResult& AResult);
  // What the report needs beyond the setup result.
  TReportContext ReportContext() const;
  void btnCopyClick();
  void btnSaveClick();
  // The report last built; the view, the clipboard and the files come from it.
  const TReport& SummaryReport() const { return FReport; }

  // ---- proving it works, on the Done page (test message, SPF check, print)
  void btnTestMessageClick();
  // What the test message will do for the kept configure data.
  TTestMessagePlan TestMessagePlan() const;
  TTestMessageDialog* TestMessageDialog() const;
  void btnCheckSpfClick();
  void SpfCheckDone(const THostReply<TSpfCheck>& AReply);
  void btnPrintClick();
  void btnSavePdfClick();
  void PrintReport(QPrinter& APrinter) const;
  void WriteReportPdf(const QString& AFileName, const QPageSize& APageSize = QPageSize(QPageSize::A4),
                      QPageLayout::Orientation AOrientation = QPageLayout::Portrait) const;

  // State, read by tests and the steps.
  bool Busy() const { return FBusy; }
  bool Connected() const { return FConnected; }
  bool SignInEnded() const { return FSignInEnded; }
  const QString& ConnectedUser() const { return FConnectedUser; }
  const QString& LastDomain() const { return FLastDomain; }
  const QString& MailboxDomain() const { return FMailboxDomain; }
  TPsSession* Session() const { return FHost.Session(); }
  THostClient& Host() { return FHost; }
  const TNetCheckResult& Net() const { return FNet; }
  bool NetChecked() const { return FNetChecked; }
  bool NetChecking() const { return FNetChecking; }
  const QString& DetectedIP() const { return FDetectedIP; }
  // The last configure result; none before one or after a failure.
  const TSetupResult* ConfigData() const { return FRun.Last(); }
  // What the Conditional Access dialogue changed and noted for this report.
  const QStringList& ExtraChanges() const { return FRun.ExtraChanges(); }
  const QStringList& ExtraNotes() const { return FRun.ExtraNotes(); }
  const TCaUndo& CaUndo() const { return FRun.Ca(); }
  // The window's setup: every run, and the journal the undo guide comes from.
  const TSetupRun& Run() const { return FRun; }
  TQtHandOver& HandOver() { return FHandOver; }

  // ---- controls (object names as the fields)
  QFrame* pnlHeader;
  QLabel* lblStepTitle;
  QLabel* lblStepHint;
  QLabel* lblStepNo;
  QFrame* bvlHeader;
  QFrame* pnlTlsBanner;
  QLabel* lblTlsBanner;
  QFrame* pnlFooter;
  QFrame* bvlFooter;
  QProgressBar* pbBusy;
  TEllipsisLabel* lblBusy;
  QPushButton* btnBack;
  QPushButton* btnNext;
  QPushButton* btnClose;
  QPushButton* btnStop = nullptr;
  QStackedWidget* pcWizard;
  QWidget* tsConnect;
  QLabel* lblAdminUpn;
  QLineEdit* edtAdminUpn;
  QLabel* lblConnectInfo;
  QLabel* lblConnectStatus;
  QWidget* tsDomain;
  QLabel* lblDomain = nullptr;
  QComboBox* cbDomain = nullptr;
  QLabel* lblDomainInfo = nullptr;
  QLabel* lblNoDomain = nullptr;  // why the list is empty, shown only then
  QWidget* tsMethod;
  QRadioButton* rbDirectSend = nullptr;
  QLabel* lblDirectSendInfo = nullptr;
  QRadioButton* rbRelay = nullptr;
  QLabel* lblRelayInfo = nullptr;
  QRadioButton* rbHve = nullptr;
  QLabel* lblHveInfo = nullptr;
  QLabel* lblTlsInfo = nullptr;
  QGroupBox* grpDetails = nullptr;
  QLabel* lblFrom = nullptr;
  QComboBox* cbFrom = nullptr;
  QLabel* lblPublicIP = nullptr;
  QLineEdit* edtPublicIP = nullptr;
  QPushButton* btnDetectIP = nullptr;
  QPushButton* btnPreview = nullptr;
  QLabel* lblDetailsHint = nullptr;
  QLabel* lblNetwork = nullptr;
  QWidget* tsConfigure;
  QLabel* lblConfiguring = nullptr;
  QPlainTextEdit* memProgress = nullptr;
  QWidget* tsDone;
  TReportView* reSummary = nullptr;
  QWidget* pnlDoneButtons = nullptr;
  QPushButton* btnCopy = nullptr;
  QPushButton* btnSave = nullptr;
  QWidget* pnlDoneChecks = nullptr;
  QPushButton* btnTestMessage = nullptr;
  QPushButton* btnCheckSpf = nullptr;
  QPushButton* btnPrint = nullptr;
  QPushButton* btnSavePdf = nullptr;

signals:
  // Once, when the window is on the screen and the background work has
  // started: the place for what the program sets up at start but the first
  // paint does not need.
  void BackgroundWorkStarted();

protected:
  void closeEvent(QCloseEvent* AEvent) override;
  // After the first paint: the network check and the host in the background.
  void showEvent(QShowEvent* AEvent) override;
  void paintEvent(QPaintEvent* AEvent) override;
  void changeEvent(QEvent* AEvent) override;    // follows the desktop's palette
  void resizeEvent(QResizeEvent* AEvent) override;  // keeps header and footer in place
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;  // arrows in the method group
  void reject() override;  // Esc asks the form to close, like Cancel

private:
  void FormCreate();
  // The network check and the warm host, once the window is on the screen.
  void StartBackgroundWork();
  void WireFrame();
  void SetupMethodPage();
  void SetupDonePage();
  // Tab order: the page's controls in reading order, then Back, Next, Cancel.
  void SetupKeyboard();
  // The control a keyboard user starts with on a page.
  QWidget* FirstControl(int AStep) const;
  // Only the checked method is a tab stop; arrows move within the group.
  void UpdateMethodTabStop();
  // The sender the wizard proposes for the checked method on FLastDomain.
  QString DefaultSender() const;
  // The details hint names the domain and follows the checked method.
  void UpdateDetailsHint();
  void SetupDoneChecks();
  void SetupStopButton();
  // Shown while a request runs, beside the busy indicator; the busy text
  // makes room for it.
  void PlaceStopButton();
  // The question Stop asks for the running request.
  QString StopQuestion() const;
  // Shows or enables the check buttons for the kept configure data.
  void UpdateDoneChecks();
  // Runs an action as an event handler: an error that escapes it is shown in
  // a message box and ends only that action.
  void Guarded(const std::function<void()>& AAction);
  void CaCheckDone(const THostReply<TCaCheck>& AReply, const QString& AAccount);
  void CaApplyDone(const THostReply<TCaApplyReply>& AReply);
  // Sorted insertion into the sender box, keeping its shown text.
  void AddSender(const QString& AAddress);
  // The same for a whole list at once.
  void AddSenders(QStringList AAddresses);

  std::unique_ptr<Ui::frmMain> ui;
  std::unique_ptr<Ui::PageConnect> uiConnect;
  std::unique_ptr<Ui::PageDomain> uiDomain;
  std::unique_ptr<Ui::PageMethod> uiMethod;
  std::unique_ptr<Ui::PageConfigure> uiConfigure;
  std::unique_ptr<Ui::PageDone> uiDone;

  IDialogs& FDialogs;
  TNetCheckFunc FNetCheck;
  TQtHandOver FHandOver;
  THostClient FHost;
  TSmtpRedirect FTestRedirect;
  bool FCursorSet = false;
  bool FRecolourQueued = false;

  std::unique_ptr<TProgressFeed> FProgress;  // feeds memProgress
  bool FBusy = false;
  bool FPagesBuilt = false;
  bool FBackgroundQueued = false;
  bool FBackgroundStarted = false;
  TRunning FRunning = TRunning::None;  // set with the busy state
  int FRequestSerial = 0;
  bool FConnected = false;
  // PowerShell stopped after a sign-in: Back from the last two pages leads
  // to the Sign-in page. Cleared by the next successful sign-in.
  bool FSignInEnded = false;
  QString FConnectedUser;
  QString FMailboxDomain;
  int FMailboxSerial = 0;  // the newest mailboxes request
  bool FSendersUnread = false;  // the newest mailboxes request failed
  QString FLastDomain;
  TNetCheckResult FNet;
  bool FNetChecked = false;
  bool FNetChecking = false;
  // The network check's way back to the form. The task only carries a share
  // of it; it is read and cleared on the UI thread alone, so the task never
  // touches anything of the form's, not even a guarded pointer to it.
  std::shared_ptr<TfrmMain*> FNetReturn = std::make_shared<TfrmMain*>(this);
  QString FDetectedIP;
  // The last address a check found, kept across checks that find none, so a
  // box the program filled is still recognised as not typed.
  QString FFilledIP;
  TSetupRun FRun;
  TReport FReport;
  // The last SPF check of this report.
  TSpfCheckOutcome FSpfCheck;
  bool FSpfChecking = false;
  TTestMessageDialog* FTestDialog = nullptr;  // deletes itself on close
  QPointer<QDialog> FPreviewDialog;           // deletes itself on close
};

extern TfrmMain* frmMain;

// AWanted, or the nearest colour of its hue that reads on AOn's background
// (contrast 4.5): status colours stay readable under any desktop palette.
QColor ReadableColour(const QColor& AWanted, const QWidget* AOn);
// Sets AWidget's text colour to ReadableColour(AWanted, AWidget); an invalid
// AWanted stands for grey text. The choice is kept, so that
// ReapplyTextColours can follow a change of the desktop's palette.
void SetTextColour(QWidget* AWidget, const QColor& AWanted);
void ReapplyTextColours(QWidget* ARoot);

// Trimming removes every character at or below the space at both ends.
QString TrimText(const QString& AText);
// Texts from the host as the window shows them.
QStringList QtTexts(const std::vector<std::string>& ATexts);
