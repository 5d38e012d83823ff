// Reading JSON from outside: strict, without recursion, numbers as text, the
// whole input used.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "PsJson.h"
#include "TestFiles.h"

namespace {

// A null Json means the reader must refuse the text.
struct TReadCase {
  const char* Name;
  std::string Text;
  const char* Json;  // what was read, as compact JSON; nullptr: refused
};

void PrintTo(const TReadCase& c, std::ostream* os) { *os << c.Name; }

class JsonRead : public ::testing::TestWithParam<TReadCase> {};

TEST_P(JsonRead, ReadsOrRefuses) {
  const auto& c = GetParam();
  rapidjson::Document d;
  // Starting from an object shows that a refusal actually resets the document to null, rather than
  // leaving it untouched.
  d.SetObject();  // a refused text leaves null, whatever was there
  // The reader is given a length, so embedded NUL bytes reach it and must be refused.
  const TPsJsonRead r = PsParseJson(c.Text.data(), c.Text.size(), d);
  if (c.Json) {
    ASSERT_TRUE(r.Ok) << r.Error;
    // ToJson prints compactly. Read numbers come back quoted, with their text unchanged.
    EXPECT_EQ(ToJson(&d), c.Json);
  } else {
    EXPECT_FALSE(r.Ok);
    EXPECT_FALSE(r.Error.empty());
    EXPECT_TRUE(d.IsNull());
  }
}

// Deep enough that a recursive reader could exhaust the stack. It is used both unclosed and fully
// closed.
const std::string kDeep(200000, '[');

// In the NUL rows, the length is passed explicitly so that the bytes after the NUL are kept. For
// example, {"a":1} is 7 bytes, plus the NUL and 4 bytes of junk, which gives 12.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonRead,
    ::testing::Values(
        TReadCase{"object_keeps_order_and_duplicates", R"( {"b":1, "a":[true,false,null],"b":"x"} )",
                  R"({"b":"1","a":[true,false,null],"b":"x"})"},
        TReadCase{"numbers_as_text", R"([0,-0.0,1.50,1e400,-1E-400,123456789012345678901234567890])",
                  R"(["0","-0.0","1.50","1e400","-1E-400","123456789012345678901234567890"])"},
        TReadCase{"escapes", R"(["\"\\\/\b\f\n\r\t","\u00e9\u20AC","\uD83D\uDE00","\u0000"])",
                  "[\"\\\"\\\\/\\b\\f\\n\\r\\t\",\"\xC3\xA9\xE2\x82\xAC\",\"\xF0\x9F\x98\x80\",\"\\u0000\"]"},
        TReadCase{"lone_surrogates", R"(["\uD800","\uDC00x","\uD800\u0041"])",
                  "[\"\xEF\xBF\xBD\",\"\xEF\xBF\xBDx\",\"\xEF\xBF\xBD" "A\"]"},
        TReadCase{"empty_containers", R"({"a":{},"b":[],"c":[{}]})", R"({"a":{},"b":[],"c":[{}]})"},
        TReadCase{"scalar_root", "\"text\"", "\"text\""},
        TReadCase{"one_level_too_deep", std::string(65, '[') + std::string(65, ']'), nullptr},
        TReadCase{"deep_and_cut", kDeep, nullptr},
        TReadCase{"deep_and_whole", kDeep + std::string(200000, ']'), nullptr},
        TReadCase{"nul_after_value", std::string("{\"a\":1}\0junk", 12), nullptr},
        TReadCase{"nul_inside_string", std::string("[\"a\0b\"]", 7), nullptr},
        TReadCase{"text_after_value", R"({} {})", nullptr},
        TReadCase{"trailing_comma", R"([1,])", nullptr},
        TReadCase{"leading_zero", R"([01])", nullptr},
        TReadCase{"plus_sign", R"([+1])", nullptr},
        TReadCase{"bare_point", R"([1.])", nullptr},
        TReadCase{"nan", R"([NaN])", nullptr},
        TReadCase{"raw_line_break_in_string", "[\"a\nb\"]", nullptr},
        TReadCase{"bad_escape", R"(["\x"])", nullptr},
        TReadCase{"short_unicode_escape", R"(["\u12"])", nullptr},
        TReadCase{"missing_colon", R"({"a" 1})", nullptr},
        TReadCase{"key_not_string", R"({a:1})", nullptr},
        TReadCase{"empty", "", nullptr},
        TReadCase{"only_space", " \t\r\n", nullptr},
        TReadCase{"unclosed_string", R"(["abc)", nullptr}),
    [](const auto& info) { return std::string(info.param.Name); });

// Exactly kPsJsonMaxDepth nested arrays are read. Wrapping them in one more array is refused, even
// though the same document was reused after a success.
TEST(JsonRead, DepthLimitIsInclusive) {
  rapidjson::Document d;
  const std::string ok = std::string(kPsJsonMaxDepth, '[') + std::string(kPsJsonMaxDepth, ']');
  EXPECT_TRUE(PsParseJson(ok.data(), ok.size(), d).Ok);
  EXPECT_TRUE(d.IsArray());
  const std::string deeper = "[" + ok + "]";
  EXPECT_FALSE(PsParseJson(deeper.data(), deeper.size(), d).Ok);
}

// Watched tells whether the top-level member was seen, and Value gives its text as read.
struct TWatchCase {
  const char* Name;
  const char* Text;
  bool Watched;
  const char* Value;
};

void PrintTo(const TWatchCase& c, std::ostream* os) { *os << c.Name; }

class JsonReadWatch : public ::testing::TestWithParam<TWatchCase> {};

// The id of a reply that goes wrong later can still be named.
TEST_P(JsonReadWatch, NotesTheTopLevelMember) {
  const auto& c = GetParam();
  rapidjson::Document d;
  // The watched name is passed so that the result reports the member even when the text is refused
  // afterwards.
  const TPsJsonRead r = PsParseJson(c.Text, std::strlen(c.Text), d, "id");
  EXPECT_EQ(r.Watched, c.Watched);
  if (c.Watched) {
    EXPECT_EQ(r.WatchedText, c.Value);
  }
}

// The table expects only a top-level member with the exact name, found in a number or string
// value, first of duplicates. In "cut_inside_id" the input ends right after 12 and the value still
// counts.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonReadWatch,
    ::testing::Values(
        TWatchCase{"number_then_fault", R"({"id":7,"data":[[)", true, "7"},
        TWatchCase{"string", R"({"id":"8","ok":tru)", true, "8"},
        TWatchCase{"after_other_members", R"({"ok":true,"data":{"id":1},"id":9,"x":})", true, "9"},
        TWatchCase{"first_of_two", R"({"id":3,"id":4})", true, "3"},
        TWatchCase{"nested_only", R"({"data":{"id":5}})", false, ""},
        TWatchCase{"id_is_object", R"({"id":{"x":5}})", false, ""},
        TWatchCase{"id_is_true", R"({"id":true})", false, ""},
        TWatchCase{"cut_inside_id", R"({"id":12)", true, "12"},
        TWatchCase{"array_root", R"([{"id":1}])", false, ""},
        TWatchCase{"other_case", R"({"Id":2})", false, ""}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
