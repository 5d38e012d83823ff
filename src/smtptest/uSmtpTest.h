#pragma once
// The test message: one short message sent from this PC along the path the
// scanner takes (host, port, STARTTLS, sign-in), with the server's
// conversation kept for the administrator. libcurl does the SMTP.
//
// Run blocks and is meant for a worker thread; TSmtpTestJob runs it on a
// thread of its own and can be cancelled. The password never leaves Run: the
// conversation and every text of the result have it masked.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

enum class TSmtpTls {
  Opportunistic,  // STARTTLS when the server offers it, else plain
  Required,       // STARTTLS must be offered, TLS 1.2 or newer
};
// A request with a user name is always sent as Required: no sign-in ever
// goes out unencrypted. The certificate must be trusted and name Host.

struct TSmtpTestRequest {
  std::string Host;
  int Port = 25;
  TSmtpTls Tls = TSmtpTls::Opportunistic;
  std::string Username;  // empty: no sign-in
  std::string Password;
  std::string From;
  std::string To;
  std::string Subject = "Tavolen test message";
  std::string Body;      // plain text; lines may end in LF or CR LF
  std::string HeloName;  // empty: libcurl's default
  std::string CaFile;    // empty: the system's trusted certificates
  int TimeoutSeconds = 60;         // the whole send
  int ConnectTimeoutSeconds = 15;  // the TCP connection alone
};

enum class TSmtpVerdict {
  Accepted,       // the server took the message (queue id when it named one)
  Refused,        // the server answered a command with 4xx or 5xx
  SignInRefused,  // AUTH answered with an error
  NoStartTls,     // STARTTLS was required and not offered
  TlsFailed,      // the TLS handshake or the certificate check failed
  ConnectFailed,  // no connection (name, refused, unreachable)
  ConnectionLost, // the connection broke or the server spoke no SMTP
  TimedOut,
  Cancelled,
  Invalid,        // the request itself cannot be sent (bad address)
};

// Which command the server answered last.
enum class TSmtpStage { Connect, Greeting, Ehlo, StartTls, Auth, MailFrom, RcptTo, Data, Message, Quit };

struct TSmtpTestResult {
  TSmtpVerdict Verdict = TSmtpVerdict::Invalid;
  TSmtpStage Stage = TSmtpStage::Connect;
  int ReplyCode = 0;        // the server's last reply code, 0 for none
  std::string Reply;        // the server's last reply, its lines joined by a space
  std::string QueueId;      // from the reply to the message, when it names one
  std::string Conversation; // lines "S: ", "C: ", "* "; password masked
  std::string Error;        // libcurl's text of a failed transfer
  bool Encrypted = false;   // STARTTLS succeeded
};

// Where a test may be sent instead of the report's host: the simulation's
// local server. Port 0: nowhere else.
struct TSmtpRedirect {
  std::string Host;
  int Port = 0;
  std::string CaFile;  // the local server's certificate, or empty
  bool Active() const { return Port > 0; }
};

// What the scanner will be set to, as the report gives it.
struct TScannerSmtp {
  std::string Host;
  int Port = 0;
  std::string From;
  bool SignIn = false;  // High Volume Email: STARTTLS required and a sign-in
  std::string Username;
  std::string Password;
};

// The request that sends as the scanner will, to ARedirect when active;
// everything but the recipient. ASentAt goes into the body as written.
TSmtpTestRequest ScannerTestRequest(const TScannerSmtp& AScanner, const TSmtpRedirect& ARedirect,
                                    const std::string& ASentAt);

// Checks an address for the envelope: no blanks, controls, angle brackets
// or more than 254 bytes; one "@" with text on both sides. Nothing of an
// address may start a protocol line.
bool ValidEnvelopeAddress(const std::string& AAddress);

// Sends the message. Never raises; AResult tells what happened. ACancel
// stops the send within about a second.
TSmtpTestResult RunSmtpTest(const TSmtpTestRequest& ARequest, const std::atomic<bool>& ACancel);

// Runs one send on a thread of its own. AOnDone is called once, on that
// thread, with the result; the caller hands it over to its own thread.
// Destroying the job cancels the send and waits for the thread.
class TSmtpTestJob {
public:
  using TDone = std::function<void(const TSmtpTestResult&)>;
  TSmtpTestJob(TSmtpTestRequest ARequest, TDone AOnDone);
  ~TSmtpTestJob();
  TSmtpTestJob(const TSmtpTestJob&) = delete;
  TSmtpTestJob& operator=(const TSmtpTestJob&) = delete;
  void Cancel() { FCancel = true; }

private:
  std::atomic<bool> FCancel{false};
  std::thread FThread;
};

// What a result most likely means, for the administrator: a headline and an
// explanation for this method ("DirectSend", "Relay", "Hve").
struct TSmtpAdvice {
  std::string Headline;
  std::string Meaning;
};
TSmtpAdvice ExplainResult(const TSmtpTestResult& AResult, const std::string& AMethod);

// Replaces every occurrence of each secret (and of its Base64 forms in AUTH
// exchanges) in AText with "****".
std::string MaskSecret(std::string AText, const std::string& ASecret);
