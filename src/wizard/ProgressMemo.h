#pragma once
// The Configure page's progress memo: lines are appended a batch at a time,
// and only the newest kProgressCap are kept, under a marker line that says
// earlier ones were left out.
#include <QString>

#include <string>
#include <vector>

class QPlainTextEdit;

// Far more than any real run writes; few enough that a flood's batch is
// laid out within a few milliseconds.
constexpr int kProgressCap = 2000;
inline constexpr const char* kProgressCutText = "(Earlier lines were left out.)";

// Appends ALines (UTF-8) in one edit; scrolls to the end once if the memo
// showed its end before. ACap is the most lines kept besides the marker.
void AppendProgressLines(QPlainTextEdit* AMemo, const std::vector<std::string>& ALines,
                         int ACap = kProgressCap);
