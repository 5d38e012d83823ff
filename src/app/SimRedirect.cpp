#include "SimRedirect.h"

#include <QtGlobal>

TSmtpRedirect ParseSmtpRedirect(const QString& ASimTenant, const QString& ATarget,
                                const QString& ACaFile) {
  if (ASimTenant.isEmpty()) return {};
  const qsizetype colon = ATarget.lastIndexOf(QLatin1Char(':'));
  if (colon <= 0) return {};
  const QString host = ATarget.left(colon);
  bool ok = false;
  const int port = ATarget.mid(colon + 1).toInt(&ok);
  if (!ok || port <= 0 || port > 65535) return {};
  if (host != QStringLiteral("127.0.0.1") && host != QStringLiteral("localhost")) return {};
  TSmtpRedirect r;
  r.Host = host.toStdString();
  r.Port = port;
  r.CaFile = ACaFile.toStdString();
  return r;
}

TSmtpRedirect SimSmtpRedirectFromEnvironment() {
  return ParseSmtpRedirect(qEnvironmentVariable("TAVOLEN_SIM_TENANT"),
                           qEnvironmentVariable("TAVOLEN_SIM_SMTP"),
                           qEnvironmentVariable("TAVOLEN_SIM_SMTP_CAFILE"));
}
