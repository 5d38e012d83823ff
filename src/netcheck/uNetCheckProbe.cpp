// SMTP port probes: connect, read the greeting's first line, say QUIT, close.

#include "uNetCheck.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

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
  // Resolved here rather than by the socket, so that the reason of a failed
  // lookup can be told.
  return ProbeLookedUp(QHostInfo::fromName(AHost), APort, ATimeoutMs, ADetail);
}

TPort25State ProbeLookedUp(const QHostInfo& ALookup, std::uint16_t APort, int ATimeoutMs,
                           QString& ADetail) {
  ADetail.clear();
  // A name that cannot be looked up, for whatever reason (it does not exist,
  // or this PC has no working DNS), says nothing about the port: not tested.
  if (ALookup.error() != QHostInfo::NoError || ALookup.addresses().isEmpty()) {
    QString why = ALookup.error() == QHostInfo::NoError ? QStringLiteral("no address")
                                                         : ALookup.errorString();
    while (why.endsWith(QLatin1Char('.'))) why.chop(1);
    ADetail = QStringLiteral("the name %1 could not be looked up (%2)")
                  .arg(ALookup.hostName(), why.simplified());
    return p25Unknown;
  }

  std::unique_ptr<QTcpSocket> socket =
      ConnectFirst(SortForConnecting(ALookup.addresses()), APort, ATimeoutMs, ADetail);
  if (!socket) return p25Blocked;

  const QString greeting = ReadFirstLine(*socket, ATimeoutMs);
  if (socket->state() == QAbstractSocket::ConnectedState) {
    // Polite close; a failed write does not matter and the reply is not read.
    socket->write("QUIT\r\n");
    socket->waitForBytesWritten(ATimeoutMs);
  }
  socket->abort();

  ADetail = greeting;
  return IsMicrosoftGreeting(greeting) ? p25Open : p25Intercepted;
}

QList<QHostAddress> SortForConnecting(const QList<QHostAddress>& AAddresses) {
  // The families take turns, the first address's family first, each in
  // the resolver's order (RFC 8305, section 4).
  QList<QHostAddress> first, other;
  for (const QHostAddress& a : AAddresses)
    (a.protocol() == AAddresses.front().protocol() ? first : other).append(a);
  QList<QHostAddress> sorted;
  for (qsizetype i = 0; i < std::max(first.size(), other.size()); ++i) {
    if (i < first.size()) sorted.append(first[i]);
    if (i < other.size()) sorted.append(other[i]);
  }
  return sorted;
}

std::unique_ptr<QTcpSocket> ConnectFirst(const QList<QHostAddress>& AAddresses,
                                         std::uint16_t APort, int ATimeoutMs, QString& ADetail) {
  // Happy Eyeballs: a new attempt starts every kAttemptDelayMs, or as soon
  // as one fails, while the earlier ones go on; the first connection wins.
  // An address whose packets vanish costs a quarter second, not the whole
  // time-out.
  constexpr int kAttemptDelayMs = 250;
  std::vector<std::unique_ptr<QTcpSocket>> attempts;
  std::unique_ptr<QTcpSocket> winner;
  qsizetype next = 0;
  int failed = 0;
  QString lastError;
  QEventLoop loop;
  QTimer stagger;
  stagger.setInterval(kAttemptDelayMs);
  QTimer deadline;
  deadline.setSingleShot(true);

  std::function<void()> startNext = [&] {
    if (next >= AAddresses.size()) {
      stagger.stop();
      return;
    }
    auto socket = std::make_unique<QTcpSocket>();
    QTcpSocket* s = socket.get();
    QObject::connect(s, &QTcpSocket::connected, &loop, [&, s] {
      if (winner) return;
      for (auto& a : attempts)
        if (a.get() == s) winner = std::move(a);
      loop.quit();
    });
    QObject::connect(s, &QTcpSocket::errorOccurred, &loop, [&, s] {
      if (winner || s->state() == QAbstractSocket::ConnectedState) return;
      lastError = s->errorString();
      ++failed;
      if (failed == AAddresses.size()) loop.quit();
      else if (next < AAddresses.size()) {
        stagger.start();  // the next one now, and the delay from here
        startNext();
      }
    });
    attempts.push_back(std::move(socket));
    s->connectToHost(AAddresses[next++], APort);
  };
  QObject::connect(&stagger, &QTimer::timeout, &loop, [&] { startNext(); });
  QObject::connect(&deadline, &QTimer::timeout, &loop, [&] { loop.quit(); });

  deadline.start(std::max(ATimeoutMs, 0));
  stagger.start();
  startNext();
  if (!winner && failed < AAddresses.size()) loop.exec();

  for (auto& a : attempts)
    if (a) {
      a->disconnect();
      a->abort();
    }
  if (winner) {
    winner->disconnect();
    return winner;
  }
  ADetail = failed == AAddresses.size() && !lastError.isEmpty() ? lastError
                                                                : QStringLiteral("Connect timed out");
  return nullptr;
}

TPort25State ProbePort25(const QString& AHost, int ATimeoutMs, QString& ADetail) {
  ADetail.clear();
  return ProbeSmtpPort(AHost, 25, ATimeoutMs, ADetail);
}
