// SMTP port probes against loopback stand-ins.

#include "NetStandIns.h"
#include "NetTestPrint.h"
#include "uNetCheck.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int kTimeoutMs = 700;

enum class TTarget { StandIn, RefusedPort, UnknownName };

struct TProbeCase {
  const char* Name;
  TTarget Target;
  TSmtpScript Script;
  TPort25State State;
  const char* Detail;  // nullptr: any non-empty text (an error message)
  bool WaitsFullTimeout;
  bool QuitExpected;
};

void PrintTo(const TProbeCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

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

TEST(ProbePort25, EmptiesDetailAndReportsUnknownName) {
  QString detail = QStringLiteral("stale");
  EXPECT_EQ(ProbePort25("no-such-mail-host.invalid", kTimeoutMs, detail), p25Unknown);
  EXPECT_NE(detail, QStringLiteral("stale"));
  EXPECT_FALSE(detail.isEmpty());
}

}  // namespace
