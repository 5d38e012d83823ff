// Commands cacheck and caapply: Conditional Access and Security Defaults
// through Microsoft Graph, against the simulated tenant.
#include <gtest/gtest.h>

#include <algorithm>

#include "ScriptHost.h"

namespace {

const std::string kUpn = "scanner-hve@fabrikam.com";
const std::string kUserId = "3f1d9a52-0c5e-4b7a-9d21-6e8f4a2b1c07";
const std::string kScannersGroup = "4c0b9e57-2f6a-4d1e-9a83-6f2d7b1c5e90";
const std::string kOtherGroup = "9e8d7c6b-5a49-4382-a1b0-c9d8e7f6a5b4";
const std::string kOtherUser = "0a5f5327-9b10-457c-bb05-a2d7af53bf60";
const std::string kExoApp = "00000002-0000-0ff1-ce00-000000000000";

std::string TenantJson(const std::string& APolicies, bool ASecurityDefaults = false, int APageSize = 6) {
  return R"({
  "organization": {"Name": "fabrikam.onmicrosoft.com", "DisplayName": "Fabrikam Print Shop"},
  "signIn": {"exchange": {"account": "owner@fabrikam.com", "outcomes": ["succeed"]},
             "graph": {"account": "owner@fabrikam.com", "outcomes": ["succeed"]}},
  "modules": {"exchange": {"disableWam": true}, "graph": {"noWelcome": true, "setMgGraphOption": true}},
  "acceptedDomains": [{"DomainName": "fabrikam.com", "Default": true}],
  "mailboxes": [{"DisplayName": "Owen Pryce", "UserPrincipalName": "owen@fabrikam.com", "PrimarySmtpAddress": "owen@fabrikam.com",
                 "RecipientTypeDetails": "UserMailbox", "ExternalDirectoryObjectId": ")" + kOtherUser + R"("}],
  "mailUsers": [{"Name": "scanner-hve@fabrikam.com", "DisplayName": "scanner-hve@fabrikam.com",
                 "UserPrincipalName": "scanner-hve@fabrikam.com", "PrimarySmtpAddress": "scanner-hve@fabrikam.com",
                 "ExternalDirectoryObjectId": ")" + kUserId + R"(", "HVEAccount": true}],
  "groups": [{"DisplayName": "Scanners", "SecurityEnabled": true, "ExternalDirectoryObjectId": ")" + kScannersGroup +
         R"(", "Members": ["scanner-hve@fabrikam.com"]},
             {"DisplayName": "Clinical", "SecurityEnabled": true, "ExternalDirectoryObjectId": ")" + kOtherGroup +
         R"(", "Members": [")" + kOtherUser + R"("]}],
  "graph": {"pageSize": )" + std::to_string(APageSize) + R"(,
            "securityDefaults": {"isEnabled": )" + (ASecurityDefaults ? "true" : "false") + R"(},
            "conditionalAccessPolicies": )" + APolicies + R"(},
  "faults": [],
  "calls": []
})";
}

std::string List(const std::vector<std::string>& AItems) {
  std::string s = "[";
  for (std::size_t i = 0; i < AItems.size(); ++i) s += (i ? ", \"" : "\"") + AItems[i] + "\"";
  return s + "]";
}

struct TPolicy {
  std::string Id;
  std::string Name;
  std::string State = "enabled";
  std::vector<std::string> IncludeUsers = {"All"};
  std::vector<std::string> ExcludeUsers = {};
  std::vector<std::string> IncludeGroups = {};
  std::vector<std::string> ExcludeGroups = {};
  std::vector<std::string> Apps = {"All"};
  std::vector<std::string> ClientApps = {"all"};
  std::string Grant = R"({"operator": "OR", "builtInControls": ["mfa"], "authenticationStrength": null})";

  std::string Json() const {
    return R"({"id": ")" + Id + R"(", "displayName": ")" + Name + R"(", "state": ")" + State +
           R"(", "conditions": {"clientAppTypes": )" + List(ClientApps) +
           R"(, "locations": null, "applications": {"includeApplications": )" + List(Apps) +
           R"(, "excludeApplications": []}, "users": {"includeUsers": )" + List(IncludeUsers) +
           R"(, "excludeUsers": )" + List(ExcludeUsers) + R"(, "includeGroups": )" + List(IncludeGroups) +
           R"(, "excludeGroups": )" + List(ExcludeGroups) +
           R"(, "includeRoles": [], "excludeRoles": ["62e90394-69f5-4237-9190-012177145e10"], "includeGuestsOrExternalUsers": null}},)"
           R"( "grantControls": )" + Grant + "}";
  }
};

std::string Policies(const std::vector<TPolicy>& APolicies) {
  std::string s = "[";
  for (std::size_t i = 0; i < APolicies.size(); ++i) s += (i ? ", " : "") + APolicies[i].Json();
  return s + "]";
}

TPsArgs Check() { return Args({{"Upn", kUpn}}); }

TPsArgs Apply(const std::vector<std::string>& AIds, bool ADisableSecurityDefaults) {
  auto a = Args({{"UserId", kUserId}, {"Upn", kUpn}});
  PsAddTextArray(*a, "PolicyIds", AIds);
  PsAddFlag(*a, "DisableSecurityDefaults", ADisableSecurityDefaults);
  return a;
}

// The policy as the tenant holds it now.
rapidjson::Document PolicyInTenant(const TScriptHost& AHost, const std::string& AId) {
  rapidjson::Document out;
  rapidjson::Document t = AHost.Tenant();
  for (const auto& p : t["graph"]["conditionalAccessPolicies"].GetArray())
    if (AId == p["id"].GetString()) out.CopyFrom(p, out.GetAllocator());
  return out;
}

int CountCalls(const TScriptHost& AHost, const std::string& ACmdlet) {
  const auto names = AHost.Cmdlets();
  return int(std::count(names.begin(), names.end(), ACmdlet));
}

struct TPolicyCase {
  const char* Name;
  TPolicy Policy;
  std::string Reason;  // "" when the policy does not stop the account
};

TPolicy P(const char* AName) { return TPolicy{std::string("id-") + AName, AName}; }

TPolicy With(TPolicy AP, const std::function<void(TPolicy&)>& AChange) {
  AChange(AP);
  return AP;
}

// Every policy test at once: one tenant holds one policy per row, spread
// over three pages, and the findings must be exactly the listed rows.
TEST(ScriptCaCheck, PolicyTestsAsOneTable) {
  const std::vector<TPolicyCase> rows = {
      {"report_only", With(P("report_only"), [](TPolicy& p) { p.State = "enabledForReportingButNotEnforced"; }), ""},
      {"disabled", With(P("disabled"), [](TPolicy& p) { p.State = "disabled"; }), ""},
      {"mfa", P("mfa"), "it requires MFA"},
      {"excluded_through_group", With(P("excluded_through_group"), [](TPolicy& p) { p.ExcludeGroups = {kOtherGroup, kScannersGroup}; }), ""},
      {"excluded_by_id", With(P("excluded_by_id"), [](TPolicy& p) { p.ExcludeUsers = {kUserId}; }), ""},
      {"included_through_group",
       With(P("included_through_group"), [](TPolicy& p) { p.IncludeUsers = {}; p.IncludeGroups = {kScannersGroup}; }),
       "it requires MFA"},
      {"other_people_only",
       With(P("other_people_only"), [](TPolicy& p) { p.IncludeUsers = {kOtherUser}; p.IncludeGroups = {kOtherGroup}; }), ""},
      {"browser_and_mobile_only",
       With(P("browser_and_mobile_only"), [](TPolicy& p) { p.ClientApps = {"browser", "mobileAppsAndDesktopClients"}; }), ""},
      {"another_application", With(P("another_application"), [](TPolicy& p) { p.Apps = {"c44b4083-3bb0-49c1-b47d-974e53cbdf3c"}; }), ""},
      {"exchange_online_other_clients",
       With(P("exchange_online_other_clients"), [](TPolicy& p) { p.Apps = {kExoApp}; p.ClientApps = {"other"}; }),
       "it requires MFA"},
      // SMTP sign-in is an "other clients" app: a policy for Exchange
      // ActiveSync alone never sees the scanner.
      {"office365_activesync_block", With(P("office365_activesync_block"), [](TPolicy& p) {
         p.Apps = {"Office365"};
         p.ClientApps = {"exchangeActiveSync"};
         p.Grant = R"({"builtInControls": ["block"]})";
       }), ""},
      {"office365_activesync_and_other_block", With(P("office365_activesync_and_other_block"), [](TPolicy& p) {
         p.Apps = {"Office365"};
         p.ClientApps = {"exchangeActiveSync", "other"};
         p.Grant = R"({"builtInControls": ["block"]})";
       }), "it blocks the sign-in"},
      {"block_with_mfa", With(P("block_with_mfa"), [](TPolicy& p) { p.Grant = R"({"builtInControls": ["mfa", "block"]})"; }),
       "it blocks the sign-in"},
      {"two_other_controls",
       With(P("two_other_controls"), [](TPolicy& p) { p.Grant = R"({"builtInControls": ["compliantDevice", "domainJoinedDevice"]})"; }),
       "it requires compliantDevice, domainJoinedDevice"},
      {"strength_alone", With(P("strength_alone"), [](TPolicy& p) {
         p.Grant = R"({"builtInControls": [], "authenticationStrength": {"id": "00000000-0000-0000-0000-000000000002"}})";
       }), "it requires MFA"},
      {"grant_with_neither", With(P("grant_with_neither"), [](TPolicy& p) { p.Grant = R"({"builtInControls": [], "authenticationStrength": null})"; }),
       "it requires "},
      {"no_grant", With(P("no_grant"), [](TPolicy& p) { p.Grant = "null"; }), ""},
      {"letter_case_blind", With(P("letter_case_blind"), [](TPolicy& p) {
         p.IncludeUsers = {"ALL"};
         p.ClientApps = {"OTHER"};
         p.Grant = R"({"builtInControls": ["Block"]})";
       }), "it blocks the sign-in"},
  };
  std::vector<TPolicy> policies;
  for (const auto& r : rows) policies.push_back(r.Policy);
  TScriptHost host(TenantJson(Policies(policies), false, 7));
  auto r = host.Call("cacheck", Check());
  ASSERT_TRUE(r.Ok) << r.Error;

  std::vector<std::string> expected, got;
  for (const auto& row : rows)
    if (!row.Reason.empty()) expected.push_back(std::string("id-") + row.Name + " " + row.Name + ": " + row.Reason);
  const rapidjson::Value* found = FieldArray(r.D(), "policies");
  ASSERT_NE(found, nullptr);
  for (const auto& f : found->GetArray()) {
    EXPECT_EQ(Keys(&f), (std::vector<std::string>{"id", "name", "reason"}));
    got.push_back(FieldText(&f, "id") + " " + FieldText(&f, "name") + ": " + FieldText(&f, "reason"));
  }
  EXPECT_EQ(got, expected);

  // Three pages, each read once, in order.
  int pages = 0;
  rapidjson::Document t = host.Tenant();
  for (const auto& c : t["calls"].GetArray())
    if (std::string(c["cmdlet"].GetString()) == "Invoke-MgGraphRequest" &&
        std::string(c["parameters"]["Uri"].GetString()).find("/identity/conditionalAccess/policies") != std::string::npos)
      ++pages;
  EXPECT_EQ(pages, 3);
}

TEST(ScriptCaCheck, ReplyShapeSignInAndProgress) {
  TScriptHost host(TenantJson(Policies({P("mfa")}), true));
  auto r = host.Call("cacheck", Args({{"Upn", "  " + kUpn + " "}}));
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(ToJson(r.D()), R"({"userId":")" + kUserId + R"(","upn":")" + kUpn +
                               R"(","securityDefaults":true,"policies":[{"id":"id-mfa","name":"mfa","reason":"it requires MFA"}],)"
                               R"("error":"","securityDefaultsError":""})");
  EXPECT_EQ(r.Logs, (std::vector<std::string>{"Sign in once more, now for Microsoft Entra (Conditional Access)...",
                                              "Checking Conditional Access for " + kUpn + "...",
                                              "Conditional Access policies that would stop the scanner: 1"}));
  const auto signIn = host.CallParameters("Connect-MgGraph");
  EXPECT_EQ(Texts(&signIn["Scopes"]),
            (std::vector<std::string>{"User.Read.All", "GroupMember.Read.All", "Policy.Read.All",
                                      "Policy.ReadWrite.ConditionalAccess", "Policy.ReadWrite.SecurityDefaults"}));
  EXPECT_TRUE(signIn["NoWelcome"].GetBool());
  EXPECT_FALSE(host.CallParameters("Set-MgGraphOption")["DisableLoginByWAM"].GetBool() == false);
  // The user is read with $select intact.
  EXPECT_EQ(std::string(host.CallParameters("Invoke-MgGraphRequest", 0)["Uri"].GetString()),
            "https://graph.microsoft.com/v1.0/users/scanner-hve%40fabrikam.com?$select=id,userPrincipalName");
  // No welcome banner reached the output.
  EXPECT_TRUE(host.Raw.empty()) << host.Raw.front();
}

TEST(ScriptCaCheck, NoFindingsStayAnArray) {
  TScriptHost host(TenantJson("[]"));
  auto r = host.Call("cacheck", Check());
  ASSERT_TRUE(r.Ok) << r.Error;
  ASSERT_NE(FieldArray(r.D(), "policies"), nullptr);
  EXPECT_EQ(FieldArray(r.D(), "policies")->Size(), 0u);
  EXPECT_FALSE(FieldFlag(r.D(), "securityDefaults"));
}

struct TFaultCase {
  const char* Name;
  std::string Fault;
  bool Ok;
  std::string Error;            // of the reply (a prefix)
  std::string ReplyError;       // the data's error member (a prefix)
  std::string SecurityDefaultsError;  // a prefix
  std::vector<std::string> Found;
  std::vector<std::string> Logs;
};

void PrintTo(const TFaultCase& c, std::ostream* os) { *os << c.Name; }

class ScriptCaCheckFaults : public ::testing::TestWithParam<TFaultCase> {};

TEST_P(ScriptCaCheckFaults, FailOrGoOnAsEachReadRequires) {
  const TFaultCase& c = GetParam();
  TScriptHost host(TenantJson(Policies({With(P("through_group"), [](TPolicy& p) { p.IncludeUsers = {}; p.IncludeGroups = {kScannersGroup}; }),
                                        P("everyone")}),
                              true, 1));
  host.SetTenant("/faults/0", c.Fault);
  auto r = host.Call("cacheck", Check());
  ASSERT_EQ(r.Ok, c.Ok) << r.Error;
  EXPECT_EQ(r.Error.substr(0, c.Error.size()), c.Error);
  EXPECT_EQ(r.Error.find('\n'), std::string::npos) << r.Error;
  if (c.Ok) {
    const std::string error = FieldText(r.D(), "error");
    EXPECT_EQ(error.substr(0, c.ReplyError.size()), c.ReplyError);
    EXPECT_EQ(c.ReplyError.empty(), error.empty()) << error;
    const std::string sdError = FieldText(r.D(), "securityDefaultsError");
    EXPECT_EQ(sdError.substr(0, c.SecurityDefaultsError.size()), c.SecurityDefaultsError);
    EXPECT_EQ(c.SecurityDefaultsError.empty(), sdError.empty()) << sdError;
    if (!sdError.empty()) {
      EXPECT_FALSE(FieldFlag(r.D(), "securityDefaults"));
    }
    std::vector<std::string> found;
    for (const auto& f : FieldArray(r.D(), "policies")->GetArray()) found.push_back(FieldText(&f, "name"));
    EXPECT_EQ(found, c.Found);
  }
  for (const auto& l : c.Logs) EXPECT_NE(std::find(r.Logs.begin(), r.Logs.end(), l), r.Logs.end()) << l;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScriptCaCheckFaults,
    ::testing::Values(
        TFaultCase{"unknown_user",
                   R"({"cmdlet": "Invoke-MgGraphRequest", "method": "GET", "path": "^users/", "status": 404, "message": "Resource 'x' does not exist."})",
                   false, "Microsoft Graph answered 404 Not Found: Resource 'x' does not exist.", "", "", {}, {}},
        TFaultCase{"graph_sign_in_fails",
                   R"({"cmdlet": "Connect-MgGraph", "message": "User canceled authentication."})", false,
                   "User canceled authentication.", "", "", {}, {}},
        TFaultCase{"groups_unreadable",
                   R"({"cmdlet": "Invoke-MgGraphRequest", "method": "POST", "path": "getMemberGroups$", "status": 403, "message": "No."})",
                   true, "", "", "", {"everyone"},
                   {"Could not read the group memberships of the account (not critical)."}},
        TFaultCase{"security_defaults_unreadable",
                   R"({"cmdlet": "Invoke-MgGraphRequest", "path": "identitySecurityDefaultsEnforcementPolicy", "status": 503, "message": "Try later."})",
                   true, "", "", "Microsoft Graph answered 503 Service Unavailable: Try later.",
                   {"through_group", "everyone"}, {}},
        TFaultCase{"second_page_unreadable",
                   R"({"cmdlet": "Invoke-MgGraphRequest", "path": "skiptoken=1", "status": 500, "message": "Page lost."})",
                   true, "", "Microsoft Graph answered 500 Internal Server Error: Page lost.", "", {}, {}}),
    [](const ::testing::TestParamInfo<TFaultCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST(ScriptCaApply, SecurityDefaultsOnly) {
  TScriptHost host(TenantJson(Policies({P("mfa")}), true));
  auto r = host.Call("caapply", Apply({}, true));
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(ToJson(r.D()), R"({"changes":["Turned off Security Defaults for the tenant."],)"
                           R"("before":{"policies":[],"securityDefaultsTurnedOff":true}})");
  EXPECT_FALSE(host.Tenant()["graph"]["securityDefaults"]["isEnabled"].GetBool());
  EXPECT_EQ(r.Logs.back(), "Security Defaults turned off.");
  // The policy was left alone.
  EXPECT_EQ(PolicyInTenant(host, "id-mfa")["conditions"]["users"]["excludeUsers"].Size(), 0u);
}

TEST(ScriptCaApply, ExcludesTheAccountAndTouchesNothingElse) {
  TPolicy already = With(P("already"), [](TPolicy& p) { p.ExcludeUsers = {kOtherUser, kUserId}; });
  TPolicy messy = With(P("messy"), [](TPolicy& p) {
    p.ExcludeUsers = {kOtherUser, "", kOtherUser};
    p.IncludeGroups = {kOtherGroup};
    p.ExcludeGroups = {kScannersGroup};
  });
  TScriptHost host(TenantJson(Policies({already, messy, P("untouched")})));
  const rapidjson::Document before = PolicyInTenant(host, "id-messy");
  auto r = host.Call("caapply", Apply({"id-already", "", "id-messy"}, false));
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(Texts(FieldArray(r.D(), "changes")),
            (std::vector<std::string>{"Excluded " + kUpn + " from the Conditional Access policy 'already'.",
                                      "Excluded " + kUpn + " from the Conditional Access policy 'messy'."}));
  EXPECT_EQ(r.Logs, (std::vector<std::string>{"Sign in once more, now for Microsoft Entra (Conditional Access)...",
                                              "Excluded the account from 'already'.",
                                              "Excluded the account from 'messy'."}));
  // The unchanged list is sent again; the messy one is cleaned and grown.
  auto patch0 = host.CallParameters("Invoke-MgGraphRequest", 1);
  EXPECT_EQ(std::string(patch0["Method"].GetString()), "PATCH");
  EXPECT_EQ(Texts(&patch0["Body"]["conditions"]["users"]["excludeUsers"]),
            (std::vector<std::string>{kOtherUser, kUserId}));
  EXPECT_EQ(Keys(&patch0["Body"]), (std::vector<std::string>{"conditions"}));
  EXPECT_EQ(Keys(&patch0["Body"]["conditions"]), (std::vector<std::string>{"users"}));
  const rapidjson::Document after = PolicyInTenant(host, "id-messy");
  EXPECT_EQ(Texts(&after["conditions"]["users"]["excludeUsers"]), (std::vector<std::string>{kOtherUser, kUserId}));
  // Every other key of the users block, and the rest of the policy, as before.
  for (const char* key : {"includeUsers", "includeGroups", "excludeGroups", "includeRoles", "excludeRoles",
                          "includeGuestsOrExternalUsers"})
    EXPECT_EQ(ToJson(&after["conditions"]["users"][key]), ToJson(&before["conditions"]["users"][key])) << key;
  EXPECT_EQ(ToJson(&after["grantControls"]), ToJson(&before["grantControls"]));
  EXPECT_EQ(ToJson(&after["conditions"]["applications"]), ToJson(&before["conditions"]["applications"]));
  EXPECT_EQ(PolicyInTenant(host, "id-untouched")["conditions"]["users"]["excludeUsers"].Size(), 0u);
}

TEST(ScriptCaApply, CheckThenApplySignsInToGraphOnce) {
  TScriptHost host(TenantJson(Policies({P("mfa")}), true));
  auto check = host.Call("cacheck", Check());
  ASSERT_TRUE(check.Ok) << check.Error;
  auto apply = host.Call("caapply", Apply({"id-mfa"}, true));
  ASSERT_TRUE(apply.Ok) << apply.Error;
  EXPECT_EQ(CountCalls(host, "Connect-MgGraph"), 1);
  EXPECT_EQ(Texts(FieldArray(apply.D(), "changes")),
            (std::vector<std::string>{"Excluded " + kUpn + " from the Conditional Access policy 'mfa'.",
                                      "Turned off Security Defaults for the tenant."}));
  // A second check sees the account excluded.
  auto again = host.Call("cacheck", Check());
  ASSERT_TRUE(again.Ok) << again.Error;
  EXPECT_EQ(FieldArray(again.D(), "policies")->Size(), 0u);
  EXPECT_FALSE(FieldFlag(again.D(), "securityDefaults"));
  EXPECT_EQ(CountCalls(host, "Connect-MgGraph"), 1);
  // End of input signs out of Graph.
  host.Close();
  EXPECT_EQ(CountCalls(host, "Disconnect-MgGraph"), 1);
}

// Set-MgGraphOption is kept for every later session of the administrator:
// the sign-in runs without the account broker, and sign-out puts their own
// value back. Where the module does not say what it was, nothing is guessed.
TEST(ScriptCaCheck, AdministratorsGraphOptionComesBackAtSignOut) {
  struct TCase {
    const char* Name;
    const char* Shape;
    const char* Before;  // graphOptions as the tenant file holds it
    bool After;          // DisableLoginByWAM once Tavolen has ended
  } cases[] = {
      {"was off", "disable", R"({"DisableLoginByWAM": false})", false},
      {"was on", "disable", R"({"DisableLoginByWAM": true})", true},
      {"older module, broker on", "enable", R"({"DisableLoginByWAM": false})", false},
      {"no shape known: left as the sign-in needed it", "none", R"({"DisableLoginByWAM": false})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptHost host(TenantJson("[]"));
    host.SetTenant("/modules/graph", std::string(R"({"optionShape": ")") + c.Shape + R"("})");
    host.SetTenant("/graphOptions", c.Before);
    auto r = host.Call("cacheck", Check());
    ASSERT_TRUE(r.Ok) << r.Error;
    // The sign-in itself ran without the broker.
    rapidjson::Document signIn = host.Tenant();
    int signIns = 0;
    for (const auto& call : signIn["calls"].GetArray())
      if (std::string(call["cmdlet"].GetString()) == "Connect-MgGraph") {
        ++signIns;
        EXPECT_TRUE(call["disableLoginByWAM"].GetBool());
      }
    EXPECT_EQ(signIns, 1);
    host.Close();
    rapidjson::Document after = host.Tenant();
    EXPECT_EQ(after["graphOptions"]["DisableLoginByWAM"].GetBool(), c.After);
  }
}

// An older Graph module: no -NoWelcome, no Set-MgGraphOption. Its welcome
// banner must not reach the output that carries the protocol.
TEST(ScriptCaCheck, OlderGraphModuleSignsInWithoutItsOptions) {
  TScriptHost host(TenantJson("[]"));
  host.SetTenant("/modules/graph", R"({"noWelcome": false, "setMgGraphOption": false})");
  auto r = host.Call("cacheck", Check());
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(CountCalls(host, "Set-MgGraphOption"), 0);
  EXPECT_FALSE(host.CallParameters("Connect-MgGraph").HasMember("NoWelcome"));
  EXPECT_TRUE(host.Raw.empty()) << host.Raw.front();
  for (const auto& l : host.Logs) EXPECT_EQ(l.find("Welcome"), std::string::npos) << l;
}

// First use: the Graph module is installed from the gallery, without the
// NuGet provider step that only the Exchange module takes.
TEST(ScriptCaCheck, InstallsTheGraphModuleOnFirstUse) {
  const std::string pshome = TScriptHost::PwshHome();
  ASSERT_FALSE(pshome.empty());
  TScriptHostOptions o;
  o.ModulePath = {TScriptHost::SimDir() + "/Gallery", pshome + "/Modules"};
  TScriptHost host(TenantJson("[]"), o);
  // The Exchange module's install at sign-in brought the NuGet provider.
  host.SetTenant("/gallery", R"({"online": true, "nuGetProvider": true})");
  auto r = host.Call("cacheck", Check());
  ASSERT_TRUE(r.Ok) << r.Error;
  ASSERT_GE(r.Logs.size(), 2u);
  EXPECT_EQ(r.Logs[0], "Installing the Microsoft Graph module (one time only, this can take a minute)...");
  EXPECT_EQ(r.Logs[1], "Sign in once more, now for Microsoft Entra (Conditional Access)...");
  EXPECT_EQ(CountCalls(host, "Install-PackageProvider"), 0);
  EXPECT_EQ(ToJson(&host.CallParameters("Install-Module")["Name"]), R"(["Microsoft.Graph.Authentication"])");
}

// Without the account's id an exclusion would add an empty entry (or
// nothing): the request is refused before anything in the tenant changes.
TEST(ScriptCaApply, NoUserIdChangesNothing) {
  const std::string refused =
      "No account to exclude from Conditional Access: the request names no user id. Nothing was changed.";
  const struct {
    const char* Name;
    const char* UserId;  // nullptr: not in the request
    std::vector<std::string> PolicyIds;
    bool Ok;
  } cases[] = {
      {"empty", "", {"id-mfa"}, false},
      {"blank", "  ", {"id-mfa"}, false},
      {"absent", nullptr, {"id-mfa"}, false},
      {"empty, with an empty policy id beside", "", {"", "id-mfa"}, false},
      // Security Defaults alone need no account.
      {"empty, no policy to change", "", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptHost host(TenantJson(Policies({P("mfa")}), true));
    auto a = c.UserId ? Args({{"UserId", c.UserId}, {"Upn", kUpn}}) : Args({{"Upn", kUpn}});
    PsAddTextArray(*a, "PolicyIds", c.PolicyIds);
    PsAddFlag(*a, "DisableSecurityDefaults", true);
    auto r = host.Call("caapply", std::move(a));
    EXPECT_EQ(PolicyInTenant(host, "id-mfa")["conditions"]["users"]["excludeUsers"].Size(), 0u);
    if (c.Ok) {
      EXPECT_TRUE(r.Ok) << r.Error;
      EXPECT_FALSE(host.Tenant()["graph"]["securityDefaults"]["isEnabled"].GetBool());
      continue;
    }
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, refused);
    EXPECT_TRUE(host.Tenant()["graph"]["securityDefaults"]["isEnabled"].GetBool());
    // Refused before any sign-in or request.
    EXPECT_EQ(CountCalls(host, "Connect-MgGraph"), 0);
    EXPECT_EQ(CountCalls(host, "Invoke-MgGraphRequest"), 0);
  }
}

TEST(ScriptCaApply, FailureNamesWhatWasAlreadyChanged) {
  TScriptHost host(TenantJson(Policies({P("first"), P("second")}), true));
  host.SetTenant("/faults/0",
                 R"({"cmdlet": "Invoke-MgGraphRequest", "method": "PATCH", "path": "id-second", "status": 403, "message": "Denied."})");
  auto r = host.Call("caapply", Apply({"id-first", "id-second"}, true));
  ASSERT_FALSE(r.Ok);
  EXPECT_EQ(r.Error, "Microsoft Graph answered 403 Forbidden: Denied. Already done before this failure: Excluded " +
                         kUpn + " from the Conditional Access policy 'first'.");
  // The first change stays; Security Defaults were never reached.
  EXPECT_EQ(Texts(&PolicyInTenant(host, "id-first")["conditions"]["users"]["excludeUsers"]),
            (std::vector<std::string>{kUserId}));
  EXPECT_TRUE(host.Tenant()["graph"]["securityDefaults"]["isEnabled"].GetBool());
}

}  // namespace
