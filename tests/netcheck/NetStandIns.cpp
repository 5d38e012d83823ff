/*
 * Runs loopback test servers on background threads: an HTTP server that answers canned responses
 * by exact path and counts requests, and an SMTP-like server that sends a scripted greeting and
 * captures the client's first line. Each constructor starts a thread that binds a QTcpServer,
 * publishes the port under the mutex and signals the condition variable; the constructor waits for
 * that signal and throws if binding failed. The test thread and the server thread share the
 * response and hit maps, or the received bytes, under one mutex. Destruction sets FStop, which the
 * polling loops check every kPollMs, and then joins the thread.
 */
#include "NetStandIns.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <stdexcept>

namespace {

// Poll interval for every wait, so a stop request is seen within about 20 ms unless a connection
// is still being served.
constexpr int kPollMs = 20;


// Reason phrase for the status line; codes not listed get the generic "Status".
QByteArray ReasonOf(int AStatus) {
  switch (AStatus) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "Status";
  }
}

}  // namespace

// Port 0 lets the system choose a free port, which is read back before the socket is closed.
std::uint16_t UnusedLoopbackPort() {
  QTcpServer server;
  if (!server.listen(QHostAddress::LocalHost, 0))
    throw std::runtime_error("cannot listen on 127.0.0.1");
  const std::uint16_t port = server.serverPort();
  server.close();
  return port;
}

// ---- HTTP ----

THttpStandIn::THttpStandIn() {
  // The thread starts before the lock is taken; the predicate covers a notification that arrives
  // before the wait begins.
  FThread = std::thread([this] { Run(); });
  std::unique_lock lock(FMutex);
  FReady.wait(lock, [this] { return FStarted; });
  // Port 0 means binding failed. Because a throwing constructor never runs the destructor, the
  // thread must be joined here, or the std::thread destructor would terminate the program.
  if (FPort == 0) {
    lock.unlock();
    FThread.join();
    throw std::runtime_error("HTTP stand-in did not start");
  }
}

// FStop is set under the mutex; both the accept loop and the silent-answer loop read it there.
THttpStandIn::~THttpStandIn() {
  {
    std::lock_guard lock(FMutex);
    FStop = true;
  }
  FThread.join();
}

// Serving the same path again replaces its answer, and this may be called while the server thread
// is running.
void THttpStandIn::Serve(const QByteArray& APath, const TCannedResponse& AResponse) {
  std::lock_guard lock(FMutex);
  FResponses[APath] = AResponse;
}

QString THttpStandIn::Url(const QByteArray& APath) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(FPort).arg(QString::fromLatin1(APath));
}

// Paths never requested report 0 rather than gaining an entry.
int THttpStandIn::Hits(const QByteArray& APath) const {
  std::lock_guard lock(FMutex);
  const auto it = FHits.find(APath);
  return it == FHits.end() ? 0 : it->second;
}

void THttpStandIn::Run() {
  QTcpServer server;
  const bool listening = server.listen(QHostAddress::LocalHost, 0);
  {
    std::lock_guard lock(FMutex);
    FPort = listening ? server.serverPort() : 0;
    FStarted = true;
  }
  // The port is published before anything is served, which unblocks the constructor.
  FReady.notify_all();
  if (!listening) return;

  for (;;) {
    {
      std::lock_guard lock(FMutex);
      if (FStop) return;
    }
    // A time-out just loops back to check FStop again.
    if (!server.waitForNewConnection(kPollMs)) continue;
    // Pending connections are served one after another, so a silent answer holds up later clients
    // until that client disconnects.
    while (QTcpSocket* socket = server.nextPendingConnection()) {
      Handle(*socket);
      delete socket;
    }
  }
}

void THttpStandIn::Handle(QTcpSocket& ASocket) {
  QByteArray head;
  // Reads until the blank line that ends the headers, for at most 150 polls of 20 ms (3000 ms);
  // any request body is ignored.
  for (int waited = 0; !head.contains("\r\n\r\n") && waited < 3000; waited += kPollMs) {
    if (ASocket.waitForReadyRead(kPollMs)) head += ASocket.readAll();
    // The peer closed and nothing is left to read, so no more header bytes can come.
    if (ASocket.state() != QAbstractSocket::ConnectedState && ASocket.bytesAvailable() == 0)
      break;
  }
  // "GET /path HTTP/1.1"
  const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
  // The target is the second token; a malformed request line gives an empty path, which is still
  // counted and gets the 404 page.
  const QByteArray path = requestLine.size() >= 2 ? requestLine.at(1) : QByteArray();

  TCannedResponse response{404, "<html><body>no such page</body></html>", "text/html"};
  {
    std::lock_guard lock(FMutex);
    // The hit is counted before the answer is chosen, so unserved paths are counted too.
    ++FHits[path];
    const auto it = FResponses.find(path);
    if (it != FResponses.end()) response = it->second;
  }

  if (response.Silent) {
    // Keep the connection open until the client gives up or we stop.
    while (ASocket.state() == QAbstractSocket::ConnectedState) {
      {
        std::lock_guard lock(FMutex);
        if (FStop) break;
      }
      ASocket.waitForReadyRead(kPollMs);
      ASocket.readAll();
    }
    // Aborted rather than closed gracefully, so the client sees the connection end with no answer.
    ASocket.abort();
    return;
  }

  // Content-Length is the body's byte count, and "Connection: close" keeps each connection to a
  // single request.
  QByteArray out = "HTTP/1.1 " + QByteArray::number(response.Status) + ' ' +
                   ReasonOf(response.Status) + "\r\n";
  out += "Content-Type: " + response.ContentType + "\r\n";
  out += "Content-Length: " + QByteArray::number(response.Body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += response.Body;
  ASocket.write(out);
  ASocket.waitForBytesWritten(3000);
  // Closes only after the bytes were flushed, then waits up to 1 s for the close to finish.
  ASocket.disconnectFromHost();
  if (ASocket.state() != QAbstractSocket::UnconnectedState) ASocket.waitForDisconnected(1000);
}

// ---- SMTP ----

TSmtpStandIn::TSmtpStandIn(const TSmtpScript& AScript, const char* AAddress, std::uint16_t APort)
    : FScript(AScript), FAddress(QString::fromLatin1(AAddress)), FPort(APort) {
  FThread = std::thread([this] { Run(); });
  std::unique_lock lock(FMutex);
  FChanged.wait(lock, [this] { return FStarted; });
  // A fixed APort that cannot be bound also ends here, because Run overwrites FPort with 0.
  if (FPort == 0) {
    lock.unlock();
    FThread.join();
    throw std::runtime_error("SMTP stand-in did not start");
  }
}

// The notify wakes Run if it is sitting in the QuitReplyDelayMs wait, so the join does not take
// the full delay.
TSmtpStandIn::~TSmtpStandIn() {
  {
    std::lock_guard lock(FMutex);
    FStop = true;
  }
  FChanged.notify_all();
  FThread.join();
}

// Returns nullopt if nothing arrived within AWaitMs; only the most recent connection's bytes are
// kept.
std::optional<QByteArray> TSmtpStandIn::WaitReceived(int AWaitMs) {
  std::unique_lock lock(FMutex);
  FChanged.wait_for(lock, std::chrono::milliseconds(AWaitMs),
                    [this] { return FReceived.has_value(); });
  return FReceived;
}

void TSmtpStandIn::Run() {
  QTcpServer server;
  const bool listening = server.listen(QHostAddress(FAddress), FPort);
  {
    std::lock_guard lock(FMutex);
    FPort = listening ? server.serverPort() : 0;
    FStarted = true;
  }
  FChanged.notify_all();
  if (!listening) return;

  // Reads FStop under the mutex for the loop conditions below.
  const auto stopping = [this] {
    std::lock_guard lock(FMutex);
    return FStop;
  };

  while (!stopping()) {
    if (!server.waitForNewConnection(kPollMs)) continue;
    QTcpSocket* socket = server.nextPendingConnection();
    if (socket == nullptr) continue;

    // The greeting is sent byte for byte; an empty one leaves the client facing silence.
    if (!FScript.Greeting.isEmpty()) {
      socket->write(FScript.Greeting);
      socket->waitForBytesWritten(1000);
    }
    // The client is closed without being read, so FReceived keeps its previous value.
    if (FScript.CloseAfterGreeting) {
      socket->disconnectFromHost();
      if (socket->state() != QAbstractSocket::UnconnectedState) socket->waitForDisconnected(1000);
    } else {
      QByteArray received;
      // Reads until the first LF, until the client closes, or until stop; one read can bring more
      // than a single line.
      while (!received.contains('\n') && !stopping()) {
        if (socket->waitForReadyRead(kPollMs)) received += socket->readAll();
        else if (socket->state() != QAbstractSocket::ConnectedState) break;
      }
      {
        std::lock_guard lock(FMutex);
        // Overwritten on each connection, even with an empty array when the client sent nothing.
        FReceived = received;
      }
      FChanged.notify_all();
      if (FScript.QuitReplyDelayMs > 0) {
        std::unique_lock lock(FMutex);
        FChanged.wait_for(lock, std::chrono::milliseconds(FScript.QuitReplyDelayMs),
                          [this] { return FStop; });
      }
      // The same closing reply is sent whatever the client wrote.
      socket->write("221 2.0.0 Service closing transmission channel\r\n");
      socket->waitForBytesWritten(200);
    }
    socket->abort();
    delete socket;
  }
}
