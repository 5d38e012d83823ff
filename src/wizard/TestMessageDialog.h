#pragma once
// The test message dialog of the Done page: the recipient, Send and Cancel,
// the verdict and the server's conversation. The send runs on a thread of
// its own (TSmtpTestJob); its result comes back by a queued invocation.
// Closing during a send never waits for it: the send is cancelled and left
// to end on the shared pool, and its result no longer reaches the dialog.

#include <QDialog>
#include <QString>
#include <QStringList>

#include <memory>

#include "TestMessagePlan.h"
#include "uSmtpTest.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TTestMessageDialog : public QDialog {
  Q_OBJECT

public:
  TTestMessageDialog(TTestMessagePlan APlan, const QString& ARecipient, QWidget* AParent);
  ~TTestMessageDialog() override;

  void btnSendClick();
  // Cancels a running send; closes the dialog otherwise.
  void btnCancelClick();
  bool Sending() const { return FJob != nullptr; }
  // The result last shown; Verdict Invalid before any.
  const TSmtpTestResult& LastResult() const { return FLast; }
  bool HasResult() const { return FHasResult; }
  const TTestMessagePlan& Plan() const { return FPlan; }

  QLabel* lblIntro;
  QLabel* lblSimNote;
  QLabel* lblWarnings;
  QLineEdit* edtRecipient;
  QPushButton* btnSend;
  QPushButton* btnCancel;
  QLabel* lblVerdict;
  QLabel* lblMeaning;
  QLabel* lblReply;
  QPlainTextEdit* memConversation;

protected:
  void reject() override;  // Esc and the title bar: cancel first

private:
  void SendDone(const TSmtpTestResult& AResult);
  // Cancels a running send and lets it end elsewhere, without waiting.
  void LetGo();
  void ShowResult(const TSmtpTestResult& AResult);
  void UpdateControls();

  TTestMessagePlan FPlan;
  std::unique_ptr<TSmtpTestJob> FJob;
  // The running send's way back: its thread only carries a share of it;
  // it is read and cleared on the UI thread alone.
  std::shared_ptr<TTestMessageDialog*> FReturn;
  TSmtpTestResult FLast;
  bool FHasResult = false;
};
