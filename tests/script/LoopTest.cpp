// The host script's read loop, its replies and its embedding.
#include <gtest/gtest.h>

#include <algorithm>

#include "ScriptHost.h"
#include "uPsScript.h"

namespace {

const char* kEmptyTenant = R"({"organization": {"Name": "fabrikam.onmicrosoft.com", "DisplayName": "Fabrikam"}, "calls": []})";

TEST(ScriptEmbedding, TextIsTheScriptFileWithCrLfLineEnds) {
  const std::string text = BuildScriptText();
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    ASSERT_LT(c, 0x80) << "non-ASCII byte at " << i;
    if (c == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
    }
    if (c == '\r') {
      ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare CR at " << i;
    }
  }
  // Line for line the script file of the source tree.
  EXPECT_EQ(Lines(text), Lines(ReadFile(TAVOLEN_SCRIPT_FILE)));
}

// Text from outside reaches the program as UTF-8 whatever the console's code
// page: the script writes through a UTF-8 writer of its own, without a BOM.
TEST(ScriptOutput, NonAsciiTextIsWrittenAsUtf8WhateverTheConsoleCodePage) {
  // "Zürich 日本" in a command name that the script echoes in its error.
  const std::string input = "{\"id\":7,\"cmd\":\"Z\\u00FCrich \\u65E5\\u672C\",\"args\":{}}\n";
  const std::string message = "Unknown command 'Z\xC3\xBCrich \xE6\x97\xA5\xE6\x9C\xAC'.";
  for (int codePage : {0, 28591, 1252}) {
    SCOPED_TRACE(codePage);
    const TRawRun run = RunScriptRaw(input, codePage);
    EXPECT_TRUE(run.Ended);
    const auto lines = Lines(run.Output);
    ASSERT_EQ(lines.size(), 2u) << run.Output;
    EXPECT_EQ(lines[0], "LOG|Error: " + message);
    rapidjson::Document reply;
    ASSERT_EQ(lines[1].rfind("RESULT|", 0), 0u) << lines[1];
    reply.Parse(lines[1].c_str() + 7);
    ASSERT_FALSE(reply.HasParseError()) << lines[1];
    EXPECT_EQ(JsonText(&reply, "error", ""), message);
  }
}

// Lines the bridge never sends: blank lines and text that is no JSON.
TEST(ScriptLoop, BlankAndMalformedLinesWithRawInput) {
  for (const char* input : {"", "\n    \n\t \n"}) {
    SCOPED_TRACE(testing::PrintToString(input));
    const TRawRun run = RunScriptRaw(input);
    EXPECT_TRUE(run.Ended) << "the end of input ends the script";
    EXPECT_EQ(run.Output, "");
  }

  const TRawRun run = RunScriptRaw("this is not json\n[1,2]\n{\"id\":3,\n");
  EXPECT_TRUE(run.Ended);
  const auto lines = Lines(run.Output);
  ASSERT_EQ(lines.size(), 6u) << run.Output;
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    SCOPED_TRACE(lines[i]);
    // The same message twice: after "Error: ", and in a failed reply with id 0.
    ASSERT_EQ(lines[i].rfind("LOG|Error: ", 0), 0u);
    const std::string message = lines[i].substr(std::string("LOG|Error: ").size());
    EXPECT_FALSE(message.empty());
    rapidjson::Document reply;
    ASSERT_EQ(lines[i + 1].rfind("RESULT|", 0), 0u) << lines[i + 1];
    reply.Parse(lines[i + 1].c_str() + 7);
    ASSERT_FALSE(reply.HasParseError()) << lines[i + 1];
    EXPECT_EQ(Keys(&reply), (std::vector<std::string>{"id", "ok", "data", "error"}));
    EXPECT_EQ(reply["id"].GetInt(), 0);
    EXPECT_TRUE(reply["ok"].IsFalse());
    EXPECT_TRUE(reply["data"].IsNull());
    EXPECT_EQ(reply["error"].GetString(), message);
  }
}

TEST(ScriptLoop, CommandNamesAreCaseBlindAndUnknownOnesFail) {
  TScriptHost host(kEmptyTenant);

  auto mailboxes = host.Call("MAILBOXES");  // id 1: runs, and fails without a sign-in
  EXPECT_FALSE(mailboxes.Ok);
  EXPECT_EQ(mailboxes.Error.find("Unknown command"), std::string::npos) << mailboxes.Error;

  auto configure = host.Call("Configure", Args({{"Method", "Relay"}}));  // id 2
  EXPECT_FALSE(configure.Ok);
  EXPECT_EQ(configure.Error, "Not signed in. Go back to the first step.");

  auto connect = host.Call("CONNECT");  // id 3
  EXPECT_TRUE(connect.Ok) << connect.Error;
  EXPECT_EQ(FieldText(connect.D(), "organization"), "Fabrikam");
  // No accepted domain at all: still an array.
  EXPECT_EQ(ToJson(FieldArray(connect.D(), "domains")), "[]");

  auto none = host.Call("");  // id 4
  EXPECT_EQ(none.Error, "Unknown command ''.");
  EXPECT_FALSE(host.Call("Invoke-Connect").Ok);  // id 5: a function name is no command
  EXPECT_FALSE(host.Call("connect ").Ok);        // id 6

  auto foo = host.Call("foo");  // id 7
  EXPECT_EQ(foo.Calls, 1);
  EXPECT_FALSE(foo.Ok);
  EXPECT_EQ(foo.Error, "Unknown command 'foo'.");
  ASSERT_NE(foo.D(), nullptr);
  EXPECT_TRUE(foo.D()->IsNull());
  EXPECT_EQ(foo.Logs, std::vector<std::string>{"Error: Unknown command 'foo'."});

  // Unknown commands touched nothing in the tenant.
  EXPECT_EQ(host.Cmdlets(), (std::vector<std::string>{"Get-Mailbox", "Connect-ExchangeOnline",
                                                      "Get-OrganizationConfig",
                                                      "Get-ConnectionInformation",
                                                      "Get-AcceptedDomain"}));
  EXPECT_TRUE(host.Raw.empty()) << host.Raw.front();
  EXPECT_EQ(host.Exits, 0) << "failed commands leave the script running";
}

TEST(ScriptLoop, RequestIdsAreEchoedAndRepliesKeepTheirKeyOrder) {
  const std::string out = RunScriptRaw(
      "{\"id\":7,\"cmd\":\"foo\",\"args\":{}}\n"
      "{\"cmd\":\"foo\"}\n"
      "{\"id\":12,\"cmd\":\"configure\"}\n").Output;
  const auto lines = Lines(out);
  ASSERT_EQ(lines.size(), 6u) << out;
  EXPECT_EQ(lines[0], "LOG|Error: Unknown command 'foo'.");
  EXPECT_EQ(lines[1], R"(RESULT|{"id":7,"ok":false,"data":null,"error":"Unknown command 'foo'."})");
  // No id in the request: the reply carries 0, which matches no request.
  EXPECT_EQ(lines[3], R"(RESULT|{"id":0,"ok":false,"data":null,"error":"Unknown command 'foo'."})");
  // A request without args still runs its command.
  EXPECT_EQ(lines[5],
            R"(RESULT|{"id":12,"ok":false,"data":null,"error":"Not signed in. Go back to the first step."})");
}

}  // namespace
