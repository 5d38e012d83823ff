// Command plan: configure's change lines and notes, with nothing written.
// One property over a table of tenant states: the plan's lines are those of
// a configure that follows it on the same tenant, and the plan itself only
// reads.
#include <gtest/gtest.h>

#include <algorithm>

#include "ScriptHost.h"

namespace {

const char* kTenant = R"({
  "organization": {"Name": "fabrikam.onmicrosoft.com", "DisplayName": "Fabrikam Print Shop", "RejectDirectSend": false,
                   "DefaultAuthenticationPolicy": "Block Basic Auth"},
  "signIn": {"exchange": {"account": "owner@fabrikam.com", "outcomes": ["succeed"]}},
  "modules": {"exchange": {"disableWam": true, "hveAccount": true}},
  "acceptedDomains": [{"DomainName": "fabrikam.com", "Default": true}],
  "mailboxes": [{"DisplayName": "Front Desk", "Alias": "frontdesk", "UserPrincipalName": "frontdesk@fabrikam.com",
                 "RecipientTypeDetails": "SharedMailbox", "PrimarySmtpAddress": "frontdesk@fabrikam.com"}],
  "mailUsers": [],
  "inboundConnectors": [],
  "authenticationPolicies": [{"Name": "Block Basic Auth", "AllowBasicAuthSmtp": false}],
  "billingPolicies": [{"PolicyId": "bp-1", "DisplayName": "Fabrikam pay-as-you-go", "ResourceType": "HVE"}],
  "dns": {
    "fabrikam.com": {
      "MX": [{"NameExchange": "fabrikam-com.mail.protection.outlook.com", "Preference": 0}],
      "TXT": ["v=spf1 include:spf.protection.outlook.com -all"]
    }
  },
  "faults": [],
  "calls": []
})";

const std::string kHveFrom = "scanner-hve@fabrikam.com";
const std::string kConnector =
    R"J({"Name": "Quendra relay (TAVO)", "Identity": "Quendra relay (TAVO)", "ConnectorType": "OnPremises",
         "SenderDomains": ["*"], "SenderIPAddresses": ["198.51.100.7"], "RestrictDomainsToIPAddresses": true,
         "RequireTls": false, "Enabled": true, "Comment": "Created by Tavolen (TAVO) so scanners can send mail."})J";
const std::string kAccount =
    R"({"Name": "scanner-hve@fabrikam.com", "Alias": "scanner-hve", "DisplayName": "scanner-hve@fabrikam.com",
        "UserPrincipalName": "scanner-hve@fabrikam.com", "PrimarySmtpAddress": "scanner-hve@fabrikam.com",
        "HVEAccount": true, "AuthenticationPolicy": null, "Password": "Old1PasswordThatWorks"})";
const std::string kCreated = "Created the High Volume Email account " + kHveFrom + " (no mailbox, no licence needed).";
const std::string kGaveNew = "Gave the existing High Volume Email account " + kHveFrom + " a new password.";
const std::string kWillGiveNew = "Will give the existing High Volume Email account " + kHveFrom +
                                 " a new password. Its current password then stops working: give the new one to "
                                 "every other device that signs in with this account.";
const std::string kNewPasswordNote = "A new password is made for the account; the report shows it once.";
const std::string kAsksNote =
    "After this, the wizard checks Conditional Access and Security Defaults for the account and asks you before it "
    "changes anything there.";

struct TPlanCase {
  const char* Name;
  std::vector<std::pair<const char*, std::string>> Tenant;  // JSON pointer, value
  std::string Method;
  std::string From;
  std::string Ip;
  std::string Error;  // both commands fail with it; "" both succeed
  // High Volume Email: the password line of each command, first in its list.
  std::string PlanFirst;
  std::string ConfigureFirst;
  std::vector<std::string> PlanOnlyNotes;  // ahead of configure's notes
};

void PrintTo(const TPlanCase& c, std::ostream* os) { *os << c.Name; }

// The tenant as the administrator sees it: everything but the call log.
// The sim writes a list it looked in as [], which is no change.
std::string TenantState(const TScriptHost& AHost) {
  rapidjson::Document t = AHost.Tenant();
  t.RemoveMember("calls");
  for (auto m = t.MemberBegin(); m != t.MemberEnd();)
    m = m->value.IsArray() && m->value.Empty() ? t.RemoveMember(m) : m + 1;
  return ToJson(&t);
}

bool Reads(const std::string& ACmdlet) { return ACmdlet.rfind("Get-", 0) == 0 || ACmdlet == "Resolve-DnsName"; }

std::vector<std::string> Tail(const std::vector<std::string>& AList, std::size_t AFrom) {
  return AFrom <= AList.size() ? std::vector<std::string>(AList.begin() + AFrom, AList.end())
                               : std::vector<std::string>{};
}

class ScriptPlan : public ::testing::TestWithParam<TPlanCase> {};

TEST_P(ScriptPlan, SaysWhatConfigureThenDoesAndOnlyReads) {
  const TPlanCase& c = GetParam();
  TScriptHost host(kTenant);
  for (const auto& [pointer, json] : c.Tenant) host.SetTenant(pointer, json);
  ASSERT_TRUE(host.Call("connect").Ok);
  const auto args = [&] {
    return Args({{"Method", c.Method}, {"Domain", "fabrikam.com"}, {"FromAddress", c.From}, {"PublicIP", c.Ip}});
  };

  const std::string before = TenantState(host);
  const std::size_t seen = host.Cmdlets().size();
  const TScriptReply plan = host.Call("plan", args());
  const std::vector<std::string> planCalls = Tail(host.Cmdlets(), seen);
  EXPECT_EQ(TenantState(host), before) << "the plan changed the tenant";
  for (const std::string& cmdlet : planCalls) EXPECT_TRUE(Reads(cmdlet)) << "the plan ran " << cmdlet;

  const std::size_t seenBeforeConfigure = host.Cmdlets().size();
  const TScriptReply done = host.Call("configure", args());
  const std::vector<std::string> configureCalls = Tail(host.Cmdlets(), seenBeforeConfigure);
  if (!c.Error.empty()) {
    EXPECT_FALSE(plan.Ok);
    EXPECT_FALSE(done.Ok);
    EXPECT_EQ(plan.Error, c.Error);
    EXPECT_EQ(done.Error, c.Error);
    return;
  }
  ASSERT_TRUE(plan.Ok) << plan.Error;
  ASSERT_TRUE(done.Ok) << done.Error;
  // The same tenant state makes configure write: the plan left that out.
  if (c.Method != "DirectSend") {
    EXPECT_TRUE(std::any_of(configureCalls.begin(), configureCalls.end(),
                            [](const std::string& AName) { return !Reads(AName); }));
  }
  EXPECT_EQ(Keys(plan.D()), (std::vector<std::string>{"changes", "notes"}));

  std::vector<std::string> planned = Texts(FieldArray(plan.D(), "changes"));
  std::vector<std::string> made = Texts(FieldArray(done.D(), "changes"));
  if (!c.PlanFirst.empty()) {
    ASSERT_FALSE(planned.empty());
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(planned.front(), c.PlanFirst);
    EXPECT_EQ(made.front(), c.ConfigureFirst);
    planned.erase(planned.begin());
    made.erase(made.begin());
  }
  EXPECT_EQ(planned, made);

  std::vector<std::string> notes = c.PlanOnlyNotes;
  for (const std::string& n : Texts(FieldArray(done.D(), "notes"))) notes.push_back(n);
  EXPECT_EQ(Texts(FieldArray(plan.D(), "notes")), notes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScriptPlan,
    ::testing::Values(
        TPlanCase{"direct_send", {}, "DirectSend", "scanner@fabrikam.com", "203.0.113.10", "", "", "", {}},
        TPlanCase{"direct_send_rejected", {{"/organization/RejectDirectSend", "true"}}, "DirectSend",
                  "scanner@fabrikam.com", "203.0.113.10",
                  "Direct Send is blocked in this tenant (Reject Direct Send is on). Go back and choose the relay "
                  "connector; it keeps that protection in place.",
                  "", "", {}},
        TPlanCase{"relay_new_connector", {}, "Relay", "scanner@fabrikam.com", "203.0.113.10", "", "", "", {}},
        TPlanCase{"relay_second_office", {{"/inboundConnectors/0", kConnector}}, "Relay", "scanner@fabrikam.com",
                  "203.0.113.10", "", "", "", {}},
        TPlanCase{"relay_address_known", {{"/inboundConnectors/0", kConnector}}, "Relay", "scanner@fabrikam.com",
                  "198.51.100.7", "", "", "", {}},
        TPlanCase{"relay_mx_elsewhere",
                  {{"/dns/fabrikam.com/MX", R"([{"NameExchange": "mail.fabrikam-hosting.net", "Preference": 10}])"}},
                  "Relay", "scanner@fabrikam.com", "203.0.113.10", "", "", "", {}},
        TPlanCase{"relay_bad_address", {}, "Relay", "scanner@fabrikam.com", "203.0.113",
                  "Enter the fixed public IPv4 address of the office (got '203.0.113').", "", "", {}},
        TPlanCase{"hve_new_account", {}, "Hve", kHveFrom, "", "", kCreated, kCreated, {kNewPasswordNote, kAsksNote}},
        TPlanCase{"hve_existing_account", {{"/mailUsers/0", kAccount}}, "Hve", kHveFrom, "", "", kWillGiveNew,
                  kGaveNew, {kAsksNote}},
        TPlanCase{"hve_own_policy_there_account_blocked",
                  {{"/mailUsers/0", kAccount},
                   {"/mailUsers/0/AuthenticationPolicy", R"("Block Basic Auth")"},
                   {"/authenticationPolicies/1", R"J({"Name": "Quendra HVE (TAVO)", "AllowBasicAuthSmtp": true})J"}},
                  "Hve", kHveFrom, "", "", kWillGiveNew, kGaveNew, {kAsksNote}},
        TPlanCase{"hve_no_policy_anywhere", {{"/organization/DefaultAuthenticationPolicy", "null"}}, "Hve", kHveFrom,
                  "", "", kCreated, kCreated, {kNewPasswordNote, kAsksNote}},
        TPlanCase{"hve_no_billing_policy", {{"/billingPolicies", "[]"}}, "Hve", kHveFrom, "", "", kCreated, kCreated,
                  {kNewPasswordNote, kAsksNote}},
        TPlanCase{"hve_address_taken", {}, "Hve", "frontdesk@fabrikam.com", "",
                  "The address frontdesk@fabrikam.com is already used by 'Front Desk' (SharedMailbox). An HVE account "
                  "needs an address of its own, for example scanner-hve@fabrikam.com.",
                  "", "", {}}),
    [](const ::testing::TestParamInfo<TPlanCase>& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
