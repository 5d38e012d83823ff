#include "PsText.h"

#include <cstdint>
#include <cstring>

namespace {

// Length of the well-formed UTF-8 sequence at p (1..4), or 0.
std::size_t ValidSequence(const unsigned char* p, std::size_t left) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c == 0xE0) { len = 3; lo = 0xA0; }
  else if (c >= 0xE1 && c <= 0xEC) len = 3;
  else if (c == 0xED) { len = 3; hi = 0x9F; }
  else if (c >= 0xEE && c <= 0xEF) len = 3;
  else if (c == 0xF0) { len = 4; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) len = 4;
  else if (c == 0xF4) { len = 4; hi = 0x8F; }
  else return 0;
  if (left < len) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (std::size_t i = 2; i < len; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return len;
}

bool IsValidUtf8(const char* AData, std::size_t ASize) {
  auto p = reinterpret_cast<const unsigned char*>(AData);
  std::size_t i = 0;
  // Protocol lines are nearly all ASCII: skip it eight bytes at a time.
  for (; i + 8 <= ASize; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < ASize) {
    std::size_t n = ValidSequence(p + i, ASize - i);
    if (!n) return false;
    i += n;
  }
  return true;
}

std::string SanitizeBytes(const char* AData, std::size_t ASize) {
  if (IsValidUtf8(AData, ASize)) return std::string(AData, ASize);
  std::string out;
  out.reserve(ASize + 8);
  auto p = reinterpret_cast<const unsigned char*>(AData);
  for (std::size_t i = 0; i < ASize;) {
    std::size_t n = ValidSequence(p + i, ASize - i);
    if (n) {
      out.append(AData + i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string Utf8Sanitize(const std::string& AText) {
  return SanitizeBytes(AText.data(), AText.size());
}

void Utf8SanitizeValue(rapidjson::Value& AValue, rapidjson::Document::AllocatorType& AAlloc) {
  if (AValue.IsString()) {
    if (!IsValidUtf8(AValue.GetString(), AValue.GetStringLength())) {
      std::string s = SanitizeBytes(AValue.GetString(), AValue.GetStringLength());
      AValue.SetString(s.c_str(), static_cast<rapidjson::SizeType>(s.size()), AAlloc);
    }
  } else if (AValue.IsArray()) {
    for (auto& v : AValue.GetArray()) Utf8SanitizeValue(v, AAlloc);
  } else if (AValue.IsObject()) {
    for (auto m = AValue.MemberBegin(); m != AValue.MemberEnd(); ++m) {
      Utf8SanitizeValue(m->name, AAlloc);
      Utf8SanitizeValue(m->value, AAlloc);
    }
  }
}

void TPsLineSplitter::Emit(const char* ABegin, std::size_t ALen, const TSink& ASink) {
  while (ALen > 0 && ABegin[ALen - 1] == '\r') --ALen;
  ASink(SanitizeBytes(ABegin, ALen));
}

void TPsLineSplitter::Feed(const char* AData, std::size_t ASize, const TSink& ASink) {
  const char* end = AData + ASize;
  const char* p = AData;
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (!lf) break;
    if (FBuffer.empty()) {
      Emit(p, static_cast<std::size_t>(lf - p), ASink);
    } else {
      FBuffer.append(p, static_cast<std::size_t>(lf - p));
      Emit(FBuffer.data(), FBuffer.size(), ASink);
      FBuffer.clear();
    }
    p = lf + 1;
  }
  FBuffer.append(p, static_cast<std::size_t>(end - p));
}

void TPsLineSplitter::Finish(const TSink& ASink) {
  if (!FBuffer.empty()) {
    Emit(FBuffer.data(), FBuffer.size(), ASink);
    FBuffer.clear();
  }
}
