// Public IP, provider and country lookup against loopback web services.

#include "NetStandIns.h"
#include "NetTestPrint.h"
#include "uNetCheck.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Both helpers build a 200 answer that is never silent and differ only in content type, so each
// table row reads as just its body.
TCannedResponse Json(const char* ABody) { return {200, ABody, "application/json", false}; }
TCannedResponse Plain(const char* ABody) { return {200, ABody, "text/plain", false}; }

// One row of the lookup table: the canned answers for the geo and echo services, and the three
// texts LookupPublicIP must leave behind.
struct TLookupCase {
  const char* Name;
  std::optional<TCannedResponse> Geo;   // nullopt: nothing listens there
  std::optional<TCannedResponse> Echo;  // nullopt: nothing listens there
  // An empty expected text means the output must be emptied, not left holding its old value.
  const char* Ip;
  const char* Provider;
  const char* Country;
  // True when the echo path must be requested exactly once, false when it must never be requested;
  // it is checked only when Echo is set.
  bool EchoAsked;
};

// Lets gtest name a failing parameter by its Name instead of dumping the whole struct.
void PrintTo(const TLookupCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

const TCannedResponse kEchoV4 = Plain("198.51.100.23");
// The geo answer's address is IPv6, so in the cases that use it the address has to come from echo,
// while provider and country are still taken from this answer.
const TCannedResponse kGeoV6 =
    Json(R"({"ip":"2001:db8::5","org":"AS1136 KPN B.V.","country":"NL"})");

// Nesting no recursive reader survives, ahead of an address it never reaches.
const std::string kDeepGeo = R"({"org":"X","country":"NL","deep":)" + std::string(200000, '[') +
                             std::string(200000, ']') + R"(,"ip":"203.0.113.7"})";

const TLookupCase kLookupCases[] = {
    {"DeeplyNestedAnswerGoesToEcho", Json(kDeepGeo.c_str()), kEchoV4, "198.51.100.23", "", "",
     true},
    {"GoodAnswer", Json(R"({"ip":"203.0.113.7","org":"AS1136 KPN B.V.","country":"NL"})"),
     kEchoV4, "203.0.113.7", "KPN B.V.", "NL", false},
    {"AsInSmallLetters", Json(R"({"ip":"203.0.113.7","org":"as1136 KPN B.V.","country":"NL"})"),
     kEchoV4, "203.0.113.7", "as1136 KPN B.V.", "NL", false},
    {"AsDigitsWithoutBlank", Json(R"({"ip":"203.0.113.7","org":"AS1136KPN","country":"NL"})"),
     kEchoV4, "203.0.113.7", "AS1136KPN", "NL", false},
    {"OnlyAsNumberAndBlank", Json(R"({"ip":"203.0.113.7","org":"AS123 ","country":"NL"})"),
     kEchoV4, "203.0.113.7", "", "NL", false},
    {"NoAsNumber", Json(R"({"ip":"203.0.113.7","org":"Ziggo Services B.V.","country":"NL"})"),
     kEchoV4, "203.0.113.7", "Ziggo Services B.V.", "NL", false},
    {"AsNumberWithTabAndBlanks",
     Json(R"({"ip":"203.0.113.7","org":"AS33915\t  Vodafone Libertel B.V.","country":"NL"})"),
     kEchoV4, "203.0.113.7", "Vodafone Libertel B.V.", "NL", false},
    {"AsNumberNotAtStart",
     Json(R"({"ip":"203.0.113.7","org":"Ziggo AS33915 B.V.","country":"NL"})"), kEchoV4,
     "203.0.113.7", "Ziggo AS33915 B.V.", "NL", false},
    {"GroupsAbove255PassTheFormTest",
     Json(R"({"ip":"999.999.999.999","org":"X","country":"NL"})"), kEchoV4, "999.999.999.999",
     "X", "NL", false},
    {"GeoAddressWithFinalLineBreakKeptWithout",
     Json(R"({"ip":"203.0.113.7\n","org":"X","country":"NL"})"), kEchoV4, "203.0.113.7", "X",
     "NL", false},
    {"GeoAddressWithLeadingBlankNotTrimmed",
     Json(R"({"ip":" 203.0.113.7","org":"X","country":"NL"})"), kEchoV4, "198.51.100.23", "X",
     "NL", true},
    {"Ipv6ThenEchoAddress", kGeoV6, kEchoV4, "198.51.100.23", "KPN B.V.", "NL", true},
    {"Ipv6ThenEchoIpv6", kGeoV6, Plain("2001:db8::5"), "", "KPN B.V.", "NL", true},
    {"EchoAddressAndLineBreak", kGeoV6, Plain("198.51.100.23\r\n"), "198.51.100.23",
     "KPN B.V.", "NL", true},
    {"EchoDeleteCharacterNotTrimmed", kGeoV6, Plain(" \t\x01" "198.51.100.23\n\x7f"), "",
     "KPN B.V.", "NL", true},
    {"EchoLowControlCharactersTrimmed", kGeoV6, Plain(" \t\x01" "198.51.100.23\n\x1f"),
     "198.51.100.23", "KPN B.V.", "NL", true},
    {"EchoTextAroundAddress", kGeoV6, Plain("Your IP: 198.51.100.23"), "", "KPN B.V.", "NL",
     true},
    {"EchoErrorPage", kGeoV6,
     TCannedResponse{502, "<html>198.51.100.23</html>", "text/html", false}, "", "KPN B.V.",
     "NL", true},
    {"GeoHtmlErrorPage",
     TCannedResponse{500, "<html><body>Internal error</body></html>", "text/html", false},
     kEchoV4, "198.51.100.23", "", "", true},
    {"GeoJsonNotAnObject", Json(R"(["203.0.113.7","NL"])"), kEchoV4, "198.51.100.23", "", "",
     true},
    {"GeoJsonWithTrailingText", Json(R"({"ip":"203.0.113.7","org":"X","country":"NL"} x)"),
     kEchoV4, "198.51.100.23", "", "", true},
    {"GeoFieldsOfOtherTypes", Json(R"({"ip":null,"org":12345,"country":{"code":"NL"}})"),
     kEchoV4, "198.51.100.23", "12345", "", true},
    {"GeoFirstOfDuplicateNamesAndExactCase",
     Json(R"({"IP":"192.0.2.1","ip":"203.0.113.7","ip":"192.0.2.2","org":["X"],"country":"NL"})"),
     kEchoV4, "203.0.113.7", "", "NL", false},
    {"GeoMissingIp", Json(R"({"org":"AS3320 Deutsche Telekom AG","country":"DE"})"), kEchoV4,
     "198.51.100.23", "Deutsche Telekom AG", "DE", true},
    {"GeoSilentThenEcho", TCannedResponse{200, "", "", true}, kEchoV4, "198.51.100.23", "", "",
     true},
    {"GeoDownEchoUp", std::nullopt, kEchoV4, "198.51.100.23", "", "", true},
    {"BothDown", std::nullopt, std::nullopt, "", "", "", false},
};

class LookupPublicIPTest : public ::testing::TestWithParam<TLookupCase> {
protected:
  void SetUp() override {
    const TLookupCase& c = GetParam();
    const QString down = QStringLiteral("http://127.0.0.1:%1/").arg(UnusedLoopbackPort());
    FEndpoints.HttpConnectTimeoutMs = 2000;
    FEndpoints.HttpResponseTimeoutMs = 800;
    FEndpoints.GeoIpUrl = down + "json";
    FEndpoints.EchoUrl = down;
    if (c.Geo) {
      FServer.Serve("/json", *c.Geo);
      FEndpoints.GeoIpUrl = FServer.Url("/json");
    }
    if (c.Echo) {
      FServer.Serve("/", *c.Echo);
      FEndpoints.EchoUrl = FServer.Url("/");
    }
  }

  THttpStandIn FServer;
  TNetEndpoints FEndpoints;
};

TEST_P(LookupPublicIPTest, FillsAddressProviderAndCountry) {
  const TLookupCase& c = GetParam();
  // Prefilling with "stale" proves every output is written on every path, including failures whose
  // expected value is empty.
  QString ip = "stale", provider = "stale", country = "stale";
  bool found = false;
  // The lookup has to absorb its own fetch errors (refused ports, time-outs), unlike FetchText,
  // which raises them.
  ASSERT_NO_THROW(found = LookupPublicIP(ip, provider, country, FEndpoints));

  EXPECT_EQ(ip, QString::fromUtf8(c.Ip));
  EXPECT_EQ(provider, QString::fromUtf8(c.Provider));
  EXPECT_EQ(country, QString::fromUtf8(c.Country));
  // The return value is tied to the address: true exactly when a non-empty address was found.
  EXPECT_EQ(found, !ip.isEmpty());
  // Geo is asked exactly once whenever it listens, even when its answer turns out useless, so a
  // retry would fail this check.
  if (c.Geo) {
    EXPECT_EQ(FServer.Hits("/json"), 1);
  }
  if (c.Echo) {
    EXPECT_EQ(FServer.Hits("/"), c.EchoAsked ? 1 : 0);
  }
}

// Each instance is named after its Name column, which holds only letters, as gtest requires of
// test names.
INSTANTIATE_TEST_SUITE_P(Cases, LookupPublicIPTest, ::testing::ValuesIn(kLookupCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// FetchText: the body whatever the status; a failed transfer raises.
class FetchTextTest : public ::testing::Test {
protected:
  THttpStandIn FServer;
};

// The bytes are the UTF-8 form of the expected text, so decoding them as Latin-1 would fail the
// comparison.
TEST_F(FetchTextTest, ReturnsBodyDecodedAsUtf8) {
  FServer.Serve("/t", Plain("Z\xC3\xBCrich \xE2\x82\xAC"));
  EXPECT_EQ(FetchText(FServer.Url("/t"), 2000, 2000), QString::fromUtf8("Zürich €"));
}

TEST_F(FetchTextTest, ReturnsBodyOfErrorStatuses) {
  FServer.Serve("/e", TCannedResponse{500, "<html>broken</html>", "text/html", false});
  EXPECT_EQ(FetchText(FServer.Url("/e"), 2000, 2000), QStringLiteral("<html>broken</html>"));
  EXPECT_EQ(FetchText(FServer.Url("/missing"), 2000, 2000),
            QStringLiteral("<html><body>no such page</body></html>"));
}

// Nothing listens on the port, so the connect is refused and must surface as TNetFetchError.
TEST_F(FetchTextTest, RaisesWhenRefused) {
  const QString url = QStringLiteral("http://127.0.0.1:%1/json").arg(UnusedLoopbackPort());
  EXPECT_THROW(FetchText(url, 2000, 2000), TNetFetchError);
}

// Names under .invalid are reserved never to resolve, so this exercises the lookup-failure path.
TEST_F(FetchTextTest, RaisesForUnknownHost) {
  EXPECT_THROW(FetchText(QStringLiteral("http://no-such-host.invalid/json"), 2000, 2000),
               TNetFetchError);
}

TEST_F(FetchTextTest, RaisesAfterResponseTimeOut) {
  FServer.Serve("/slow", TCannedResponse{200, "", "", true});
  QElapsedTimer clock;
  clock.start();
  EXPECT_THROW(FetchText(FServer.Url("/slow"), 2000, 500), TNetFetchError);
  EXPECT_GE(clock.elapsed(), 450);
  EXPECT_LT(clock.elapsed(), 4000);
  EXPECT_EQ(FServer.Hits("/slow"), 1);
}

}  // namespace
