// "Preview changes..." on the Method page: the host's plan for the current
// choices, in a dialog of its own that changes nothing and is never modal,
// so the wizard and tests go on while it is open.
#include "uMain.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "PreviewText.h"

void TfrmMain::btnPreviewClick() {
  if (FBusy || !ValidateDetails()) return;
  if (SignInAgainFirst()) return;
  const QString method = SelectedMethod();
  FRunning = TRunning::Plan;
  SetBusy(true, QStringLiteral("Looking at what Configure would change..."));
  FHost.Plan(SetupRequest(),
             [this, method](const THostReply<TPlanReply>& AReply) { PlanDone(AReply, method); });
}

void TfrmMain::PlanDone(const THostReply<TPlanReply>& AReply, const QString& AMethod) {
  SetBusy(false, QString());
  if (!AReply.Ok) {
    FDialogs.Error(this, QStringLiteral("The preview did not work: ") +
                             QString::fromStdString(AReply.Error));
    return;
  }
  // One preview at a time: a new one replaces the last.
  if (FPreviewDialog) FPreviewDialog->close();

  auto* dlg = new QDialog(this);
  dlg->setObjectName(QStringLiteral("dlgPreview"));
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setWindowTitle(PreviewTitle(AMethod));
  dlg->resize(560, 360);
  auto* layout = new QVBoxLayout(dlg);
  auto* text = new QPlainTextEdit(dlg);
  text->setObjectName(QStringLiteral("memPreview"));
  text->setReadOnly(true);
  text->setTabChangesFocus(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text->setPlainText(PreviewText(AMethod, AReply.Data));
  text->setAccessibleName(QStringLiteral("Changes"));
  layout->addWidget(text);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dlg);
  QPushButton* close = buttons->button(QDialogButtonBox::Close);
  close->setObjectName(QStringLiteral("btnPreviewClose"));
  connect(buttons, &QDialogButtonBox::rejected, dlg, &QDialog::close);
  layout->addWidget(buttons);
  FPreviewDialog = dlg;
  dlg->show();
  close->setFocus();
}
