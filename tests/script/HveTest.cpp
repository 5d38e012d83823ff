// Command configure with High Volume Email: the account, its password, the
// authentication policy and the billing link, against the simulated tenant.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "ScriptHost.h"
#include "uPsScript.h"

namespace {

const char* kTenant = R"({
  "organization": {"Name": "fabrikam.onmicrosoft.com", "DisplayName": "Fabrikam Print Shop",
                   "DefaultAuthenticationPolicy": "Block Basic Auth"},
  "signIn": {"exchange": {"account": "owner@fabrikam.com", "outcomes": ["succeed"]}},
  "modules": {"exchange": {"disableWam": true, "hveAccount": true}},
  "acceptedDomains": [{"DomainName": "fabrikam.com", "Default": true}],
  "mailboxes": [{"DisplayName": "Front Desk", "Alias": "frontdesk", "UserPrincipalName": "frontdesk@fabrikam.com",
                 "RecipientTypeDetails": "SharedMailbox", "PrimarySmtpAddress": "frontdesk@fabrikam.com"}],
  "groups": [{"DisplayName": "All Staff", "PrimarySmtpAddress": "staff@fabrikam.com",
              "RecipientTypeDetails": "GroupMailbox", "SecurityEnabled": false, "Members": []}],
  "mailUsers": [],
  "authenticationPolicies": [{"Name": "Block Basic Auth", "AllowBasicAuthSmtp": false}],
  "billingPolicies": [{"PolicyId": "bp-1", "DisplayName": "Fabrikam pay-as-you-go", "ResourceType": "HVE"}],
  "logSecrets": true,
  "faults": [],
  "calls": []
})";

const std::string kFrom = "scanner-hve@fabrikam.com";
const std::string kCreated = "Created the High Volume Email account " + kFrom + " (no mailbox, no licence needed).";
const std::string kNewPassword = "Gave the existing High Volume Email account " + kFrom + " a new password.";
const std::string kPolicyChange = "Gave " + kFrom +
                                  " the authentication policy 'Quendra HVE (TAVO)', which allows SMTP sign-in "
                                  "(policy 'Block Basic Auth' blocked it). Other accounts are not affected.";
const std::string kRenewed = "Renewed the sign-in tokens of " + kFrom +
                             ", so that the policy applies within about 30 minutes instead of up to 24 hours.";
const std::string kLinked = "Linked " + kFrom + " to the HVE billing policy 'Fabrikam pay-as-you-go'.";
const std::vector<std::string> kFixedNotes = {
    "Wait about 30 minutes before the first test: a new account and password need time to become active.",
    "HVE accepts messages up to 10 MB. Scan in black and white or at a lower resolution for large documents.",
    "Cost: about 42 US dollars per million recipients, billed to the Azure subscription. A scanner costs next to "
    "nothing.",
    "Microsoft keeps password sign-in for HVE until September 2028; it is not part of the December 2026 change."};
const std::string kNoBilling =
    "NO BILLING POLICY: an HVE account cannot send without one. In the Microsoft 365 admin center go to Billing > "
    "Pay-as-you-go services, connect an Azure subscription, create a billing policy and connect it to High Volume "
    "Email. Then run this wizard again (or assign it in the Exchange admin center).";
const std::string kPolicyNotChecked = "Could not check the authentication policy (not critical).";
const std::string kCreating = "Creating the High Volume Email account " + kFrom + "...";
const std::string kExists = "HVE account " + kFrom + " already exists. Giving it a new password...";
const std::string kExistingAccount =
    R"({"Name": "scanner-hve@fabrikam.com", "Alias": "scanner-hve", "DisplayName": "scanner-hve@fabrikam.com",
        "UserPrincipalName": "scanner-hve@fabrikam.com", "PrimarySmtpAddress": "scanner-hve@fabrikam.com",
        "ExternalDirectoryObjectId": "3f1d9a52-0c5e-4b7a-9d21-6e8f4a2b1c07", "HVEAccount": true,
        "AuthenticationPolicy": null, "Password": "Old1PasswordThatWorks"})";

TPsArgs Hve(const std::string& AFrom = kFrom) {
  return Args({{"Method", "Hve"}, {"Domain", "fabrikam.com"}, {"FromAddress", AFrom}, {"PublicIP", ""}});
}

std::vector<std::string> Concat(std::vector<std::string> A, const std::vector<std::string>& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// Every password the tenant was handed (the sim logs them in clear here).
std::vector<std::string> PasswordsSent(const TScriptHost& AHost) {
  std::vector<std::string> out;
  rapidjson::Document t = AHost.Tenant();
  for (const auto& c : t["calls"].GetArray()) {
    const auto& p = c["parameters"];
    if (p.IsObject() && p.HasMember("Password") && p["Password"].IsString()) out.push_back(p["Password"].GetString());
  }
  return out;
}

const rapidjson::Value* HveAccount(const rapidjson::Document& ATenant) {
  for (const auto& u : ATenant["mailUsers"].GetArray())
    if (u.HasMember("HVEAccount") && u["HVEAccount"].IsBool() && u["HVEAccount"].GetBool()) return &u;
  return nullptr;
}

struct THveCase {
  const char* Name;
  // JSON pointer and value pairs applied to the tenant before signing in.
  std::vector<std::pair<const char*, std::string>> Tenant;
  std::string From;
  int Runs;  // configure requests; the last one is checked
  bool Ok;
  std::string Error;
  std::vector<std::string> Changes;
  std::vector<std::string> Notes;
  bool BillingOk;
  bool BillingFound;
  std::vector<std::string> Logs;
  std::string LinkedPolicyId;  // the account's billing policy afterwards; "" none
  std::string BillingStatus = "BillingPolicyValid";  // read back after the link; "" none
};

void PrintTo(const THveCase& c, std::ostream* os) { *os << c.Name; }

class ScriptHve : public ::testing::TestWithParam<THveCase> {};

TEST_P(ScriptHve, ConfiguresTheAccount) {
  const THveCase& c = GetParam();
  TScriptHost host(kTenant);
  for (const auto& [pointer, json] : c.Tenant) host.SetTenant(pointer, json);
  ASSERT_TRUE(host.Call("connect").Ok);

  std::vector<TScriptReply> replies;
  for (int i = 0; i < c.Runs; ++i) replies.push_back(host.Call("configure", Hve(c.From.empty() ? kFrom : c.From)));
  const TScriptReply& r = replies.back();
  ASSERT_EQ(r.Ok, c.Ok) << r.Error;
  const rapidjson::Document tenant = host.Tenant();
  const std::vector<std::string> sent = PasswordsSent(host);

  if (!c.Ok) {
    EXPECT_EQ(r.Error, c.Error);
    EXPECT_EQ(r.Logs, c.Logs);
  } else {
    const rapidjson::Value* d = r.D();
    std::vector<std::string> keys{"organization", "domain", "method", "server", "port", "encryption",
                                  "from", "recipients", "auth", "username", "password", "billingOk",
                                  "dns", "changes", "notes", "billingFound", "before"};
    // The service's billing verdict comes last, and only after a link made in this run.
    if (!c.LinkedPolicyId.empty()) keys.push_back("billingStatus");
    EXPECT_EQ(Keys(d), keys);
    EXPECT_EQ(FieldText(d, "billingStatus"), c.BillingStatus);
    EXPECT_EQ(FieldText(d, "server"), "smtp.hve.mx.microsoft");
    EXPECT_EQ(FieldText(d, "port"), "587");
    EXPECT_EQ(FieldText(d, "encryption"), "STARTTLS, required (TLS 1.2 or 1.3)");
    EXPECT_TRUE(FieldFlag(d, "auth"));
    EXPECT_TRUE((*d)["dns"].IsNull());
    EXPECT_EQ(FieldText(d, "username"), kFrom);
    EXPECT_EQ(FieldText(d, "from"), kFrom);
    EXPECT_EQ(FieldText(d, "recipients"), "Only mailboxes inside your organisation");
    EXPECT_EQ(FieldFlag(d, "billingOk"), c.BillingOk);
    EXPECT_EQ(FieldFlag(d, "billingFound"), c.BillingFound);
    EXPECT_EQ(Texts(FieldArray(d, "changes")), c.Changes);
    EXPECT_EQ(Texts(FieldArray(d, "notes")), c.Notes);
    EXPECT_EQ(r.Logs, Concat(c.Logs, {"All done."}));

    // The password in the reply is the one the account has now.
    const std::string password = FieldText(d, "password");
    const rapidjson::Value* account = HveAccount(tenant);
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(FieldText(account, "Password"), password);
    EXPECT_EQ(FieldText(account, "BillingPolicyId"), c.LinkedPolicyId);
    // The renewal line stands only where the tokens were renewed.
    const bool renewed = std::find(c.Changes.begin(), c.Changes.end(), kRenewed) != c.Changes.end();
    if (renewed) EXPECT_FALSE(FieldText(account, "STSRefreshTokensValidFrom").empty());
    if (!renewed && c.Runs == 1) EXPECT_TRUE(FieldText(account, "STSRefreshTokensValidFrom").empty());
    if (replies.size() > 1) {
      EXPECT_NE(FieldText(replies[0].D(), "password"), password);
    }
  }

  // A password leaves the script only in the reply's password field.
  for (const std::string& secret : sent) {
    for (const auto& line : host.Logs) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    for (const auto& line : host.Raw) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    for (const auto& reply : replies) EXPECT_EQ(reply.Error.find(secret), std::string::npos) << reply.Error;
  }
}

const std::string kTwoBilling =
    R"([{"PolicyId": "bp-1", "DisplayName": "Fabrikam pay-as-you-go", "ResourceType": "HVE"},
        {"PolicyId": "bp-2", "DisplayName": "Second subscription", "ResourceType": "HVE"}])";

INSTANTIATE_TEST_SUITE_P(
    Table, ScriptHve,
    ::testing::Values(
        THveCase{"new_account", {}, "", 1, true, "", {kCreated, kPolicyChange, kRenewed, kLinked}, kFixedNotes, true, true,
                 {kCreating}, "bp-1"},
        THveCase{"second_run", {}, "", 2, true, "", {kNewPassword, kLinked}, kFixedNotes, true, true, {kExists},
                 "bp-1"},
        THveCase{"address_of_a_mailbox", {}, "frontdesk@fabrikam.com", 1, false,
                 "The address frontdesk@fabrikam.com is already used by 'Front Desk' (SharedMailbox). An HVE account "
                 "needs an address of its own, for example scanner-hve@fabrikam.com.",
                 {}, {}, false, false, {"Error: The address frontdesk@fabrikam.com is already used by 'Front Desk' "
                                        "(SharedMailbox). An HVE account needs an address of its own, for example "
                                        "scanner-hve@fabrikam.com."}, ""},
        THveCase{"address_of_a_group", {}, "staff@fabrikam.com", 1, false,
                 "The address staff@fabrikam.com is already used by 'All Staff' (GroupMailbox). An HVE account needs "
                 "an address of its own, for example scanner-hve@fabrikam.com.",
                 {}, {}, false, false, {"Error: The address staff@fabrikam.com is already used by 'All Staff' "
                                        "(GroupMailbox). An HVE account needs an address of its own, for example "
                                        "scanner-hve@fabrikam.com."}, ""},
        THveCase{"tenant_without_hve", {{"/modules/exchange/hveAccount", "false"}}, "", 1, false,
                 "High Volume Email is not available in this tenant (New-MailUser has no -HVEAccount).", {}, {}, false,
                 false, {"Error: High Volume Email is not available in this tenant (New-MailUser has no -HVEAccount)."},
                 ""},
        THveCase{"password_cannot_be_set",
                 {{"/mailUsers/0", kExistingAccount},
                  {"/faults/0", R"({"cmdlet": "Set-MailUser", "message": "The password history forbids it."})"}},
                 "", 1, false,
                 "The HVE account scanner-hve@fabrikam.com already exists and its password could not be changed here "
                 "(The password history forbids it.). Delete it in the Exchange admin center, or choose another "
                 "address.",
                 {}, {}, false, false,
                 {kExists, "Error: The HVE account scanner-hve@fabrikam.com already exists and its password could not "
                           "be changed here (The password history forbids it.). Delete it in the Exchange admin "
                           "center, or choose another address."},
                 ""},
        THveCase{"own_policy_already_assigned",
                 {{"/mailUsers/0", kExistingAccount},
                  {"/mailUsers/0/AuthenticationPolicy", R"J("Quendra HVE (TAVO)")J"},
                  {"/authenticationPolicies/1", R"J({"Name": "Quendra HVE (TAVO)", "AllowBasicAuthSmtp": true})J"}},
                 "", 1, true, "", {kNewPassword, kLinked}, kFixedNotes, true, true, {kExists}, "bp-1"},
        THveCase{"no_policy_anywhere", {{"/organization/DefaultAuthenticationPolicy", "null"}}, "", 1, true, "",
                 {kCreated, kLinked}, kFixedNotes, true, true, {kCreating}, "bp-1"},
        THveCase{"policy_check_fails",
                 {{"/faults/0", R"({"cmdlet": "Get-AuthenticationPolicy", "message": "Service unavailable."})"}}, "",
                 1, true, "", {kCreated, kLinked}, kFixedNotes, true, true, {kCreating, kPolicyNotChecked}, "bp-1"},
        THveCase{"two_billing_policies", {{"/billingPolicies", kTwoBilling}}, "", 1, true, "",
                 {kCreated, kPolicyChange, kRenewed, kLinked}, kFixedNotes, true, true, {kCreating}, "bp-1"},
        THveCase{"billing_policy_with_only_an_id", {{"/billingPolicies", R"([{"Id": "bp-only-id"}])"}}, "", 1, true,
                 "", {kCreated, kPolicyChange, kRenewed, "Linked " + kFrom + " to the HVE billing policy 'bp-only-id'."},
                 kFixedNotes, true, true, {kCreating}, "bp-only-id"},
        THveCase{"no_billing_policy", {{"/billingPolicies", "[]"}}, "", 1, true, "", {kCreated, kPolicyChange, kRenewed},
                 Concat({kNoBilling}, kFixedNotes), false, false, {kCreating}, "", ""},
        THveCase{"link_fails",
                 {{"/faults/0", R"({"cmdlet": "Set-HVEAccountBillingPolicy", "message": "Billing is unavailable."})"}},
                 "", 1, true, "", {kCreated, kPolicyChange, kRenewed},
                 Concat({"The billing policy could not be linked automatically (Billing is unavailable.). Link it in "
                         "the Exchange admin center: Mail flow > High volume email > the account > Billing policy."},
                        kFixedNotes),
                 false, true, {kCreating}, "", ""},
        THveCase{"billing_subscription_not_active",
                 {{"/billingPolicies/0/BillingPolicyStatus", R"("SubscriptionIsNotActive")"}}, "", 1, true, "",
                 {kCreated, kPolicyChange, kRenewed, kLinked},
                 Concat({"BILLING NOT READY (status SubscriptionIsNotActive): the account cannot send yet. The Azure "
                         "subscription behind the billing policy is not active. Reactivate it in the Azure portal "
                         "(Subscriptions), or connect the billing policy to an active subscription."},
                        kFixedNotes),
                 false, true, {kCreating}, "bp-1", "SubscriptionIsNotActive"},
        THveCase{"billing_not_connected_to_hve",
                 {{"/billingPolicies/0/BillingPolicyStatus", R"("NoConnectedBillingPolicyFound")"}}, "", 1, true, "",
                 {kCreated, kPolicyChange, kRenewed, kLinked},
                 Concat({"BILLING NOT READY (status NoConnectedBillingPolicyFound): the account cannot send yet. The "
                         "billing policy is not connected to High Volume Email. In the Microsoft 365 admin center go "
                         "to Billing > Pay-as-you-go services and connect the policy to High Volume Email."},
                        kFixedNotes),
                 false, true, {kCreating}, "bp-1", "NoConnectedBillingPolicyFound"},
        // An older module without the status: unknown, never success.
        THveCase{"billing_status_not_given", {{"/modules/exchange/billingStatus", "false"}}, "", 1, true, "",
                 {kCreated, kPolicyChange, kRenewed, kLinked},
                 Concat({"BILLING NOT CONFIRMED: the account was linked to the billing policy, but Exchange Online "
                         "did not say whether it can send. Check the account in the Exchange admin center: Mail "
                         "flow > High volume email > the account > Billing policy."},
                        kFixedNotes),
                 false, true, {kCreating}, "bp-1", ""},
        THveCase{"token_renewal_fails",
                 {{"/faults/0", R"({"cmdlet": "Set-User", "parameter": "STSRefreshTokensValidFrom",
                                   "message": "Service unavailable."})"}},
                 "", 1, true, "", {kCreated, kPolicyChange, kLinked},
                 Concat({"The authentication policy of " + kFrom + " can take up to 24 hours to apply. Until then the "
                         "scanner's sign-in may be refused."},
                        kFixedNotes),
                 true, true, {kCreating, "Could not renew the sign-in tokens of the account (not critical)."}, "bp-1"}),
    [](const ::testing::TestParamInfo<THveCase>& AInfo) { return std::string(AInfo.param.Name); });

// Nothing is created when the address is taken.
TEST(ScriptHveTaken, NothingIsCreatedForAnAddressInUse) {
  TScriptHost host(kTenant);
  ASSERT_TRUE(host.Call("connect").Ok);
  ASSERT_FALSE(host.Call("configure", Hve("frontdesk@fabrikam.com")).Ok);
  for (const auto& c : host.Cmdlets()) EXPECT_TRUE(c.rfind("New-", 0) != 0 && c.rfind("Set-", 0) != 0) << c;
}

// A recipient's Name holds 64 characters at most: a longer address still
// makes an account, named after its start and a hash of the whole, so two
// long addresses alike at the start get names of their own.
TEST(ScriptHveLongAddress, NameStaysWithinItsLimit) {
  const std::string local(70, 'a');
  const std::string first = local + "@fabrikam.com";
  const std::string second = local + "b@fabrikam.com";
  TScriptHost host(kTenant);
  ASSERT_TRUE(host.Call("connect").Ok);
  for (const std::string& from : {first, second}) {
    SCOPED_TRACE(from);
    auto r = host.Call("configure", Hve(from));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(FieldText(r.D(), "from"), from);
  }
  rapidjson::Document tenant = host.Tenant();
  std::set<std::string> names;
  for (const auto& u : tenant["mailUsers"].GetArray()) {
    const std::string name = FieldText(&u, "Name");
    EXPECT_LE(name.size(), 64u) << name;
    EXPECT_EQ(name.rfind(local.substr(0, 40), 0), 0u) << name;
    // The whole address stays visible where the name cannot hold it.
    EXPECT_EQ(FieldText(&u, "DisplayName"), FieldText(&u, "PrimarySmtpAddress"));
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 2u);
}

// Many passwords from the real generator, checked against its rules at once.
TEST(ScriptHvePassword, EveryPasswordFollowsTheRules) {
  TTestTemp temp;
  const std::string script = temp.Path() + "/Quendra.ps1";
  WriteFile(script, "\xEF\xBB\xBF" + BuildScriptText());
  // Dot-sourced with no input: the read loop ends at once and the
  // functions stay defined.
  const std::string cmd = "\"" + TScriptHost::Pwsh() +
                          "\" -NoLogo -NoProfile -NonInteractive -Command \". '" + script +
                          "'; 1..3000 | ForEach-Object { [Console]::Out.WriteLine((New-ScannerPassword)) }\" "
                          "< /dev/null 2>&1";
  const std::string out = CommandOutput(cmd);
  const std::string upper = "ABCDEFGHJKLMNPQRSTUVWXYZ", lower = "abcdefghijkmnopqrstuvwxyz", digits = "23456789";
  const std::string all = upper + lower + digits;
  std::vector<std::string> passwords;
  for (const std::string& line : Lines(out))
    if (!line.empty()) passwords.push_back(line);
  ASSERT_EQ(passwords.size(), 3000u) << out.substr(0, 500);
  std::set<char> used;
  for (const std::string& p : passwords) {
    ASSERT_EQ(p.size(), 20u) << p;
    for (char ch : p) ASSERT_NE(all.find(ch), std::string::npos) << p;
    EXPECT_NE(upper.find(p[3]), std::string::npos) << p;
    EXPECT_NE(lower.find(p[9]), std::string::npos) << p;
    EXPECT_NE(digits.find(p[15]), std::string::npos) << p;
    used.insert(p.begin(), p.end());
  }
  // Random enough to reach the whole alphabet and never repeat.
  EXPECT_EQ(used.size(), all.size());
  EXPECT_EQ(std::set<std::string>(passwords.begin(), passwords.end()).size(), passwords.size());
}

}  // namespace
