// DNS where Resolve-DnsName is missing: dig, else nslookup, answer instead.
// Stand-ins for both, first on PATH, answer from files the test writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "ScriptHost.h"

namespace fs = std::filesystem;

namespace {

const char* kTenant = R"({
  "organization": {"Name": "fabrikam.onmicrosoft.com", "DisplayName": "Fabrikam Print Shop"},
  "signIn": {"exchange": {"account": "owner@fabrikam.com", "outcomes": ["succeed"]}},
  "dns": {"fabrikam.com": {"MX": [{"NameExchange": "wrong.example", "Preference": 0}], "TXT": ["v=spf1 -all"]}},
  "calls": []
})";

// Logs its arguments one per line, then prints <answers>/<TYPE>.<name> and
// exits with <answers>/<TYPE>.<name>.exit when there is one. Shell builtins
// only: PATH holds no system folder.
const char* kDigStandIn = R"(#!/bin/sh
here="${0%/*}"
for a in "$@"; do printf '%s\n' "$a" >> "$here/calls.log"; done
printf '%s\n' '--' >> "$here/calls.log"
type=; name=
while [ $# -gt 0 ]; do
  case "$1" in
    -t) type=$2; shift ;;
    -q) name=$2; shift ;;
  esac
  shift
done
f="$here/answers/$type.$name"
if [ -f "$f" ]; then
  while IFS= read -r line || [ -n "$line" ]; do printf '%s\n' "$line"; done < "$f"
fi
if [ -f "$f.exit" ]; then read code < "$f.exit"; exit "$code"; fi
exit 0
)";

// The same for nslookup, called as: nslookup -type=MX name
const char* kNslookupStandIn = R"(#!/bin/sh
here="${0%/*}"
for a in "$@"; do printf '%s\n' "$a" >> "$here/calls.log"; done
printf '%s\n' '--' >> "$here/calls.log"
type="${1#-type=}"
f="$here/answers/$type.$2"
printf 'Server:\t\t127.0.0.53\nAddress:\t127.0.0.53#53\n\nNon-authoritative answer:\n'
if [ -f "$f" ]; then
  while IFS= read -r line || [ -n "$line" ]; do printf '%s\n' "$line"; done < "$f"
  exit 0
fi
printf '** server can'"'"'t find %s: NXDOMAIN\n' "$2"
exit 1
)";

std::string FindOnPath(const std::string& AName) {
  if (AName.find('/') != std::string::npos) return AName;
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    if (!dir.empty() && ::access((dir + "/" + AName).c_str(), X_OK) == 0) return dir + "/" + AName;
  }
  return "";
}

// A folder of stand-in tools and one of modules without the DNS module.
class DnsFallback : public ::testing::Test {
protected:
  void SetUp() override {
    FBin = FTemp.Path() + "/bin";
    FModules = FTemp.Path() + "/Modules";
    fs::create_directories(FBin + "/answers");
    fs::create_directories(FModules);
    for (const char* m : {"ExchangeOnlineManagement", "TavolenSim"})
      fs::create_directory_symlink(TScriptHost::SimDir() + "/Modules/" + m, FModules + "/" + m);
    // The PowerShell tool starts through dotnet, which it finds on PATH.
    const std::string dotnet = FindOnPath("dotnet");
    if (!dotnet.empty()) fs::create_symlink(dotnet, FBin + "/dotnet");
    FPwshDir = fs::path(FindOnPath(TScriptHost::Pwsh())).parent_path().string();
  }

  void Tool(const std::string& AName, const char* AScript) {
    WriteFile(FBin + "/" + AName, AScript);
    ::chmod((FBin + "/" + AName).c_str(), 0755);
  }
  void Answer(const std::string& AType, const std::string& AName, const std::string& AText, int AExit = 0) {
    WriteFile(FBin + "/answers/" + AType + "." + AName, AText);
    fs::remove(FBin + "/answers/" + AType + "." + AName + ".exit");
    if (AExit) WriteFile(FBin + "/answers/" + AType + "." + AName + ".exit", std::to_string(AExit) + "\n");
  }
  void ClearAnswers() {
    fs::remove_all(FBin + "/answers");
    fs::create_directories(FBin + "/answers");
  }
  std::string ToolCalls() { return ReadFile(FBin + "/calls.log"); }

  std::unique_ptr<TScriptHost> Start() {
    TScriptHostOptions o;
    o.ModulePath = {FModules};
    o.Path = FBin + ":" + FPwshDir;
    auto host = std::make_unique<TScriptHost>(kTenant, o);
    auto r = host->Call("connect");
    EXPECT_TRUE(r.Ok) << r.Error;
    return host;
  }
  static TScriptReply DirectSend(TScriptHost& AHost, const std::string& ADomain = "fabrikam.com") {
    return AHost.Call("configure", Args({{"Method", "DirectSend"},
                                         {"Domain", ADomain},
                                         {"FromAddress", "scanner@" + ADomain},
                                         {"PublicIP", "203.0.113.10"}}));
  }

  TTestTemp FTemp;
  std::string FBin, FModules, FPwshDir;
};

const std::string kInclude = "include:spf.protection.outlook.com";

TEST_F(DnsFallback, DigAnswersTheMxAndTxtQuestions) {
  ASSERT_FALSE(FPwshDir.empty());
  Tool("dig", kDigStandIn);
  auto host = Start();

  // The lowest preference wins and loses its trailing dot; a record's
  // strings are joined as they are; \DDD is a byte of UTF-8.
  Answer("MX", "fabrikam.com", "20 backup.example.net.\n10 fabrikam-com.o-v1.mx.microsoft.\n30 other.example.net.\n");
  Answer("TXT", "fabrikam.com",
         "\"MS=ms12345\"\n"
         "\"v=spf1 ip4:203.0.113.10 exp=caf\\195\\169.example \" \"include:spf.prot\" \"ection.outlook.com -all\"\n"
         "\"v=spf1 mx -all\"\n");
  auto r = DirectSend(*host);
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(FieldText(r.D(), "server"), "fabrikam-com.o-v1.mx.microsoft");
  EXPECT_EQ(r.Logs[1], "Mail server for fabrikam.com found: fabrikam-com.o-v1.mx.microsoft");
  const auto* dns = JsonMember(r.D(), "dns");
  EXPECT_EQ(FieldText(dns, "current"), "v=spf1 ip4:203.0.113.10 exp=caf\xC3\xA9.example " + kInclude + " -all");
  EXPECT_EQ(FieldText(dns, "value"), "v=spf1 ip4:203.0.113.10 exp=caf\xC3\xA9.example " + kInclude + " -all");
  EXPECT_FALSE(JsonFlag(dns, "needed", true));
  // The name goes to dig as the query, after -q, never as an option.
  EXPECT_NE(ToolCalls().find("-t\nMX\n-q\nfabrikam.com\n--\n"), std::string::npos) << ToolCalls();
  EXPECT_NE(ToolCalls().find("-t\nTXT\n-q\nfabrikam.com\n--\n"), std::string::npos) << ToolCalls();
  // The simulated Resolve-DnsName was not there to ask.
  for (const auto& c : host->Cmdlets()) EXPECT_NE(c, "Resolve-DnsName");

  // Quoted quotes and backslashes in a record.
  Answer("TXT", "fabrikam.com", "\"v=spf1 exp=a\\\"b\\\\c mx -all\"\n");
  r = DirectSend(*host);
  EXPECT_EQ(FieldText(JsonMember(r.D(), "dns"), "current"), "v=spf1 exp=a\"b\\c mx -all");

  struct TCase {
    const char* Name;
    std::string Output;
    int Exit;
  } failures[] = {
      {"no such name: nothing printed", "", 0},
      {"no server reached", ";; connection timed out; no servers could be reached\n", 9},
      {"garbage", "not an answer\n\n", 0},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.Name);
    Answer("MX", "fabrikam.com", c.Output, c.Exit);
    Answer("TXT", "fabrikam.com", c.Output, c.Exit);
    r = DirectSend(*host);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(FieldText(r.D(), "server"), "fabrikam-com.mail.protection.outlook.com");
    EXPECT_EQ(Texts(FieldArray(r.D(), "notes")).front().rfind("No MX record found for fabrikam.com.", 0), 0u);
    EXPECT_EQ(FieldText(JsonMember(r.D(), "dns"), "current"), "");
    EXPECT_EQ(FieldText(JsonMember(r.D(), "dns"), "value"), "v=spf1 ip4:203.0.113.10 " + kInclude + " -all");
  }

  // A domain that looks like an option never reaches dig.
  ClearAnswers();
  const std::string before = ToolCalls();
  r = DirectSend(*host, "-q.example");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(FieldText(r.D(), "server"), "-q-example.mail.protection.outlook.com");
  EXPECT_EQ(ToolCalls(), before);
}

TEST_F(DnsFallback, NslookupAnswersWhenDigIsMissing) {
  ASSERT_FALSE(FPwshDir.empty());
  Tool("nslookup", kNslookupStandIn);
  auto host = Start();
  Answer("MX", "fabrikam.com",
         "fabrikam.com\tmail exchanger = 20 backup.example.net.\n"
         "fabrikam.com\tmail exchanger = 10 Fabrikam-com.o-v1.mx.microsoft.\n");
  Answer("TXT", "fabrikam.com",
         "fabrikam.com\ttext = \"MS=ms12345\"\n"
         "fabrikam.com\ttext = \"v=spf1 a \" \"mx ~all\"\n");
  auto r = DirectSend(*host);
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(FieldText(r.D(), "server"), "Fabrikam-com.o-v1.mx.microsoft");
  EXPECT_EQ(FieldText(JsonMember(r.D(), "dns"), "current"), "v=spf1 a mx ~all");
  EXPECT_EQ(FieldText(JsonMember(r.D(), "dns"), "value"), "v=spf1 ip4:203.0.113.10 a mx " + kInclude + " ~all");
  EXPECT_NE(ToolCalls().find("-type=MX\nfabrikam.com\n--\n"), std::string::npos) << ToolCalls();

  // No such name: nslookup fails, which is no answer.
  r = DirectSend(*host, "nowhere.example");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(FieldText(r.D(), "server"), "nowhere-example.mail.protection.outlook.com");
  EXPECT_EQ(FieldText(JsonMember(r.D(), "dns"), "current"), "");
}

TEST_F(DnsFallback, NoDnsToolAtAllIsNoAnswer) {
  ASSERT_FALSE(FPwshDir.empty());
  auto host = Start();
  auto r = DirectSend(*host);
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(FieldText(r.D(), "server"), "fabrikam-com.mail.protection.outlook.com");
  EXPECT_TRUE(JsonFlag(JsonMember(r.D(), "dns"), "needed", false));
  EXPECT_EQ(FieldText(JsonMember(r.D(), "dns"), "current"), "");
}

}  // namespace
