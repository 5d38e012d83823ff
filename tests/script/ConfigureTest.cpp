// Command configure: Direct Send, the relay connector, and the DNS advice.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "ScriptHost.h"

namespace {

const char* kTenant = R"({
  "organization": {"Name": "fabrikam.onmicrosoft.com", "DisplayName": "Fabrikam Print Shop", "RejectDirectSend": false},
  "signIn": {"exchange": {"account": "owner@fabrikam.com", "outcomes": ["succeed"]}},
  "modules": {"exchange": {"disableWam": true}},
  "acceptedDomains": [{"DomainName": "fabrikam.com", "Default": true}],
  "inboundConnectors": [],
  "dns": {
    "fabrikam.com": {
      "MX": [{"NameExchange": "fabrikam-com.mail.protection.outlook.com", "Preference": 0}],
      "TXT": ["MS=ms12345", "v=spf1 include:spf.protection.outlook.com -all"]
    }
  },
  "faults": [],
  "calls": []
})";

const std::string kInclude = "include:spf.protection.outlook.com";
const std::string kIp = "203.0.113.10";
const std::string kFallbackHost = "fabrikam-com.mail.protection.outlook.com";
const std::string kEncryption = "Off (STARTTLS only with TLS 1.2 or 1.3)";
const std::string kSpfNeeded = "The SPF record of the domain needs an update (see the instructions at the end).";
const std::string kSpfCorrect = "The SPF record of the domain is already correct.";
const std::string kDirectSendChange = "Nothing had to be changed: Direct Send is allowed in this tenant.";
const std::vector<std::string> kDirectSendNotes = {
    "Mail to addresses outside your organisation is refused with this method.",
    "Your internet provider must allow outgoing traffic on port 25.",
    "If an admin later turns on Reject Direct Send, this stops working. The relay connector does not have that "
    "problem."};
const std::string kNewConnectorNote = "A new connector can take up to 30 minutes before Exchange Online starts using it.";
const std::vector<std::string> kRelayNotes = {
    "The office needs a fixed (static) public IP address. If it changes, run this wizard again with the new "
    "address.",
    "Your internet provider must allow outgoing traffic on port 25."};
const std::vector<std::string> kRecordKeys = {"organization", "domain", "method",   "server",    "port",
                                              "encryption",   "from",   "recipients", "auth",    "username",
                                              "password",     "billingOk", "dns",   "changes", "notes",
                                              "before"};

TPsArgs Configure(const std::string& AMethod, const std::string& ADomain = "fabrikam.com",
                  const std::string& AIp = kIp, const std::string& AFrom = "scanner@fabrikam.com") {
  return Args({{"Method", AMethod}, {"Domain", ADomain}, {"FromAddress", AFrom}, {"PublicIP", AIp}});
}

std::vector<std::string> Concat(std::vector<std::string> A, const std::vector<std::string>& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

class ScriptConfigure : public ::testing::Test {
protected:
  void SignIn(TScriptHost& AHost) {
    auto r = AHost.Call("connect");
    ASSERT_TRUE(r.Ok) << r.Error;
  }
};

TEST_F(ScriptConfigure, DirectSendReplyHasEveryFieldInOrder) {
  TScriptHost host(kTenant);
  SignIn(host);
  // Domain trimmed and in lower case; no sender: scanner@ the domain; the
  // method as it came.
  auto r = host.Call("configure", Args({{"method", "directSEND"},
                                        {"DOMAIN", "  Fabrikam.COM "},
                                        {"FromAddress", "  "},
                                        {"PublicIP", " 203.0.113.10 "}}));
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(Keys(r.D()), kRecordKeys);
  EXPECT_EQ(ToJson(r.D()),
            R"({"organization":"Fabrikam Print Shop","domain":"fabrikam.com","method":"directSEND",)"
            R"("server":"fabrikam-com.mail.protection.outlook.com","port":"25",)"
            R"J("encryption":"Off (STARTTLS only with TLS 1.2 or 1.3)","from":"scanner@fabrikam.com",)J"
            R"J("recipients":"Only mailboxes inside your organisation (@fabrikam.com and your other domains)",)J"
            R"("auth":false,"username":"","password":"","billingOk":true,)"
            R"("dns":{"needed":true,"type":"TXT","name":"fabrikam.com",)"
            R"("current":"v=spf1 include:spf.protection.outlook.com -all",)"
            R"("value":"v=spf1 ip4:203.0.113.10 include:spf.protection.outlook.com -all"},)"
            R"("changes":["Nothing had to be changed: Direct Send is allowed in this tenant."],)"
            R"("notes":["Mail to addresses outside your organisation is refused with this method.",)"
            R"("Your internet provider must allow outgoing traffic on port 25.",)"
            R"("If an admin later turns on Reject Direct Send, this stops working. The relay connector does not have that problem."],)"
            R"("before":{}})");
  EXPECT_EQ(r.Logs, (std::vector<std::string>{"Checking whether Direct Send is allowed...",
                                              "Mail server for fabrikam.com found: " + kFallbackHost, kSpfNeeded,
                                              "All done."}));
  // Direct Send changes nothing in the tenant.
  for (const auto& c : host.Cmdlets()) EXPECT_TRUE(c.rfind("New-", 0) != 0 && c.rfind("Set-", 0) != 0) << c;
}

TEST_F(ScriptConfigure, SpfValueForEveryKindOfCurrentRecord) {
  struct TCase {
    const char* Name;
    std::string Txt;  // the domain's TXT records as JSON; empty: none at all
    std::string Current;
    std::string Value;
    bool Needed;
  } cases[] = {
      {"no record", "", "", "v=spf1 ip4:203.0.113.10 " + kInclude + " -all", true},
      {"only other TXT records", R"(["MS=ms12345", "google-site-verification=abc"])", "",
       "v=spf1 ip4:203.0.113.10 " + kInclude + " -all", true},
      {"a mx ~all", R"(["v=spf1 a mx ~all"])", "v=spf1 a mx ~all",
       "v=spf1 ip4:203.0.113.10 a mx " + kInclude + " ~all", true},
      {"already right", R"(["v=spf1 ip4:203.0.113.10 include:spf.protection.outlook.com -all"])",
       "v=spf1 ip4:203.0.113.10 " + kInclude + " -all", "v=spf1 ip4:203.0.113.10 " + kInclude + " -all", false},
      {"order kept", R"(["v=spf1 include:spf.protection.outlook.com ip4:203.0.113.10 -all"])",
       "v=spf1 " + kInclude + " ip4:203.0.113.10 -all", "v=spf1 " + kInclude + " ip4:203.0.113.10 -all", false},
      {"capitals", R"(["V=SPF1 IP4:203.0.113.10 INCLUDE:SPF.PROTECTION.OUTLOOK.COM -ALL"])",
       "V=SPF1 IP4:203.0.113.10 INCLUDE:SPF.PROTECTION.OUTLOOK.COM -ALL",
       "v=spf1 IP4:203.0.113.10 INCLUDE:SPF.PROTECTION.OUTLOOK.COM -ALL", false},
      {"two spaces", R"(["v=spf1 ip4:203.0.113.10  include:spf.protection.outlook.com -all"])",
       "v=spf1 ip4:203.0.113.10  " + kInclude + " -all", "v=spf1 ip4:203.0.113.10 " + kInclude + " -all", true},
      {"blank at the end only", R"(["v=spf1 ip4:203.0.113.10 include:spf.protection.outlook.com -all "])",
       "v=spf1 ip4:203.0.113.10 " + kInclude + " -all ", "v=spf1 ip4:203.0.113.10 " + kInclude + " -all", false},
      {"-all moved to the end", R"(["v=spf1 -all mx"])", "v=spf1 -all mx",
       "v=spf1 ip4:203.0.113.10 mx " + kInclude + " -all", true},
      {"redirect= and ?all at the end, in their order", R"(["v=spf1 ?all redirect=_spf.example.net a"])",
       "v=spf1 ?all redirect=_spf.example.net a",
       "v=spf1 ip4:203.0.113.10 a " + kInclude + " ?all redirect=_spf.example.net", true},
      {"redirect= and no all", R"(["v=spf1 redirect=_spf.example.net"])", "v=spf1 redirect=_spf.example.net",
       "v=spf1 ip4:203.0.113.10 " + kInclude + " redirect=_spf.example.net", true},
      {"v=spf1 alone", R"(["v=spf1"])", "v=spf1", "v=spf1 ip4:203.0.113.10 " + kInclude, true},
      {"ip4 with /32 is another term", R"(["v=spf1 ip4:203.0.113.10/32 include:spf.protection.outlook.com -all"])",
       "v=spf1 ip4:203.0.113.10/32 " + kInclude + " -all",
       "v=spf1 ip4:203.0.113.10 ip4:203.0.113.10/32 " + kInclude + " -all", true},
      {"all-like terms stay in the body", R"(["v=spf1 include:all.example ~allx -all"])",
       "v=spf1 include:all.example ~allx -all", "v=spf1 ip4:203.0.113.10 include:all.example ~allx " + kInclude + " -all",
       true},
      {"two SPF records: the first", R"(["MS=1", "v=spf1 a -all", "v=spf1 mx -all"])", "v=spf1 a -all",
       "v=spf1 ip4:203.0.113.10 a " + kInclude + " -all", true},
      {"one record in two strings", R"([["v=spf1 ip4:203.0.113.10 include:spf.prot", "ection.outlook.com -all"]])",
       "v=spf1 ip4:203.0.113.10 " + kInclude + " -all", "v=spf1 ip4:203.0.113.10 " + kInclude + " -all", false},
      {"v=spf10 is no SPF record", R"(["v=spf10 mx -all"])", "", "v=spf1 ip4:203.0.113.10 " + kInclude + " -all",
       true},
  };
  TScriptHost host(kTenant);
  SignIn(host);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    host.SetTenant("/dns/fabrikam.com/TXT", c.Txt.empty() ? "[]" : c.Txt);
    auto r = host.Call("configure", Configure("DirectSend"));
    ASSERT_TRUE(r.Ok) << r.Error;
    const rapidjson::Value* dns = JsonMember(r.D(), "dns");
    ASSERT_NE(dns, nullptr);
    EXPECT_EQ(Keys(dns), (std::vector<std::string>{"needed", "type", "name", "current", "value"}));
    EXPECT_EQ(FieldText(dns, "type"), "TXT");
    EXPECT_EQ(FieldText(dns, "name"), "fabrikam.com");
    EXPECT_EQ(FieldText(dns, "current"), c.Current);
    EXPECT_EQ(FieldText(dns, "value"), c.Value);
    EXPECT_EQ(JsonFlag(dns, "needed", !c.Needed), c.Needed);
    ASSERT_EQ(r.Logs.size(), 4u);
    EXPECT_EQ(r.Logs[2], c.Needed ? kSpfNeeded : kSpfCorrect);
  }
}

TEST_F(ScriptConfigure, MailServerFromTheMxRecord) {
  const std::string elsewhereNote =
      "The MX record of fabrikam.com points to mx.mailhost.example, not to Exchange Online. The server shown is the "
      "Exchange Online address for your domain; check this with your mail provider.";
  const std::string noneNote =
      "No MX record found for fabrikam.com. The server shown is the usual Exchange Online address; verify it in the "
      "Microsoft 365 admin center under Settings > Domains.";
  struct TCase {
    const char* Name;
    std::string Mx;      // the domain's MX records
    std::string Faults;  // faults of the simulated tenant
    std::string Server;
    std::string Note;  // empty: the host was found on Exchange Online
  } cases[] = {
      {"lowest preference, trailing dots removed",
       R"([{"NameExchange": "backup.example.net.", "Preference": 20},
           {"NameExchange": "fabrikam-com.mail.protection.outlook.com..", "Preference": 5},
           {"NameExchange": "other.example.net", "Preference": 10}])",
       "[]", kFallbackHost, ""},
      {"newer suffix, letter case of the answer", R"([{"NameExchange": "Fabrikam-com.o-v1.MX.Microsoft.", "Preference": 0}])",
       "[]", "Fabrikam-com.o-v1.MX.Microsoft", ""},
      {"elsewhere", R"([{"NameExchange": "mx.mailhost.example", "Preference": 0}])", "[]", kFallbackHost,
       elsewhereNote},
      {"suffix only inside the name",
       R"([{"NameExchange": "x.mail.protection.outlook.com.mailhost.example", "Preference": 0}])", "[]",
       kFallbackHost,
       "The MX record of fabrikam.com points to x.mail.protection.outlook.com.mailhost.example, not to Exchange "
       "Online. The server shown is the Exchange Online address for your domain; check this with your mail "
       "provider."},
      {"no MX record", "[]", "[]", kFallbackHost, noneNote},
      {"lookup fails", R"([{"NameExchange": "fabrikam-com.mail.protection.outlook.com", "Preference": 0}])",
       R"([{"cmdlet": "Resolve-DnsName", "name": "fabrikam.com"}])", kFallbackHost, noneNote},
  };
  TScriptHost host(kTenant);
  SignIn(host);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    host.SetTenant("/dns/fabrikam.com/MX", c.Mx);
    host.SetTenant("/faults", c.Faults);
    auto r = host.Call("configure", Configure("DirectSend"));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(FieldText(r.D(), "server"), c.Server);
    auto notes = Texts(FieldArray(r.D(), "notes"));
    if (c.Note.empty()) {
      EXPECT_EQ(notes, kDirectSendNotes);
      EXPECT_EQ(r.Logs[1], "Mail server for fabrikam.com found: " + c.Server);
    } else {
      EXPECT_EQ(notes, Concat({c.Note}, kDirectSendNotes));
      EXPECT_EQ(r.Logs.size(), 3u) << "no mail server line";
    }
  }
}

TEST_F(ScriptConfigure, RefusesBeforeChangingAnything) {
  struct TCase {
    const char* Name;
    TPsArgs (*Make)();
    std::string Error;
  } cases[] = {
      {"no domain", [] { return Configure("Relay", "  "); }, "Choose the domain to send from."},
      {"unknown method", [] { return Configure("Fax"); }, "Unknown method 'Fax'."},
      {"no method", [] { return Args({{"Domain", "fabrikam.com"}, {"PublicIP", kIp}}); }, "Unknown method ''."},
      {"three numbers", [] { return Configure("DirectSend", "fabrikam.com", " 203.0.113 "); },
       "Enter the public IPv4 address of the office (got '203.0.113')."},
      {"no address", [] { return Configure("DirectSend", "fabrikam.com", ""); },
       "Enter the public IPv4 address of the office (got '')."},
      {"IPv6", [] { return Configure("Relay", "fabrikam.com", "2001:db8::10"); },
       "Enter the fixed public IPv4 address of the office (got '2001:db8::10')."},
      {"IPv4 in IPv6 form", [] { return Configure("Relay", "fabrikam.com", "::ffff:203.0.113.10"); },
       "Enter the fixed public IPv4 address of the office (got '::ffff:203.0.113.10')."},
      {"part above 255", [] { return Configure("Relay", "fabrikam.com", "203.0.113.256"); },
       "Enter the fixed public IPv4 address of the office (got '203.0.113.256')."},
      // The .NET parser takes these, but they are not the plain dotted form
      // that the connector and SPF record need.
      {"one number", [] { return Configure("Relay", "fabrikam.com", "3405803786"); },
       "Enter the fixed public IPv4 address of the office (got '3405803786')."},
      {"octal part", [] { return Configure("DirectSend", "fabrikam.com", "203.0.113.010"); },
       "Enter the public IPv4 address of the office (got '203.0.113.010')."},
      {"hexadecimal part", [] { return Configure("Relay", "fabrikam.com", "0xCB.0.113.10"); },
       "Enter the fixed public IPv4 address of the office (got '0xCB.0.113.10')."},
  };
  TScriptHost host(kTenant);

  auto early = host.Call("configure", Configure("Relay"));
  EXPECT_EQ(early.Error, "Not signed in. Go back to the first step.");

  SignIn(host);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::size_t callsBefore = host.Cmdlets().size();
    auto r = host.Call("configure", c.Make());
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error.substr(0, c.Error.size()), c.Error);
    ASSERT_NE(r.D(), nullptr);
    EXPECT_TRUE(r.D()->IsNull());
    EXPECT_EQ(r.Logs, std::vector<std::string>{"Error: " + r.Error});
    EXPECT_EQ(host.Cmdlets().size(), callsBefore) << "nothing was asked of the tenant";
  }

  // Reject Direct Send: refused after the check, nothing changed.
  host.SetTenant("/organization/RejectDirectSend", "true");
  auto reject = host.Call("configure", Configure("DirectSend"));
  EXPECT_FALSE(reject.Ok);
  EXPECT_EQ(reject.Error,
            "Direct Send is blocked in this tenant (Reject Direct Send is on). Go back and choose the relay "
            "connector; it keeps that protection in place.");
  EXPECT_EQ(reject.Logs, (std::vector<std::string>{"Checking whether Direct Send is allowed...", "Error: " + reject.Error}));
  EXPECT_EQ(ToJson(&host.Tenant()["inboundConnectors"]), "[]");
}

// The connector in the tenant file holds exactly these settings.
void ExpectConnector(const rapidjson::Value& AConnector, const std::vector<std::string>& AIps) {
  std::set<std::string> keys;
  for (const auto& k : Keys(&AConnector))
    if (k != "WhenCreated" && k != "WhenChanged") keys.insert(k);
  EXPECT_EQ(keys, (std::set<std::string>{"Name", "ConnectorType", "SenderDomains", "SenderIPAddresses",
                                         "RestrictDomainsToIPAddresses", "RequireTls", "Enabled", "Comment"}));
  EXPECT_EQ(FieldText(&AConnector, "ConnectorType"), "OnPremises");
  EXPECT_EQ(Texts(&AConnector["SenderDomains"]), std::vector<std::string>{"*"});
  EXPECT_EQ(Texts(&AConnector["SenderIPAddresses"]), AIps);
  EXPECT_TRUE(AConnector["RestrictDomainsToIPAddresses"].IsTrue());
  EXPECT_TRUE(AConnector["RequireTls"].IsFalse());
  EXPECT_TRUE(AConnector["Enabled"].IsTrue());
  EXPECT_EQ(FieldText(&AConnector, "Comment"), "Created by Tavolen (TAVO) so scanners can send mail.");
}

TEST_F(ScriptConfigure, RelayConnectorIsCreatedThenGrowsByOffice) {
  TScriptHost host(kTenant);
  SignIn(host);

  auto created = host.Call("configure", Configure("relay"));
  ASSERT_TRUE(created.Ok) << created.Error;
  EXPECT_EQ(Keys(created.D()), kRecordKeys);
  EXPECT_EQ(FieldText(created.D(), "method"), "relay");
  EXPECT_EQ(FieldText(created.D(), "server"), kFallbackHost);
  EXPECT_EQ(JsonInt(created.D(), "port", 0), 25);
  EXPECT_EQ(FieldText(created.D(), "encryption"), kEncryption);
  EXPECT_EQ(FieldText(created.D(), "from"), "scanner@fabrikam.com");
  EXPECT_EQ(FieldText(created.D(), "recipients"), "Anyone, inside and outside your organisation");
  EXPECT_TRUE(JsonFlag(created.D(), "billingOk", false));
  EXPECT_FALSE(JsonFlag(created.D(), "auth", true));
  EXPECT_EQ(FieldText(JsonMember(created.D(), "dns"), "value"), "v=spf1 ip4:203.0.113.10 " + kInclude + " -all");
  EXPECT_EQ(Texts(FieldArray(created.D(), "changes")),
            std::vector<std::string>{
                "Created the connector 'Quendra relay (TAVO)'. It accepts mail from your office IP address "
                "203.0.113.10."});
  EXPECT_EQ(Texts(FieldArray(created.D(), "notes")), Concat({kNewConnectorNote}, kRelayNotes));
  // What the undo guide needs: there was no connector.
  EXPECT_EQ(ToJson(JsonMember(created.D(), "before")),
            R"J({"connector":{"name":"Quendra relay (TAVO)","existed":false,"addresses":[],"office":"203.0.113.10",)J"
            R"("settings":{}}})");
  EXPECT_EQ(created.Logs, (std::vector<std::string>{"Mail server for fabrikam.com found: " + kFallbackHost,
                                                    "Setting up the relay connector...", kSpfNeeded, "All done."}));
  auto tenant = host.Tenant();
  ASSERT_EQ(tenant["inboundConnectors"].Size(), 1u);
  EXPECT_EQ(FieldText(&tenant["inboundConnectors"][0], "Name"), "Quendra relay (TAVO)");
  ExpectConnector(tenant["inboundConnectors"][0], {kIp});

  // A second office: its address joins the first.
  auto second = host.Call("configure", Configure("Relay", "fabrikam.com", "198.51.100.7"));
  ASSERT_TRUE(second.Ok) << second.Error;
  EXPECT_EQ(Texts(FieldArray(second.D(), "changes")),
            std::vector<std::string>{
                "Updated the connector 'Quendra relay (TAVO)'. It accepts mail from: 203.0.113.10, 198.51.100.7."});
  EXPECT_EQ(Texts(FieldArray(second.D(), "notes")), kRelayNotes);
  EXPECT_EQ(ToJson(JsonMember(second.D(), "before")),
            R"J({"connector":{"name":"Quendra relay (TAVO)","existed":true,"addresses":["203.0.113.10"],)J"
            R"("office":"198.51.100.7","settings":{}}})");
  auto set = host.CallParameters("Set-InboundConnector");
  EXPECT_EQ(FieldText(&set, "Identity"), "Quendra relay (TAVO)");

  // The first office again: the list stays as it is.
  auto same = host.Call("configure", Configure("Relay"));
  ASSERT_TRUE(same.Ok) << same.Error;
  EXPECT_EQ(Texts(FieldArray(same.D(), "changes")),
            std::vector<std::string>{
                "Updated the connector 'Quendra relay (TAVO)'. It accepts mail from: 203.0.113.10, 198.51.100.7."});

  tenant = host.Tenant();
  ASSERT_EQ(tenant["inboundConnectors"].Size(), 1u);
  ExpectConnector(tenant["inboundConnectors"][0], {kIp, "198.51.100.7"});
  auto cmdlets = host.Cmdlets();
  EXPECT_EQ(std::count(cmdlets.begin(), cmdlets.end(), "New-InboundConnector"), 1);
  EXPECT_EQ(std::count(cmdlets.begin(), cmdlets.end(), "Set-InboundConnector"), 2);
}

TEST_F(ScriptConfigure, RelayUpdatesTheConnectorWhateverItsLetterCase) {
  TScriptHost host(kTenant);
  host.SetTenant("/inboundConnectors", R"J([
    {"Name": "Partner mail", "ConnectorType": "Partner", "SenderDomains": ["partner.example"],
     "SenderIPAddresses": ["198.51.100.0/24"], "RestrictDomainsToIPAddresses": true, "Enabled": true},
    {"Name": "quendra RELAY (tavo)", "ConnectorType": "OnPremises", "SenderDomains": ["smtp:*;1"],
     "SenderIPAddresses": ["192.0.2.0/24", "203.0.113.10", "192.0.2.0/24"], "RestrictDomainsToIPAddresses": true,
     "RequireTls": true, "Enabled": false, "Comment": "old"}])J");
  SignIn(host);
  auto r = host.Call("configure", Configure("Relay"));
  ASSERT_TRUE(r.Ok) << r.Error;
  // What the update overwrote is said, and kept as it was for the undo
  // guide; a domain shown as an address space ("smtp:*;1") is no change.
  EXPECT_EQ(Texts(FieldArray(r.D(), "changes")),
            (std::vector<std::string>{
                "Updated the connector 'Quendra relay (TAVO)'. It accepts mail from: 192.0.2.0/24, 203.0.113.10.",
                "Turned the connector on; it was off.",
                "Stopped requiring TLS on the connector (scanners often cannot); it required it.",
                "Replaced the connector's comment; it was: 'old'."}));
  const rapidjson::Value* settings = JsonMember(JsonMember(JsonMember(r.D(), "before"), "connector"), "settings");
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(ToJson(settings), R"({"Enabled":false,"RequireTls":true,"Comment":"old"})");
  auto tenant = host.Tenant();
  ASSERT_EQ(tenant["inboundConnectors"].Size(), 2u);
  EXPECT_EQ(ToJson(&tenant["inboundConnectors"][0]["SenderIPAddresses"]), R"(["198.51.100.0/24"])");
  EXPECT_EQ(FieldText(&tenant["inboundConnectors"][1], "Name"), "quendra RELAY (tavo)");
  ExpectConnector(tenant["inboundConnectors"][1], {"192.0.2.0/24", kIp});
}

TEST_F(ScriptConfigure, RelayFailsWithTheCmdletsMessage) {
  TScriptHost host(kTenant);
  host.SetTenant("/faults", R"([{"cmdlet": "New-InboundConnector", "message": "Access denied for this role."}])");
  SignIn(host);
  auto r = host.Call("configure", Configure("Relay"));
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Error, "Access denied for this role.");
  EXPECT_EQ(r.Logs, (std::vector<std::string>{"Mail server for fabrikam.com found: " + kFallbackHost,
                                              "Setting up the relay connector...",
                                              "Error: Access denied for this role."}));
  EXPECT_EQ(ToJson(&host.Tenant()["inboundConnectors"]), "[]");
}

}  // namespace
