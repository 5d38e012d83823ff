// The request line: whatever the command and argument texts hold, one line of
// printable 7-bit ASCII that reads back as the request.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "PsJson.h"
#include "PsText.h"
#include "uPsRunner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, std::size_t ASize) {
  // Texts separated by NUL bytes: command, then arguments.
  std::vector<std::string> texts(1);
  // NUL bytes split the input into at most 8 texts. Further NULs stay as bytes inside the last
  // text.
  for (std::size_t i = 0; i < ASize; ++i) {
    if (AData[i] == 0 && texts.size() < 8) texts.emplace_back();
    else texts.back() += static_cast<char>(AData[i]);
  }
  const int32_t id = static_cast<int32_t>(ASize * 2654435761u);
  auto args = PsArgs();
  for (std::size_t i = 1; i < texts.size(); ++i) {
    // Every third argument is named after the previous text, so names can hold any bytes or
    // repeat.
    const std::string name = i % 3 == 0 ? texts[i - 1] : "A" + std::to_string(i);
    // With at most 7 arguments, i = 4 adds a text array and i = 5 adds a flag; every other
    // argument is a text.
    if (i % 4 == 0) PsAddTextArray(*args, name.c_str(), {texts[i], texts[0]});
    else if (i % 5 == 0) PsAddFlag(*args, name.c_str(), texts[i].size() % 2 == 0);
    else PsAddText(*args, name.c_str(), texts[i]);
  }
  const std::string line = TPsSession::BuildRequestLine(id, texts[0], args.get());

  // Every byte before the final line feed must be printable 7-bit ASCII, so no raw line feed,
  // control byte or non-ASCII byte gets through.
  FUZZ_CHECK(!line.empty() && line.back() == '\n');
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    FUZZ_CHECK(c >= 0x20 && c < 0x80);
  }
  rapidjson::Document d;
  FUZZ_CHECK(PsParseJson(line.data(), line.size() - 1, d).Ok);
  FUZZ_CHECK(d.IsObject() && d.MemberCount() == 3);
  FUZZ_CHECK(JsonInt(&d, "id", 0) == id || id == 0);
  // The command reads back as the UTF-8-sanitized form of the input text.
  FUZZ_CHECK(JsonText(&d, "cmd", "") == Utf8Sanitize(texts[0]));
  const rapidjson::Value* a = JsonMember(&d, "args");
  FUZZ_CHECK(a && a->IsObject());
  return 0;
}
