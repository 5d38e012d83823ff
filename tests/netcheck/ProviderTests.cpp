// The providers' mail-server table and its lookup.

#include "NetTestPrint.h"
#include "uNetCheck.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

TProviderSmtp Known(const char* AName, const char* AHost, const char* APort,
                    const char* ASecurity, const char* ALogin, const char* ARemarks = "") {
  return {true, AName, AHost, APort, ASecurity, ALogin, ARemarks};
}

struct TRowCase {
  const char* Provider;  // an organisation name as a geo-IP service gives it
  const char* Country;
  TProviderSmtp Expected;
};

void PrintTo(const TRowCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Provider << " / " << ACase.Country;
}

// One case per row, in table order, with the row's full texts.
const TRowCase kRowCases[] = {
    {"Ziggo Services B.V.", "NL",
     Known("Ziggo", "smtp.ziggo.nl", "587", "STARTTLS", "a Ziggo e-mail address and its password",
           "Ziggo blocks port 25; its own server on port 587 is the way out.")},
    {"KPN B.V.", "NL",
     Known("KPN", "smtp.kpnmail.nl", "587", "STARTTLS",
           "a KPN Mail address (also planet.nl, hetnet.nl, kpnplanet.nl) and its password",
           "KPN normally does not block port 25; check the firewall of the KPN Box first.")},
    {"Odido Netherlands B.V.", "NL",
     {true, "Odido", "", "", "", "",
      "Odido blocks port 25 and does not offer its own mail server for this."}},
    {"Proximus NV", "BE",
     Known("Proximus", "relay.proximus.be", "587", "STARTTLS",
           "a Proximus e-mail address and its password")},
    {"Telenet BV", "BE",
     Known("Telenet", "smtp.telenet.be", "587", "STARTTLS",
           "a Telenet e-mail address and its password")},
    {"Deutsche Telekom AG", "DE",
     Known("Telekom", "securesmtp.t-online.de", "587", "STARTTLS (or port 465 with SSL/TLS)",
           "a t-online.de address and its e-mail password")},
    {"Vodafone GmbH", "DE",
     Known("Vodafone", "smtp.vodafonemail.de", "587", "STARTTLS (or port 465 with SSL/TLS)",
           "a Vodafone or Arcor e-mail address and its password")},
    {"British Telecommunications PLC", "GB",
     Known("BT", "mail.btinternet.com", "465", "SSL/TLS",
           "a BT e-mail address (btinternet.com) and its password")},
    {"Virgin Media Limited", "GB",
     Known("Virgin Media", "smtp.virginmedia.com", "465", "SSL/TLS",
           "a Virgin Media e-mail address and its password")},
    {"Plusnet", "GB",
     Known("Plusnet", "relay.plus.net", "587", "STARTTLS",
           "a Plusnet e-mail account and its password")},
    {"Orange S.A.", "FR",
     Known("Orange", "smtp.orange.fr", "465", "SSL/TLS",
           "an Orange e-mail address and its password")},
    {"Free SAS", "FR",
     Known("Free", "smtp.free.fr", "587", "STARTTLS", "a free.fr e-mail address and its password")},
    {"Comcast Cable Communications, LLC", "US",
     Known("Xfinity (Comcast)", "smtp.comcast.net", "587", "STARTTLS",
           "an Xfinity e-mail address and its password")},
    {"Charter Communications Inc", "US",
     Known("Spectrum", "mobile.charter.net", "587", "STARTTLS",
           "a Spectrum e-mail address and its password")},
    {"AT&T Services, Inc.", "US",
     Known("AT&T", "smtp.mail.att.net", "465", "SSL/TLS",
           "an AT&T e-mail address and its secure mail key")},
    {"Swisscom (Schweiz) AG", "CH",
     Known("Swisscom", "smtpauths.bluewin.ch", "465", "SSL/TLS",
           "a Bluewin e-mail address and its separate e-mail password")},
    {"Sunrise GmbH", "CH",
     Known("Sunrise", "smtp.sunrise.ch", "465", "SSL/TLS",
           "a Sunrise e-mail address and its password")},
    {"Telstra Limited", "AU",
     Known("Telstra", "smtp.telstra.com", "465", "SSL/TLS",
           "a Telstra or BigPond e-mail address and its password")},
};

static_assert(std::size(kRowCases) == std::tuple_size_v<decltype(ProviderTable)>);

class ProviderRowTest : public ::testing::TestWithParam<TRowCase> {};

TEST_P(ProviderRowTest, FindsRowWithItsTexts) {
  const TRowCase& c = GetParam();
  EXPECT_EQ(LookupProvider(c.Provider, c.Country), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, ProviderRowTest, ::testing::ValuesIn(kRowCases),
                         [](const auto& AInfo) { return "Row" + std::to_string(AInfo.index + 1); });

// Every pattern of every row leads to that row within its country; none is
// hidden behind an earlier row.
TEST(ProviderTable, EveryPatternFindsItsOwnRow) {
  const QStringList expectedMatches = {
      "ziggo|vodafone libertel", "kpn|xs4all|telfort", "odido|t-mobile|tele2",
      "proximus|belgacom", "telenet", "deutsche telekom|t-online",
      "vodafone gmbh|vodafone deutschland|kabel deutschland|arcor",
      "british telecommunications", "virgin media", "plusnet", "orange", "free sas|proxad",
      "comcast", "charter|spectrum", "at&t", "swisscom|bluewin", "sunrise", "telstra"};
  ASSERT_EQ(static_cast<qsizetype>(ProviderTable.size()), expectedMatches.size());
  for (std::size_t i = 0; i < ProviderTable.size(); ++i) {
    const TProviderEntry& row = ProviderTable[i];
    const QString match = QString::fromUtf8(row.Match.data(), row.Match.size());
    EXPECT_EQ(match, expectedMatches.at(i)) << "row " << i + 1;
    const QString country = QString::fromUtf8(row.Country.data(), row.Country.size());
    const QString name = QString::fromUtf8(row.Name.data(), row.Name.size());
    for (const QString& pattern : match.split('|')) {
      SCOPED_TRACE(pattern.toStdString());
      const TProviderSmtp found =
          LookupProvider("Network of " + pattern.toUpper() + " Ltd", country);
      EXPECT_TRUE(found.Known);
      EXPECT_EQ(found.Name, name);
    }
  }
}

struct TLookupCase {
  const char* Name;
  const char* Provider;
  const char* Country;
  const char* Expected;  // row name; "" when no row fits
};

void PrintTo(const TLookupCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

const TLookupCase kLookupCases[] = {
    {"VodafoneLibertelInNl", "VODAFONE LIBERTEL B.V.", "NL", "Ziggo"},
    {"VodafoneLibertelInDe", "Vodafone Libertel B.V.", "DE", ""},
    {"VodafoneGmbhInNl", "Vodafone GmbH", "NL", ""},
    {"TMobileInNlHasNoServer", "T-Mobile Netherlands B.V.", "NL", "Odido"},
    {"CountryInSmallLetters", "KPN B.V.", "nl", "KPN"},
    {"CountryInMixedLetters", "Proximus NV", "bE", "Proximus"},
    {"EmptyCountryAllowsAnyRow", "Telstra Limited", "", "Telstra"},
    {"EmptyCountryFirstRowWins", "Vodafone Libertel / Arcor", "", "Ziggo"},
    {"TableOrderNotTextOrderDecides", "KPN transit for Ziggo", "NL", "Ziggo"},
    {"EarlierRowInSameCountryWins", "Telenet, formerly Belgacom", "BE", "Proximus"},
    {"FirstPatternOfLaterRowStillLater", "Arcor via Deutsche Telekom", "DE", "Telekom"},
    {"PatternInsideLongerName", "France Telecom Orange SA", "FR", "Orange"},
    {"FitsOnlyAnotherCountry", "Comcast Cable Communications", "NL", ""},
    {"UnknownCountry", "KPN B.V.", "XX", ""},
    {"EmptyProviderWithCountry", "", "NL", ""},
    {"EmptyProviderWithoutCountry", "", "", ""},
    {"NoPatternFits", "Example Networks Ltd", "GB", ""},
    {"AmpersandPatternIsPlainText", "AT and T", "US", ""},
    {"CountryNotTrimmed", "KPN B.V.", " NL", ""},
};

class ProviderLookupTest : public ::testing::TestWithParam<TLookupCase> {};

TEST_P(ProviderLookupTest, ChoosesFirstFittingRow) {
  const TLookupCase& c = GetParam();
  TProviderSmtp result = Known("stale", "stale", "1", "stale", "stale", "stale");
  LookupProvider(c.Provider, c.Country, result);
  if (*c.Expected == '\0') {
    EXPECT_EQ(result, TProviderSmtp()) << "a miss must leave the result reset";
  } else {
    EXPECT_TRUE(result.Known);
    EXPECT_EQ(result.Name, QString::fromUtf8(c.Expected));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProviderLookupTest, ::testing::ValuesIn(kLookupCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(ProviderLookup, RowWithoutServerGivesRemarkOnly) {
  const TProviderSmtp result = LookupProvider("T-MOBILE Thuis", "NL");
  EXPECT_TRUE(result.Known);
  EXPECT_TRUE(result.Host.isEmpty());
  EXPECT_TRUE(result.Port.isEmpty());
  EXPECT_TRUE(result.Security.isEmpty());
  EXPECT_TRUE(result.Login.isEmpty());
  EXPECT_EQ(result.Remarks,
            QStringLiteral("Odido blocks port 25 and does not offer its own mail server for this."));
}

}  // namespace
