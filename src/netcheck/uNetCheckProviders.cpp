// Providers' own outgoing mail servers, for networks where ports 25 and 587
// are both unusable.

#include "uNetCheck.h"

#include <QStringList>

const std::array<TProviderEntry, 18> ProviderTable = {{
    {"ziggo|vodafone libertel", "NL", "Ziggo", "smtp.ziggo.nl", "587", "STARTTLS",
     "a Ziggo e-mail address and its password",
     "Ziggo blocks port 25; its own server on port 587 is the way out."},
    {"kpn|xs4all|telfort", "NL", "KPN", "smtp.kpnmail.nl", "587", "STARTTLS",
     "a KPN Mail address (also planet.nl, hetnet.nl, kpnplanet.nl) and its password",
     "KPN normally does not block port 25; check the firewall of the KPN Box first."},
    {"odido|t-mobile|tele2", "NL", "Odido", "", "", "", "",
     "Odido blocks port 25 and does not offer its own mail server for this."},
    {"proximus|belgacom", "BE", "Proximus", "relay.proximus.be", "587", "STARTTLS",
     "a Proximus e-mail address and its password", ""},
    {"telenet", "BE", "Telenet", "smtp.telenet.be", "587", "STARTTLS",
     "a Telenet e-mail address and its password", ""},
    {"deutsche telekom|t-online", "DE", "Telekom", "securesmtp.t-online.de", "587",
     "STARTTLS (or port 465 with SSL/TLS)", "a t-online.de address and its e-mail password",
     ""},
    {"vodafone gmbh|vodafone deutschland|kabel deutschland|arcor", "DE", "Vodafone",
     "smtp.vodafonemail.de", "587", "STARTTLS (or port 465 with SSL/TLS)",
     "a Vodafone or Arcor e-mail address and its password", ""},
    {"british telecommunications", "GB", "BT", "mail.btinternet.com", "465", "SSL/TLS",
     "a BT e-mail address (btinternet.com) and its password", ""},
    {"virgin media", "GB", "Virgin Media", "smtp.virginmedia.com", "465", "SSL/TLS",
     "a Virgin Media e-mail address and its password", ""},
    {"plusnet", "GB", "Plusnet", "relay.plus.net", "587", "STARTTLS",
     "a Plusnet e-mail account and its password", ""},
    {"orange", "FR", "Orange", "smtp.orange.fr", "465", "SSL/TLS",
     "an Orange e-mail address and its password", ""},
    {"free sas|proxad", "FR", "Free", "smtp.free.fr", "587", "STARTTLS",
     "a free.fr e-mail address and its password", ""},
    {"comcast", "US", "Xfinity (Comcast)", "smtp.comcast.net", "587", "STARTTLS",
     "an Xfinity e-mail address and its password", ""},
    {"charter|spectrum", "US", "Spectrum", "mobile.charter.net", "587", "STARTTLS",
     "a Spectrum e-mail address and its password", ""},
    {"at&t", "US", "AT&T", "smtp.mail.att.net", "465", "SSL/TLS",
     "an AT&T e-mail address and its secure mail key", ""},
    {"swisscom|bluewin", "CH", "Swisscom", "smtpauths.bluewin.ch", "465", "SSL/TLS",
     "a Bluewin e-mail address and its separate e-mail password", ""},
    {"sunrise", "CH", "Sunrise", "smtp.sunrise.ch", "465", "SSL/TLS",
     "a Sunrise e-mail address and its password", ""},
    {"telstra", "AU", "Telstra", "smtp.telstra.com", "465", "SSL/TLS",
     "a Telstra or BigPond e-mail address and its password", ""},
}};

namespace {

QString Text(std::string_view AText) {
  return QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size()));
}

}  // namespace

void LookupProvider(const QString& AProvider, const QString& ACountry,
                    TProviderSmtp& AResult) {
  AResult = TProviderSmtp();
  const QString provider = AProvider.toUpper();
  for (const TProviderEntry& row : ProviderTable) {
    if (!ACountry.isEmpty() &&
        ACountry.compare(Text(row.Country), Qt::CaseInsensitive) != 0)
      continue;
    // Keep empty parts: an empty pattern is skipped, never fits everything.
    for (const QString& pattern : Text(row.Match).split(QLatin1Char('|'))) {
      if (pattern.isEmpty() || !provider.contains(pattern.toUpper())) continue;
      AResult.Known = true;
      AResult.Name = Text(row.Name);
      AResult.Host = Text(row.Host);
      AResult.Port = Text(row.Port);
      AResult.Security = Text(row.Security);
      AResult.Login = Text(row.Login);
      AResult.Remarks = Text(row.Remarks);
      return;
    }
  }
}

TProviderSmtp LookupProvider(const QString& AProvider, const QString& ACountry) {
  TProviderSmtp result;
  LookupProvider(AProvider, ACountry, result);
  return result;
}
