// The host client against the stand-in host: for every command the request
// the host sees, the reply read into plain values, and the failures a
// malformed or missing reply becomes.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "HostClient.h"
#include "HostParse.h"
#include "PsPlainHandOver.h"
#include "TestTemp.h"
#include "uPsRunner.h"

namespace {

// Runs one command and keeps what the client handed back.
struct TOutcome {
  bool Called = false;
  bool Ok = false;
  std::string Error;
};

// A client on the stand-in host, which echoes each request line as a
// progress line and then runs AReply for it.
class HostClientTest : public ::testing::Test {
protected:
  // AAtStart: the stand-in's actions before it reads a request.
  void Start(const std::string& AReply, const std::string& AAtStart = "",
             const std::string& APowerShell = FAKEHOST_PATH) {
    TSessionFactory f;
    f.Options.PowerShell = APowerShell;
    f.Options.TempFolder = FTemp.Path();
    f.ScriptText = AAtStart + "---\nprint LOG|{line}\\n\n" + AReply;
    FClient = std::make_unique<THostClient>(FHandOver, f);
    FClient->OnLogLines = [this](std::vector<std::string>&& ALines) {
      for (auto& l : ALines) FLog.push_back(std::move(l));
    };
    FClient->OnExit = [this] { ++FExits; };
  }
  bool Wait(const std::function<bool()>& APredicate) { return FHandOver.DrainUntil(APredicate); }
  // The request line as the host read it, without the id.
  std::string Request() const {
    if (FLog.empty()) return "(none)";
    const std::string& l = FLog.front();
    const auto at = l.find(",\"cmd\"");
    return at == std::string::npos ? l : "{" + l.substr(at + 1);
  }

  TTestTemp FTemp;
  TPlainHandOver FHandOver;
  std::unique_ptr<THostClient> FClient;
  std::vector<std::string> FLog;
  int FExits = 0;
};

std::string Success(const std::string& AData) {
  return "print RESULT|{\"id\":{id},\"ok\":true,\"data\":" + AData + ",\"error\":\"\"}\\n\n";
}

template <class T>
THostDone<T> Keep(TOutcome& AOut, T& AData) {
  return [&AOut, &AData](const THostReply<T>& AReply) {
    AOut.Called = true;
    AOut.Ok = AReply.Ok;
    AOut.Error = AReply.Error;
    AData = AReply.Data;
  };
}

}  // namespace

TEST_F(HostClientTest, ConnectSendsTheAccountAndReadsDomains) {
  Start(Success(R"({"user":"admin@contoso.com","organization":"Contoso","domains":[)"
                R"({"name":"contoso.com","isDefault":false},{"name":"fabrikam.com","isDefault":"true"},{"x":1}]})"));
  TOutcome out;
  TConnectReply data;
  FClient->Connect("admin@contoso.com", Keep(out, data));
  ASSERT_TRUE(Wait([&] { return out.Called; }));
  EXPECT_EQ(Request(), R"({"cmd":"connect","args":{"AdminUpn":"admin@contoso.com"}})");
  ASSERT_TRUE(out.Ok) << out.Error;
  EXPECT_EQ(data.User, "admin@contoso.com");
  EXPECT_EQ(data.Organization, "Contoso");
  const std::vector<THostDomain> domains = {{"contoso.com", false}, {"fabrikam.com", true}, {"", false}};
  EXPECT_EQ(data.Domains, domains);
}

TEST_F(HostClientTest, EveryCommandAfterTheSignIn) {
  // Request 1 signs in; each later request is answered with its own data.
  Start("@1 " + Success(R"({"user":"a@contoso.com"})") +
        "@2 " + Success(R"({"senders":["b@contoso.com",7,null,"a@contoso.com"]})") +
        "@3 " + Success(R"({"method":"Relay","organization":"Contoso","domain":"contoso.com","server":"mx.example",)"
                        R"("port":"25","from":"s@contoso.com","recipients":"Anyone","username":"","password":"",)"
                        R"("dns":{"needed":true,"type":"TXT","name":"contoso.com","current":"v=spf1 -all",)"
                        R"("value":"v=spf1 ip4:203.0.113.10 -all"},"changes":["c1",2],"notes":["n1"],)"
                        R"("billingOk":true,"billingFound":false,)"
                        R"J("before":{"connector":{"name":"Quendra relay (TAVO)","existed":true,)J"
                        R"("addresses":["198.51.100.7",5],"office":"203.0.113.10"},)"
                        R"("billing":{"policyId":"bp-1","previous":"","previousKnown":false},"account":7},)"
                        R"("billingStatus":"NoConnectedBillingPolicyFound"})") +
        "@4 " + Success(R"({"userId":"u-1","securityDefaults":true,"error":"","securityDefaultsError":"sd",)"
                        R"("policies":[{"id":"p1","name":"Require MFA","reason":"it requires MFA"}]})") +
        "@5 " + Success(R"({"changes":["Excluded"],"before":{"policies":[{"id":"p1","name":"Require MFA",)"
                        R"("users":"{\\\"includeUsers\\\":[\\\"All\\\"]}"},7],"securityDefaultsTurnedOff":true}})") +
        "@6 " + Success(R"({"state":"several","current":"","records":["v=spf1 a -all","v=spf1 mx -all"]})") +
        "@7 " + Success(R"({"changes":["Created the connector",3],"notes":["n1","n2"]})"));
  TOutcome c, m, s, k, a, f, p;
  TConnectReply connect;
  TMailboxesReply mailboxes;
  TSetupResult setup;
  TCaCheck check;
  TCaApplyReply apply;
  TSpfCheck spf;
  TPlanReply plan;
  FClient->Connect("", Keep(c, connect));
  ASSERT_TRUE(Wait([&] { return c.Called; }));
  FClient->Mailboxes("contoso.com", Keep(m, mailboxes));
  ASSERT_TRUE(Wait([&] { return m.Called; }));
  FClient->Configure({"Relay", "contoso.com", "s@contoso.com", "203.0.113.10"}, Keep(s, setup));
  ASSERT_TRUE(Wait([&] { return s.Called; }));
  FClient->CaCheck("scanner-hve@contoso.com", Keep(k, check));
  ASSERT_TRUE(Wait([&] { return k.Called; }));
  FClient->CaApply({"u-1", "scanner-hve@contoso.com", {"p1", "p2"}, true}, Keep(a, apply));
  ASSERT_TRUE(Wait([&] { return a.Called; }));
  FClient->SpfCheck("contoso.com", "v=spf1 ip4:203.0.113.10 -all", Keep(f, spf));
  ASSERT_TRUE(Wait([&] { return f.Called; }));
  FClient->Plan({"Hve", "contoso.com", "scanner-hve@contoso.com", ""}, Keep(p, plan));
  ASSERT_TRUE(Wait([&] { return p.Called; }));

  // The requests as the host saw them, in order.
  std::vector<std::string> requests;
  for (const std::string& l : FLog) requests.push_back("{" + l.substr(l.find(",\"cmd\"") + 1));
  const std::vector<std::string> expected = {
      R"({"cmd":"connect","args":{"AdminUpn":""}})",
      R"({"cmd":"mailboxes","args":{"Domain":"contoso.com"}})",
      R"({"cmd":"configure","args":{"Method":"Relay","Domain":"contoso.com","FromAddress":"s@contoso.com","PublicIP":"203.0.113.10"}})",
      R"({"cmd":"cacheck","args":{"Upn":"scanner-hve@contoso.com"}})",
      R"({"cmd":"caapply","args":{"UserId":"u-1","Upn":"scanner-hve@contoso.com","PolicyIds":["p1","p2"],"DisableSecurityDefaults":true}})",
      R"({"cmd":"spfcheck","args":{"Domain":"contoso.com","Value":"v=spf1 ip4:203.0.113.10 -all"}})",
      R"({"cmd":"plan","args":{"Method":"Hve","Domain":"contoso.com","FromAddress":"scanner-hve@contoso.com","PublicIP":""}})",
  };
  EXPECT_EQ(requests, expected);

  for (const TOutcome* o : {&c, &m, &s, &k, &a, &f, &p}) EXPECT_TRUE(o->Ok) << o->Error;
  // Only texts are addresses; numbers arrive as their text, null is left out.
  EXPECT_EQ(mailboxes.Senders, (std::vector<std::string>{"b@contoso.com", "7", "a@contoso.com"}));
  TSetupResult want;
  want.Method = "Relay";
  want.Organization = "Contoso";
  want.Domain = "contoso.com";
  want.Server = "mx.example";
  want.Port = 25;
  want.From = "s@contoso.com";
  want.Recipients = "Anyone";
  want.Dns = TDnsAdvice{true, "TXT", "contoso.com", "v=spf1 -all", "v=spf1 ip4:203.0.113.10 -all"};
  want.Changes = {"c1", "2"};
  want.Notes = {"n1"};
  want.BillingOk = true;
  // Only objects are parts of what was replaced; a missing flag reads as known.
  want.Before.Connector = TConnectorBefore{"Quendra relay (TAVO)", true, {"198.51.100.7", "5"}, "203.0.113.10"};
  want.Before.Billing = TBillingBefore{"bp-1", "", false};
  want.BillingStatus = "NoConnectedBillingPolicyFound";
  EXPECT_EQ(setup, want);
  EXPECT_EQ(check, (TCaCheck{"", "sd", true, "u-1", {{"p1", "Require MFA", "it requires MFA"}}}));
  EXPECT_EQ(apply.Changes, std::vector<std::string>{"Excluded"});
  EXPECT_EQ(apply.Restore, (std::vector<TCaRestore>{{"p1", "Require MFA", R"({"includeUsers":["All"]})"}}));
  EXPECT_TRUE(apply.SecurityDefaultsTurnedOff);
  EXPECT_EQ(spf, (TSpfCheck{"several", "", {"v=spf1 a -all", "v=spf1 mx -all"}}));
  EXPECT_EQ(plan, (TPlanReply{{"Created the connector", "3"}, {"n1", "n2"}}));
}

// A reply without an object for its data is the one failure its command
// names; a failed reply passes its text on.
struct TMalformedCase {
  const char* Name;
  const char* Result;  // after "RESULT|{"id":N,"
  bool Ok;
  const char* Error;   // what every command reports; nullptr: its own text
};

class HostClientMalformed : public HostClientTest, public ::testing::WithParamInterface<TMalformedCase> {};

TEST_P(HostClientMalformed, EveryCommandFailsClearly) {
  const TMalformedCase& p = GetParam();
  Start("@1 " + Success("{}") + "@2+ print RESULT|{\"id\":{id}," + p.Result + "}\\n\n");
  TOutcome c;
  TConnectReply connect;
  FClient->Connect("", Keep(c, connect));
  ASSERT_TRUE(Wait([&] { return c.Called; }));
  ASSERT_TRUE(c.Ok);  // an empty object is a reply with nothing in it

  struct TRun {
    std::function<void(TOutcome&)> Call;
    std::string OwnText;
  };
  TMailboxesReply mailboxes;
  TSetupResult setup;
  TCaCheck check;
  TCaApplyReply apply;
  TSpfCheck spf;
  TPlanReply plan;
  const std::vector<TRun> runs = {
      {[&](TOutcome& o) { FClient->Mailboxes("contoso.com", Keep(o, mailboxes)); }, kPsUnreadableText},
      {[&](TOutcome& o) { FClient->Configure({}, Keep(o, setup)); }, kNoSetupText},
      {[&](TOutcome& o) { FClient->CaCheck("x", Keep(o, check)); }, kNoCaCheckText},
      {[&](TOutcome& o) { FClient->CaApply({}, Keep(o, apply)); }, kPsUnreadableText},
      {[&](TOutcome& o) { FClient->SpfCheck("contoso.com", "v", Keep(o, spf)); }, kNoSpfCheckText},
      {[&](TOutcome& o) { FClient->Plan({}, Keep(o, plan)); }, kNoPlanText},
  };
  for (const TRun& r : runs) {
    TOutcome o;
    r.Call(o);
    ASSERT_TRUE(Wait([&] { return o.Called; }));
    EXPECT_EQ(o.Ok, p.Ok) << r.OwnText;
    EXPECT_EQ(o.Error, p.Error ? std::string(p.Error) : r.OwnText);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, HostClientMalformed,
    ::testing::Values(TMalformedCase{"NoData", R"("ok":true,"error":"")", false, nullptr},
                      TMalformedCase{"Null", R"("ok":true,"data":null,"error":"")", false, nullptr},
                      TMalformedCase{"Array", R"("ok":true,"data":[1,2],"error":"")", false, nullptr},
                      TMalformedCase{"Text", R"("ok":true,"data":"done","error":"")", false, nullptr},
                      TMalformedCase{"Failure", R"("ok":false,"data":{"state":"live"},"error":"Denied")", false,
                                     "Denied"},
                      TMalformedCase{"EmptyObject", R"("ok":true,"data":{},"error":"")", true, ""}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(HostClientTest, ConnectWithoutDataIsNoSignIn) {
  Start(Success("null"));
  TOutcome out;
  TConnectReply data;
  FClient->Connect("admin@contoso.com", Keep(out, data));
  ASSERT_TRUE(Wait([&] { return out.Called; }));
  EXPECT_FALSE(out.Ok);
  EXPECT_EQ(out.Error, kPsUnreadableText);
}

// Without a session Connect and the SPF check (DNS only, no sign-in) start
// one; the others fail at once, as a stopped session would.
TEST_F(HostClientTest, WithoutASessionOnlyConnectAndSpfCheckStartOne) {
  Start(Success("{}"));
  std::vector<std::string> errors;
  auto note = [&errors](const auto& AReply) { errors.push_back(AReply.Ok ? "ok" : AReply.Error); };
  FClient->Mailboxes("contoso.com", note);
  FClient->Configure({}, note);
  FClient->CaCheck("x", note);
  FClient->CaApply({}, note);
  FClient->Plan({}, note);
  EXPECT_EQ(errors, std::vector<std::string>(5, kPsStoppedText));
  EXPECT_FALSE(FClient->HasSession());
  TOutcome spf;
  TSpfCheck check;
  FClient->SpfCheck("contoso.com", "v", Keep(spf, check));
  EXPECT_TRUE(FClient->HasSession());
  ASSERT_TRUE(Wait([&] { return spf.Called; }));
  EXPECT_TRUE(spf.Ok) << spf.Error;
  EXPECT_EQ(Request(), R"({"cmd":"spfcheck","args":{"Domain":"contoso.com","Value":"v"}})");
  TOutcome out;
  TConnectReply data;
  FClient->Connect("", Keep(out, data));
  ASSERT_TRUE(Wait([&] { return out.Called; }));
  EXPECT_TRUE(out.Ok);
}

// The SPF check replaces a session whose PowerShell has ended, signed in or
// not; the stand-in ends after every answer.
TEST_F(HostClientTest, SpfCheckReplacesAnEndedSession) {
  Start(Success(R"({"state":"live"})") + "exit 0\n");
  long pids[2] = {0, 0};
  for (int round = 0; round < 2; ++round) {
    TOutcome out;
    TSpfCheck check;
    FClient->SpfCheck("contoso.com", "v", Keep(out, check));
    ASSERT_TRUE(Wait([&] { return out.Called && FExits == round + 1; }));
    EXPECT_TRUE(out.Ok) << out.Error;
    EXPECT_EQ(check.State, "live");
    EXPECT_TRUE(FClient->SessionEnded());
    pids[round] = FClient->Session()->ProcessId();
  }
  EXPECT_NE(pids[0], pids[1]);
}

// Stop ends PowerShell now: the waiting request fails with the reason given,
// OnExit comes once, and with nothing running there is nothing to stop.
TEST_F(HostClientTest, StopFailsTheWaitingRequestAndEndsPowerShell) {
  Start("");  // reads and echoes, never answers
  EXPECT_FALSE(FClient->Stop("never"));
  TOutcome out;
  TConnectReply data;
  FClient->Connect("admin@contoso.com", Keep(out, data));
  ASSERT_TRUE(Wait([&] { return !FLog.empty(); }));
  EXPECT_TRUE(FClient->Running());
  EXPECT_FALSE(out.Called);
  EXPECT_TRUE(FClient->Stop("Stopped at your request."));
  ASSERT_TRUE(Wait([&] { return out.Called && FExits == 1; }));
  EXPECT_FALSE(out.Ok);
  EXPECT_EQ(out.Error, "Stopped at your request.");
  EXPECT_FALSE(FClient->Running());
  EXPECT_TRUE(FClient->SessionEnded());
  EXPECT_FALSE(FClient->Stop("again"));
  EXPECT_EQ(FExits, 1);
}

// A session whose PowerShell has ended is replaced by the next Connect.
TEST_F(HostClientTest, AnEndedSessionIsReplacedByTheNextSignIn) {
  Start("@1 " + Success("{}") + "@1 exit 0\n" + "@2 " + Success("{}"));
  TOutcome first;
  TConnectReply data;
  FClient->Connect("", Keep(first, data));
  ASSERT_TRUE(Wait([&] { return first.Called && FExits == 1; }));
  EXPECT_TRUE(FClient->SessionEnded());
  const long oldPid = FClient->Session()->ProcessId();
  // Still the ended session: the reply is the stopped text.
  TOutcome stopped;
  TSetupResult setup;
  FClient->Configure({}, Keep(stopped, setup));
  EXPECT_EQ(stopped.Error, kPsStoppedText);
  TOutcome second;
  FClient->Connect("", Keep(second, data));
  ASSERT_TRUE(FClient->HasSession());
  EXPECT_FALSE(FClient->SessionEnded());
  ASSERT_TRUE(Wait([&] { return second.Called; }));
  EXPECT_TRUE(second.Ok) << second.Error;
  EXPECT_NE(FClient->Session()->ProcessId(), oldPid);
}

namespace {
bool ProcessGone(long APid) { return ::kill(static_cast<pid_t>(APid), 0) != 0 && errno == ESRCH; }
}  // namespace

// Warm starts the host and asks it nothing; the sign-in then goes to that
// same process, as its first request, with the same line as without Warm.
TEST_F(HostClientTest, WarmHostAsksNothingAndServesTheSignIn) {
  Start(Success("{}"), "print LOG|ready\\n\n");
  FClient->Warm();
  ASSERT_TRUE(FClient->HasSession());
  const long pid = FClient->Session()->ProcessId();
  EXPECT_GT(pid, 0);
  ASSERT_TRUE(Wait([&] { return !FLog.empty(); }));
  EXPECT_EQ(FLog, std::vector<std::string>{"ready"});
  FClient->Warm();  // once only
  EXPECT_EQ(FClient->Session()->ProcessId(), pid);
  TOutcome out;
  TConnectReply data;
  FClient->Connect("admin@contoso.com", Keep(out, data));
  ASSERT_TRUE(Wait([&] { return out.Called; }));
  EXPECT_TRUE(out.Ok) << out.Error;
  EXPECT_EQ(FClient->Session()->ProcessId(), pid);
  ASSERT_EQ(FLog.size(), 2u);
  EXPECT_EQ(FLog[1], R"({"id":1,"cmd":"connect","args":{"AdminUpn":"admin@contoso.com"}})");
  EXPECT_EQ(FExits, 0);
}

// A host that cannot start early says nothing then; the sign-in starts one
// and reports why it could not.
TEST_F(HostClientTest, WarmStartThatFailsIsSilentUntilTheSignIn) {
  Start(Success("{}"), "", FTemp.Path() + "/no-such-powershell");
  FClient->Warm();
  EXPECT_FALSE(FClient->HasSession());
  EXPECT_TRUE(FLog.empty());
  EXPECT_EQ(FExits, 0);
  TOutcome out;
  TConnectReply data;
  FClient->Connect("", Keep(out, data));
  ASSERT_TRUE(Wait([&] { return out.Called; }));
  EXPECT_FALSE(out.Ok);
  EXPECT_EQ(out.Error.rfind("Could not start PowerShell: ", 0), 0u) << out.Error;
}

// A warm host that was never asked anything is ended when the session ends,
// even one that ignores the end of its input and SIGTERM.
TEST_F(HostClientTest, EndingAnUnaskedWarmHostLeavesNoProcess) {
  Start("", "hang\nprint LOG|ready\\n\n");
  FClient->Warm();
  ASSERT_TRUE(Wait([&] { return !FLog.empty(); }));
  const long pid = FClient->Session()->ProcessId();
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(ProcessGone(pid));
  FClient->EndSession();
  EXPECT_TRUE(ProcessGone(pid));
  EXPECT_FALSE(FClient->HasSession());
}

// A warm host that died, or was stopped, is replaced by the sign-in.
TEST_F(HostClientTest, SignInAfterTheWarmHostEndedStartsANewOne) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "crashed");
    FExits = 0;
    FLog.clear();
    Start(Success("{}"), "print LOG|ready\\n\n");
    FClient->Warm();
    ASSERT_TRUE(Wait([&] { return !FLog.empty(); }));
    const long pid = FClient->Session()->ProcessId();
    if (stop) EXPECT_TRUE(FClient->Stop("Stopped at your request."));
    else ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(Wait([&] { return FExits == 1; }));
    TOutcome out;
    TConnectReply data;
    FClient->Connect("", Keep(out, data));
    ASSERT_TRUE(Wait([&] { return out.Called; }));
    EXPECT_TRUE(out.Ok) << out.Error;
    EXPECT_NE(FClient->Session()->ProcessId(), pid);
    FClient.reset();
  }
}

// What configure replaced, as the undo guide will read it. Flags that are
// missing or not plain booleans read as the safe value: a connector or an
// account "was there" (no removal), an earlier billing link is unknown (no
// unlinking); overwritten settings count only in the shape the host writes.
TEST(HostParseBefore, MissingOrMalformedFlagsReadSafely) {
  struct TCase {
    const char* Name;
    const char* Before;
    bool ConnectorExisted;
    bool AccountExisted;
    bool BillingKnown;
  } cases[] = {
      {"plain values", R"({"connector":{"existed":false},"account":{"existed":false},"billing":{"previousKnown":true}})",
       false, false, true},
      {"flags missing", R"({"connector":{},"account":{},"billing":{}})", true, true, false},
      {"flags as text", R"({"connector":{"existed":"false"},"account":{"existed":"no"},"billing":{"previousKnown":"true"}})",
       true, true, false},
      {"flags as numbers", R"({"connector":{"existed":0},"account":{"existed":0},"billing":{"previousKnown":1}})", true,
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    rapidjson::Document d;
    d.Parse((std::string(R"({"method":"Relay","before":)") + c.Before + "}").c_str());
    ASSERT_FALSE(d.HasParseError());
    const THostReply<TSetupResult> r = ReadSetupReply(true, &d, "");
    ASSERT_TRUE(r.Ok);
    ASSERT_TRUE(r.Data.Before.Connector && r.Data.Before.Account && r.Data.Before.Billing);
    EXPECT_EQ(r.Data.Before.Connector->Existed, c.ConnectorExisted);
    EXPECT_EQ(r.Data.Before.Account->Existed, c.AccountExisted);
    EXPECT_EQ(r.Data.Before.Billing->PreviousKnown, c.BillingKnown);
  }

  rapidjson::Document d;
  d.Parse(R"J({"method":"Relay","before":{"connector":{"name":"c","existed":true,"settings":{
      "Enabled":false,"ConnectorType":"Partner","SenderDomains":["a.com",7],"RequireTls":"yes",
      "RestrictDomainsToIPAddresses":false,"Comment":null}}}})J");
  const TConnectorSettings s = ReadSetupReply(true, &d, "").Data.Before.Connector->Settings;
  EXPECT_EQ(s.Enabled, std::optional<bool>(false));
  EXPECT_EQ(s.ConnectorType, std::optional<std::string>("Partner"));
  EXPECT_EQ(s.SenderDomains, (std::optional<std::vector<std::string>>(std::vector<std::string>{"a.com", "7"})));
  EXPECT_EQ(s.RestrictDomainsToIPAddresses, std::optional<bool>(false));
  EXPECT_FALSE(s.RequireTls);  // a text is no flag
  EXPECT_FALSE(s.Comment);     // null is no text
}
