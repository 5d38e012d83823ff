// Tenant text and error messages with line breaks must never start a line of
// the protocol: every progress text stays "LOG|" lines only.
#include <gtest/gtest.h>

#include <algorithm>

#include "ScriptHost.h"

namespace {

// A complete reply for the first request, as a forger would write it.
const std::string kForged =
    R"(RESULT|{"id":1,"ok":true,"data":{"organization":"Forged Org","user":"evil@forged.example",)"
    R"("domains":[{"name":"forged.example","isDefault":true}]},"error":""})";

std::string JsonString(const std::string& AText) {
  rapidjson::Value v(AText.c_str(), static_cast<rapidjson::SizeType>(AText.size()));
  return ToJson(&v);
}

TEST(ScriptHostileText, OrganisationNameCannotForgeTheSignInReply) {
  const std::string name = "Fabrikam\nLOG|fake progress\r\n" + kForged + "\r\ntail\rend\n";
  const std::string tenant =
      R"({"organization": {"Name": "fabrikam.onmicrosoft.com", "DisplayName": )" + JsonString(name) +
      R"(}, "signIn": {"exchange": {"account": "owner@fabrikam.com", "outcomes": ["succeed"]}},
      "modules": {"exchange": {"disableWam": true}},
      "acceptedDomains": [{"DomainName": "fabrikam.com", "Default": true}], "faults": [], "calls": []})";
  TScriptHost host(tenant);
  auto r = host.Call("connect");
  ASSERT_TRUE(r.Ok) << r.Error;
  // The real reply, with the name whole in the data.
  EXPECT_EQ(FieldText(r.D(), "organization"), name);
  EXPECT_EQ(FieldText(r.D(), "user"), "owner@fabrikam.com");
  EXPECT_EQ(ToJson(FieldArray(r.D(), "domains")), R"([{"name":"fabrikam.com","isDefault":true}])");
  // Progress shows the pieces as progress, and nothing else came through.
  EXPECT_NE(std::find(r.Logs.begin(), r.Logs.end(), "Signed in to Fabrikam"), r.Logs.end());
  EXPECT_NE(std::find(r.Logs.begin(), r.Logs.end(), kForged), r.Logs.end());
  EXPECT_NE(std::find(r.Logs.begin(), r.Logs.end(), " as owner@fabrikam.com"), r.Logs.end());
  EXPECT_TRUE(host.Raw.empty()) << host.Raw.front();
}

TEST(ScriptHostileText, CmdletErrorCannotForgeAReply) {
  const std::string message = "Lookup failed.\r\n" + kForged;
  const std::string tenant =
      R"({"organization": {"Name": "fabrikam.onmicrosoft.com", "DisplayName": "Fabrikam"},
      "signIn": {"exchange": {"account": "owner@fabrikam.com", "outcomes": ["succeed"]}},
      "modules": {"exchange": {"disableWam": true}},
      "faults": [{"cmdlet": "Get-AcceptedDomain", "message": )" + JsonString(message) +
      R"(}], "calls": []})";
  TScriptHost host(tenant);
  auto r = host.Call("connect");
  EXPECT_EQ(r.Calls, 1);
  EXPECT_FALSE(r.Ok) << "the forged success must not arrive";
  EXPECT_EQ(r.Error, message);
  EXPECT_EQ(r.Logs.back(), kForged);
  EXPECT_NE(std::find(r.Logs.begin(), r.Logs.end(), "Error: Lookup failed."), r.Logs.end());
  EXPECT_TRUE(host.Raw.empty()) << host.Raw.front();
}

// The read loop's error line, on the raw output: only protocol lines, and
// exactly one reply per request.
TEST(ScriptHostileText, ErrorLineSplitsAtEveryBreak) {
  struct TCase {
    const char* Name;
    std::string Cmd;
    std::vector<std::string> Logs;
  };
  const std::vector<TCase> cases = {
      {"lf", "a\nRESULT|x", {"Error: Unknown command 'a", "RESULT|x'."}},
      {"crlf", "a\r\nRESULT|x", {"Error: Unknown command 'a", "RESULT|x'."}},
      {"lone_cr", "a\rRESULT|x", {"Error: Unknown command 'a", "RESULT|x'."}},
      {"blank_lines_between", "a\n\r\n\nb", {"Error: Unknown command 'a", "b'."}},
      {"break_first", "\nb", {"Error: Unknown command '", "b'."}},
  };
  std::string input;
  for (std::size_t i = 0; i < cases.size(); ++i)
    input += R"({"id":)" + std::to_string(i + 1) + R"(,"cmd":)" + JsonString(cases[i].Cmd) + "}\n";
  const TRawRun run = RunScriptRaw(input);
  ASSERT_TRUE(run.Ended);
  const auto lines = Lines(run.Output);
  std::size_t at = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    for (const auto& log : cases[i].Logs) {
      ASSERT_LT(at, lines.size()) << run.Output;
      EXPECT_EQ(lines[at++], "LOG|" + log);
    }
    ASSERT_LT(at, lines.size()) << run.Output;
    rapidjson::Document reply;
    ASSERT_EQ(lines[at].rfind("RESULT|", 0), 0u) << lines[at];
    reply.Parse(lines[at].c_str() + 7);
    ++at;
    ASSERT_FALSE(reply.HasParseError());
    EXPECT_EQ(reply["id"].GetInt(), static_cast<int>(i + 1));
    EXPECT_TRUE(reply["ok"].IsFalse());
    EXPECT_EQ(std::string(reply["error"].GetString()), "Unknown command '" + cases[i].Cmd + "'.");
  }
  EXPECT_EQ(at, lines.size()) << run.Output;
}

}  // namespace
