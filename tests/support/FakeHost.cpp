// A stand-in for PowerShell in session tests. Started exactly as PowerShell
// is ("-NoLogo ... -File <script>"), it reads the "script" as a scenario:
//
//   actions before a line "---" run at start, the ones after it for every
//   request line read; after end of input the host ends, unless "hang".
//
//   print <text>     write text; \n \r \\ \xHH escapes, {id} = request id,
//                    {line} = the request line as read
//   stderr <bytes>   write that many bytes of lines to standard error
//   flood <n>        write n numbered progress lines of about 100 bytes,
//                    "LOG|Step 000001: ..." CR LF, in large writes
//   sleep <ms>
//   exit <code>      end now
//   holder           start a grandchild that keeps the output open for 30 s
//                    and print "LOG|holder <pid>"
//   hang             (at start) ignore end of input and SIGTERM; never end
//   @N <action>      the action only for the N-th request line
//   @N+ <action>     the action for the N-th request line and every later one
//
// Builds for POSIX and, cross-compiled, for Windows, where it stands in for
// powershell.exe in the Win32 checks.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
void WriteFd(int AFd, const std::string& AText) {
  DWORD w = 0;
  ::WriteFile(::GetStdHandle(AFd == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), AText.data(),
              static_cast<DWORD>(AText.size()), &w, nullptr);
}
long WriteSome(int AFd, const std::string& AText) {
  DWORD w = 0;
  if (!::WriteFile(::GetStdHandle(AFd == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), AText.data(),
                   static_cast<DWORD>(AText.size()), &w, nullptr))
    return -1;
  return static_cast<long>(w);
}
void SleepMs(long AMs) { ::Sleep(static_cast<DWORD>(AMs)); }
[[noreturn]] void ExitNow(int ACode) { ::ExitProcess(static_cast<UINT>(ACode)); }

// A copy of this program that only sleeps, holding the output it inherits.
long StartHolder() {
  wchar_t self[MAX_PATH * 2];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
  std::wstring cmd = L"\"" + std::wstring(self) + L"\" --hold 30000";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(self, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi))
    return -1;
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return static_cast<long>(pi.dwProcessId);
}
[[noreturn]] void HangForever() {
  // Nothing on Windows asks a process to end short of terminating it.
  for (;;) ::Sleep(INFINITE);
}
#else
void WriteFd(int AFd, const std::string& AText) {
  ssize_t w = write(AFd, AText.data(), AText.size());
  (void)w;
}
long WriteSome(int AFd, const std::string& AText) {
  return static_cast<long>(write(AFd, AText.data(), AText.size()));
}
void SleepMs(long AMs) { usleep(static_cast<useconds_t>(AMs * 1000)); }
[[noreturn]] void ExitNow(int ACode) { _exit(ACode); }
long StartHolder() {
  pid_t pid = fork();
  if (pid == 0) {
    sleep(30);
    _exit(0);
  }
  return static_cast<long>(pid);
}
[[noreturn]] void HangForever() {
  signal(SIGTERM, SIG_IGN);
  for (;;) pause();
}
#endif

std::string Expand(const std::string& AText, const std::string& AId, const std::string& ALine) {
  std::string out;
  for (std::size_t i = 0; i < AText.size(); ++i) {
    char c = AText[i];
    if (c == '\\' && i + 1 < AText.size()) {
      char n = AText[++i];
      if (n == 'n') out += '\n';
      else if (n == 'r') out += '\r';
      else if (n == 'x' && i + 2 < AText.size()) {
        out += static_cast<char>(std::stoi(AText.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else out += n;
    } else if (AText.compare(i, 4, "{id}") == 0) {
      out += AId;
      i += 3;
    } else if (AText.compare(i, 6, "{line}") == 0) {
      out += ALine;
      i += 5;
    } else {
      out += c;
    }
  }
  return out;
}

std::string RequestId(const std::string& ALine) {
  auto p = ALine.find("\"id\":");
  if (p == std::string::npos) return "0";
  p += 5;
  std::string id;
  while (p < ALine.size() && (isdigit(static_cast<unsigned char>(ALine[p])) || ALine[p] == '-'))
    id += ALine[p++];
  return id.empty() ? "0" : id;
}

bool gHang = false;

int gRequest = 0;

void Run(const std::vector<std::string>& AActions, const std::string& AId, const std::string& ALine) {
  for (auto a : AActions) {
    if (a[0] == '@') {
      auto sp = a.find(' ');
      const std::string number = a.substr(1, sp - 1);
      const bool onward = !number.empty() && number.back() == '+';
      const int n = std::stoi(number);
      if (onward ? gRequest < n : gRequest != n) continue;
      a = a.substr(sp + 1);
    }
    std::string verb = a.substr(0, a.find(' '));
    std::string rest = a.size() > verb.size() ? a.substr(verb.size() + 1) : "";
    if (verb == "print") {
      WriteFd(1, Expand(rest, AId, ALine));
    } else if (verb == "stderr") {
      long left = std::stol(rest);
      std::string chunk(99, 'e');
      chunk += '\n';
      while (left > 0) {
        long w = WriteSome(2, chunk);
        if (w <= 0) break;
        left -= w;
      }
    } else if (verb == "flood") {
      const long n = std::stol(rest);
      std::string out;
      char line[160];
      for (long i = 1; i <= n; ++i) {
        int len = std::snprintf(line, sizeof line,
                                "LOG|Step %06ld: checking the inbound connector for "
                                "contoso.example (attempt 1 of 3)\r\n",
                                i);
        out.append(line, static_cast<std::size_t>(len));
        if (out.size() >= 65536 || i == n) {
          WriteFd(1, out);
          out.clear();
        }
      }
    } else if (verb == "sleep") {
      SleepMs(std::stol(rest));
    } else if (verb == "exit") {
      ExitNow(std::atoi(rest.c_str()));
    } else if (verb == "holder") {
      WriteFd(1, "LOG|holder " + std::to_string(StartHolder()) + "\n");
    } else if (verb == "hang") {
      gHang = true;
    }
  }
}

}  // namespace

#ifdef _WIN32
// The script's path as UTF-16 from the command line, which the ANSI argv
// cannot carry for every name.
int ReadWideArgs(std::wstring& AFile) {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv) return 9;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::wstring(argv[i]) == L"--hold") {
      ::Sleep(static_cast<DWORD>(std::wcstoul(argv[i + 1], nullptr, 10)));
      ExitNow(0);
    }
    if (std::wstring(argv[i]) == L"-File") AFile = argv[i + 1];
  }
  ::LocalFree(argv);
  return 0;
}
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  std::wstring file;
  if (ReadWideArgs(file) != 0) return 9;
  std::ifstream in(file.c_str(), std::ios::binary);
#else
  std::string file;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "-File") file = argv[i + 1];
  std::ifstream in(file, std::ios::binary);
#endif
  if (!in) return 9;
  std::stringstream ss;
  ss << in.rdbuf();
  // Closed before anything runs: a started grandchild would inherit the
  // handle and keep the next session from writing its script there.
  in.close();
  std::string text = ss.str();
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);

  std::vector<std::string> start, perRequest;
  bool afterSep = false;
  std::istringstream lines(text);
  std::string l;
  while (std::getline(lines, l)) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l.empty()) continue;
    if (l == "---") {
      afterSep = true;
      continue;
    }
    (afterSep ? perRequest : start).push_back(l);
  }

  Run(start, "0", "");
  std::string line;
  while (std::getline(std::cin, line)) {
    ++gRequest;
    Run(perRequest, RequestId(line), line);
  }
  if (gHang) HangForever();
  return 0;
}
