#pragma once
// The setup summary as data: a list of lines, each with one style. The view,
// the plain text and the RTF file are all written from this one model, so
// they cannot drift apart. Standard library only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TRgb {
  std::uint8_t R = 0, G = 0, B = 0;
  bool operator==(const TRgb&) const = default;
};

struct TLineStyle {
  std::string Font;
  int SizePt = 10;
  bool Bold = false;
  TRgb Colour;
  // Fixed-pitch font: where the font itself is missing, a reader or view
  // substitutes a fixed one so that rows stay aligned.
  bool Fixed = false;
  bool operator==(const TLineStyle&) const = default;
};

enum class TLineKind { Title, Heading, Body, Bold, Grey, Red, Row };

// The report's text colours. A report is a document: it is read on white
// and saved and printed as such, so the defaults (dark text) are what the
// program uses whatever the desktop's palette.
struct TSystemColours {
  TRgb WindowText{0, 0, 0};
  TRgb GrayText{109, 109, 109};
};
inline constexpr TRgb kPageColour{255, 255, 255};

TLineStyle ReportStyle(TLineKind AKind, const TSystemColours& AColours);

// WCAG contrast ratio of two colours, 1 to 21.
double ContrastRatio(TRgb A, TRgb B);
inline constexpr double kReadableContrast = 4.5;  // the usual minimum for body text
// AColour when it reads on ABackground (ratio at least kReadableContrast);
// otherwise AColour mixed with black (on a light background) or white (on a
// dark one) just enough to read, so a red stays a red on any palette.
TRgb Readable(TRgb AColour, TRgb ABackground);

struct TReportLine {
  std::string Text;  // UTF-8, never holds a line break
  TLineStyle Style;
  // Wrapped continuation lines start below this many leading characters
  // (a row's value, a list entry's text); 0 for none.
  std::size_t Hang = 0;
};

class TReport {
public:
  void Clear() { FLines.clear(); }
  // A text with line breaks in it (CR LF, CR, LF, VT, FF, NEL, U+2028,
  // U+2029) becomes several lines of the same style: every output then has
  // one line per report line.
  void Add(std::string_view AText, const TLineStyle& AStyle, std::size_t AHang = 0);
  const std::vector<TReportLine>& Lines() const { return FLines; }
  bool Empty() const { return FLines.empty(); }

  // UTF-8, lines separated by CR LF.
  std::string PlainText() const;

private:
  std::vector<TReportLine> FLines;
};

// Four spaces, the label padded with spaces to 16 characters (longer labels
// unchanged), then the value.
std::string FormatRow(std::string_view ALabel, std::string_view AValue);
inline constexpr std::size_t kRowValueColumn = 20;  // characters before a row's value

inline constexpr std::string_view kListPrefix = "  -  ";
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The bytes of a plain-text report file: byte order mark, then PlainText.
std::string PlainTextFile(const TReport& AReport);

// UTF-8 helpers shared with the RTF writer. Malformed input decodes to
// U+FFFD, one per bad byte.
std::u32string DecodeUtf8(std::string_view AText);
std::string EncodeUtf8(std::u32string_view AText);
