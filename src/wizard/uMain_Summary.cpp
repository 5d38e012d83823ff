// The setup summary on the Done page, copy and save.
#include "uMain.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <stdexcept>

#include "ReportFile.h"
#include "ReportView.h"
#include "RtfWriter.h"

namespace {

// Redrawing stays suspended while the report is built and is resumed, with
// the view read-only again, whatever happens in between.
class TViewUpdate {
public:
  explicit TViewUpdate(QTextEdit* AView) : FView(AView) {
    FView->setUpdatesEnabled(false);
    FView->setReadOnly(false);
  }
  ~TViewUpdate() {
    FView->setReadOnly(true);
    FView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    FView->setUpdatesEnabled(true);
  }
  TViewUpdate(const TViewUpdate&) = delete;
  TViewUpdate& operator=(const TViewUpdate&) = delete;

private:
  QTextEdit* FView;
};

// "From the last full stop on, when it comes after the last separator".
QString FileExtension(const QString& AFileName) {
  const qsizetype dot = AFileName.lastIndexOf(QLatin1Char('.'));
  const qsizetype sep =
      std::max(AFileName.lastIndexOf(QLatin1Char('/')), AFileName.lastIndexOf(QLatin1Char('\\')));
  return dot > sep ? AFileName.mid(dot) : QString();
}

}  // namespace

QStringList QtTexts(const std::vector<std::string>& ATexts) {
  QStringList list;
  list.reserve(qsizetype(ATexts.size()));
  for (const std::string& t : ATexts) list << QString::fromStdString(t);
  return list;
}

void TfrmMain::SetupDonePage() {
  connect(btnCopy, &QPushButton::clicked, this, [this] { Guarded([this] { btnCopyClick(); }); });
  connect(btnSave, &QPushButton::clicked, this, [this] { Guarded([this] { btnSaveClick(); }); });

  QFont viewFont = font();
  viewFont.setPixelSize(13);
  reSummary->setFont(viewFont);
  reSummary->setUndoRedoEnabled(false);
  reSummary->setLineWrapMode(QTextEdit::WidgetWidth);
  reSummary->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  reSummary->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  reSummary->document()->setDocumentMargin(10);

  // The progress memo of the Configure page: 13 pixels on the button face.
  QFont memoFont = font();
  memoFont.setPixelSize(13);
  memProgress->setFont(memoFont);
  QPalette memo = memProgress->palette();
  memo.setColor(QPalette::Base, memo.color(QPalette::Button));
  memProgress->setPalette(memo);
}

TReportContext TfrmMain::ReportContext() const {
  TReportContext c;
  c.NetChecked = FNetChecked;
  c.Net = FNet;
  c.Method = SelectedMethod();
  c.ExtraChanges = FRun.ExtraChanges();
  c.ExtraNotes = FRun.ExtraNotes();
  c.SpfCheck = FSpfCheck;
  c.CaUndo = FRun.Ca();
  // The guide covers every run of this window, not only the report's own.
  c.Undo = FRun.UndoGuide();
  return c;
}

void TfrmMain::ShowSummary(const TSetupResult& AResult) {
  EnsurePages();
  TViewUpdate update(reSummary);
  reSummary->clear();
  // Model and view alike stay empty when building fails.
  FReport.Clear();
  FReport = BuildSetupReport(AResult, ReportContext());
  reSummary->ShowReport(FReport);
  reSummary->moveCursor(QTextCursor::Start);
}

void TfrmMain::btnCopyClick() {
  QGuiApplication::clipboard()->setMimeData(ReportClipboardData(QString::fromStdString(FReport.PlainText())),
                                            QClipboard::Clipboard);
}

void TfrmMain::btnSaveClick() {
  TSaveRequest request;
  request.Title = QStringLiteral("Save the setup summary");
  request.Filter = QStringLiteral("Rich text (*.rtf);;Text file (*.txt)");
  request.DefaultSuffix = QStringLiteral("rtf");
  // The domain's last part would otherwise pass for the extension (".com")
  // and the default choice would save plain text under a foreign type.
  request.ProposedName = QStringLiteral("Scan to E-mail ") + FLastDomain + QStringLiteral(".rtf");
  request.ConfirmOverwrite = true;
  const QString fileName = FDialogs.SaveFileName(this, request);
  if (fileName.isEmpty()) return;
  if (FileExtension(fileName).compare(QStringLiteral(".rtf"), Qt::CaseInsensitive) == 0)
    WriteReportFile(fileName, ReportToRtf(FReport));
  else
    WriteReportFile(fileName, PlainTextFile(FReport));
}
