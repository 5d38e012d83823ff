#include <gtest/gtest.h>

#include "uPsRunner.h"

namespace {

rapidjson::Document Parse(const char* AJson) {
  rapidjson::Document d;
  d.Parse<kPsParseFlags>(AJson);
  return d;
}

struct TGetterCase {
  const char* Json;
  const char* Name;
  std::string Text;  // JsonText with default "dflt"
  int32_t Int;       // JsonInt with default -7
  bool FlagF;        // JsonFlag with default false
  bool FlagT;        // JsonFlag with default true
};

void PrintTo(const TGetterCase& c, std::ostream* os) { *os << c.Json << " ." << c.Name; }

class JsonGetters : public ::testing::TestWithParam<TGetterCase> {};

TEST_P(JsonGetters, ConvertOrGiveDefault) {
  const auto& c = GetParam();
  auto d = Parse(c.Json);
  ASSERT_FALSE(d.HasParseError()) << c.Json;
  EXPECT_EQ(JsonText(&d, c.Name, "dflt"), c.Text) << c.Json;
  EXPECT_EQ(JsonInt(&d, c.Name, -7), c.Int) << c.Json;
  EXPECT_EQ(JsonFlag(&d, c.Name, false), c.FlagF) << c.Json;
  EXPECT_EQ(JsonFlag(&d, c.Name, true), c.FlagT) << c.Json;
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonGetters,
    ::testing::Values(
        // strings
        TGetterCase{R"({"v":"hello"})", "v", "hello", -7, false, true},
        TGetterCase{R"({"v":"42"})", "v", "42", 42, true, true},
        TGetterCase{R"({"v":"-2147483648"})", "v", "-2147483648", INT32_MIN, true, true},
        TGetterCase{R"({"v":"2147483648"})", "v", "2147483648", -7, true, true},
        TGetterCase{R"({"v":"+5"})", "v", "+5", 5, true, true},
        TGetterCase{R"({"v":"TRUE"})", "v", "TRUE", -7, true, true},
        TGetterCase{R"({"v":"False"})", "v", "False", -7, false, false},
        TGetterCase{R"({"v":"yes"})", "v", "yes", -7, false, true},
        TGetterCase{R"({"v":"0"})", "v", "0", 0, false, false},
        TGetterCase{R"({"v":""})", "v", "", -7, false, true},
        // numbers keep their text
        TGetterCase{R"({"v":587})", "v", "587", 587, true, true},
        TGetterCase{R"({"v":0})", "v", "0", 0, false, false},
        TGetterCase{R"({"v":4.5})", "v", "4.5", -7, true, true},
        TGetterCase{R"({"v":1.50})", "v", "1.50", -7, true, true},
        TGetterCase{R"({"v":4294967296})", "v", "4294967296", -7, true, true},
        TGetterCase{R"({"v":-0.0})", "v", "-0.0", -7, false, false},
        // true, false
        TGetterCase{R"({"v":true})", "v", "true", -7, true, true},
        TGetterCase{R"({"v":false})", "v", "false", -7, false, false},
        // null, object, array, absent: the default
        TGetterCase{R"({"v":null})", "v", "dflt", -7, false, true},
        TGetterCase{R"({"v":{"a":1}})", "v", "dflt", -7, false, true},
        TGetterCase{R"({"v":[1]})", "v", "dflt", -7, false, true},
        TGetterCase{R"({"w":"x"})", "v", "dflt", -7, false, true},
        // exact name, first of duplicates
        TGetterCase{R"({"Ok":true})", "ok", "dflt", -7, false, true},
        TGetterCase{R"({"v":"first","v":"second"})", "v", "first", -7, false, true},
        // not an object
        TGetterCase{R"([1,2])", "v", "dflt", -7, false, true},
        TGetterCase{R"("text")", "v", "dflt", -7, false, true},
        TGetterCase{R"(null)", "v", "dflt", -7, false, true}));

TEST(JsonGetters, NothingGivesDefaults) {
  EXPECT_EQ(JsonText(nullptr, "v", "d"), "d");
  EXPECT_EQ(JsonInt(nullptr, "v", 3), 3);
  EXPECT_TRUE(JsonFlag(nullptr, "v", true));
  EXPECT_EQ(FieldText(nullptr, "v"), "");
  EXPECT_FALSE(FieldFlag(nullptr, "v"));
  EXPECT_EQ(FieldArray(nullptr, "v"), nullptr);
}

TEST(JsonGetters, FieldGettersUseFixedDefaults) {
  for (const char* json : {"null", "[1]", "\"s\"", "{}", R"({"v":null})", R"({"v":{}})",
                           R"({"v":[]})"}) {
    auto d = Parse(json);
    EXPECT_EQ(FieldText(&d, "v"), "") << json;
    EXPECT_FALSE(FieldFlag(&d, "v")) << json;
  }
  auto d = Parse(R"({"t":"TRUE","z":0,"y":"yes","s":"x"})");
  EXPECT_TRUE(FieldFlag(&d, "t"));
  EXPECT_FALSE(FieldFlag(&d, "z"));
  EXPECT_FALSE(FieldFlag(&d, "y"));
  EXPECT_EQ(FieldText(&d, "s"), "x");
}

TEST(JsonGetters, FieldArrayOnlyForArrays) {
  auto d = Parse(R"({"o":{},"s":"x","n":null,"e":[],"a":[1,2]})");
  EXPECT_EQ(FieldArray(&d, "o"), nullptr);
  EXPECT_EQ(FieldArray(&d, "s"), nullptr);
  EXPECT_EQ(FieldArray(&d, "n"), nullptr);
  EXPECT_EQ(FieldArray(&d, "missing"), nullptr);
  ASSERT_NE(FieldArray(&d, "e"), nullptr);
  EXPECT_EQ(FieldArray(&d, "e")->Size(), 0u);
  ASSERT_NE(FieldArray(&d, "a"), nullptr);
  EXPECT_EQ(FieldArray(&d, "a")->Size(), 2u);
  EXPECT_EQ(FieldArray(&d, "a"), &d["a"]);  // the array itself, not a copy
}

}  // namespace
