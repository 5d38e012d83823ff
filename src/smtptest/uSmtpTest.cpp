// The test message through libcurl: envelope, message, conversation log.
#include "uSmtpTest.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <ctime>
#include <mutex>
#include <random>
#include <regex>

namespace {

constexpr std::size_t kMaxLine = 998;            // longest line kept of the conversation
constexpr std::size_t kMaxConversation = 64 * 1024;
const char* const kMask = "****";

bool StartsWithNoCase(const std::string& AText, const char* APrefix) {
  std::size_t i = 0;
  for (; APrefix[i]; ++i) {
    if (i >= AText.size()) return false;
    if (std::toupper(static_cast<unsigned char>(AText[i])) !=
        std::toupper(static_cast<unsigned char>(APrefix[i])))
      return false;
  }
  return true;
}

std::string Base64(const std::string& AText) {
  static const char* const kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  while (i + 2 < AText.size()) {
    const unsigned v = (unsigned(static_cast<unsigned char>(AText[i])) << 16) |
                       (unsigned(static_cast<unsigned char>(AText[i + 1])) << 8) |
                       unsigned(static_cast<unsigned char>(AText[i + 2]));
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
    i += 3;
  }
  if (i + 1 == AText.size()) {
    const unsigned v = unsigned(static_cast<unsigned char>(AText[i])) << 16;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == AText.size()) {
    const unsigned v = (unsigned(static_cast<unsigned char>(AText[i])) << 16) |
                       (unsigned(static_cast<unsigned char>(AText[i + 1])) << 8);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

void ReplaceAll(std::string& AText, const std::string& AWhat, const std::string& AWith) {
  if (AWhat.empty()) return;
  std::size_t at = 0;
  while ((at = AText.find(AWhat, at)) != std::string::npos) {
    AText.replace(at, AWhat.size(), AWith);
    at += AWith.size();
  }
}

// Server text is outside input: controls become "?", and a line has a
// bounded length, so nothing it holds can break the view or its pace.
std::string CleanLine(const std::string& ALine) {
  std::string out;
  out.reserve(std::min(ALine.size(), kMaxLine));
  for (char ch : ALine) {
    const auto u = static_cast<unsigned char>(ch);
    if (out.size() >= kMaxLine) {
      out += "...";
      break;
    }
    out += (u < 0x20 && u != '\t') || u == 0x7f ? '?' : ch;
  }
  return out;
}

std::string RfcDate() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &now);
#else
  gmtime_r(&now, &tm);
#endif
  std::array<char, 64> buf{};
  std::strftime(buf.data(), buf.size(), "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf.data();
}

std::string MessageText(const TSmtpTestRequest& ARequest) {
  std::mt19937_64 rng{std::random_device{}()};
  char id[32];
  std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(rng()));
  const std::string domain = ARequest.From.substr(ARequest.From.find('@') + 1);
  std::string body = ARequest.Body;
  // Every line ends in CR LF; libcurl doubles a leading dot itself.
  std::string crlf;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r') continue;
    if (body[i] == '\n') crlf += "\r\n";
    else crlf += body[i];
  }
  if (crlf.size() < 2 || crlf.compare(crlf.size() - 2, 2, "\r\n") != 0) crlf += "\r\n";
  return "From: <" + ARequest.From + ">\r\n" + "To: <" + ARequest.To + ">\r\n" + "Subject: " +
         ARequest.Subject + "\r\n" + "Date: " + RfcDate() + "\r\n" + "Message-ID: <" + id +
         ".tavolen@" + domain + ">\r\n" + "MIME-Version: 1.0\r\n" +
         "Content-Type: text/plain; charset=UTF-8\r\n" + "Content-Transfer-Encoding: 8bit\r\n" +
         "\r\n" + crlf;
}

struct TTransfer {
  const TSmtpTestRequest* Request = nullptr;
  const std::atomic<bool>* Cancel = nullptr;
  std::string Message;
  std::size_t Sent = 0;
  TSmtpTestResult Result;
  std::string Pending[2];          // unfinished line per direction (in, out)
  std::string ReplyLines;          // the reply being read
  bool ReplyDone = true;
  bool CredentialNext = false;     // the server asked for a credential (334)
  bool MessageLogged = false;
  bool Cut = false;
  bool Quitting = false;           // after QUIT only the log goes on

  void Log(const std::string& ALine) {
    if (Cut) return;
    if (Result.Conversation.size() + ALine.size() > kMaxConversation) {
      Result.Conversation += "* (the rest of the conversation is left out)\n";
      Cut = true;
      return;
    }
    Result.Conversation += MaskSecret(ALine, Request->Password);
    Result.Conversation += '\n';
  }

  void ServerLine(const std::string& ALine) {
    const std::string line = CleanLine(ALine);
    Log("S: " + line);
    // The goodbye says nothing about the message.
    if (Quitting) return;
    if (Result.Stage == TSmtpStage::Connect) Result.Stage = TSmtpStage::Greeting;
    if (ReplyDone) ReplyLines.clear();
    const bool codeLine = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                          std::isdigit(static_cast<unsigned char>(line[1])) &&
                          std::isdigit(static_cast<unsigned char>(line[2]));
    const bool more = codeLine && line.size() > 3 && line[3] == '-';
    std::string text = codeLine ? line.substr(std::min<std::size_t>(4, line.size())) : line;
    if (ReplyLines.size() < 4 * kMaxLine) {
      if (!ReplyLines.empty()) ReplyLines += ' ';
      ReplyLines += text;
    }
    ReplyDone = !more;
    if (!ReplyDone) return;
    Result.ReplyCode = codeLine ? std::stoi(line.substr(0, 3)) : 0;
    Result.Reply = MaskSecret(ReplyLines, Request->Password);
    CredentialNext = Result.ReplyCode == 334;
    if (Result.Stage == TSmtpStage::StartTls && Result.ReplyCode == 220) Result.Encrypted = true;
    if (Result.Stage == TSmtpStage::Message && Result.ReplyCode / 100 == 2)
      Result.QueueId = FindQueueId(Result.Reply);
  }

  void ClientLine(const std::string& ALine) {
    if (CredentialNext) {
      // An answer to the server's question during AUTH: a user name or the
      // password, in Base64. Neither is shown.
      CredentialNext = false;
      Log(std::string("C: ") + kMask);
      return;
    }
    std::string shown = ALine;
    if (StartsWithNoCase(ALine, "AUTH ")) {
      Result.Stage = TSmtpStage::Auth;
      const std::size_t mech = ALine.find(' ', 5);
      if (mech != std::string::npos) shown = ALine.substr(0, mech) + " " + kMask;
    } else if (StartsWithNoCase(ALine, "EHLO") || StartsWithNoCase(ALine, "HELO")) {
      Result.Stage = TSmtpStage::Ehlo;
    } else if (StartsWithNoCase(ALine, "STARTTLS")) {
      Result.Stage = TSmtpStage::StartTls;
    } else if (StartsWithNoCase(ALine, "MAIL FROM")) {
      Result.Stage = TSmtpStage::MailFrom;
    } else if (StartsWithNoCase(ALine, "RCPT TO")) {
      Result.Stage = TSmtpStage::RcptTo;
    } else if (StartsWithNoCase(ALine, "DATA")) {
      Result.Stage = TSmtpStage::Data;
    } else if (StartsWithNoCase(ALine, "QUIT")) {
      Quitting = true;
    } else if (Result.Stage == TSmtpStage::Auth) {
      shown = kMask;  // anything else said during sign-in
    }
    Log("C: " + CleanLine(shown));
  }

  static std::string FindQueueId(const std::string& AReply) {
    static const std::regex kQueued(R"(queued as ([^\s\]>]+))", std::regex::icase);
    static const std::regex kBracket(R"(<([^<>\s]+)>)");
    static const std::regex kIdEq(R"(\bid=([^\s,\]]+))", std::regex::icase);
    std::smatch m;
    if (std::regex_search(AReply, m, kQueued) || std::regex_search(AReply, m, kBracket) ||
        std::regex_search(AReply, m, kIdEq))
      return m[1].str().substr(0, 200);
    return {};
  }

  // Cuts what libcurl reports into lines, per direction.
  void Feed(int ADir, const char* AData, std::size_t ASize) {
    std::string& pending = Pending[ADir];
    pending.append(AData, ASize);
    std::size_t start = 0;
    for (;;) {
      const std::size_t nl = pending.find('\n', start);
      if (nl == std::string::npos) break;
      std::string line = pending.substr(start, nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (ADir == 0) ServerLine(line);
      else ClientLine(line);
      start = nl + 1;
    }
    pending.erase(0, start);
    // A server that never ends its line must not grow this without bound.
    if (pending.size() > 4 * kMaxLine) {
      std::string line = pending;
      pending.clear();
      if (ADir == 0) ServerLine(line);
      else ClientLine(line);
    }
  }
};

// libcurl's notes that say nothing to an administrator: TLS records, where
// certificates are looked up, connection reuse.
bool NoiseLine(const std::string& ALine) {
  std::size_t i = 0;
  while (i < ALine.size() && ALine[i] == ' ') ++i;
  const std::string s = ALine.substr(i);
  for (const char* p : {"TLSv", "SSLv", "CAfile", "CApath", "ALPN", "old SSL session", "Mark bundle",
                        "Found bundle", "Re-using", "Hostname ", "Connection #", "Closing connection"})
    if (StartsWithNoCase(s, p)) return true;
  return s.empty();
}

int DebugCallback(CURL*, curl_infotype AType, char* AData, size_t ASize, void* AUser) {
  auto* t = static_cast<TTransfer*>(AUser);
  switch (AType) {
    case CURLINFO_HEADER_IN: t->Feed(0, AData, ASize); break;
    case CURLINFO_HEADER_OUT: t->Feed(1, AData, ASize); break;
    case CURLINFO_DATA_OUT:
      t->Result.Stage = TSmtpStage::Message;
      if (!t->MessageLogged) {
        t->MessageLogged = true;
        t->Log("C: (the test message, " + std::to_string(t->Message.size()) + " bytes)");
      }
      break;
    case CURLINFO_TEXT: {
      std::string line(AData, ASize);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      if (!NoiseLine(line)) t->Log("* " + CleanLine(line));
      break;
    }
    default: break;
  }
  return 0;
}

size_t ReadCallback(char* ABuffer, size_t ASize, size_t ACount, void* AUser) {
  auto* t = static_cast<TTransfer*>(AUser);
  const std::size_t n = std::min(ASize * ACount, t->Message.size() - t->Sent);
  std::copy_n(t->Message.data() + t->Sent, n, ABuffer);
  t->Sent += n;
  return n;
}

int ProgressCallback(void* AUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<TTransfer*>(AUser)->Cancel->load() ? 1 : 0;
}

bool IsTlsError(CURLcode ACode) {
  switch (ACode) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return true;
    default:
      return false;
  }
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TCurlFree {
  void operator()(CURL* A) const { curl_easy_cleanup(A); }
};
struct TListFree {
  void operator()(curl_slist* A) const { curl_slist_free_all(A); }
};

}  // namespace

std::string MaskSecret(std::string AText, const std::string& ASecret) {
  if (ASecret.empty()) return AText;
  ReplaceAll(AText, ASecret, kMask);
  ReplaceAll(AText, Base64(ASecret), kMask);
  return AText;
}

bool ValidEnvelopeAddress(const std::string& AAddress) {
  if (AAddress.empty() || AAddress.size() > 254) return false;
  for (char ch : AAddress) {
    const auto u = static_cast<unsigned char>(ch);
    if (u <= 0x20 || u == 0x7f || ch == '<' || ch == '>' || ch == '"' || ch == '\\') return false;
  }
  const std::size_t at = AAddress.find('@');
  return at != std::string::npos && at > 0 && at + 1 < AAddress.size() &&
         AAddress.find('@', at + 1) == std::string::npos;
}

TSmtpTestResult RunSmtpTest(const TSmtpTestRequest& ARequest, const std::atomic<bool>& ACancel) {
  TTransfer t;
  t.Request = &ARequest;
  t.Cancel = &ACancel;
  auto& r = t.Result;
  if (!ValidEnvelopeAddress(ARequest.From) || !ValidEnvelopeAddress(ARequest.To) ||
      ARequest.Host.empty() || ARequest.Port <= 0 || ARequest.Port > 65535 ||
      ARequest.Host.find_first_of(" /\\@?#\r\n\t") != std::string::npos) {
    r.Verdict = TSmtpVerdict::Invalid;
    return r;
  }
  t.Message = MessageText(ARequest);

  GlobalInit();
  std::unique_ptr<CURL, TCurlFree> curl(curl_easy_init());
  if (!curl) {
    r.Verdict = TSmtpVerdict::ConnectFailed;
    r.Error = "libcurl could not start.";
    return r;
  }
  CURL* c = curl.get();
  const bool ipv6 = ARequest.Host.find(':') != std::string::npos;
  std::string url = "smtp://" + (ipv6 ? "[" + ARequest.Host + "]" : ARequest.Host) + ":" +
                    std::to_string(ARequest.Port);
  if (!ARequest.HeloName.empty()) url += "/" + ARequest.HeloName;
  std::unique_ptr<curl_slist, TListFree> rcpt(
      curl_slist_append(nullptr, ("<" + ARequest.To + ">").c_str()));
  const std::string from = "<" + ARequest.From + ">";
  std::array<char, CURL_ERROR_SIZE> errbuf{};

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadCallback);
  curl_easy_setopt(c, CURLOPT_READDATA, &t);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(t.Message.size()));
  // A sign-in goes over TLS or not at all, whatever the caller asked for:
  // the password must never cross the network in the clear.
  const bool tlsRequired = ARequest.Tls == TSmtpTls::Required || !ARequest.Username.empty();
  curl_easy_setopt(c, CURLOPT_USE_SSL, tlsRequired ? long(CURLUSESSL_ALL) : long(CURLUSESSL_TRY));
  // The certificate must be trusted and name the host we connect to.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Exchange Online takes nothing older than TLS 1.2, and neither does the test.
  curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
  if (!ARequest.CaFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ARequest.CaFile.c_str());
  if (!ARequest.Username.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, ARequest.Username.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, ARequest.Password.c_str());
  }
  curl_easy_setopt(c, CURLOPT_TIMEOUT, long(std::max(1, ARequest.TimeoutSeconds)));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT,
                   long(std::max(1, std::min(ARequest.ConnectTimeoutSeconds, ARequest.TimeoutSeconds))));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, DebugCallback);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf.data());

  const CURLcode code = curl_easy_perform(c);
  // What libcurl still held of an unfinished line.
  if (!t.Pending[0].empty()) t.ServerLine(t.Pending[0]);
  r.Error = code == CURLE_OK ? std::string()
                             : MaskSecret(CleanLine(errbuf[0] ? errbuf.data() : curl_easy_strerror(code)),
                                          ARequest.Password);

  if (code == CURLE_OK) {
    r.Verdict = TSmtpVerdict::Accepted;
  } else if (code == CURLE_ABORTED_BY_CALLBACK && ACancel.load()) {
    r.Verdict = TSmtpVerdict::Cancelled;
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    r.Verdict = TSmtpVerdict::TimedOut;
  } else if (code == CURLE_USE_SSL_FAILED) {
    r.Verdict = TSmtpVerdict::NoStartTls;
  } else if (r.ReplyCode >= 400 || code == CURLE_LOGIN_DENIED) {
    r.Verdict = r.Stage == TSmtpStage::Auth || code == CURLE_LOGIN_DENIED ? TSmtpVerdict::SignInRefused
                                                                          : TSmtpVerdict::Refused;
  } else if (IsTlsError(code)) {
    r.Verdict = TSmtpVerdict::TlsFailed;
  } else if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT) {
    r.Verdict = TSmtpVerdict::ConnectFailed;
  } else {
    r.Verdict = TSmtpVerdict::ConnectionLost;
  }
  return r;
}

TSmtpTestJob::TSmtpTestJob(TSmtpTestRequest ARequest, TDone AOnDone) {
  FThread = std::thread([this, request = std::move(ARequest), done = std::move(AOnDone)]() mutable {
    const TSmtpTestResult result = RunSmtpTest(request, FCancel);
    // The password goes with the request, on this thread.
    std::fill(request.Password.begin(), request.Password.end(), '\0');
    done(result);
  });
}

TSmtpTestJob::~TSmtpTestJob() {
  FCancel = true;
  if (FThread.joinable()) FThread.join();
}
