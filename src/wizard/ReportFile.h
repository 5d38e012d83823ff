#pragma once
// Writing a saved report (RTF, text or PDF). Qt Core only.

#include <QString>

#include <functional>
#include <string>

class QIODevice;

// Writes AFileName whole: AWrite fills a temporary file, which replaces the
// target only once complete, so a failed save never leaves a half-written
// or emptied file behind. A saved report may hold a password: only its
// owner may read it (on Windows by a protected DACL for the current user),
// also when it replaces a file that others could read. AWrite returns false
// when it could not write everything. Throws std::runtime_error with the
// text the window shows.
void WriteReportFile(const QString& AFileName, const std::function<bool(QIODevice& AFile)>& AWrite);
// The same for bytes.
void WriteReportFile(const QString& AFileName, const std::string& ABytes);
