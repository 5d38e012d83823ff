// Reading outside JSON and the getters on it: nothing crashes, a text that
// was read writes back to a text that reads the same, getters agree.
#include <cstdint>
#include <string>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "FuzzCheck.h"
#include "PsJson.h"
#include "uPsRunner.h"

namespace {

// Serializes a value to compact JSON. A failed Accept is itself a fuzz failure, so the round trip
// below can compare exact writer output.
std::string Write(const rapidjson::Value& AValue) {
  rapidjson::StringBuffer b;
  rapidjson::Writer<rapidjson::StringBuffer> w(b);
  FUZZ_CHECK(AValue.Accept(w));
  return std::string(b.GetString(), b.GetSize());
}

// Runs every getter over a fixed set of keys on this value, then on its members and elements.
// Values at depth 4 are still probed, but not descended into, because the stop test is ADepth > 3.
void Probe(const rapidjson::Value* AValue, int ADepth) {
  // The empty string is one of the keys tried.
  static const char* const kNames[] = {"id", "ok", "data", "error", "port", "domains", "v", ""};
  for (const char* name : kNames) {
    // "\x01" and -7 are marker defaults: seeing one of them back shows that the getter fell back
    // instead of reading a member.
    const std::string text = JsonText(AValue, name, "\x01");
    const int32_t n = JsonInt(AValue, name, -7);
    const bool f1 = JsonFlag(AValue, name, false);
    const bool f2 = JsonFlag(AValue, name, true);
    const rapidjson::Value* member = JsonMember(AValue, name);
    // A missing, null, object or array member must yield every default. JsonFlag then returns
    // whichever default it was given, so f1 is false and f2 is true.
    if (!member || member->IsNull() || member->IsObject() || member->IsArray()) {
      FUZZ_CHECK(text == "\x01" && n == -7 && !f1 && f2);
    }
    if (f1 != f2) FUZZ_CHECK(!f1 && f2);  // only the default differs
    FUZZ_CHECK(FieldText(AValue, name) == (text == "\x01" ? "" : text));
    FUZZ_CHECK(FieldFlag(AValue, name) == f1);
    const rapidjson::Value* array = FieldArray(AValue, name);
    // FieldArray may return only the very member that JsonMember found, and only when it is an
    // array.
    FUZZ_CHECK(array == nullptr || (array == member && array->IsArray()));
  }
  if (ADepth > 3 || !AValue) return;
  if (AValue->IsObject()) {
    for (auto m = AValue->MemberBegin(); m != AValue->MemberEnd(); ++m) Probe(&m->value, ADepth + 1);
  } else if (AValue->IsArray()) {
    for (const auto& v : AValue->GetArray()) Probe(&v, ADepth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, std::size_t ASize) {
  rapidjson::Document d;
  // A rejected input must leave the document null, so callers never see a half-filled tree.
  const TPsJsonRead r = PsParseJson(reinterpret_cast<const char*>(AData), ASize, d, "id");
  if (!r.Ok) {
    FUZZ_CHECK(d.IsNull());
    return 0;
  }
  Probe(&d, 0);
  // Write, reparse, write again: the second text must be byte-identical to the first.
  const std::string once = Write(d);
  rapidjson::Document again;
  FUZZ_CHECK(PsParseJson(once.data(), once.size(), again).Ok);
  FUZZ_CHECK(Write(again) == once);
  return 0;
}
