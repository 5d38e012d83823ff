#pragma once
// A local SMTP server for tests: scripts/smtp-test-server.py (aiosmtpd)
// on 127.0.0.1 and a free port, started by the test, ended when the object
// goes. A certificate for 127.0.0.1 (or for ACertName) is made with openssl
// on first use; the test trusts it through its CA file, never through the
// system's store. Every byte the client sends is kept as it crossed the wire.
// Needs TAVOLEN_PYTHON and TAVOLEN_SMTP_SERVER defined by the build.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestTemp.h"

class TLocalSmtpServer {
public:
  // AConfig: the server's JSON behaviour (see smtp-test-server.py).
  explicit TLocalSmtpServer(const std::string& AConfig, bool AWithCert = true,
                            const std::string& ACertName = "127.0.0.1") {
    if (AWithCert) MakeCertificate(ACertName);
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args = {TAVOLEN_PYTHON, TAVOLEN_SMTP_SERVER, "--config", AConfig,
                                     "--record", RecordFile(), "--wire", WireFile(),
                                     "--lifetime", "120"};
    if (AWithCert) {
      args.insert(args.end(), {"--cert", CertFile(), "--key", FTemp.Path() + "/key.pem"});
    }
    FPid = ::fork();
    if (FPid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[0]); ::close(in[1]); ::close(out[0]); ::close(out[1]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    FIn = in[1];
    FOut = out[0];
    // The first line is the port; 20 s for Python to start.
    std::string line;
    pollfd p{FOut, POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
      if (::poll(&p, 1, 20000) <= 0) break;
      char buf[64];
      const ssize_t n = ::read(FOut, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, std::size_t(n));
    }
    FPort = std::atoi(line.c_str());
    if (FPort <= 0) {
      Stop();
      throw std::runtime_error("the local SMTP server did not start: " + line);
    }
  }
  ~TLocalSmtpServer() { Stop(); }
  TLocalSmtpServer(const TLocalSmtpServer&) = delete;
  TLocalSmtpServer& operator=(const TLocalSmtpServer&) = delete;

  int Port() const { return FPort; }
  std::string CertFile() const { return FTemp.Path() + "/cert.pem"; }
  std::string RecordFile() const { return FTemp.Path() + "/received.jsonl"; }
  std::string WireFile() const { return FTemp.Path() + "/wire.bin"; }
  // What the server received, one JSON line per message.
  std::string Received() const {
    std::ifstream f(RecordFile());
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // The client's bytes as they crossed the connection.
  std::string Wire() const {
    std::ifstream f(WireFile(), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

private:
  void MakeCertificate(const std::string& AName) {
    const std::string alt = AName == "127.0.0.1" ? "IP:127.0.0.1,DNS:localhost" : "DNS:" + AName;
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=" + AName +
                            " -addext subjectAltName=" + alt + " -keyout '" + FTemp.Path() +
                            "/key.pem' -out '" + CertFile() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
  }
  void Stop() {
    if (FIn >= 0) ::close(FIn);
    FIn = -1;
    if (FPid > 0) {
      // Closing its input ends it; after 5 s it is killed.
      for (int i = 0; i < 50; ++i) {
        if (::waitpid(FPid, nullptr, WNOHANG) == FPid) { FPid = -1; break; }
        ::usleep(100000);
      }
      if (FPid > 0) {
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, nullptr, 0);
      }
      FPid = -1;
    }
    if (FOut >= 0) ::close(FOut);
    FOut = -1;
  }

  TTestTemp FTemp;
  pid_t FPid = -1;
  int FIn = -1, FOut = -1;
  int FPort = 0;
};
