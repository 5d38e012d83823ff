// Commands connect and mailboxes, and obtaining the Exchange Online module.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "ScriptHost.h"

namespace fs = std::filesystem;

namespace {

// The default domain is not first by name, one name is in capitals (so a
// case-sensitive sort would differ), the mail-routing domain must go and the
// initial domain stay.
const char* kTenant = R"({
  "organization": {"Name": "fabrikam.onmicrosoft.com", "DisplayName": "Fabrikam Print Shop", "RejectDirectSend": false},
  "signIn": {"exchange": {"account": "owner@fabrikam.com", "outcomes": ["succeed"]}},
  "modules": {"exchange": {"disableWam": true}},
  "gallery": {"online": true, "nuGetProvider": false},
  "acceptedDomains": [
    {"DomainName": "fabrikam.mail.onmicrosoft.com", "Default": false},
    {"DomainName": "cobalt.example", "Default": false},
    {"DomainName": "zeta.example", "Default": true},
    {"DomainName": "fabrikam.onmicrosoft.com", "Default": false, "InitialDomain": true},
    {"DomainName": "Beta.example", "Default": false},
    {"DomainName": "alpha.example", "Default": false}
  ],
  "mailboxes": [
    {"DisplayName": "Zoe", "RecipientTypeDetails": "UserMailbox", "PrimarySmtpAddress": "zoe@fabrikam.com"},
    {"DisplayName": "Bob", "RecipientTypeDetails": "UserMailbox", "PrimarySmtpAddress": "Bob.Stone@Fabrikam.com"},
    {"DisplayName": "Carl", "RecipientTypeDetails": "UserMailbox", "PrimarySmtpAddress": "carl@contoso.example",
     "EmailAddresses": ["SMTP:carl@contoso.example", "smtp:c.one@fabrikam.com", "smtp:c.two@fabrikam.com"]},
    {"DisplayName": "Dana", "RecipientTypeDetails": "UserMailbox", "PrimarySmtpAddress": "dana@contoso.example",
     "EmailAddresses": ["SMTP:dana@contoso.example", "sip:dana.sip@fabrikam.com", "Smtp:Dana.Alias@fabrikam.com"]},
    {"DisplayName": "Scans", "RecipientTypeDetails": "SharedMailbox", "PrimarySmtpAddress": "scans@fabrikam.com"},
    {"DisplayName": "Eve", "RecipientTypeDetails": "UserMailbox", "PrimarySmtpAddress": "eve@contoso.example",
     "EmailAddresses": ["SMTP:eve@contoso.example", "sip:eve@fabrikam.com", "X500:/o=x/cn=eve@fabrikam.com"]},
    {"DisplayName": "Frank", "RecipientTypeDetails": "UserMailbox", "PrimarySmtpAddress": "frank@notfabrikam.com"},
    {"DisplayName": "Room", "RecipientTypeDetails": "RoomMailbox", "PrimarySmtpAddress": "room@fabrikam.com"},
    {"DisplayName": "Kit", "RecipientTypeDetails": "EquipmentMailbox", "PrimarySmtpAddress": "kit@fabrikam.com"}
  ],
  "faults": [],
  "calls": []
})";

struct TDomain {
  std::string Name;
  bool IsDefault;
  bool operator==(const TDomain&) const = default;
};
std::ostream& operator<<(std::ostream& AOut, const TDomain& ADomain) {
  return AOut << ADomain.Name << (ADomain.IsDefault ? "*" : "");
}

std::vector<TDomain> Domains(const rapidjson::Value* AData) {
  std::vector<TDomain> domains;
  const rapidjson::Value* list = FieldArray(AData, "domains");
  if (!list) return domains;
  for (const auto& d : list->GetArray()) {
    EXPECT_EQ(Keys(&d), (std::vector<std::string>{"name", "isDefault"}));
    domains.push_back({FieldText(&d, "name"), d["isDefault"].IsTrue()});
  }
  return domains;
}

bool Has(const std::vector<std::string>& ALines, const std::string& ALine) {
  return std::find(ALines.begin(), ALines.end(), ALine) != ALines.end();
}

TEST(ScriptConnect, SignsInAndListsTheDomainsDefaultFirst) {
  TScriptHost host(kTenant);
  auto r = host.Call("connect", Args({{"AdminUpn", "Typed.Admin@fabrikam.com"}}));
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(Keys(r.D()), (std::vector<std::string>{"organization", "user", "domains"}));
  EXPECT_EQ(FieldText(r.D(), "organization"), "Fabrikam Print Shop");
  // The account of the connection, not the one typed.
  EXPECT_EQ(FieldText(r.D(), "user"), "owner@fabrikam.com");
  EXPECT_EQ(Domains(r.D()), (std::vector<TDomain>{{"zeta.example", true},
                                                  {"alpha.example", false},
                                                  {"Beta.example", false},
                                                  {"cobalt.example", false},
                                                  {"fabrikam.onmicrosoft.com", false}}));
  EXPECT_EQ(r.Logs, (std::vector<std::string>{"Waiting for you to sign in to Microsoft 365...",
                                              "Signed in to Fabrikam Print Shop as owner@fabrikam.com"}));
  // The typed account goes to the sign-in as it is, and no banner shows.
  auto p = host.CallParameters("Connect-ExchangeOnline");
  EXPECT_EQ(FieldText(&p, "UserPrincipalName"), "Typed.Admin@fabrikam.com");
  ASSERT_TRUE(p.HasMember("ShowBanner"));
  EXPECT_TRUE(p["ShowBanner"].IsFalse());
  EXPECT_TRUE(p["DisableWAM"].IsTrue());

  // A second connect signs out first, then in again.
  auto again = host.Call("connect", Args({{"AdminUpn", ""}}));
  ASSERT_TRUE(again.Ok) << again.Error;
  auto cmdlets = host.Cmdlets();
  auto second = std::find(cmdlets.begin() + 1, cmdlets.end(), "Connect-ExchangeOnline");
  ASSERT_NE(second, cmdlets.end());
  EXPECT_EQ(*(second - 1), "Disconnect-ExchangeOnline");
  auto p2 = host.CallParameters("Connect-ExchangeOnline", 1);
  EXPECT_FALSE(p2.HasMember("UserPrincipalName")) << "an empty account suggests none";
  EXPECT_TRUE(host.Raw.empty()) << host.Raw.front();

  // Closing the input signs out without a question, then the script ends.
  host.Close();
  cmdlets = host.Cmdlets();
  EXPECT_EQ(cmdlets.back(), "Disconnect-ExchangeOnline");
  auto last = host.CallParameters("Disconnect-ExchangeOnline", 1);
  ASSERT_TRUE(last.HasMember("Confirm"));
  EXPECT_TRUE(last["Confirm"].IsFalse());
}

TEST(ScriptConnect, UserFallsBackToTheTypedAccount) {
  struct TCase {
    const char* Name;
    const char* Pointer;
    const char* Json;
    bool WithArgs;
    const char* AdminUpn;
    const char* User;
  } cases[] = {
      // No args at all: no suggested account; the connection names the user.
      {"no args", "/connection", R"({})", false, "", "owner@fabrikam.com"},
      {"connection names no one", "/connection", R"({"UserPrincipalName": ""})", true, "typed@fabrikam.com",
       "typed@fabrikam.com"},
      {"connection information fails", "/faults",
       R"([{"cmdlet": "Get-ConnectionInformation", "message": "The token expired."}])", true,
       "typed@fabrikam.com", "typed@fabrikam.com"},
      {"both empty", "/connection", R"({"UserPrincipalName": ""})", true, "", ""},
  };
  TScriptHost host(kTenant);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    host.SetTenant("/connection", "{}");
    host.SetTenant("/faults", "[]");
    host.SetTenant(c.Pointer, c.Json);
    auto r = host.Call("connect", c.WithArgs ? Args({{"AdminUpn", c.AdminUpn}}) : nullptr);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(FieldText(r.D(), "user"), c.User);
    EXPECT_EQ(r.Logs.back(), std::string("Signed in to Fabrikam Print Shop as ") + c.User);
  }
}

// A window that could not be shown is tried once more without -DisableWAM;
// a window the administrator closed or cancelled is their answer: no second
// sign-in opens.
TEST(ScriptConnect, RetriesWithoutDisableWamOnlyWhereSupported) {
  struct TCase {
    const char* Name;
    bool DisableWam;
    const char* Outcomes;
    bool Ok;
    const char* Error;
    int Attempts;
  } cases[] = {
      {"failed window, then signed in", true, R"(["fail", "succeed"])", true, "", 2},
      {"both failed: the second message", true, R"(["fail", "abandon"])", false,
       "User canceled authentication.", 2},
      {"cancelled by the administrator: no second try", true, R"(["abandon", "succeed"])", false,
       "User canceled authentication.", 1},
      // Its message speaks of cancelling too, but only the error code says
      // the administrator did it.
      {"timed out: tried again", true, R"(["timeout", "succeed"])", true, "", 2},
      {"no DisableWAM: no second try", false, R"(["fail", "succeed"])", false,
       "AADSTS50126: Error validating credentials due to invalid username or password.", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptHost host(kTenant);
    host.SetTenant("/modules/exchange/disableWam", c.DisableWam ? "true" : "false");
    host.SetTenant("/signIn/exchange/outcomes", c.Outcomes);
    auto r = host.Call("connect", Args({{"AdminUpn", "owner@fabrikam.com"}}));
    EXPECT_EQ(r.Ok, c.Ok);
    EXPECT_EQ(r.Error, c.Error);
    EXPECT_EQ(Has(r.Logs, "Trying the sign-in again..."), c.Attempts == 2);
    auto cmdlets = host.Cmdlets();
    EXPECT_EQ(std::count(cmdlets.begin(), cmdlets.end(), "Connect-ExchangeOnline"), c.Attempts);
    auto first = host.CallParameters("Connect-ExchangeOnline", 0);
    EXPECT_EQ(first.HasMember("DisableWAM"), c.DisableWam);
    if (c.Attempts == 2) {
      auto second = host.CallParameters("Connect-ExchangeOnline", 1);
      EXPECT_FALSE(second.HasMember("DisableWAM"));
      EXPECT_EQ(FieldText(&second, "UserPrincipalName"), "owner@fabrikam.com");
    }
    if (!c.Ok) {
      EXPECT_EQ(r.Logs.back(), std::string("Error: ") + c.Error);
    }
  }
}

TEST(ScriptConnect, FailedSecondSignInLeavesTheScriptSignedOut) {
  TScriptHost host(kTenant);
  host.SetTenant("/signIn/exchange/outcomes", R"(["succeed", "fail"])");
  ASSERT_TRUE(host.Call("connect").Ok);
  const auto args = [] {
    return Args({{"Method", "DirectSend"}, {"Domain", "zeta.example"}, {"PublicIP", "203.0.113.10"}});
  };
  EXPECT_TRUE(host.Call("configure", args()).Ok);

  auto again = host.Call("connect");
  EXPECT_FALSE(again.Ok);
  auto configure = host.Call("configure", args());
  EXPECT_FALSE(configure.Ok);
  EXPECT_EQ(configure.Error, "Not signed in. Go back to the first step.");

  // Signed out already: closing the input does not sign out again.
  host.Close();
  auto cmdlets = host.Cmdlets();
  EXPECT_EQ(std::count(cmdlets.begin(), cmdlets.end(), "Disconnect-ExchangeOnline"), 1);
  EXPECT_EQ(cmdlets.back(), "Connect-ExchangeOnline");
}

TEST(ScriptConnect, ReadFailuresAfterSignInFailConnectButKeepTheSignIn) {
  TScriptHost host(kTenant);
  host.SetTenant("/faults", R"([{"cmdlet": "Get-AcceptedDomain", "message": "The server is busy.", "times": 1}])");
  auto r = host.Call("connect");
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Error, "The server is busy.");
  // Still signed in: configure runs.
  auto configure = host.Call(
      "configure", Args({{"Method", "DirectSend"}, {"Domain", "zeta.example"}, {"PublicIP", "203.0.113.10"}}));
  EXPECT_TRUE(configure.Ok) << configure.Error;
  EXPECT_EQ(FieldText(configure.D(), "organization"), "Fabrikam Print Shop");
}

TEST(ScriptMailboxes, ListsTheAddressesOnTheDomain) {
  TScriptHost host(kTenant);

  // Before any sign-in the mailbox read itself fails.
  auto early = host.Call("mailboxes", Args({{"Domain", "fabrikam.com"}}));
  EXPECT_FALSE(early.Ok);
  EXPECT_EQ(early.Error, "You must call the Connect-ExchangeOnline cmdlet before calling any other cmdlets.");

  ASSERT_TRUE(host.Call("connect").Ok);
  for (const char* domain : {"fabrikam.com", "FABRIKAM.Com"}) {
    SCOPED_TRACE(domain);
    auto r = host.Call("mailboxes", Args({{"Domain", domain}}));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(Keys(r.D()), (std::vector<std::string>{"mailboxes", "senders", "total"}));
    // Stored letter case kept; sorted without regard to it; an alias when the
    // primary address is elsewhere, the first of two; sip: and x500: are no
    // mail addresses; notfabrikam.com is another domain.
    EXPECT_EQ(Texts(FieldArray(r.D(), "mailboxes")),
              (std::vector<std::string>{"Bob.Stone@Fabrikam.com", "c.one@fabrikam.com",
                                        "Dana.Alias@fabrikam.com", "zoe@fabrikam.com"}));
    EXPECT_EQ(Texts(FieldArray(r.D(), "senders")),
              (std::vector<std::string>{"Bob.Stone@Fabrikam.com", "c.one@fabrikam.com",
                                        "Dana.Alias@fabrikam.com", "scans@fabrikam.com",
                                        "zoe@fabrikam.com"}));
    // Rooms and equipment are not read.
    EXPECT_EQ(JsonInt(r.D(), "total", -1), 7);
    EXPECT_EQ(r.Logs, (std::vector<std::string>{
                          "Reading the mailboxes with an address on fabrikam.com...",
                          "Mailboxes on fabrikam.com: 4 user, 1 shared (of 7 in the tenant)."}));
  }
  auto p = host.CallParameters("Get-Mailbox", 1);
  EXPECT_EQ(ToJson(&p["RecipientTypeDetails"]), R"(["UserMailbox","SharedMailbox"])");
  EXPECT_EQ(FieldText(&p, "ResultSize"), "Unlimited");

  // One address, and none: still arrays. (Replies read numbers back as text.)
  auto one = host.Call("mailboxes", Args({{"Domain", "notfabrikam.com"}}));
  EXPECT_EQ(ToJson(one.D()), R"({"mailboxes":["frank@notfabrikam.com"],"senders":["frank@notfabrikam.com"],"total":"7"})");
  auto none = host.Call("mailboxes", Args({{"Domain", "nowhere.example"}}));
  EXPECT_EQ(ToJson(none.D()), R"({"mailboxes":[],"senders":[],"total":"7"})");
  EXPECT_EQ(none.Logs.back(), "Mailboxes on nowhere.example: 0 user, 0 shared (of 7 in the tenant).");
}

// First use: no module installed, the gallery stand-in serves it.
TEST(ScriptModules, InstallsTheExchangeModuleOnceThenImportsIt) {
  const std::string pshome = TScriptHost::PwshHome();
  ASSERT_FALSE(pshome.empty());
  TScriptHostOptions o;
  // The gallery stand-in before PowerShell's own PowerShellGet, and no sim
  // module. PowerShell puts the per-user module folder, where the stand-in
  // installs, in front by itself.
  o.ModulePath = {TScriptHost::SimDir() + "/Gallery", pshome + "/Modules"};
  TScriptHost host(kTenant, o);
  const std::string installed = host.Folder() + "/XDG_DATA_HOME/powershell/Modules";

  auto r = host.Call("connect");
  ASSERT_TRUE(r.Ok) << r.Error;
  ASSERT_GE(r.Logs.size(), 2u);
  EXPECT_EQ(r.Logs[0], "Installing the Exchange Online module (one time only, this can take a minute)...");
  EXPECT_EQ(r.Logs[1], "Waiting for you to sign in to Microsoft 365...");
  auto cmdlets = host.Cmdlets();
  ASSERT_GE(cmdlets.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(cmdlets.begin(), cmdlets.begin() + 4),
            (std::vector<std::string>{"Get-PackageProvider", "Install-PackageProvider", "Install-Module",
                                      "Connect-ExchangeOnline"}));
  auto provider = host.CallParameters("Install-PackageProvider");
  EXPECT_EQ(FieldText(&provider, "MinimumVersion"), "2.8.5.201");
  EXPECT_EQ(FieldText(&provider, "Scope"), "CurrentUser");
  EXPECT_TRUE(provider["Force"].IsTrue());
  auto install = host.CallParameters("Install-Module");
  EXPECT_EQ(ToJson(&install["Name"]), R"(["ExchangeOnlineManagement"])");
  EXPECT_EQ(FieldText(&install, "Scope"), "CurrentUser");
  EXPECT_TRUE(install["Force"].IsTrue());
  EXPECT_TRUE(install["AllowClobber"].IsTrue());
  EXPECT_TRUE(fs::exists(installed + "/ExchangeOnlineManagement"));

  // Installed now: the next connect only imports it.
  auto again = host.Call("connect");
  ASSERT_TRUE(again.Ok) << again.Error;
  EXPECT_EQ(again.Logs.front(), "Waiting for you to sign in to Microsoft 365...");
  cmdlets = host.Cmdlets();
  EXPECT_EQ(std::count(cmdlets.begin(), cmdlets.end(), "Install-Module"), 1);
}

TEST(ScriptModules, InstallFailureFailsConnectWithTheInstallersMessage) {
  const std::string pshome = TScriptHost::PwshHome();
  ASSERT_FALSE(pshome.empty());
  TScriptHostOptions o;
  o.ModulePath = {TScriptHost::SimDir() + "/Gallery", pshome + "/Modules"};
  TScriptHost host(kTenant, o);
  host.SetTenant("/gallery", R"({"online": false, "nuGetProvider": true})");
  auto r = host.Call("connect");
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Error,
            "No match was found for the specified search criteria and module name 'ExchangeOnlineManagement'. "
            "Try Get-PSRepository to see all available registered module repositories.");
  EXPECT_EQ(r.Logs, (std::vector<std::string>{
                        "Installing the Exchange Online module (one time only, this can take a minute)...",
                        "Error: " + r.Error}));
  auto cmdlets = host.Cmdlets();
  EXPECT_EQ(std::count(cmdlets.begin(), cmdlets.end(), "Install-PackageProvider"), 0)
      << "the NuGet provider was there";
  EXPECT_EQ(std::count(cmdlets.begin(), cmdlets.end(), "Connect-ExchangeOnline"), 0);
}

}  // namespace
