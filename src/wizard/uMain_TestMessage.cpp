// "Send a test message" on the Done page: one message from this PC along
// the scanner's path, with the verdict and the server's conversation.
#include "uMain.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

#include "TestMessageDialog.h"

namespace {

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

QLabel* PlainLabel(QWidget* AParent, const QString& AName) {
  auto* l = new QLabel(AParent);
  l->setObjectName(AName);
  // Server replies are outside input: never read as rich text.
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

}  // namespace

// ---------------------------------------------------------------- the dialog

TTestMessageDialog::TTestMessageDialog(TTestMessagePlan APlan, const QString& ARecipient,
                                       QWidget* AParent)
    : QDialog(AParent), FPlan(std::move(APlan)) {
  setObjectName(QStringLiteral("dlgTestMessage"));
  setWindowTitle(QStringLiteral("Send a test message"));
  setAttribute(Qt::WA_DeleteOnClose);
  resize(620, 520);

  auto* lay = new QVBoxLayout(this);
  lblIntro = PlainLabel(this, QStringLiteral("lblIntro"));
  lblIntro->setText(FPlan.Intro);
  lay->addWidget(lblIntro);

  lblSimNote = PlainLabel(this, QStringLiteral("lblSimNote"));
  lblSimNote->setText(FPlan.SimNote);
  lblSimNote->setStyleSheet(QStringLiteral("color: rgb(0, 64, 128); font-weight: bold;"));
  lblSimNote->setVisible(!FPlan.SimNote.isEmpty());
  lay->addWidget(lblSimNote);

  lblWarnings = PlainLabel(this, QStringLiteral("lblWarnings"));
  lblWarnings->setText(FPlan.Warnings.join(QStringLiteral("\n\n")));
  lblWarnings->setStyleSheet(QStringLiteral("color: rgb(160, 0, 0);"));
  lblWarnings->setVisible(!FPlan.Warnings.isEmpty());
  lay->addWidget(lblWarnings);

  auto* row = new QHBoxLayout;
  auto* lblRecipient = new QLabel(QStringLiteral("Send to:"), this);
  edtRecipient = new QLineEdit(ARecipient, this);
  edtRecipient->setObjectName(QStringLiteral("edtRecipient"));
  edtRecipient->setAccessibleName(QStringLiteral("Recipient of the test message"));
  edtRecipient->setMaxLength(254);
  lblRecipient->setBuddy(edtRecipient);
  btnSend = new QPushButton(QStringLiteral("Send"), this);
  btnSend->setObjectName(QStringLiteral("btnSend"));
  btnSend->setAccessibleName(QStringLiteral("Send the test message"));
  btnSend->setDefault(true);
  row->addWidget(lblRecipient);
  row->addWidget(edtRecipient, 1);
  row->addWidget(btnSend);
  lay->addLayout(row);

  lblVerdict = PlainLabel(this, QStringLiteral("lblVerdict"));
  QFont big = lblVerdict->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.2);
  lblVerdict->setFont(big);
  lay->addWidget(lblVerdict);
  lblMeaning = PlainLabel(this, QStringLiteral("lblMeaning"));
  lay->addWidget(lblMeaning);
  lblReply = PlainLabel(this, QStringLiteral("lblReply"));
  lay->addWidget(lblReply);

  auto* lblConversation = new QLabel(QStringLiteral("Conversation with the server (the password is not shown):"), this);
  lay->addWidget(lblConversation);
  memConversation = new QPlainTextEdit(this);
  memConversation->setObjectName(QStringLiteral("memConversation"));
  memConversation->setAccessibleName(QStringLiteral("Conversation with the server"));
  memConversation->setReadOnly(true);
  memConversation->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  memConversation->setLineWrapMode(QPlainTextEdit::NoWrap);
  lay->addWidget(memConversation, 1);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  btnCancel = new QPushButton(QStringLiteral("Close"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setAutoDefault(false);
  bottom->addWidget(btnCancel);
  lay->addLayout(bottom);

  connect(btnSend, &QPushButton::clicked, this, [this] { btnSendClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  connect(edtRecipient, &QLineEdit::returnPressed, this, [this] { btnSendClick(); });
  UpdateControls();
}

TTestMessageDialog::~TTestMessageDialog() { LetGo(); }

void TTestMessageDialog::LetGo() {
  if (!FJob) return;
  *FReturn = nullptr;
  FReturn.reset();
  FJob->Cancel();
  // A cancelled send still takes up to about a second to notice; that wait
  // happens on the shared pool, which the application waits for before it
  // goes, never on the UI thread.
  std::shared_ptr<TSmtpTestJob> job = std::move(FJob);
  QThreadPool::globalInstance()->start([job = std::move(job)]() mutable { job.reset(); });
}

void TTestMessageDialog::btnSendClick() {
  if (FJob) return;
  const std::string to = TrimText(edtRecipient->text()).toStdString();
  if (!ValidEnvelopeAddress(to)) {
    lblVerdict->setText(QStringLiteral("Enter one e-mail address as the recipient."));
    lblVerdict->setStyleSheet(QStringLiteral("color: rgb(160, 0, 0);"));
    lblMeaning->clear();
    lblReply->clear();
    edtRecipient->setFocus();
    return;
  }
  TSmtpTestRequest request = FPlan.Request;
  request.To = to;
  lblVerdict->setText(QStringLiteral("Sending..."));
  lblVerdict->setStyleSheet(QString());
  lblMeaning->clear();
  lblReply->clear();
  memConversation->clear();
  FReturn = std::make_shared<TTestMessageDialog*>(this);
  FJob = std::make_unique<TSmtpTestJob>(std::move(request), [back = FReturn](const TSmtpTestResult& AResult) {
    // On the job's thread: only hand over, to the application object, which
    // outlives every send; the dialog is looked up on the UI thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [back, AResult] {
          if (TTestMessageDialog* dialog = *back) dialog->SendDone(AResult);
        },
        Qt::QueuedConnection);
  });
  UpdateControls();
}

void TTestMessageDialog::btnCancelClick() {
  if (FJob) {
    FJob->Cancel();
    return;
  }
  close();
}

void TTestMessageDialog::reject() {
  LetGo();
  QDialog::reject();
}

void TTestMessageDialog::SendDone(const TSmtpTestResult& AResult) {
  // Its thread has handed over and is ending: this join is immediate.
  FJob.reset();
  FReturn.reset();
  ShowResult(AResult);
  UpdateControls();
}

void TTestMessageDialog::ShowResult(const TSmtpTestResult& AResult) {
  FLast = AResult;
  FHasResult = true;
  const TSmtpAdvice advice = ExplainResult(AResult, FPlan.Method.toStdString());
  const bool ok = AResult.Verdict == TSmtpVerdict::Accepted;
  lblVerdict->setText(Q(advice.Headline));
  lblVerdict->setStyleSheet(ok ? QStringLiteral("color: rgb(0, 110, 0);")
                               : QStringLiteral("color: rgb(160, 0, 0);"));
  lblMeaning->setText(Q(advice.Meaning));
  if (AResult.Verdict == TSmtpVerdict::Refused || AResult.Verdict == TSmtpVerdict::SignInRefused)
    lblReply->setText(QStringLiteral("The server answered: %1 %2")
                          .arg(AResult.ReplyCode)
                          .arg(Q(AResult.Reply)));
  else
    lblReply->clear();
  memConversation->setPlainText(Q(AResult.Conversation));
}

void TTestMessageDialog::UpdateControls() {
  const bool sending = FJob != nullptr;
  btnSend->setEnabled(!sending);
  edtRecipient->setReadOnly(sending);
  btnCancel->setText(sending ? QStringLiteral("Cancel") : QStringLiteral("Close"));
  btnCancel->setAccessibleName(sending ? QStringLiteral("Cancel the test message")
                                       : QStringLiteral("Close"));
}

// ---------------------------------------------------------------- the form

TTestMessagePlan TfrmMain::TestMessagePlan() const {
  TTestPlanContext c;
  c.NetChecked = FNetChecked;
  c.Net = FNet;
  c.OfficeIP = TrimText(edtPublicIP->text());
  c.Redirect = FTestRedirect;
  c.SentAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
  return MakeTestMessagePlan(FRun.Last() ? *FRun.Last() : TSetupResult(), c);
}

TTestMessageDialog* TfrmMain::TestMessageDialog() const { return FTestDialog; }

void TfrmMain::btnTestMessageClick() {
  if (!FRun.Last()) return;
  if (FTestDialog) {
    FTestDialog->raise();
    FTestDialog->activateWindow();
    return;
  }
  FTestDialog = new TTestMessageDialog(TestMessagePlan(), FConnectedUser, this);
  connect(FTestDialog, &QObject::destroyed, this, [this] { FTestDialog = nullptr; });
  FTestDialog->setWindowModality(Qt::WindowModal);
  FTestDialog->show();
  FTestDialog->edtRecipient->setFocus();
}
