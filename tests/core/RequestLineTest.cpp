#include <gtest/gtest.h>

#include "uPsRunner.h"

namespace {

struct TLineCase {
  const char* Name;
  std::string Arg;
  std::string Expected;  // the escaped form of Arg
};

void PrintTo(const TLineCase& c, std::ostream* os) { *os << c.Name; }

class RequestLine : public ::testing::TestWithParam<TLineCase> {};

TEST_P(RequestLine, EscapesAsTheScriptReadsIt) {
  const auto& c = GetParam();
  auto args = PsArgs();
  PsAddText(*args, "A", c.Arg);
  EXPECT_EQ(TPsSession::BuildRequestLine(3, "connect", args.get()),
            "{\"id\":3,\"cmd\":\"connect\",\"args\":{\"A\":\"" + c.Expected + "\"}}\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequestLine,
    ::testing::Values(
        TLineCase{"plain", "admin@contoso.com", "admin@contoso.com"},
        TLineCase{"e_acute", "Ren\xC3\xA9", "Ren\\u00E9"},
        TLineCase{"quote", "a\"b", "a\\\"b"},
        TLineCase{"backslash", "a\\b", "a\\\\b"},
        TLineCase{"solidus", "a/b", "a/b"},
        TLineCase{"controls", "\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        TLineCase{"other_control", std::string("\x01\x1F", 2), "\\u0001\\u001F"},
        TLineCase{"del_kept", "\x7F", "\x7F"},
        TLineCase{"euro", "\xE2\x82\xAC", "\\u20AC"},
        TLineCase{"beyond_bmp", "\xF0\x9F\x98\x80", "\\uD83D\\uDE00"},
        TLineCase{"bad_utf8", "a\xFF", "a\\uFFFD"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(RequestLine, NoArgumentsSendsEmptyObject) {
  EXPECT_EQ(TPsSession::BuildRequestLine(1, "mailboxes", nullptr),
            "{\"id\":1,\"cmd\":\"mailboxes\",\"args\":{}}\n");
}

TEST(RequestLine, KeepsMemberOrderAndTypes) {
  auto args = PsArgs();
  PsAddText(*args, "Upn", "x@y");
  PsAddTextArray(*args, "PolicyIds", {"a", "b"});
  PsAddFlag(*args, "DisableSecurityDefaults", true);
  EXPECT_EQ(TPsSession::BuildRequestLine(12, "caapply", args.get()),
            "{\"id\":12,\"cmd\":\"caapply\",\"args\":{\"Upn\":\"x@y\",\"PolicyIds\":[\"a\",\"b\"],"
            "\"DisableSecurityDefaults\":true}}\n");
}

}  // namespace
