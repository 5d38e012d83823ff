#pragma once
// Writing a saved report (RTF, text or PDF). Qt Core only.

#include <QString>

#include <functional>
#include <string>

class QIODevice;
class QMimeData;

// Writes AFileName whole: AWrite fills a temporary file, which replaces the
// target only once complete, so a failed save never leaves a half-written
// or emptied file behind. A saved report may hold a password: only its
// owner may read it (on Windows by a protected DACL for the current user),
// also when it replaces a file that others could read. AWrite returns false
// when it could not write everything. Throws std::runtime_error with the
// text the window shows, which names the cause; the target is then as it
// was and no temporary file is left.
void WriteReportFile(const QString& AFileName, const std::function<bool(QIODevice& AFile)>& AWrite);
// The same for bytes.
void WriteReportFile(const QString& AFileName, const std::string& ABytes);

// The report for the clipboard: its plain text and, with AWindowsPrivacy,
// the formats that keep it (and its password) out of Windows' clipboard
// history and cloud clipboard. The caller owns the result.
#ifdef Q_OS_WIN
inline constexpr bool kWindowsClipboard = true;
#else
inline constexpr bool kWindowsClipboard = false;
#endif
QMimeData* ReportClipboardData(const QString& AText, bool AWindowsPrivacy = kWindowsClipboard);
