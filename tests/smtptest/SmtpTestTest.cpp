// The test message against local SMTP servers: accepted, the refusals
// administrators meet, no STARTTLS, sign-in, time limit, cancel.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "LocalSmtpServer.h"
#include "uSmtpTest.h"

namespace {

const std::string kUser = "scanner-hve@fabrikam.com";
const std::string kPassword = "Kd7mPq2XzR9vTw4bNc6h";

TSmtpTestRequest Request(const TLocalSmtpServer& AServer, TSmtpTls ATls = TSmtpTls::Opportunistic) {
  TSmtpTestRequest r;
  r.Host = "127.0.0.1";
  r.Port = AServer.Port();
  r.Tls = ATls;
  r.From = "scanner@fabrikam.com";
  r.To = "owner@fabrikam.com";
  r.Body = "A test from Tavolen.\n.a line that starts with a dot\n";
  r.CaFile = AServer.CertFile();
  r.TimeoutSeconds = 20;
  return r;
}

TSmtpTestResult Send(const TSmtpTestRequest& ARequest) {
  std::atomic<bool> cancel{false};
  return RunSmtpTest(ARequest, cancel);
}

// The password in any form it could take on the wire.
void ExpectNoPassword(const TSmtpTestResult& AResult) {
  for (const std::string* text : {&AResult.Conversation, &AResult.Reply, &AResult.Error}) {
    EXPECT_EQ(text->find(kPassword), std::string::npos) << *text;
    // Base64 of the password alone (AUTH LOGIN) and of "\0user\0password"
    // (AUTH PLAIN) would show as the masked line, never as text.
    EXPECT_EQ(text->find("S2Q3bVBxMlh6Ujl2VHc0Yk5jNmg"), std::string::npos) << *text;
    EXPECT_EQ(text->find("AHNjYW5uZXItaHZl"), std::string::npos) << *text;
  }
}

// Neither a sign-in command nor the password in any encoding crossed the
// connection readably (after STARTTLS everything is encrypted).
void ExpectNothingReadableOnTheWire(const std::string& AWire) {
  std::string upper = AWire;
  for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(upper.find("AUTH"), std::string::npos) << AWire;
  EXPECT_EQ(AWire.find(kPassword), std::string::npos) << AWire;
  EXPECT_EQ(AWire.find("S2Q3bVBxMlh6Ujl2VHc0Yk5jNmg"), std::string::npos) << AWire;
  EXPECT_EQ(AWire.find("AHNjYW5uZXItaHZl"), std::string::npos) << AWire;
}

int ClosedPort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

TEST(SmtpTest, AcceptedAlongEachPath) {
  struct TCase {
    const char* Name;
    std::string Config;
    TSmtpTls Tls;
    bool SignIn;
    bool Encrypted;
  } cases[] = {
      {"port 25 without STARTTLS on offer: plain", R"({})", TSmtpTls::Opportunistic, false, false},
      {"port 25 with STARTTLS on offer: taken", R"({"starttls": true})", TSmtpTls::Opportunistic, false, true},
      {"HVE path, AUTH LOGIN", R"({"starttls": true, "require_tls": true, "user": "scanner-hve@fabrikam.com",
         "password": "Kd7mPq2XzR9vTw4bNc6h", "mechanisms": ["LOGIN"]})",
       TSmtpTls::Required, true, true},
      {"HVE path, AUTH PLAIN", R"({"starttls": true, "require_tls": true, "user": "scanner-hve@fabrikam.com",
         "password": "Kd7mPq2XzR9vTw4bNc6h", "mechanisms": ["PLAIN"]})",
       TSmtpTls::Required, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TLocalSmtpServer server(c.Config);
    TSmtpTestRequest req = Request(server, c.Tls);
    if (c.SignIn) {
      req.Username = kUser;
      req.Password = kPassword;
    }
    const TSmtpTestResult r = Send(req);
    EXPECT_EQ(r.Verdict, TSmtpVerdict::Accepted) << r.Error << "\n" << r.Conversation;
    EXPECT_EQ(r.QueueId, "4F2A19C07");
    EXPECT_EQ(r.Encrypted, c.Encrypted);
    EXPECT_EQ(ExplainResult(r, c.SignIn ? "Hve" : "Relay").Headline, "Accepted (queue id 4F2A19C07)");
    const std::string got = server.Received();
    EXPECT_NE(got.find(R"("from": "scanner@fabrikam.com")"), std::string::npos) << got;
    EXPECT_NE(got.find(R"("to": ["owner@fabrikam.com"])"), std::string::npos) << got;
    EXPECT_NE(got.find(std::string(R"("tls": )") + (c.Encrypted ? "true" : "false")), std::string::npos) << got;
    EXPECT_NE(got.find("Subject: Tavolen test message"), std::string::npos) << got;
    // The leading dot arrives as one dot: libcurl stuffs it, the server unstuffs.
    EXPECT_NE(got.find("\\r\\n.a line that starts with a dot"), std::string::npos) << got;
    EXPECT_NE(r.Conversation.find("C: MAIL FROM:<scanner@fabrikam.com>"), std::string::npos) << r.Conversation;
    EXPECT_NE(r.Conversation.find("S: 250 2.0.0 Ok: queued as 4F2A19C07"), std::string::npos);
    if (c.SignIn) {
      EXPECT_NE(r.Conversation.find("C: AUTH "), std::string::npos) << r.Conversation;
      EXPECT_NE(r.Conversation.find("C: ****"), std::string::npos) << r.Conversation;
      EXPECT_NE(got.find(R"("auth": true)"), std::string::npos) << got;
    }
    ExpectNoPassword(r);
  }
}

// Whatever mode the caller asks for, a request with a user name signs in
// over TLS with a certificate for the host, or not at all.
TEST(SmtpTest, SignInOnlyOverVerifiedTls) {
  const std::string signIn = R"("user": "scanner-hve@fabrikam.com", "password": "Kd7mPq2XzR9vTw4bNc6h")";
  struct TCase {
    const char* Name;
    std::string Config;
    bool WithCert;
    std::string CertName;
    TSmtpTls Tls;
    bool SignIn;
    TSmtpVerdict Verdict;
  } cases[] = {
      {"AUTH offered in the clear, opportunistic asked", "{" + signIn + "}", false, "127.0.0.1",
       TSmtpTls::Opportunistic, true, TSmtpVerdict::NoStartTls},
      {"AUTH offered in the clear, TLS required", "{" + signIn + "}", false, "127.0.0.1", TSmtpTls::Required,
       true, TSmtpVerdict::NoStartTls},
      {"STARTTLS on offer, opportunistic asked: signs in after it", R"({"starttls": true, )" + signIn + "}",
       true, "127.0.0.1", TSmtpTls::Opportunistic, true, TSmtpVerdict::Accepted},
      {"certificate for another host, sign-in", R"({"starttls": true, )" + signIn + "}", true,
       "mail.fabrikam.com", TSmtpTls::Opportunistic, true, TSmtpVerdict::TlsFailed},
      {"certificate for another host, no sign-in", R"({"starttls": true})", true, "mail.fabrikam.com",
       TSmtpTls::Opportunistic, false, TSmtpVerdict::TlsFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TLocalSmtpServer server(c.Config, c.WithCert, c.CertName);
    TSmtpTestRequest req = Request(server, c.Tls);
    if (c.SignIn) {
      req.Username = kUser;
      req.Password = kPassword;
    }
    const TSmtpTestResult r = Send(req);
    EXPECT_EQ(r.Verdict, c.Verdict) << r.Error << "\n" << r.Conversation;
    const std::string got = server.Received();
    if (c.Verdict == TSmtpVerdict::Accepted) {
      EXPECT_TRUE(r.Encrypted);
      EXPECT_NE(got.find(R"("tls": true, "auth": true)"), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, "");
      EXPECT_EQ(r.Conversation.find("C: AUTH"), std::string::npos) << r.Conversation;
    }
    const std::string wire = server.Wire();
    EXPECT_NE(wire.find("EHLO"), std::string::npos) << "the relay saw the conversation: " << wire;
    ExpectNothingReadableOnTheWire(wire);
    ExpectNoPassword(r);
  }
}

TEST(SmtpTest, RefusalsMappedToTheirMeaning) {
  struct TCase {
    const char* Name;
    std::string Config;
    bool SignIn;
    TSmtpVerdict Verdict;
    TSmtpStage Stage;
    int Code;
    std::string Headline;
  } cases[] = {
      {"relay: connector does not know this address",
       R"({"rcpt_reply": "550 5.7.64 TenantAttribution; Relay Access Denied [DB5EUR01FT012.eop-EUR01.prod.protection.outlook.com]"})",
       false, TSmtpVerdict::Refused, TSmtpStage::RcptTo, 550, "Relay refused: the connector does not know this address"},
      {"sender domain not the tenant's",
       R"({"mail_reply": "550 5.7.750 Service unavailable. Client blocked from sending from unregistered domains"})",
       false, TSmtpVerdict::Refused, TSmtpStage::MailFrom, 550, "The sender domain is not the tenant's"},
      {"Reject Direct Send on",
       R"({"rcpt_reply": "550 5.7.68 TenantInboundAttribution; Direct Send not allowed for this organization from unauthorized sources"})",
       false, TSmtpVerdict::Refused, TSmtpStage::RcptTo, 550, "Direct Send is switched off in this tenant"},
      {"recipient unknown", R"({"rcpt_reply": "550 5.1.10 RESOLVER.ADR.RecipientNotFound; Recipient not found by SMTP address lookup"})",
       false, TSmtpVerdict::Refused, TSmtpStage::RcptTo, 550, "The recipient does not exist"},
      {"address on a block list",
       R"({"data_reply": "550 5.7.606 Access denied, banned sending IP [203.0.113.10]"})", false,
       TSmtpVerdict::Refused, TSmtpStage::Message, 550, "This network's address is on a block list"},
      {"sign-in wanted but not configured", R"({"mail_reply": "530 5.7.57 Client not authenticated to send mail"})",
       false, TSmtpVerdict::Refused, TSmtpStage::MailFrom, 530, "The server wants a sign-in"},
      {"temporary", R"({"data_reply": "451 4.7.500 Server busy. Please try again later"})", false,
       TSmtpVerdict::Refused, TSmtpStage::Message, 451, "Refused for now; try again later"},
      {"sign-in: SMTP AUTH disabled",
       R"({"starttls": true, "auth_reply": "535 5.7.139 Authentication unsuccessful, SmtpClientAuthentication is disabled for the Tenant."})",
       true, TSmtpVerdict::SignInRefused, TSmtpStage::Auth, 535, "Sign-in refused: the account's sign-in is blocked"},
      {"sign-in: Security Defaults",
       R"({"starttls": true, "auth_reply": "535 5.7.139 Authentication unsuccessful, user is locked by your organization's security defaults policy."})",
       true, TSmtpVerdict::SignInRefused, TSmtpStage::Auth, 535, "Sign-in refused: Security Defaults"},
      {"sign-in: Conditional Access",
       R"({"starttls": true, "auth_reply": "535 5.7.139 Authentication unsuccessful, the request did not meet the criteria to be authenticated successfully."})",
       true, TSmtpVerdict::SignInRefused, TSmtpStage::Auth, 535, "Sign-in refused: Conditional Access"},
      {"High Volume Email to an outside recipient",
       R"({"rcpt_reply": "550 5.5.105 Recipients outside the organization are not supported for High Volume Email"})",
       false, TSmtpVerdict::Refused, TSmtpStage::RcptTo, 550, "High Volume Email sends only inside the organisation"},
      {"tenant over its sending threshold",
       R"({"mail_reply": "550 5.7.705 Access denied, tenant has exceeded threshold"})", false,
       TSmtpVerdict::Refused, TSmtpStage::MailFrom, 550, "The tenant is over its sending limit"},
      {"TLS 1.0/1.1 refused, a temporary code that no wait will cure",
       R"({"mail_reply": "421 4.7.66 TLS 1.0 and 1.1 are not supported. Please upgrade/update your client to support TLS 1.2."})",
       false, TSmtpVerdict::Refused, TSmtpStage::MailFrom, 421, "TLS 1.0 and 1.1 refused"},
      {"basic sign-in at the client submission host",
       R"({"starttls": true, "auth_reply": "504 5.7.30 Basic authentication is not supported for Client Submission."})",
       true, TSmtpVerdict::SignInRefused, TSmtpStage::Auth, 504, "Wrong server: this host takes no password sign-in"},
      {"wrong password (or the account is still being made)",
       R"({"starttls": true, "user": "scanner-hve@fabrikam.com", "password": "another-password"})", true,
       TSmtpVerdict::SignInRefused, TSmtpStage::Auth, 535, "Sign-in refused: user name or password not accepted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TLocalSmtpServer server(c.Config);
    TSmtpTestRequest req = Request(server, c.SignIn ? TSmtpTls::Required : TSmtpTls::Opportunistic);
    if (c.SignIn) {
      req.Username = kUser;
      req.Password = kPassword;
    }
    const TSmtpTestResult r = Send(req);
    EXPECT_EQ(r.Verdict, c.Verdict) << r.Error << "\n" << r.Conversation;
    EXPECT_EQ(r.Stage, c.Stage);
    EXPECT_EQ(r.ReplyCode, c.Code);
    EXPECT_TRUE(r.QueueId.empty());
    const TSmtpAdvice advice = ExplainResult(r, c.SignIn ? "Hve" : "Relay");
    EXPECT_EQ(advice.Headline, c.Headline) << r.Reply;
    EXPECT_FALSE(advice.Meaning.empty());
    EXPECT_EQ(server.Received(), "");
    ExpectNoPassword(r);
  }
  // The account still being created: the advice says to wait.
  TSmtpTestResult pending;
  pending.Verdict = TSmtpVerdict::SignInRefused;
  pending.Stage = TSmtpStage::Auth;
  pending.ReplyCode = 535;
  pending.Reply = "5.7.3 Authentication unsuccessful";
  EXPECT_NE(ExplainResult(pending, "Hve").Meaning.find("wait 30 minutes"), std::string::npos);
}

// Replies as Microsoft's references word them (the HVE troubleshooting page,
// the NDR pages, the delist portal), read per method: what the advice must
// say, and what it must not blame.
TEST(SmtpTest, DocumentedRepliesPerMethod) {
  struct TCase {
    const char* Name;
    const char* Method;
    TSmtpVerdict Verdict;
    int Code;
    const char* Reply;
    const char* Headline;
    std::vector<const char*> Says;
    std::vector<const char*> DoesNotSay;
  } cases[] = {
      {"HVE: organization configuration", "Hve", TSmtpVerdict::SignInRefused, 535,
       "5.7.139 Authentication unsuccessful, the organization configuration doesn't allow this authentication request.",
       "Sign-in refused: Security Defaults or the authentication policy",
       {"Security Defaults", "authentication policy", "AllowBasicAuthSmtp",
        "Entra ID > Overview > Properties > Manage security defaults"},
       {"password"}},
      {"HVE: 5.7.3 also names Security Defaults and the policy", "Hve", TSmtpVerdict::SignInRefused, 535,
       "5.7.3 Authentication unsuccessful", "Sign-in refused: user name or password not accepted",
       {"30 minutes", "Security Defaults", "authentication policy"}, {"15 minutes"}},
      {"HVE: the tenant's SMTP AUTH switch is not the cause", "Hve", TSmtpVerdict::SignInRefused, 535,
       "5.7.139 Authentication unsuccessful, SmtpClientAuthentication is disabled for the Tenant.",
       "Sign-in refused: the account's sign-in is blocked", {"not the cause", "authentication policy"},
       {"switched off for this account or the tenant"}},
      {"relay: 5.7.3 without the HVE causes", "Relay", TSmtpVerdict::SignInRefused, 535,
       "5.7.3 Authentication unsuccessful", "Sign-in refused: user name or password not accepted",
       {"30 minutes"}, {"AllowBasicAuthSmtp"}},
      {"relay access denied by the recipient's side", "Relay", TSmtpVerdict::Refused, 550,
       "5.4.1 Relay Access Denied [BN1NAM02FT014.eop-nam02.prod.protection.outlook.com]",
       "Refused: the recipient's domain is not taken here", {"MX record", "accepted domain"}, {"connector"}},
      {"recipient unknown at the edge", "DirectSend", TSmtpVerdict::Refused, 550,
       "5.4.1 Recipient address rejected: Access denied. AS(201806281) [SN1NAM02FT003.eop-nam02.prod.protection.outlook.com]",
       "The recipient does not exist", {"directory-based edge blocking", "spelling"}, {"domain does not accept"}},
      {"connector does not know the address", "Relay", TSmtpVerdict::Refused, 550,
       "5.7.64 TenantAttribution; Relay Access Denied", "Relay refused: the connector does not know this address",
       {"office address"}, {}},
      {"banned sending IP: the delist portal", "DirectSend", TSmtpVerdict::Refused, 550,
       "5.7.649 Access denied, banned sending IP [203.0.113.10]", "This network's address is on a block list",
       {"https://sender.office.com"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TSmtpTestResult r;
    r.Verdict = c.Verdict;
    r.Stage = c.Verdict == TSmtpVerdict::SignInRefused ? TSmtpStage::Auth : TSmtpStage::RcptTo;
    r.ReplyCode = c.Code;
    r.Reply = c.Reply;
    const TSmtpAdvice advice = ExplainResult(r, c.Method);
    EXPECT_EQ(advice.Headline, c.Headline);
    for (const char* s : c.Says) EXPECT_NE(advice.Meaning.find(s), std::string::npos) << s << "\n" << advice.Meaning;
    for (const char* s : c.DoesNotSay)
      EXPECT_EQ(advice.Meaning.find(s), std::string::npos) << s << "\n" << advice.Meaning;
  }
}

TEST(SmtpTest, FailuresBeforeAnyReply) {
  {
    SCOPED_TRACE("STARTTLS required, not offered");
    TLocalSmtpServer server(R"({"user": "scanner-hve@fabrikam.com", "password": "Kd7mPq2XzR9vTw4bNc6h"})", false);
    TSmtpTestRequest req = Request(server, TSmtpTls::Required);
    req.Username = kUser;
    req.Password = kPassword;
    const TSmtpTestResult r = Send(req);
    EXPECT_EQ(r.Verdict, TSmtpVerdict::NoStartTls) << r.Conversation;
    EXPECT_EQ(r.Conversation.find("C: AUTH"), std::string::npos) << "no sign-in without TLS";
    EXPECT_EQ(ExplainResult(r, "Hve").Headline, "The server offered no encryption");
    EXPECT_EQ(server.Received(), "");
    ExpectNoPassword(r);
  }
  {
    SCOPED_TRACE("certificate not trusted");
    TLocalSmtpServer server(R"({"starttls": true})");
    TSmtpTestRequest req = Request(server, TSmtpTls::Required);
    req.CaFile = "/nonexistent/ca.pem";
    const TSmtpTestResult r = Send(req);
    EXPECT_EQ(r.Verdict, TSmtpVerdict::TlsFailed) << r.Error;
    EXPECT_EQ(server.Received(), "");
  }
  {
    SCOPED_TRACE("port closed");
    TSmtpTestRequest req;
    req.Host = "127.0.0.1";
    req.Port = ClosedPort();
    req.From = "scanner@fabrikam.com";
    req.To = "owner@fabrikam.com";
    const TSmtpTestResult r = Send(req);
    EXPECT_EQ(r.Verdict, TSmtpVerdict::ConnectFailed) << r.Error;
    EXPECT_EQ(ExplainResult(r, "DirectSend").Headline, "No connection");
    EXPECT_NE(ExplainResult(r, "DirectSend").Meaning.find("port 25"), std::string::npos);
  }
}

TEST(SmtpTest, SilentServerEndsAtTheTimeLimit) {
  TLocalSmtpServer server(R"({"silent": true})", false);
  TSmtpTestRequest req = Request(server);
  req.TimeoutSeconds = 2;
  const auto start = std::chrono::steady_clock::now();
  const TSmtpTestResult r = Send(req);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.Verdict, TSmtpVerdict::TimedOut) << r.Error;
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_EQ(ExplainResult(r, "Hve").Headline, "No answer in time");
}

TEST(SmtpTest, CancelStopsTheJob) {
  TLocalSmtpServer server(R"({"silent": true})", false);
  TSmtpTestRequest req = Request(server);
  req.TimeoutSeconds = 60;
  std::atomic<int> calls{0};
  TSmtpTestResult got;
  std::atomic<bool> done{false};
  const auto start = std::chrono::steady_clock::now();
  {
    TSmtpTestJob job(req, [&](const TSmtpTestResult& AResult) {
      got = AResult;
      ++calls;
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    job.Cancel();
    while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(15))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(got.Verdict, TSmtpVerdict::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));

  // Destroying a running job cancels it and waits; its callback runs once.
  calls = 0;
  { TSmtpTestJob job(req, [&](const TSmtpTestResult&) { ++calls; }); }
  EXPECT_EQ(calls.load(), 1);
}

TEST(SmtpTest, AddressesThatCouldStartAProtocolLineAreRefused) {
  const struct {
    const char* Address;
    bool Valid;
  } cases[] = {
      {"owner@fabrikam.com", true},
      {"", false},
      {"owner", false},
      {"@fabrikam.com", false},
      {"owner@", false},
      {"a@b@c", false},
      {"owner@fabrikam.com\r\nRCPT TO:<x@evil.example>", false},
      {"owner@fabrikam.com>\nDATA", false},
      {"owner @fabrikam.com", false},
      {"<owner@fabrikam.com>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Address);
    EXPECT_EQ(ValidEnvelopeAddress(c.Address), c.Valid);
    TSmtpTestRequest req;
    req.Host = "127.0.0.1";
    req.Port = 1;  // never reached for a bad address
    req.From = "scanner@fabrikam.com";
    req.To = c.Address;
    if (!c.Valid) {
      EXPECT_EQ(Send(req).Verdict, TSmtpVerdict::Invalid);
    }
  }
}

TEST(SmtpTest, MaskSecretHidesEveryForm) {
  EXPECT_EQ(MaskSecret("x Kd7mPq2XzR9vTw4bNc6h y", kPassword), "x **** y");
  EXPECT_EQ(MaskSecret("334 S2Q3bVBxMlh6Ujl2VHc0Yk5jNmg=", kPassword), "334 ****");
  EXPECT_EQ(MaskSecret("nothing here", ""), "nothing here");
}

}  // namespace
