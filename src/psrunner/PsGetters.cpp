// Reading replies and building requests: getters that never fail, and the
// argument object of a request.
#include "PsGetters.h"

#include <cctype>
#include <charconv>
#include <cstring>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

// ---------------------------------------------------------------- getters

const rapidjson::Value* JsonMember(const rapidjson::Value* AValue, const char* AName) {
  if (!AValue || !AValue->IsObject()) return nullptr;
  const std::size_t len = std::strlen(AName);
  for (auto m = AValue->MemberBegin(); m != AValue->MemberEnd(); ++m) {
    if (m->name.GetStringLength() == len && std::memcmp(m->name.GetString(), AName, len) == 0)
      return &m->value;
  }
  return nullptr;
}

// Optional sign and decimal digits, within the 32-bit signed range.
bool ParseWholeInt32(const char* AText, std::size_t ALen, int32_t& AOut) {
  std::size_t i = 0;
  bool negative = false;
  if (i < ALen && (AText[i] == '+' || AText[i] == '-')) {
    negative = AText[i] == '-';
    ++i;
  }
  if (i == ALen) return false;
  int64_t v = 0;
  for (; i < ALen; ++i) {
    if (AText[i] < '0' || AText[i] > '9') return false;
    v = v * 10 + (AText[i] - '0');
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  AOut = static_cast<int32_t>(v);
  return true;
}

namespace {

// Whether a text is a decimal number (optional sign, digits, optional
// fraction and exponent) and that number is zero. Read the same way in every
// locale; a number beyond the double range is still a number, and not zero.
bool ParseNumberIsZero(const std::string& AText, bool& AZero) {
  const char* p = AText.data();
  const char* end = p + AText.size();
  if (p != end && (*p == '+' || *p == '-')) ++p;
  // from_chars also takes "inf", "nan" and a second sign; none is a number here.
  if (p == end || !((*p >= '0' && *p <= '9') || *p == '.')) return false;
  double d = 0;
  const auto [last, ec] = std::from_chars(p, end, d, std::chars_format::general);
  if (last != end) return false;
  if (ec == std::errc::result_out_of_range) {
    AZero = false;  // too large or too small for a double, but not zero
    return true;
  }
  if (ec != std::errc()) return false;
  AZero = d == 0.0;
  return true;
}

bool EqualsNoCase(const std::string& A, const char* B) {
  std::size_t n = std::strlen(B);
  if (A.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(A[i])) != B[i]) return false;
  return true;
}

}  // namespace

std::string JsonText(const rapidjson::Value* AValue, const char* AName, const std::string& ADefault) {
  const rapidjson::Value* v = JsonMember(AValue, AName);
  if (!v || v->IsNull()) return ADefault;
  if (v->IsString()) return std::string(v->GetString(), v->GetStringLength());
  if (v->IsBool()) return v->GetBool() ? "true" : "false";
  if (v->IsInt64()) return std::to_string(v->GetInt64());
  if (v->IsUint64()) return std::to_string(v->GetUint64());
  if (v->IsNumber()) {
    rapidjson::StringBuffer b;
    rapidjson::Writer<rapidjson::StringBuffer> w(b);
    v->Accept(w);
    return b.GetString();
  }
  return ADefault;
}

int32_t JsonInt(const rapidjson::Value* AValue, const char* AName, int32_t ADefault) {
  const rapidjson::Value* v = JsonMember(AValue, AName);
  if (!v || v->IsNull()) return ADefault;
  int32_t out = 0;
  if (v->IsString()) return ParseWholeInt32(v->GetString(), v->GetStringLength(), out) ? out : ADefault;
  if (v->IsInt()) return v->GetInt();
  return ADefault;
}

bool JsonFlag(const rapidjson::Value* AValue, const char* AName, bool ADefault) {
  const rapidjson::Value* v = JsonMember(AValue, AName);
  if (!v || v->IsNull()) return ADefault;
  if (v->IsBool()) return v->GetBool();
  if (v->IsNumber()) return v->GetDouble() != 0.0;
  if (v->IsString()) {
    const std::string s(v->GetString(), v->GetStringLength());
    if (EqualsNoCase(s, "true")) return true;
    if (EqualsNoCase(s, "false")) return false;
    bool zero = false;
    if (ParseNumberIsZero(s, zero)) return !zero;
  }
  return ADefault;
}

std::string FieldText(const rapidjson::Value* AValue, const char* AName) {
  return JsonText(AValue, AName, "");
}

bool FieldFlag(const rapidjson::Value* AValue, const char* AName) {
  return JsonFlag(AValue, AName, false);
}

const rapidjson::Value* FieldArray(const rapidjson::Value* AValue, const char* AName) {
  const rapidjson::Value* v = JsonMember(AValue, AName);
  return (v && v->IsArray()) ? v : nullptr;
}

// ---------------------------------------------------------------- arguments

TPsArgs PsArgs() {
  auto d = std::make_unique<rapidjson::Document>();
  d->SetObject();
  return d;
}

void PsAddText(rapidjson::Document& AArgs, const char* AName, const std::string& AText) {
  auto& a = AArgs.GetAllocator();
  AArgs.AddMember(rapidjson::Value(AName, a), rapidjson::Value(AText.c_str(),
                  static_cast<rapidjson::SizeType>(AText.size()), a), a);
}

void PsAddFlag(rapidjson::Document& AArgs, const char* AName, bool AFlag) {
  auto& a = AArgs.GetAllocator();
  AArgs.AddMember(rapidjson::Value(AName, a), rapidjson::Value(AFlag), a);
}

void PsAddTextArray(rapidjson::Document& AArgs, const char* AName,
                    const std::vector<std::string>& ATexts) {
  auto& a = AArgs.GetAllocator();
  rapidjson::Value arr(rapidjson::kArrayType);
  for (const auto& t : ATexts)
    arr.PushBack(rapidjson::Value(t.c_str(), static_cast<rapidjson::SizeType>(t.size()), a), a);
  AArgs.AddMember(rapidjson::Value(AName, a), arr, a);
}
