// Command spfcheck: the domain's SPF record read again, against the advice.
#include <gtest/gtest.h>

#include "ScriptHost.h"

namespace {

const char* kTenant = R"({
  "organization": {"Name": "fabrikam.onmicrosoft.com", "DisplayName": "Fabrikam Print Shop"},
  "dns": {"fabrikam.com": {"MX": [], "TXT": []}},
  "faults": [],
  "calls": []
})";

const std::string kAdvised = "v=spf1 ip4:203.0.113.10 include:spf.protection.outlook.com -all";

TEST(ScriptSpfCheck, StateOfTheLiveRecord) {
  struct TCase {
    const char* Name;
    std::string Txt;  // the domain's TXT records as JSON
    std::string State;
    std::string Current;
    std::vector<std::string> Records;
  } cases[] = {
      {"live", R"(["MS=ms1", "v=spf1 ip4:203.0.113.10 include:spf.protection.outlook.com -all"])", "live",
       kAdvised, {kAdvised}},
      {"live, other letter case and a blank at the end",
       R"(["V=SPF1 IP4:203.0.113.10 INCLUDE:spf.protection.outlook.com -ALL "])", "live",
       "V=SPF1 IP4:203.0.113.10 INCLUDE:spf.protection.outlook.com -ALL ",
       {"V=SPF1 IP4:203.0.113.10 INCLUDE:spf.protection.outlook.com -ALL "}},
      {"live, stored in two strings", R"([["v=spf1 ip4:203.0.113.10 include:spf.prot", "ection.outlook.com -all"]])",
       "live", kAdvised, {kAdvised}},
      {"still the old one", R"(["v=spf1 include:spf.protection.outlook.com -all"])", "old",
       "v=spf1 include:spf.protection.outlook.com -all", {"v=spf1 include:spf.protection.outlook.com -all"}},
      {"missing", R"(["MS=ms1", "v=spf10 mx -all"])", "missing", "", {}},
      {"no TXT at all", "[]", "missing", "", {}},
      {"several records, one of them the advised",
       R"(["v=spf1 ip4:203.0.113.10 include:spf.protection.outlook.com -all", "v=spf1 mx -all"])", "several",
       kAdvised, {kAdvised, "v=spf1 mx -all"}},
  };
  TScriptHost host(kTenant);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    host.SetTenant("/dns/fabrikam.com/TXT", c.Txt);
    auto r = host.Call("spfcheck", Args({{"Domain", " Fabrikam.COM "}, {"Value", kAdvised}}));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(Keys(r.D()), (std::vector<std::string>{"domain", "state", "current", "value", "records"}));
    EXPECT_EQ(FieldText(r.D(), "domain"), "fabrikam.com");
    EXPECT_EQ(FieldText(r.D(), "state"), c.State);
    EXPECT_EQ(FieldText(r.D(), "current"), c.Current);
    EXPECT_EQ(FieldText(r.D(), "value"), kAdvised);
    EXPECT_EQ(Texts(FieldArray(r.D(), "records")), c.Records);
    ASSERT_EQ(r.Logs.size(), 1u);
    EXPECT_EQ(r.Logs[0], "Reading the SPF record of fabrikam.com...");
  }
}

TEST(ScriptSpfCheck, FailedLookupCountsAsMissingAndEmptyDomainFails) {
  TScriptHost host(kTenant);
  host.SetTenant("/dns/fabrikam.com/TXT", R"(["v=spf1 -all"])");
  host.SetTenant("/faults", R"([{"cmdlet": "Resolve-DnsName", "message": "DNS name does not exist."}])");
  auto r = host.Call("spfcheck", Args({{"Domain", "fabrikam.com"}, {"Value", kAdvised}}));
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(FieldText(r.D(), "state"), "missing");

  auto empty = host.Call("spfcheck", Args({{"Domain", "  "}, {"Value", kAdvised}}));
  EXPECT_FALSE(empty.Ok);
  EXPECT_EQ(empty.Error, "Choose the domain to check.");
}

}  // namespace
