#pragma once
// Network check: public IP, provider and country of the PC's network, the
// SMTP probes of ports 25 and 587, and the table of providers' mail servers.
//
// Everything here blocks and is meant for a worker thread (it also works on
// the UI thread, but would freeze it for up to the time-outs). Each call makes
// its own network objects on the calling thread; nothing is shared.

#include <QHostAddress>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>

class QHostInfo;
class QTcpSocket;

// Order is fixed: callers treat the two values after p25Open as "blocked".
enum TPort25State : std::uint8_t {
  p25Unknown = 0,      // not tested, or the probe host's name is unknown
  p25Open = 1,         // greeted as a Microsoft mail server
  p25Blocked = 2,      // no connection could be made
  p25Intercepted = 3,  // connected, but not Microsoft's greeting, or none
};

// Value record; the empty record is "no check finished yet".
struct TNetCheckResult {
  QString PublicIP;  // dotted IPv4 form, or empty
  QString Provider;  // without a leading AS number, or empty
  QString Country;   // as the geo-IP service gives it, e.g. "NL"
  TPort25State Port25 = p25Unknown;
  QString Port25Detail;  // greeting line or connect error text
  TPort25State Port587 = p25Unknown;
  QString Port587Detail;

  bool operator==(const TNetCheckResult&) const = default;
};

// Where the check goes and how long it waits. The program always uses the
// defaults; tests point it at loopback stand-ins.
struct TNetEndpoints {
  QString GeoIpUrl = QStringLiteral("https://ipinfo.io/json");
  QString EchoUrl = QStringLiteral("https://api.ipify.org");
  QString Port25Host = QStringLiteral("microsoft-com.mail.protection.outlook.com");
  std::uint16_t Port25Port = 25;
  QString Port587Host = QStringLiteral("smtp.hve.mx.microsoft");
  std::uint16_t Port587Port = 587;
  int HttpConnectTimeoutMs = 5000;
  int HttpResponseTimeoutMs = 5000;
  int ProbeTimeoutMs = 6000;  // connect and read time-out of each probe
};

// Raised by FetchText for any failure of the transfer itself.
class TNetFetchError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Runs the lookup and both probes, one after the other, and fills every
// field of AResult. Never raises.
void RunNetCheck(TNetCheckResult& AResult,
                 const TNetEndpoints& AEndpoints = TNetEndpoints());

// Public IP (geo-IP service, then the echo service as fallback for the
// address only), provider and country. True when a public IP was found.
// Never raises.
bool LookupPublicIP(QString& APublicIP, QString& AProvider, QString& ACountry,
                    const TNetEndpoints& AEndpoints = TNetEndpoints());

// GET AUrl and return the body decoded as UTF-8, whatever the HTTP status.
// Raises TNetFetchError on a failed transfer (resolution, connection, TLS,
// time-out). AResponseTimeoutMs is the longest wait for the next data once
// the request is sent.
QString FetchText(const QString& AUrl, int AConnectTimeoutMs = 5000,
                  int AResponseTimeoutMs = 5000);

// Opens a plain TCP connection, reads the first greeting line, sends QUIT and
// closes. ATimeoutMs is both the connect and the read time-out. ADetail gets
// the greeting line, or the connect error's text. Never raises for network
// failures.
TPort25State ProbeSmtpPort(const QString& AHost, std::uint16_t APort,
                           int ATimeoutMs, QString& ADetail);

// ProbeSmtpPort after the name lookup, with its outcome. A lookup that
// failed for any reason gives p25Unknown (not tested) and the reason in
// ADetail; no DNS is no evidence of a blocked port.
TPort25State ProbeLookedUp(const QHostInfo& ALookup, std::uint16_t APort, int ATimeoutMs,
                           QString& ADetail);

// The order in which a host's addresses are tried: address families take
// turns, starting with the first address's family (RFC 8305).
QList<QHostAddress> SortForConnecting(const QList<QHostAddress>& AAddresses);

// Connects to the first of AAddresses that answers within ATimeoutMs,
// trying them as Happy Eyeballs does (RFC 8305): a new attempt every 250 ms
// or as soon as one fails, earlier ones still running. Null with the error
// text in ADetail when none connected.
std::unique_ptr<QTcpSocket> ConnectFirst(const QList<QHostAddress>& AAddresses,
                                         std::uint16_t APort, int ATimeoutMs, QString& ADetail);

// ProbeSmtpPort on port 25.
TPort25State ProbePort25(const QString& AHost, int ATimeoutMs, QString& ADetail);

// One row of the provider table. Match holds lower-case patterns joined by
// "|"; an empty Host means the provider offers no server.
struct TProviderEntry {
  std::string_view Match;
  std::string_view Country;
  std::string_view Name;
  std::string_view Host;
  std::string_view Port;
  std::string_view Security;
  std::string_view Login;
  std::string_view Remarks;
};

// Row order decides between rows that could both fit.
extern const std::array<TProviderEntry, 18> ProviderTable;

struct TProviderSmtp {
  bool Known = false;
  QString Name;
  QString Host;
  QString Port;
  QString Security;
  QString Login;
  QString Remarks;

  bool operator==(const TProviderSmtp&) const = default;
};

// First row whose country equals ACountry (any case; an empty ACountry skips
// no row) and one of whose patterns occurs in AProvider (any case). With no
// fitting row AResult is reset (Known false, all texts empty).
void LookupProvider(const QString& AProvider, const QString& ACountry,
                    TProviderSmtp& AResult);
TProviderSmtp LookupProvider(const QString& AProvider, const QString& ACountry);
