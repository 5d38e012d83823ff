// A stand-in for PowerShell in session tests. Started exactly as PowerShell
// is ("-NoLogo ... -File <script>"), it reads the "script" as a scenario:
//
//   actions before a line "---" run at start, the ones after it for every
//   request line read; after end of input the host ends, unless "hang".
//
//   print <text>     write text; \n \r \\ \xHH escapes, {id} = request id,
//                    {line} = the request line as read
//   stderr <bytes>   write that many bytes of lines to standard error
//   sleep <ms>
//   exit <code>      end now
//   holder           start a grandchild that keeps the output open for 30 s
//                    and print "LOG|holder <pid>"
//   hang             (at start) ignore end of input and SIGTERM; never end
//   @N <action>      the action only for the N-th request line
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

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
      if (std::stoi(a.substr(1, sp - 1)) != gRequest) continue;
      a = a.substr(sp + 1);
    }
    std::string verb = a.substr(0, a.find(' '));
    std::string rest = a.size() > verb.size() ? a.substr(verb.size() + 1) : "";
    if (verb == "print") {
      std::string t = Expand(rest, AId, ALine);
      ssize_t w = write(1, t.data(), t.size());
      (void)w;
    } else if (verb == "stderr") {
      long left = std::stol(rest);
      std::string chunk(99, 'e');
      chunk += '\n';
      while (left > 0) {
        ssize_t w = write(2, chunk.data(), chunk.size());
        if (w <= 0) break;
        left -= w;
      }
    } else if (verb == "sleep") {
      usleep(static_cast<useconds_t>(std::stol(rest) * 1000));
    } else if (verb == "exit") {
      _exit(std::atoi(rest.c_str()));
    } else if (verb == "holder") {
      pid_t pid = fork();
      if (pid == 0) {
        sleep(30);
        _exit(0);
      }
      std::string t = "LOG|holder " + std::to_string(pid) + "\n";
      ssize_t w = write(1, t.data(), t.size());
      (void)w;
    } else if (verb == "hang") {
      gHang = true;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "-File") file = argv[i + 1];
  std::ifstream in(file, std::ios::binary);
  if (!in) return 9;
  std::stringstream ss;
  ss << in.rdbuf();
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
  if (gHang) {
    signal(SIGTERM, SIG_IGN);
    for (;;) pause();
  }
  return 0;
}
