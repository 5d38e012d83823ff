// The keyboard: tab order, where the focus starts on each page, and the
// arrow keys in the method group.
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include "ReportView.h"
#include "uMain.h"

void TfrmMain::SetupKeyboard() {
  // Pages come first, in reading order; hidden pages' controls are skipped
  // by the focus chain, so one chain serves all five pages. Before the later
  // pages are built it holds the first page and the footer.
  QList<QWidget*> order = {edtAdminUpn, cbDomain,  rbDirectSend, rbRelay, rbHve,
                           cbFrom,      edtPublicIP, btnDetectIP, btnPreview, memProgress,
                           reSummary,   btnTestMessage, btnCheckSpf, btnCopy, btnSave,
                           btnPrint,    btnSavePdf, btnStop,     btnBack, btnNext, btnClose};
  order.removeAll(nullptr);
  for (qsizetype i = 0; i + 1 < order.size(); ++i) setTabOrder(order[i], order[i + 1]);
  if (!FPagesBuilt) return;
  // Read-only text is still read, scrolled and selected with the keyboard;
  // Tab leaves it instead of being typed into it.
  memProgress->setTabChangesFocus(true);
  memProgress->setFocusPolicy(Qt::StrongFocus);
  memProgress->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  reSummary->setTabChangesFocus(true);
  reSummary->setFocusPolicy(Qt::StrongFocus);
  reSummary->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  for (QRadioButton* rb : {rbDirectSend, rbRelay, rbHve}) {
    rb->installEventFilter(this);
    connect(rb, &QRadioButton::toggled, this, [this] { UpdateMethodTabStop(); });
  }
  UpdateMethodTabStop();
}

void TfrmMain::UpdateMethodTabStop() {
  for (QRadioButton* rb : {rbDirectSend, rbRelay, rbHve})
    rb->setFocusPolicy(rb->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

bool TfrmMain::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AEvent->type() == QEvent::KeyPress) {
    const QList<QRadioButton*> group = {rbDirectSend, rbRelay, rbHve};
    auto* rb = qobject_cast<QRadioButton*>(AWatched);
    const int at = rb ? int(group.indexOf(rb)) : -1;
    const int key = static_cast<QKeyEvent*>(AEvent)->key();
    int step = 0;
    if (key == Qt::Key_Down || key == Qt::Key_Right) step = 1;
    if (key == Qt::Key_Up || key == Qt::Key_Left) step = -1;
    if (at >= 0 && step != 0) {
      // From the focused method to the next one, round the group; it is
      // checked as it gets the focus, as radio buttons do.
      QRadioButton* next = group[(at + step + int(group.size())) % int(group.size())];
      next->setChecked(true);
      next->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  return QDialog::eventFilter(AWatched, AEvent);
}

QWidget* TfrmMain::FirstControl(int AStep) const {
  switch (AStep) {
    case stConnect: return edtAdminUpn;
    case stDomain: return cbDomain;
    case stMethod:
      return rbDirectSend->isChecked() ? rbDirectSend : rbHve->isChecked() ? rbHve : rbRelay;
    case stConfigure: return memProgress;
    case stDone: return reSummary;
    default: return nullptr;
  }
}
