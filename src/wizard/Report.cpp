/*
 * Builds the setup report as styled lines. ReportStyle picks font, size and colour for each line
 * kind. ContrastRatio and Readable keep a colour legible on a background. TReport::Add splits text
 * into stored lines, and PlainText joins them with CRLF. FormatRow pads labels to a column counted
 * in code points, and PlainTextFile puts the UTF-8 BOM in front. DecodeUtf8 and EncodeUtf8 convert
 * between UTF-8 and code points, replacing malformed input with U+FFFD, so lengths count
 * characters rather than bytes.
 */
#include "Report.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::string_view kSansFont = "Segoe UI";
constexpr std::string_view kMonoFont = "Consolas";

// Besides \n and \r, this accepts vertical tab, form feed, NEL, line separator and paragraph
// separator as breaks.
bool IsLineBreak(char32_t c) {
  return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

}  // namespace

TLineStyle ReportStyle(TLineKind AKind, const TSystemColours& AColours) {
  // Every kind starts as 10 pt sans in the window text colour; the switch changes only what
  // differs.
  TLineStyle s;
  s.Font = std::string(kSansFont);
  s.SizePt = 10;
  s.Colour = AColours.WindowText;
  switch (AKind) {
    case TLineKind::Title:
      s.SizePt = 16;
      s.Bold = true;
      break;
    case TLineKind::Heading:
      s.SizePt = 12;
      s.Bold = true;
      s.Colour = TRgb{0, 64, 128};
      break;
    case TLineKind::Body: break;
    case TLineKind::Bold: s.Bold = true; break;
    // Grey follows the system's grey text colour rather than a fixed one.
    case TLineKind::Grey: s.Colour = AColours.GrayText; break;
    case TLineKind::Red:
      s.Bold = true;
      // Pure red reads at only 4.0 on white; this one at 6.5.
      s.Colour = TRgb{192, 0, 0};
      break;
    case TLineKind::Row:
      s.Font = std::string(kMonoFont);
      s.Fixed = true;
      break;
  }
  return s;
}

double ContrastRatio(TRgb A, TRgb B) {
  auto luminance = [](TRgb c) {
    auto channel = [](std::uint8_t v) {
      const double x = v / 255.0;
      return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.R) + 0.7152 * channel(c.G) + 0.0722 * channel(c.B);
  };
  const double a = luminance(A), b = luminance(B);
  // The ratio runs from 1 for equal colours to 21 for black on white, and the order of A and B
  // does not matter.
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

TRgb Readable(TRgb AColour, TRgb ABackground) {
  if (ContrastRatio(AColour, ABackground) >= kReadableContrast) return AColour;
  // Black or white, whichever stands out more, always reaches the ratio.
  const TRgb black{0, 0, 0}, white{255, 255, 255};
  const TRgb toward =
      ContrastRatio(black, ABackground) >= ContrastRatio(white, ABackground) ? black : white;
  // mix(step) moves step/64 of the way toward black or white, rounding to nearest. For example, a
  // channel of 192 at step 16 toward 0 gives (192*48 + 32)/64 = 144.
  auto mix = [&](int AStep) {
    auto channel = [&](std::uint8_t a, std::uint8_t b) {
      return std::uint8_t((a * (64 - AStep) + b * AStep + 32) / 64);
    };
    return TRgb{channel(AColour.R, toward.R), channel(AColour.G, toward.G),
                channel(AColour.B, toward.B)};
  };
  // The blends are tried from the smallest shift upward, so the first that reaches the ratio
  // changes the colour least, in 1/64 steps. If none does, plain black or white is returned.
  for (int step = 1; step < 64; ++step)
    if (ContrastRatio(mix(step), ABackground) >= kReadableContrast) return mix(step);
  return toward;
}

void TReport::Add(std::string_view AText, const TLineStyle& AStyle, std::size_t AHang) {
  const std::u32string text = DecodeUtf8(AText);
  std::size_t start = 0;
  // The loop runs to i == size so the last piece is pushed even when empty. "a\r\nb" gives "a" and
  // "b", and an empty text still gives one empty line.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !IsLineBreak(text[i])) continue;
    // The hang is measured on the first piece's own leading characters.
    FLines.push_back({EncodeUtf8(std::u32string_view(text).substr(start, i - start)), AStyle,
                      start == 0 ? AHang : 0});
    // CRLF counts as one break, while a lone \r or \n each ends a line of its own.
    if (i + 1 < text.size() && text[i] == U'\r' && text[i + 1] == U'\n') ++i;
    start = i + 1;
  }
}

std::string TReport::PlainText() const {
  std::string out;
  for (std::size_t i = 0; i < FLines.size(); ++i) {
    // CRLF goes between lines, with none after the last.
    if (i > 0) out += "\r\n";
    out += FLines[i].Text;
  }
  return out;
}

std::string FormatRow(std::string_view ALabel, std::string_view AValue) {
  std::string row = "    ";
  row += ALabel;
  // Spaces pad the label to 16 code points after the four-space indent, so values line up in the
  // fixed-width Row font. A label of 16 or more gets no padding.
  for (std::size_t n = DecodeUtf8(ALabel).size(); n < 16; ++n) row += ' ';
  row += AValue;
  return row;
}

std::string PlainTextFile(const TReport& AReport) {
  return std::string(kUtf8Bom) + AReport.PlainText();
}

std::u32string DecodeUtf8(std::string_view AText) {
  std::u32string out;
  // Code points never outnumber bytes, so this reserve is an upper bound.
  out.reserve(AText.size());
  const auto* p = reinterpret_cast<const unsigned char*>(AText.data());
  const std::size_t n = AText.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    int len = 0;
    char32_t cp = 0;
    if (b < 0x80) {
      out += char32_t(b);
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      cp = b & 0x07;
    } else {
      out += char32_t(0xFFFD);
      ++i;
      continue;
    }
    // A sequence cut off by the end of the text fails here.
    bool ok = i + len <= n;
    for (int k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed.
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMin[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)) ok = false;
    // On failure only the lead byte is consumed, so the next bytes are read again as starts of
    // their own. E2 41 gives U+FFFD and then 'A'.
    if (!ok) {
      out += char32_t(0xFFFD);
      ++i;
      continue;
    }
    out += cp;
    i += len;
  }
  return out;
}

std::string EncodeUtf8(std::u32string_view AText) {
  std::string out;
  // Each code point needs at least one byte, so this reserve is only a lower bound.
  out.reserve(AText.size());
  for (char32_t c : AText) {
    // Surrogates and values past U+10FFFF become U+FFFD, so the output is always well-formed
    // UTF-8.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      // The four-byte form covers U+10000 to U+10FFFF.
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}
