// Public IP and provider lookup, and the order of the whole check.

#include "uNetCheck.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <rapidjson/document.h>

#include <memory>

namespace {

// An answer from outside is read without recursion, so no nesting can
// overflow this thread's stack; numbers stay text, the encoding must be
// valid, and the whole answer must be the one value.
constexpr unsigned kAnswerFlags = rapidjson::kParseIterativeFlag |
                                  rapidjson::kParseNumbersAsStringsFlag |
                                  rapidjson::kParseValidateEncodingFlag;

// Deeper than any answer we read; a deeper one is refused, not read.
constexpr int kAnswerMaxDepth = 64;

// Whether the brackets of AText, outside its strings, nest at most AMax deep.
bool NestingWithin(const QByteArray& AText, int AMax) {
  int depth = 0;
  bool inString = false;
  for (qsizetype i = 0; i < AText.size(); ++i) {
    const char c = AText[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > AMax) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Member lookup by exact name (first of duplicates); absent, null, object and
// array give the default. Numbers arrive as strings (parsed that way).
QString JsonText(const rapidjson::Value* AValue, const char* AName,
                 const QString& ADefault) {
  if (AValue == nullptr || !AValue->IsObject()) return ADefault;
  const auto member = AValue->FindMember(AName);
  if (member == AValue->MemberEnd()) return ADefault;
  const rapidjson::Value& value = member->value;
  if (value.IsString())
    return QString::fromUtf8(value.GetString(),
                             static_cast<qsizetype>(value.GetStringLength()));
  if (value.IsBool()) return value.GetBool() ? QStringLiteral("true") : QStringLiteral("false");
  return ADefault;
}

// Removes every character at or below the space at both ends (control
// characters too, unlike QString::trimmed).
QString TrimLow(const QString& AText) {
  qsizetype first = 0;
  qsizetype last = AText.size();
  while (first < last && AText.at(first).unicode() <= 0x20) ++first;
  while (last > first && AText.at(last - 1).unicode() <= 0x20) --last;
  return AText.mid(first, last - first);
}

// The address test. "$" may also match before one final line break; the
// matched text (without that break) is what is kept, so the result is always
// in dotted form or empty.
QString MatchIPv4(const QString& AText) {
  const QRegularExpression re(QStringLiteral(R"(^\d{1,3}(\.\d{1,3}){3}$)"));
  const QRegularExpressionMatch match = re.match(AText);
  return match.hasMatch() ? match.captured(0) : QString();
}

// Network-level failures (no HTTP answer at all), as opposed to HTTP error
// statuses, whose body is still returned.
bool IsTransferError(QNetworkReply::NetworkError AError) {
  const int code = static_cast<int>(AError);
  return (code >= 1 && code <= 199) || (code >= 301 && code <= 399);
}

}  // namespace

QString FetchText(const QString& AUrl, int AConnectTimeoutMs, int AResponseTimeoutMs) {
  QNetworkAccessManager manager;
  QNetworkRequest request{QUrl(AUrl)};
  std::unique_ptr<QNetworkReply> reply(manager.get(request));

  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  bool timedOut = false;
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
    timedOut = true;
    reply->abort();
  });
  // Connect phase until the request is out; then each new piece of the
  // answer restarts the response time-out.
  const auto responseWait = [&] { timer.start(AResponseTimeoutMs); };
  QObject::connect(reply.get(), &QNetworkReply::requestSent, &loop, responseWait);
  QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, responseWait);
  QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, responseWait);
  timer.start(AConnectTimeoutMs);
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  timer.stop();

  if (timedOut)
    throw TNetFetchError("Request to " + AUrl.toStdString() + " timed out");
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid() || IsTransferError(reply->error()))
    throw TNetFetchError(reply->errorString().toStdString());
  return QString::fromUtf8(reply->readAll());
}

bool LookupPublicIP(QString& APublicIP, QString& AProvider, QString& ACountry,
                    const TNetEndpoints& AEndpoints) {
  APublicIP.clear();
  AProvider.clear();
  ACountry.clear();

  try {
    const QByteArray body =
        FetchText(AEndpoints.GeoIpUrl, AEndpoints.HttpConnectTimeoutMs,
                  AEndpoints.HttpResponseTimeoutMs)
            .toUtf8();
    rapidjson::Document doc;
    if (NestingWithin(body, kAnswerMaxDepth))
      doc.Parse<kAnswerFlags>(body.constData(), static_cast<size_t>(body.size()));
    if (!doc.HasParseError() && doc.IsObject()) {
      APublicIP = JsonText(&doc, "ip", QString());
      AProvider = JsonText(&doc, "org", QString());
      ACountry = JsonText(&doc, "country", QString());
      AProvider.remove(QRegularExpression(QStringLiteral(R"(^AS\d+\s+)")));
    }
  } catch (...) {
    // Any failure here only means: ask the echo service.
  }

  // Tested as received: a geo-IP address with blanks around it is not used.
  APublicIP = MatchIPv4(APublicIP);
  if (APublicIP.isEmpty()) {
    try {
      APublicIP = TrimLow(FetchText(AEndpoints.EchoUrl, AEndpoints.HttpConnectTimeoutMs,
                                    AEndpoints.HttpResponseTimeoutMs));
    } catch (...) {
      APublicIP.clear();
    }
    APublicIP = MatchIPv4(APublicIP);
  }
  return !APublicIP.isEmpty();
}

void RunNetCheck(TNetCheckResult& AResult, const TNetEndpoints& AEndpoints) {
  AResult.Country.clear();
  AResult.Provider.clear();
  AResult.PublicIP.clear();
  LookupPublicIP(AResult.PublicIP, AResult.Provider, AResult.Country, AEndpoints);

  AResult.Port25Detail.clear();
  AResult.Port25 = ProbeSmtpPort(AEndpoints.Port25Host, AEndpoints.Port25Port,
                                 AEndpoints.ProbeTimeoutMs, AResult.Port25Detail);

  AResult.Port587Detail.clear();
  AResult.Port587 = ProbeSmtpPort(AEndpoints.Port587Host, AEndpoints.Port587Port,
                                  AEndpoints.ProbeTimeoutMs, AResult.Port587Detail);
}
