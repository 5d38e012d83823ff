#pragma once
// Writes a report as RTF. Qt has no RTF writer; this one covers what the
// report uses: a font and colour table, and per line the font, size, weight
// and colour. Every character is carried: non-ASCII as \uN with a Windows-1252
// or "?" fallback for readers without Unicode. Standard library only.

#include <string>
#include <string_view>

#include "Report.h"

// The whole document, 7-bit ASCII; one paragraph per report line.
std::string ReportToRtf(const TReport& AReport);

// One text run, escaped for RTF. Exposed for tests.
std::string RtfEscape(std::string_view AUtf8);
