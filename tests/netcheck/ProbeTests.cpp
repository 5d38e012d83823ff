// SMTP port probes against loopback stand-ins.

#include "NetStandIns.h"
#include "NetTestPrint.h"
#include "uNetCheck.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

// The time budget for each probe; timing checks allow 50 ms of slack below it.
constexpr int kTimeoutMs = 700;

enum class TTarget { StandIn, RefusedPort, UnknownName };

struct TProbeCase {
  const char* Name;
  TTarget Target;
  TSmtpScript Script;
  TPort25State State;
  const char* Detail;  // nullptr: any non-empty text (an error message)
  bool WaitsFullTimeout;
  // Must be false for targets other than StandIn, since no server exists for them to query.
  bool QuitExpected;
};

void PrintTo(const TProbeCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

// What the rows pin down: only the first line counts, without its CR or LF. It reads open only
// when it starts with "220" and names one of the two provider words the rows use, in any letter
// case. Other 220 lines, refusals and a blank before the code read intercepted. No complete line
// within the time-out reads intercepted with an empty detail and uses up the whole time. A refused
// port reads blocked, and an unresolvable name reads unknown.
const TProbeCase kProbeCases[] = {
    {"MicrosoftGreeting", TTarget::StandIn,
     {"220 AM4PEPF00027A6C.mail.protection.outlook.com Microsoft ESMTP MAIL Service ready\r\n"},
     p25Open, "220 AM4PEPF00027A6C.mail.protection.outlook.com Microsoft ESMTP MAIL Service ready",
     false, true},
    {"MicrosoftInCapitals", TTarget::StandIn, {"220 mx.example MICROSOFT ESMTP\r\n"}, p25Open,
     "220 mx.example MICROSOFT ESMTP", false, true},
    {"MicrosoftInSmallLetters", TTarget::StandIn, {"220 mx.example microsoft esmtp\r\n"},
     p25Open, "220 mx.example microsoft esmtp", false, true},
    {"OutlookInCapitals", TTarget::StandIn, {"220 SMTP.HVE.OUTLOOK.EXAMPLE ready\r\n"}, p25Open,
     "220 SMTP.HVE.OUTLOOK.EXAMPLE ready", false, true},
    {"BareLineFeed", TTarget::StandIn, {"220 Microsoft ready\n"}, p25Open, "220 Microsoft ready",
     false, true},
    {"MultiLineGreetingFirstLineOnly", TTarget::StandIn,
     {"220-outlook.example first\r\n220 second Microsoft\r\n"}, p25Open,
     "220-outlook.example first", false, false},
    {"SecondLineNamesMicrosoftOnly", TTarget::StandIn,
     {"220-mail.provider.example\r\n220 Microsoft\r\n"}, p25Intercepted,
     "220-mail.provider.example", false, false},
    {"Code220WithoutEitherWord", TTarget::StandIn,
     {"220 mail.provider.example ESMTP Postfix\r\n"}, p25Intercepted,
     "220 mail.provider.example ESMTP Postfix", false, true},
    {"RefusalNamingMicrosoft", TTarget::StandIn,
     {"554 5.7.1 Service unavailable; Microsoft outlook\r\n"}, p25Intercepted,
     "554 5.7.1 Service unavailable; Microsoft outlook", false, true},
    {"BlankBeforeCode", TTarget::StandIn, {" 220 outlook.example Microsoft ESMTP\r\n"},
     p25Intercepted, " 220 outlook.example Microsoft ESMTP", false, true},
    {"SilentServer", TTarget::StandIn, {""}, p25Intercepted, "", true, true},
    {"LineNeverEnds", TTarget::StandIn, {"220 outlook.example Microsoft"}, p25Intercepted, "",
     true, true},
    {"ClosedBeforeFullLine", TTarget::StandIn, {"220 outlook.example Microsoft", true},
     p25Intercepted, "", false, false},
    {"RefusedPort", TTarget::RefusedPort, {}, p25Blocked, nullptr, false, false},
    {"UnknownName", TTarget::UnknownName, {}, p25Unknown, nullptr, false, false},
};

class ProbeSmtpPortTest : public ::testing::TestWithParam<TProbeCase> {};

TEST_P(ProbeSmtpPortTest, ClassifiesFirstLine) {
  const TProbeCase& c = GetParam();
  // The server exists only for the StandIn target and lives until the test ends, so WaitReceived
  // can still run after the probe returns.
  std::unique_ptr<TSmtpStandIn> server;
  QString host = QStringLiteral("127.0.0.1");
  std::uint16_t port = 0;
  switch (c.Target) {
    case TTarget::StandIn:
      server = std::make_unique<TSmtpStandIn>(c.Script);
      port = server->Port();
      break;
    case TTarget::RefusedPort:
      port = UnusedLoopbackPort();
      break;
    case TTarget::UnknownName:
      host = QStringLiteral("no-such-mail-host.invalid");
      port = 25;
      break;
  }

  // Prefilled so the test can tell whether the probe wrote a detail.
  QString detail = QStringLiteral("stale");
  QElapsedTimer clock;
  clock.start();
  const TPort25State state = ProbeSmtpPort(host, port, kTimeoutMs, detail);
  const qint64 elapsed = clock.elapsed();

  EXPECT_EQ(state, c.State);
  if (c.Detail != nullptr) {
    EXPECT_EQ(detail, QString::fromUtf8(c.Detail));
  } else {
    EXPECT_FALSE(detail.isEmpty());
  }
  // Silent or unterminated greetings must use up the whole time-out; every other case must finish
  // before it. Unknown names are left out because resolver time varies.
  if (c.WaitsFullTimeout) {
    EXPECT_GE(elapsed, kTimeoutMs - 50);
  } else if (c.Target != TTarget::UnknownName) {  // name resolution time is not ours
    EXPECT_LT(elapsed, kTimeoutMs);
  }
  if (c.QuitExpected) {
    const auto received = server->WaitReceived(2000);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, QByteArray("QUIT\r\n"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeSmtpPortTest, ::testing::ValuesIn(kProbeCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(ProbeSmtpPort, SendsQuitAndDoesNotWaitForTheAnswer) {
  TSmtpStandIn server({"220 outlook.example Microsoft ESMTP\r\n", false, 3000});
  QString detail;
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(ProbeSmtpPort("127.0.0.1", server.Port(), 5000, detail), p25Open);
  EXPECT_LT(clock.elapsed(), 1500);
  const auto received = server.WaitReceived(2000);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(*received, QByteArray("QUIT\r\n"));
}

// Even for a name that never resolves, the detail must be overwritten with a non-empty reason.
TEST(ProbePort25, EmptiesDetailAndReportsUnknownName) {
  QString detail = QStringLiteral("stale");
  EXPECT_EQ(ProbePort25("no-such-mail-host.invalid", kTimeoutMs, detail), p25Unknown);
  EXPECT_NE(detail, QStringLiteral("stale"));
  EXPECT_FALSE(detail.isEmpty());
}

// A failed lookup says nothing about the port, whatever its reason: not
// tested, with the reason. A port that refuses is blocked.
struct TLookupCase {
  // A hand-made lookup result: error code and text, or for Refused a single loopback address on a
  // port nobody listens on.
  const char* Name;
  QHostInfo::HostInfoError Error;
  const char* ErrorText;
  bool Refused;  // no lookup failure: 127.0.0.1 on a port that refuses
  TPort25State State;
  // Text the detail must contain; checked only when the expected state is unknown.
  const char* DetailHas;
};

void PrintTo(const TLookupCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

// An empty address list with NoError still counts as a failed lookup and must read unknown, with a
// detail containing "no address".
const TLookupCase kLookupCases[] = {
    {"NoResolverAtAll", QHostInfo::UnknownError, "Temporary failure in name resolution", false,
     p25Unknown, "Temporary failure in name resolution"},
    {"NameNotFound", QHostInfo::HostNotFound, "Host not found", false, p25Unknown,
     "Host not found"},
    {"NoAddressForTheName", QHostInfo::NoError, "", false, p25Unknown, "no address"},
    {"RefusedPort", QHostInfo::NoError, "", true, p25Blocked, ""},
};

class ProbeLookedUpTest : public ::testing::TestWithParam<TLookupCase> {};

TEST_P(ProbeLookedUpTest, FailedLookupIsNotTested) {
  const TLookupCase& c = GetParam();
  // Built by hand so that no real resolver is consulted; the host name must show up in the detail
  // of every unknown case.
  QHostInfo lookup;
  lookup.setHostName(QStringLiteral("smtp.example.test"));
  lookup.setError(c.Error);
  lookup.setErrorString(QString::fromUtf8(c.ErrorText));
  if (c.Refused) lookup.setAddresses({QHostAddress(QHostAddress::LocalHost)});
  QString detail = QStringLiteral("stale");
  // The port matters only in the Refused row, which needs one that refuses.
  const TPort25State state =
      ProbeLookedUp(lookup, c.Refused ? UnusedLoopbackPort() : 25, kTimeoutMs, detail);
  EXPECT_EQ(state, c.State);
  EXPECT_FALSE(detail.isEmpty());
  EXPECT_NE(detail, QStringLiteral("stale"));
  if (c.State == p25Unknown) {
    EXPECT_TRUE(detail.contains(QStringLiteral("smtp.example.test"))) << detail.toStdString();
    EXPECT_TRUE(detail.contains(QString::fromUtf8(c.DetailHas))) << detail.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeLookedUpTest, ::testing::ValuesIn(kLookupCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// An address whose packets vanish: a listener whose only queue place is
// taken, so the kernel drops every further connection request unanswered.
class TSilentAddress {
public:
  // Port 0 in the zeroed address makes the system pick a port. A backlog of 0 plus one connection
  // from the filler occupies the only queue place, so later connection requests get no answer.
  explicit TSilentAddress(const char* AAddress) {
    FListener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, AAddress, &a.sin_addr);
    if (::bind(FListener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FListener, 0) != 0)
      throw std::runtime_error("cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len);
    // The chosen port is read back after binding so that tests can target it.
    FPort = ntohs(a.sin_port);
    FFiller = ::socket(AF_INET, SOCK_STREAM, 0);
    // The filler is never accepted and keeps the queue place taken for as long as this object
    // lives.
    if (::connect(FFiller, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("cannot fill the queue");
  }
  ~TSilentAddress() {
    ::close(FFiller);
    ::close(FListener);
  }
  std::uint16_t Port() const { return FPort; }

private:
  int FListener = -1, FFiller = -1;
  std::uint16_t FPort = 0;
};

// True when a connection does not complete within 300 ms; used to confirm the drop behaviour
// really holds before a test relies on it.
bool Silent(const char* AAddress, std::uint16_t APort) {
  QTcpSocket s;
  s.connectToHost(QHostAddress(QString::fromLatin1(AAddress)), APort);
  return !s.waitForConnected(300);
}

// A host with several addresses: the first one silently dropped must not
// use up the whole time-out and make the port read blocked.
TEST(ProbeLookedUp, SilentFirstAddressDoesNotDecide) {
  TSilentAddress dead("127.0.0.1");
  ASSERT_TRUE(Silent("127.0.0.1", dead.Port()));
  TSmtpStandIn live({"220 outlook.example Microsoft ESMTP\r\n"}, "127.0.0.2", dead.Port());
  QHostInfo lookup;
  lookup.setHostName(QStringLiteral("smtp.example.test"));
  // The silent address comes first, so the probe has to move on from it.
  lookup.setAddresses({QHostAddress(QStringLiteral("127.0.0.1")), QHostAddress(QStringLiteral("127.0.0.2"))});
  QString detail;
  QElapsedTimer clock;
  clock.start();
  // A 4000 ms budget finished in under 2000 ms shows the silent first address did not get the
  // whole time.
  EXPECT_EQ(ProbeLookedUp(lookup, dead.Port(), 4000, detail), p25Open);
  EXPECT_LT(clock.elapsed(), 2000);
  EXPECT_EQ(detail, QStringLiteral("220 outlook.example Microsoft ESMTP"));
}

TEST(ProbeLookedUp, EveryAddressDeadOrRefusingIsBlocked) {
  TSilentAddress dead("127.0.0.1");
  QHostInfo lookup;
  lookup.setHostName(QStringLiteral("smtp.example.test"));
  // The second refuses at once; the first stays silent to the end.
  lookup.setAddresses({QHostAddress(QStringLiteral("127.0.0.1")), QHostAddress(QStringLiteral("127.0.0.3"))});
  QString detail;
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(ProbeLookedUp(lookup, dead.Port(), kTimeoutMs, detail), p25Blocked);
  // The silent address uses up the whole budget, and its time-out, not the other address's
  // refusal, becomes the detail.
  EXPECT_GE(clock.elapsed(), kTimeoutMs - 50);
  EXPECT_EQ(detail, QStringLiteral("Connect timed out"));

  // Both refusing: blocked at once, with the refusal as detail.
  const std::uint16_t port = UnusedLoopbackPort();
  lookup.setAddresses({QHostAddress(QStringLiteral("127.0.0.2")), QHostAddress(QStringLiteral("127.0.0.3"))});
  clock.restart();
  EXPECT_EQ(ProbeLookedUp(lookup, port, 5000, detail), p25Blocked);
  // Two refusals end well inside the 5000 ms budget, and the detail carries a refusal, not a
  // time-out.
  EXPECT_LT(clock.elapsed(), 2500);
  EXPECT_NE(detail, QStringLiteral("Connect timed out"));
  EXPECT_FALSE(detail.isEmpty());
}

// The families alternate, starting with the family of the first address, and whatever is left of
// the longer family follows in its original order: three IPv6 and two IPv4 addresses give v6, v4,
// v6, v4, v6.
TEST(SortForConnecting, FamiliesTakeTurnsStartingWithTheFirst) {
  const auto a = [](const char* AText) { return QHostAddress(QString::fromLatin1(AText)); };
  const QList<QHostAddress> got =
      SortForConnecting({a("2001:db8::1"), a("2001:db8::2"), a("2001:db8::3"), a("192.0.2.1"), a("192.0.2.2")});
  const QList<QHostAddress> want = {a("2001:db8::1"), a("192.0.2.1"), a("2001:db8::2"), a("192.0.2.2"),
                                    a("2001:db8::3")};
  EXPECT_EQ(got, want);
  // A list that already alternates comes back unchanged, and an empty list stays empty.
  EXPECT_EQ(SortForConnecting({a("192.0.2.1"), a("2001:db8::1"), a("192.0.2.2")}),
            (QList<QHostAddress>{a("192.0.2.1"), a("2001:db8::1"), a("192.0.2.2")}));
  EXPECT_TRUE(SortForConnecting({}).isEmpty());
}

}  // namespace
