// SMTP port probes: connect, read the greeting's first line, say QUIT, close.

#include "uNetCheck.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>

namespace {

// A "line" longer than this is no SMTP greeting; stop buffering it.
constexpr qint64 kMaxGreetingBytes = 16 * 1024;

// The first line within the time-out, without its LF and a CR before it;
// empty when no complete line came (silence, closed early, endless line).
QString ReadFirstLine(QTcpSocket& ASocket, int ATimeoutMs) {
  const QDeadlineTimer deadline(ATimeoutMs);
  while (!ASocket.canReadLine()) {
    if (ASocket.bytesAvailable() > kMaxGreetingBytes) return QString();
    const qint64 left = deadline.remainingTime();
    if (left <= 0 || !ASocket.waitForReadyRead(static_cast<int>(left))) break;
  }
  if (!ASocket.canReadLine()) return QString();
  QByteArray line = ASocket.readLine(kMaxGreetingBytes + 1);
  if (!line.endsWith('\n')) return QString();
  line.chop(1);
  if (line.endsWith('\r')) line.chop(1);
  return QString::fromUtf8(line);
}

bool IsMicrosoftGreeting(const QString& AGreeting) {
  return AGreeting.startsWith(QLatin1String("220")) &&
         (AGreeting.contains(QLatin1String("outlook"), Qt::CaseInsensitive) ||
          AGreeting.contains(QLatin1String("Microsoft"), Qt::CaseInsensitive));
}

}  // namespace

TPort25State ProbeSmtpPort(const QString& AHost, std::uint16_t APort, int ATimeoutMs,
                           QString& ADetail) {
  ADetail.clear();

  // Resolved here rather than by the socket, which reports every lookup
  // failure as "host not found"; only a name that does not exist means the
  // port could not be tested, any other lookup failure counts as blocked.
  const QHostInfo info = QHostInfo::fromName(AHost);
  if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
    const bool unknown =
        info.error() == QHostInfo::HostNotFound || info.error() == QHostInfo::NoError;
    ADetail = info.error() == QHostInfo::NoError ? QStringLiteral("Host not found")
                                                 : info.errorString();
    return unknown ? p25Unknown : p25Blocked;
  }

  QTcpSocket socket;
  const QDeadlineTimer connectDeadline(ATimeoutMs);
  bool connected = false;
  for (const QHostAddress& address : info.addresses()) {
    socket.connectToHost(address, APort);
    const qint64 left = connectDeadline.remainingTime();
    if (left > 0 && socket.waitForConnected(static_cast<int>(left))) {
      connected = true;
      break;
    }
    if (socket.error() == QAbstractSocket::SocketTimeoutError || left <= 0)
      ADetail = QStringLiteral("Connect timed out");
    else
      ADetail = socket.errorString();
    socket.abort();
    if (connectDeadline.hasExpired()) break;
  }
  if (!connected) return p25Blocked;

  const QString greeting = ReadFirstLine(socket, ATimeoutMs);
  if (socket.state() == QAbstractSocket::ConnectedState) {
    // Polite close; a failed write does not matter and the reply is not read.
    socket.write("QUIT\r\n");
    socket.waitForBytesWritten(ATimeoutMs);
  }
  socket.abort();

  ADetail = greeting;
  return IsMicrosoftGreeting(greeting) ? p25Open : p25Intercepted;
}

TPort25State ProbePort25(const QString& AHost, int ATimeoutMs, QString& ADetail) {
  ADetail.clear();
  return ProbeSmtpPort(AHost, 25, ATimeoutMs, ADetail);
}
