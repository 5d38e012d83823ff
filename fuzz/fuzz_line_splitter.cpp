// The line splitter: the same bytes cut anywhere give the same lines, and
// every line is well-formed UTF-8 without a line feed or a closing CR.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "PsText.h"

namespace {

std::vector<std::string> Split(const uint8_t* AData, std::size_t ASize,
                               const std::vector<std::size_t>& ACuts) {
  TPsLineSplitter s;
  std::vector<std::string> lines;
  auto sink = [&](std::string l) { lines.push_back(std::move(l)); };
  std::size_t at = 0;
  for (std::size_t cut : ACuts) {
    s.Feed(reinterpret_cast<const char*>(AData) + at, cut - at, sink);
    at = cut;
  }
  s.Feed(reinterpret_cast<const char*>(AData) + at, ASize - at, sink);
  s.Finish(sink);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, std::size_t ASize) {
  if (ASize < 1) return 0;
  // The first byte seeds where the rest is cut.
  uint32_t seed = AData[0] * 2654435761u + 1;
  const uint8_t* data = AData + 1;
  const std::size_t size = ASize - 1;

  const std::vector<std::string> whole = Split(data, size, {});
  std::vector<std::size_t> cuts;
  for (std::size_t at = 0;;) {
    seed = seed * 1103515245u + 12345u;
    at += 1 + (seed >> 16) % 9;
    if (at >= size) break;
    cuts.push_back(at);
  }
  FUZZ_CHECK(Split(data, size, cuts) == whole);
  std::vector<std::size_t> everyByte;
  for (std::size_t i = 1; i < size; ++i) everyByte.push_back(i);
  FUZZ_CHECK(Split(data, size, everyByte) == whole);

  std::size_t feeds = 0;
  for (std::size_t i = 0; i < size; ++i) feeds += data[i] == '\n';
  FUZZ_CHECK(whole.size() == feeds + ((size > 0 && data[size - 1] != '\n') ? 1 : 0));
  for (const auto& line : whole) {
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    FUZZ_CHECK(line.empty() || line.back() != '\r');
    FUZZ_CHECK(Utf8Sanitize(line) == line);
  }
  return 0;
}
