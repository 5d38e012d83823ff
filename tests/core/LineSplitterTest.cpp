/*
 * Tests TPsLineSplitter, which takes bytes in chunks of any size through Feed and hands each
 * finished line, without its ending, to a sink. Finish hands over what is left after the last LF.
 * The rows show that CRs before an LF are dropped while a CR inside a line is kept. A UTF-8
 * character cut across feeds is joined again, and bytes that are not valid UTF-8 are replaced.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PsText.h"

namespace {

struct TSplitCase {
  const char* Name;
  std::vector<std::string> Reads;
  // Includes the final unterminated line, which Finish hands over.
  std::vector<std::string> Lines;  // after Finish
};

void PrintTo(const TSplitCase& c, std::ostream* os) { *os << c.Name; }

class LineSplitter : public ::testing::TestWithParam<TSplitCase> {};

TEST_P(LineSplitter, CutsLines) {
  const auto& c = GetParam();
  TPsLineSplitter s;
  std::vector<std::string> got;
  auto sink = [&](std::string l) { got.push_back(std::move(l)); };
  for (const auto& r : c.Reads) s.Feed(r.data(), r.size(), sink);
  s.Finish(sink);
  EXPECT_EQ(got, c.Lines);
}

// These are cut into single bytes so that a character is split across two or three feeds.
const std::string kE = "\xC3\xA9";         // é
const std::string kEuro = "\xE2\x82\xAC";  // €

INSTANTIATE_TEST_SUITE_P(
    Table, LineSplitter,
    ::testing::Values(
        TSplitCase{"lf", {"a\nb\n"}, {"a", "b"}},
        TSplitCase{"crlf", {"a\r\nb\r\n"}, {"a", "b"}},
        TSplitCase{"crcrlf", {"a\r\r\n"}, {"a"}},
        TSplitCase{"inner_cr_kept", {"a\rb\n"}, {"a\rb"}},
        TSplitCase{"empty_lines", {"\n\r\n\n"}, {"", "", ""}},
        TSplitCase{"no_final_lf", {"a\nlast"}, {"a", "last"}},
        TSplitCase{"final_cr_only", {"a\nlast\r"}, {"a", "last"}},
        TSplitCase{"nothing", {}, {}},
        TSplitCase{"split_line", {"RESU", "LT|{}\nLO", "G|x\n"}, {"RESULT|{}", "LOG|x"}},
        TSplitCase{"split_char_2", {"a" + kE.substr(0, 1), kE.substr(1) + "b\n"}, {"a" + kE + "b"}},
        TSplitCase{"split_char_3", {kEuro.substr(0, 1), kEuro.substr(1, 1), kEuro.substr(2) + "\n"},
                   {kEuro}},
        TSplitCase{"cr_split_from_lf", {"a\r", "\n"}, {"a"}},
        TSplitCase{"invalid_utf8", {"a\xFF" "b\n\xC3\n"}, {"a\xEF\xBF\xBD" "b", "\xEF\xBF\xBD"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// 64 feeds of 4096 bytes without an LF yield nothing. One LF then yields a single line of 262144
// bytes and leaves the buffer empty.
TEST(LineSplitter, LongLineGrowsBuffer) {
  TPsLineSplitter s;
  std::vector<std::string> got;
  auto sink = [&](std::string l) { got.push_back(std::move(l)); };
  std::string block(4096, 'x');
  for (int i = 0; i < 64; ++i) s.Feed(block.data(), block.size(), sink);
  EXPECT_TRUE(got.empty());
  s.Feed("\n", 1, sink);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), 64u * 4096u);
  EXPECT_EQ(s.Buffered(), 0u);
}

}  // namespace
