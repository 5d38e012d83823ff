#pragma once
// Loopback stand-ins for the geo-IP/echo web services and for SMTP hosts.
// Each serves on 127.0.0.1 from a thread of its own, one connection at a
// time, and stops when destroyed.

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

// A port on 127.0.0.1 that nothing listens on (bound once, then released).
std::uint16_t UnusedLoopbackPort();

struct TCannedResponse {
  int Status = 200;
  QByteArray Body;
  QByteArray ContentType = "application/json";
  bool Silent = false;  // accept and read the request, never answer
};

class THttpStandIn {
public:
  THttpStandIn();
  ~THttpStandIn();
  THttpStandIn(const THttpStandIn&) = delete;
  THttpStandIn& operator=(const THttpStandIn&) = delete;

  // Unknown paths get a 404 page.
  void Serve(const QByteArray& APath, const TCannedResponse& AResponse);
  QString Url(const QByteArray& APath) const;
  int Hits(const QByteArray& APath) const;

private:
  void Run();
  void Handle(class QTcpSocket& ASocket);

  std::thread FThread;
  mutable std::mutex FMutex;
  std::condition_variable FReady;
  std::map<QByteArray, TCannedResponse> FResponses;
  std::map<QByteArray, int> FHits;
  std::uint16_t FPort = 0;
  bool FStarted = false;
  bool FStop = false;
};

struct TSmtpScript {
  QByteArray Greeting;             // sent as is right after accept; may be empty
  bool CloseAfterGreeting = false;
  int QuitReplyDelayMs = 0;        // wait before answering what the client sent
};

class TSmtpStandIn {
public:
  explicit TSmtpStandIn(const TSmtpScript& AScript, const char* AAddress = "127.0.0.1",
                        std::uint16_t APort = 0);
  ~TSmtpStandIn();
  TSmtpStandIn(const TSmtpStandIn&) = delete;
  TSmtpStandIn& operator=(const TSmtpStandIn&) = delete;

  std::uint16_t Port() const { return FPort; }
  // What the client sent after the greeting (up to its first LF, or all it
  // sent before closing); nothing if the connection has not ended that part
  // within AWaitMs.
  std::optional<QByteArray> WaitReceived(int AWaitMs);

private:
  void Run();

  TSmtpScript FScript;
  QString FAddress;
  std::thread FThread;
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::optional<QByteArray> FReceived;
  std::uint16_t FPort = 0;
  bool FStarted = false;
  bool FStop = false;
};
