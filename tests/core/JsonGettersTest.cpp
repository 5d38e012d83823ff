/*
 * Tests the getters JsonText, JsonInt and JsonFlag, and their fixed-default forms FieldText,
 * FieldFlag and FieldArray, against documents read by PsParseJson. A table case gives one member's
 * expected text, int and flag, and each case runs through all four getter calls. Null documents
 * and non-object roots are checked separately. A fixture switches the C library to a locale whose
 * decimal point is a comma, and checks that flags still read numbers as in the C locale.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PsJson.h"
#include "TestTemp.h"
#include "uPsRunner.h"

namespace {

// Read as replies are read.
rapidjson::Document Parse(const char* AJson) {
  rapidjson::Document d;
  // A refused text leaves the document null, and a null document would pass every
  // default-expecting case. Parsing "!" sets a parse error instead, so the assertion in the test
  // stops on it.
  if (!PsParseJson(AJson, std::strlen(AJson), d).Ok) d.Parse("!");  // leaves a parse error
  return d;
}

// One row holds the expected result of each getter for member Name of Json. Where the member is
// absent or unusable, each field holds that getter's default.
struct TGetterCase {
  const char* Json;
  const char* Name;
  std::string Text;  // JsonText with default "dflt"
  // The expected value is -7 wherever the value is not an in-range whole number. For example,
  // "-2147483648" gives INT32_MIN, "2147483648" is one past INT32_MAX and gives -7, and 4.5 gives
  // -7.
  int32_t Int;       // JsonInt with default -7
  // FlagF and FlagT differ only when the default came back. "yes" gives false and true, so it is
  // not a flag. "False" gives false and false, so the value itself decided.
  bool FlagF;        // JsonFlag with default false
  bool FlagT;        // JsonFlag with default true
};

// Names a failing row by its JSON and member rather than by the raw bytes of the struct.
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

// Among the number-in-string rows, a nonzero value that over- or underflows ("1e400", "1e-400")
// still counts as true, while "0e400" and "-0.0" count as false. Text that is not strictly a
// decimal number (hex, inf, nan, a leading space, "+-1") gives the default.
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
        // numbers in strings, for flags: read alike in every locale
        TGetterCase{R"({"v":"0.5"})", "v", "0.5", -7, true, true},
        TGetterCase{R"({"v":"0,5"})", "v", "0,5", -7, false, true},
        TGetterCase{R"({"v":"-0.0"})", "v", "-0.0", -7, false, false},
        TGetterCase{R"({"v":".5"})", "v", ".5", -7, true, true},
        TGetterCase{R"({"v":"1e400"})", "v", "1e400", -7, true, true},
        TGetterCase{R"({"v":"1e-400"})", "v", "1e-400", -7, true, true},
        TGetterCase{R"({"v":"0e400"})", "v", "0e400", -7, false, false},
        TGetterCase{R"({"v":"nan"})", "v", "nan", -7, false, true},
        TGetterCase{R"({"v":"inf"})", "v", "inf", -7, false, true},
        TGetterCase{R"({"v":"0x10"})", "v", "0x10", -7, false, true},
        TGetterCase{R"({"v":" 1"})", "v", " 1", -7, false, true},
        TGetterCase{R"({"v":"+-1"})", "v", "+-1", -7, false, true},
        // numbers keep their text
        TGetterCase{R"({"v":587})", "v", "587", 587, true, true},
        TGetterCase{R"({"v":0})", "v", "0", 0, false, false},
        TGetterCase{R"({"v":4.5})", "v", "4.5", -7, true, true},
        TGetterCase{R"({"v":1.50})", "v", "1.50", -7, true, true},
        TGetterCase{R"({"v":4294967296})", "v", "4294967296", -7, true, true},
        TGetterCase{R"({"v":-0.0})", "v", "-0.0", -7, false, false},
        TGetterCase{R"({"v":1e400})", "v", "1e400", -7, true, true},
        TGetterCase{R"({"v":99999999999999999999})", "v", "99999999999999999999", -7, true, true},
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

// With no document, each getter gives its default: the caller's for the Json forms, and "", false
// or nullptr for the Field forms.
TEST(JsonGetters, NothingGivesDefaults) {
  EXPECT_EQ(JsonText(nullptr, "v", "d"), "d");
  EXPECT_EQ(JsonInt(nullptr, "v", 3), 3);
  EXPECT_TRUE(JsonFlag(nullptr, "v", true));
  EXPECT_EQ(FieldText(nullptr, "v"), "");
  EXPECT_FALSE(FieldFlag(nullptr, "v"));
  EXPECT_EQ(FieldArray(nullptr, "v"), nullptr);
}

// FieldText and FieldFlag behave like JsonText with "" and JsonFlag with false, so "yes" ends up
// false here.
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

// Only an array member gives a pointer, even an empty one. The pointer is into the document, so it
// is valid only as long as d is.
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

// Qt sets the user's locale for the whole process; under a comma locale
// the C library reads "0.5" as 0 and "0,5" as a half.
class CommaLocale : public ::testing::Test {
protected:
  void SetUp() override {
    // The name is copied into a string because the pointer setlocale returns may be overwritten by
    // the next setlocale call.
    FOld = std::setlocale(LC_ALL, nullptr);
    // Building a locale may fail on a system without the locale sources. The retry below then
    // skips the test rather than failing it.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
      // Not generated on this system: build it for this test alone.
      const std::string cmd = "localedef -i de_DE -f UTF-8 '" + FTemp.Path() +
                              "/de_DE.UTF-8' >/dev/null 2>&1";
      // localedef writes the locale under the temp folder, and LOCPATH makes the C library search
      // there.
      if (std::system(cmd.c_str()) == 0) {
        ::setenv("LOCPATH", FTemp.Path().c_str(), 1);
        FSetPath = true;
      }
      if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "no de_DE.UTF-8 locale (the locales package is missing)";
    }
    // Without a comma decimal point, the test would prove nothing about locale independence, so it
    // fails here.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  }
  void TearDown() override {
    // Restores the saved locale name. LOCPATH is removed only when this fixture set it.
    std::setlocale(LC_ALL, FOld.c_str());
    if (FSetPath) ::unsetenv("LOCPATH");
  }

private:
  // Holds the built locale, and lives as long as the fixture so that LOCPATH stays valid until
  // TearDown.
  TTestTemp FTemp;
  std::string FOld;
  bool FSetPath = false;
};

// "0,5" gives false with a false default and true with a true default, so it is not read as a
// half. "0.5" reads as nonzero, exactly as in the C locale.
TEST_F(CommaLocale, FlagsReadNumbersAsInTheCLocale) {
  auto d = Parse(R"({"half":"0.5","comma":"0,5","zero":"0.0","big":"1e400","n":"2.5e-3"})");
  EXPECT_TRUE(JsonFlag(&d, "half", false));
  EXPECT_FALSE(JsonFlag(&d, "comma", false));
  EXPECT_TRUE(JsonFlag(&d, "comma", true)) << "not a number: the default";
  EXPECT_FALSE(JsonFlag(&d, "zero", true));
  EXPECT_TRUE(JsonFlag(&d, "big", false));
  EXPECT_TRUE(JsonFlag(&d, "n", false));
  EXPECT_EQ(JsonText(&d, "half", ""), "0.5");
}

}  // namespace
