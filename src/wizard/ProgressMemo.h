#pragma once
// The Configure page's progress memo: lines are appended a batch at a time,
// and only the newest kProgressCap are kept, under a marker line that says
// earlier ones were left out.
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <cstddef>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;

// Far more than any real run writes; few enough that a flood's batch is
// laid out within a few milliseconds.
constexpr int kProgressCap = 2000;
inline constexpr const char* kProgressCutText = "(Earlier lines were left out.)";

// At most one edit of the memo per frame: a screen shows no more, and a
// flood's lines then mostly never reach the document at all.
constexpr int kProgressFrameMs = 16;

// Appends ALines (UTF-8) in one edit; scrolls to the end once if the memo
// showed its end before. ACap is the most lines kept besides the marker.
// AEarlierLeftOut: lines before these were dropped on the way, so the marker
// belongs at the top even if the memo and ALines fit under the cap.
void AppendProgressLines(QPlainTextEdit* AMemo, const std::vector<std::string>& ALines,
                         int ACap = kProgressCap, bool AEarlierLeftOut = false);

// Feeds a memo and a label with progress: lines after a quiet frame go in at
// once; lines that come faster are held (only the newest ACap of them for the
// memo, only the newest one for the label) and go in together when the frame
// is over. Flush before anything else writes to either.
class TProgressFeed {
public:
  TProgressFeed(QPlainTextEdit* AMemo, QLabel* ALabel, int ACap = kProgressCap);
  TProgressFeed(const TProgressFeed&) = delete;
  TProgressFeed& operator=(const TProgressFeed&) = delete;

  // Takes the lines (ALines is left empty): into the memo when AToMemo, the
  // newest onto the label when AToLabel.
  void Add(std::vector<std::string>& ALines, bool AToMemo, bool AToLabel);
  // Writes what is held now.
  void Flush();
  // Drops what is held; for a memo that is being emptied.
  void Clear();
  bool Holding() const { return !FHeld.empty() || FLabelHeld; }

private:
  void Write(std::vector<std::string>& ALines, bool AEarlierLeftOut);

  QPlainTextEdit* FMemo;
  QLabel* FLabel;
  int FCap;
  std::vector<std::string> FHeld;
  bool FHeldCut = false;  // held lines were dropped from the front
  std::string FLabelText;
  bool FLabelHeld = false;
  QElapsedTimer FLastWrite;
  QTimer FTimer;
};
