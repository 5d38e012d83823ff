#include "RtfWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Windows-1252 bytes 0x80..0x9F and the characters they stand for.
struct TCp1252 {
  char32_t Code;
  unsigned char Byte;
};
constexpr TCp1252 kCp1252High[] = {
    {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85},
    {0x2020, 0x86}, {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A},
    {0x2039, 0x8B}, {0x0152, 0x8C}, {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92},
    {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95}, {0x2013, 0x96}, {0x2014, 0x97},
    {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B}, {0x0153, 0x9C},
    {0x017E, 0x9E}, {0x0178, 0x9F},
};

std::string Hex(unsigned AByte) {
  char b[8];
  std::snprintf(b, sizeof b, "\\'%02x", AByte & 0xFF);
  return b;
}

// What a reader without \u support shows instead.
std::string Fallback(char32_t c) {
  if (c >= 0xA0 && c <= 0xFF) return Hex(unsigned(c));
  for (const auto& m : kCp1252High)
    if (m.Code == c) return Hex(m.Byte);
  return "?";
}

void AppendUnicode(std::string& AOut, char32_t c) {
  auto unit = [&AOut](unsigned AUnit, const std::string& AFallback) {
    // RTF takes the UTF-16 unit as a signed 16-bit number.
    AOut += "\\u" + std::to_string(static_cast<int>(static_cast<int16_t>(AUnit))) + AFallback;
  };
  if (c < 0x10000) {
    unit(unsigned(c), Fallback(c));
  } else {
    const char32_t v = c - 0x10000;
    unit(0xD800 + (v >> 10), "?");
    unit(0xDC00 + (v & 0x3FF), "?");
  }
}

struct TFontKey {
  std::string Name;
  bool Fixed;
  bool operator==(const TFontKey&) const = default;
};

template <typename T>
std::size_t IndexOf(std::vector<T>& AList, const T& AItem) {
  auto it = std::find(AList.begin(), AList.end(), AItem);
  if (it != AList.end()) return std::size_t(it - AList.begin());
  AList.push_back(AItem);
  return AList.size() - 1;
}

// The hanging indent in twips, from the advance widths (in em) of the
// report's fonts: Consolas is monospaced; for Segoe UI only the list
// prefix's space and hyphen matter.
long HangTwips(const TReportLine& ALine) {
  if (ALine.Hang == 0) return 0;
  const std::u32string text = DecodeUtf8(ALine.Text);
  double em = 0;
  for (std::size_t i = 0; i < ALine.Hang && i < text.size(); ++i) {
    if (ALine.Style.Fixed) em += 0.5498;
    else if (text[i] == U' ') em += 0.2744;
    else if (text[i] == U'-') em += 0.3970;
    else em += 0.55;
  }
  return std::lround(em * ALine.Style.SizePt * 20);
}

}  // namespace

std::string RtfEscape(std::string_view AUtf8) {
  std::string out;
  bool afterSpace = true;  // the text's start follows a control word's delimiter
  for (char32_t c : DecodeUtf8(AUtf8)) {
    // Some readers fold a run of literal spaces into one, which would break
    // the aligned rows: only a space after a visible character stays literal.
    const bool space = c == U' ';
    if (space && afterSpace) {
      out += "\\'20";
    } else if (space) {
      out += ' ';
    } else if (c == U'\\' || c == U'{' || c == U'}') {
      out += '\\';
      out += char(c);
    } else if (c == U'\t') {
      out += "\\tab ";
    } else if (c < 0x20 || c == 0x7F) {
      out += Hex(unsigned(c));
    } else if (c < 0x80) {
      out += char(c);
    } else {
      AppendUnicode(out, c);
    }
    afterSpace = space;
  }
  return out;
}

std::string ReportToRtf(const TReport& AReport) {
  std::vector<TFontKey> fonts;
  std::vector<TRgb> colours;
  struct TPara {
    std::size_t Font, Colour;
  };
  std::vector<TPara> paras;
  for (const auto& line : AReport.Lines())
    paras.push_back({IndexOf(fonts, TFontKey{line.Style.Font, line.Style.Fixed}),
                     IndexOf(colours, line.Style.Colour)});
  if (fonts.empty()) fonts.push_back({"Segoe UI", false});

  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\r\n{\\fonttbl";
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    out += "{\\f" + std::to_string(i) +
           (fonts[i].Fixed ? "\\fmodern\\fprq1" : "\\fswiss\\fprq2") + "\\fcharset0 " +
           RtfEscape(fonts[i].Name) + ";}";
  }
  out += "}\r\n{\\colortbl ;";  // entry 0 is the reader's automatic colour
  for (const TRgb& c : colours) {
    out += "\\red" + std::to_string(c.R) + "\\green" + std::to_string(c.G) + "\\blue" +
           std::to_string(c.B) + ";";
  }
  out += "}\r\n";

  const auto& lines = AReport.Lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TLineStyle& s = lines[i].Style;
    const long hang = HangTwips(lines[i]);
    out += "\\pard";
    if (hang > 0) out += "\\li" + std::to_string(hang) + "\\fi-" + std::to_string(hang);
    out += "\\plain\\f" + std::to_string(paras[i].Font) + "\\fs" +
           std::to_string(s.SizePt * 2) + (s.Bold ? "\\b" : "") + "\\cf" +
           std::to_string(paras[i].Colour + 1) + " " + RtfEscape(lines[i].Text);
    // A paragraph mark between lines only, as the plain text has CR LF.
    if (i + 1 < lines.size()) out += "\\par";
    out += "\r\n";
  }
  out += "}\r\n";
  return out;
}
