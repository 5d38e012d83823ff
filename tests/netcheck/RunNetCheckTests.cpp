// The whole check, run as the wizard runs it: on a worker of the shared pool.

#include "NetStandIns.h"
#include "NetTestPrint.h"
#include "uNetCheck.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace {

static_assert(sizeof(TPort25State) == 1);
static_assert(p25Unknown == 0 && p25Open == 1 && p25Blocked == 2 && p25Intercepted == 3);

TNetCheckResult RunOnPool(TNetCheckResult AStart, const TNetEndpoints& AEndpoints) {
  std::promise<TNetCheckResult> done;
  std::future<TNetCheckResult> result = done.get_future();
  QThreadPool::globalInstance()->start([&] {
    RunNetCheck(AStart, AEndpoints);
    done.set_value(AStart);
  });
  if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "RunNetCheck did not finish";
    std::abort();  // the worker still refers to this frame
  }
  return result.get();
}

TNetCheckResult Stale() {
  return {"stale", "stale", "stale", p25Open, "stale", p25Open, "stale"};
}

TEST(RunNetCheck, FillsEveryFieldFromStandIns) {
  THttpStandIn web;
  web.Serve("/json",
            {200, R"({"ip":"203.0.113.7","org":"AS1136 KPN B.V.","country":"NL"})",
             "application/json", false});
  TSmtpStandIn port25({"220 AM4PEPF0001.mail.protection.outlook.com Microsoft ESMTP\r\n"});
  TSmtpStandIn port587({"220 smtp.kpnmail.nl ESMTP\r\n"});

  TNetEndpoints endpoints;
  endpoints.GeoIpUrl = web.Url("/json");
  endpoints.EchoUrl = web.Url("/ip");
  endpoints.Port25Host = endpoints.Port587Host = QStringLiteral("127.0.0.1");
  endpoints.Port25Port = port25.Port();
  endpoints.Port587Port = port587.Port();
  endpoints.HttpConnectTimeoutMs = endpoints.HttpResponseTimeoutMs = 2000;
  endpoints.ProbeTimeoutMs = 2000;

  const TNetCheckResult result = RunOnPool(Stale(), endpoints);

  const TNetCheckResult expected{"203.0.113.7",
                                 "KPN B.V.",
                                 "NL",
                                 p25Open,
                                 "220 AM4PEPF0001.mail.protection.outlook.com Microsoft ESMTP",
                                 p25Intercepted,
                                 "220 smtp.kpnmail.nl ESMTP"};
  EXPECT_EQ(result, expected);
  EXPECT_EQ(web.Hits("/ip"), 0);
  EXPECT_EQ(port25.WaitReceived(2000), QByteArray("QUIT\r\n"));
  EXPECT_EQ(port587.WaitReceived(2000), QByteArray("QUIT\r\n"));
}

TEST(RunNetCheck, NothingReachableGivesEmptyTextsAndNeverRaises) {
  const QString down = QStringLiteral("http://127.0.0.1:%1/").arg(UnusedLoopbackPort());
  TNetEndpoints endpoints;
  endpoints.GeoIpUrl = down + "json";
  endpoints.EchoUrl = down;
  endpoints.Port25Host = QStringLiteral("127.0.0.1");
  endpoints.Port25Port = UnusedLoopbackPort();
  endpoints.Port587Host = QStringLiteral("no-such-hve-host.invalid");
  endpoints.HttpConnectTimeoutMs = endpoints.HttpResponseTimeoutMs = 2000;
  endpoints.ProbeTimeoutMs = 2000;

  const TNetCheckResult result = RunOnPool(Stale(), endpoints);

  EXPECT_TRUE(result.PublicIP.isEmpty());
  EXPECT_TRUE(result.Provider.isEmpty());
  EXPECT_TRUE(result.Country.isEmpty());
  EXPECT_EQ(result.Port25, p25Blocked);
  EXPECT_FALSE(result.Port25Detail.isEmpty());
  EXPECT_NE(result.Port25Detail, QStringLiteral("stale"));
  EXPECT_EQ(result.Port587, p25Unknown);
  EXPECT_FALSE(result.Port587Detail.isEmpty());
  EXPECT_NE(result.Port587Detail, QStringLiteral("stale"));
}

TEST(NetEndpoints, DefaultsAreTheProgramsEndpoints) {
  const TNetEndpoints endpoints;
  EXPECT_EQ(endpoints.GeoIpUrl, QStringLiteral("https://ipinfo.io/json"));
  EXPECT_EQ(endpoints.EchoUrl, QStringLiteral("https://api.ipify.org"));
  EXPECT_EQ(endpoints.Port25Host, QStringLiteral("microsoft-com.mail.protection.outlook.com"));
  EXPECT_EQ(endpoints.Port25Port, 25);
  EXPECT_EQ(endpoints.Port587Host, QStringLiteral("smtp.hve.mx.microsoft"));
  EXPECT_EQ(endpoints.Port587Port, 587);
  EXPECT_EQ(endpoints.HttpConnectTimeoutMs, 5000);
  EXPECT_EQ(endpoints.HttpResponseTimeoutMs, 5000);
  EXPECT_EQ(endpoints.ProbeTimeoutMs, 6000);
}

}  // namespace
