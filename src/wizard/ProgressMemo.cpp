#include "ProgressMemo.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

// The marker block carries this state, so an emptied memo (or one whose
// lines happen to read like the marker) is told apart from a cut one.
constexpr int kCutState = 0x7A51;

bool HasMarker(const QTextDocument* ADoc) {
  const QTextBlock first = ADoc->firstBlock();
  return first.userState() == kCutState && ADoc->blockCount() > 1;
}

}  // namespace

void AppendProgressLines(QPlainTextEdit* AMemo, const std::vector<std::string>& ALines, int ACap,
                         bool AEarlierLeftOut) {
  if (ALines.empty()) return;
  if (ACap < 1) ACap = 1;
  QTextDocument* doc = AMemo->document();
  QScrollBar* bar = AMemo->verticalScrollBar();
  const bool atEnd = bar->value() >= bar->maximum();

  // Lines that would be cut at once are never converted or laid out.
  const std::size_t skip =
      ALines.size() > static_cast<std::size_t>(ACap) ? ALines.size() - ACap : 0;
  QString text;
  for (std::size_t i = skip; i < ALines.size(); ++i) {
    if (i > skip) text += QChar::ParagraphSeparator;
    text += QString::fromUtf8(ALines[i].data(), static_cast<qsizetype>(ALines[i].size()));
  }

  const bool hadMarker = HasMarker(doc);
  QTextCursor c(doc);
  c.beginEditBlock();
  c.movePosition(QTextCursor::End);
  // An empty memo's first line goes into its one empty block, as
  // appendPlainText does.
  if (!doc->isEmpty()) c.insertBlock();
  c.insertText(text);

  const int first = hadMarker ? 1 : 0;
  const int lines = doc->blockCount() - first;
  if (lines > ACap || ((skip > 0 || AEarlierLeftOut) && !hadMarker)) {
    // The oldest lines and the old marker go; the marker is written anew.
    const int excess = std::max(0, lines - ACap);
    QTextCursor cut(doc);
    cut.movePosition(QTextCursor::Start);
    cut.setPosition(doc->findBlockByNumber(first + excess).position(), QTextCursor::KeepAnchor);
    cut.removeSelectedText();
    cut.insertText(QString::fromLatin1(kProgressCutText));
    cut.insertBlock();
    doc->firstBlock().setUserState(kCutState);
    doc->firstBlock().next().setUserState(-1);
  }
  c.endEditBlock();
  if (atEnd) bar->setValue(bar->maximum());
}

TProgressFeed::TProgressFeed(QPlainTextEdit* AMemo, QLabel* ALabel, int ACap)
    : FMemo(AMemo), FLabel(ALabel), FCap(ACap < 1 ? 1 : ACap) {
  FTimer.setSingleShot(true);
  QObject::connect(&FTimer, &QTimer::timeout, [this] { Flush(); });
}

void TProgressFeed::Add(std::vector<std::string>& ALines, bool AToMemo, bool AToLabel) {
  if (ALines.empty() || (!AToMemo && !AToLabel)) {
    ALines.clear();
    return;
  }
  if (AToLabel) {
    FLabelText = ALines.back();
    FLabelHeld = true;
  }
  if (AToMemo) {
    if (FHeld.empty()) {
      FHeld.swap(ALines);
    } else {
      FHeld.reserve(FHeld.size() + ALines.size());
      for (auto& line : ALines) FHeld.push_back(std::move(line));
    }
    // Only the newest FCap can ever be shown; trimming at twice that keeps
    // the cost per line constant.
    const std::size_t cap = static_cast<std::size_t>(FCap);
    if (FHeld.size() > 2 * cap) {
      FHeld.erase(FHeld.begin(), FHeld.end() - static_cast<std::ptrdiff_t>(cap));
      FHeldCut = true;
    }
  }
  ALines.clear();
  if (FTimer.isActive()) return;
  const qint64 since = FLastWrite.isValid() ? FLastWrite.elapsed() : kProgressFrameMs;
  if (since >= kProgressFrameMs)
    Flush();
  else
    FTimer.start(static_cast<int>(kProgressFrameMs - since));
}

void TProgressFeed::Flush() {
  FTimer.stop();
  if (FLabelHeld) {
    FLabelHeld = false;
    FLabel->setText(QString::fromUtf8(FLabelText.data(), static_cast<qsizetype>(FLabelText.size())));
    FLastWrite.start();
  }
  if (!FHeld.empty()) {
    std::vector<std::string> lines;
    lines.swap(FHeld);
    const bool cut = FHeldCut;
    FHeldCut = false;
    AppendProgressLines(FMemo, lines, FCap, cut);
    FLastWrite.start();
  }
}

void TProgressFeed::Clear() {
  FTimer.stop();
  FHeld.clear();
  FHeldCut = false;
  FLabelHeld = false;
}
