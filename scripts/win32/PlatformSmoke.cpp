// Runs the Win32 platform layer and the session on it for real (under Wine on
// the build machine). Started with "-File <script>" it is itself the stand-in
// host; "child-..." starts one of the helper processes below.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PsPlainHandOver.h"
#include "PsPlatform.h"
#include "uPsRunner.h"

using namespace std::chrono;

namespace {

// Running tallies; main's exit code depends only on gFailed.
int gPassed = 0, gFailed = 0;

// Only failures print, and they are flushed at once so they survive the watchdog's _Exit.
void Check(bool AOk, const std::string& AWhat) {
  if (AOk) {
    ++gPassed;
  } else {
    ++gFailed;
    std::printf("FAIL: %s\n", AWhat.c_str());
    std::fflush(stdout);
  }
}

// Returns this executable's path as UTF-8, used to start itself in helper and host modes. The
// first conversion only sizes the output and the second fills it. n excludes the terminator, so
// the result has no trailing NUL.
std::string SelfPath() {
  wchar_t buf[MAX_PATH * 2];
  DWORD n = ::GetModuleFileNameW(nullptr, buf, MAX_PATH * 2);
  int m = ::WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(m), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), out.data(), m, nullptr, nullptr);
  return out;
}

// Writes through WriteFile on the raw handle, so the bytes reach the pipe exactly as given. The
// checks compare them byte for byte, line endings included.
void Out(const std::string& AText) {
  DWORD w = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), AText.data(), static_cast<DWORD>(AText.size()), &w,
              nullptr);
}

// Reads until Read returns 0 or less, so end of data and failure both end the result.
std::string ReadAll(psplat::TPipeReader& AReader) {
  std::string all;
  char buf[4096];
  for (;;) {
    long n = AReader.Read(buf, sizeof buf);
    if (n <= 0) break;
    all.append(buf, static_cast<std::size_t>(n));
  }
  return all;
}

// ------------------------------------------------------------ child modes

int ChildArgs(int argc, char** argv) {
  // Prints each argument in brackets, and whether a handle the parent made
  // inheritable reached this process.
  std::string line;
  // argv[1] is the mode, so arguments start at index 2.
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("handle=", 0) == 0) {
      // The 7 characters of "handle=" are skipped, and the rest is the parent's handle number. The
      // parent's event is created signaled, so a handle that exists here and is signaled counts as
      // [leaked].
      HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::stoull(a.substr(7))));
      DWORD flags = 0;
      bool there = ::GetHandleInformation(h, &flags) && ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
      line += there ? "[leaked]" : "[clean]";
    } else {
      line += "[" + a + "]";
    }
  }
  Out(line + "\n");
  return 0;
}

// Echoes each input line with a prefix until standard input is closed.
int ChildEcho() {
  std::string l;
  while (std::getline(std::cin, l)) Out("echo:" + l + "\n");
  return 3;
}

// The grandchild inherits this process's output as both stdout and stderr. It keeps the pipe's
// write end open after the holder exits. Its pid is printed so the parent can find and kill it.
int ChildHolder() {
  // Starts a grandchild that inherits this process's output and lives on.
  std::wstring cmd = L"\"";
  wchar_t self[MAX_PATH * 2];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
  cmd += self;
  cmd += L"\" child-sleep";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = ::GetStdHandle(STD_OUTPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  // Inheritance must be TRUE, or the standard handles in si would not pass to the grandchild.
  if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi))
    return 5;
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  Out("holder " + std::to_string(pi.dwProcessId) + "\n");
  return 0;
}

// Ends on its own after 60 seconds if nobody terminates it.
int ChildSleep() {
  ::Sleep(60000);
  return 0;
}

// Answers only lines that contain "id": and "args":, as the session's request lines do.
int Host() {
  // The stand-in host: a progress line and a reply for each request.
  Out("LOG|ready\r\n");
  std::string l;
  while (std::getline(std::cin, l)) {
    auto p = l.find("\"id\":");
    std::string id;
    // Skips the 5 characters of "id": and collects the digits that follow.
    for (p += 5; p < l.size() && l[p] >= '0' && l[p] <= '9'; ++p) id += l[p];
    Out("LOG|working on " + id + " caf\xC3\xA9\r\n");
    // The request's args object, and its closing brace that ends "data".
    std::string argsAndEnd = l.substr(l.find("\"args\":") + 7);
    // CRLF endings check that the session drops the CR before parsing.
    Out("RESULT|{\"id\":" + id + ",\"ok\":true,\"data\":{\"echo\":" + argsAndEnd +
        ",\"error\":\"\"}\r\n");
  }
  return 0;
}

// ------------------------------------------------------------ checks

void CheckErrors() {
  // Must throw TOsError with ERROR_FILE_NOT_FOUND (2). The message starts with a 25-character
  // prefix, and size > 26 demands some system text after it.
  try {
    psplat::StartChild("tavolen-no-such-program.exe", {}, ::GetStdHandle(STD_INPUT_HANDLE),
                       ::GetStdHandle(STD_OUTPUT_HANDLE));
    Check(false, "a missing program starts");
  } catch (const psplat::TOsError& e) {
    std::string m = e.what();
    Check(e.Code() == ERROR_FILE_NOT_FOUND, "missing program code " + std::to_string(e.Code()));
    Check(m.rfind("System Error.  Code: 2.\r\n", 0) == 0 && m.size() > 26,
          "missing program message: " + m);
  }
  Check(!psplat::SysErrorMessage(ERROR_ACCESS_DENIED).empty(), "system text for access denied");
}

void CheckPipes() {
  // Bytes arrive; end of data when the write end closes.
  {
    psplat::TPipe p = psplat::CreatePipe();
    // Preset to HANDLE_FLAG_INHERIT, so a flags value the call never wrote would fail the check.
    DWORD flags = 1;
    Check(::GetHandleInformation(p.Read, &flags) && !(flags & HANDLE_FLAG_INHERIT),
          "read end not inheritable");
    Check(::GetHandleInformation(p.Write, &flags) && !(flags & HANDLE_FLAG_INHERIT),
          "write end not inheritable");
    auto r = psplat::CreatePipeReader(p.Read, 0);
    Check(psplat::WriteAll(p.Write, "abc\n", 4) == 0, "write to pipe");
    // The write end must close before ReadAll, or ReadAll blocks waiting for more data.
    psplat::CloseHandle(p.Write);
    Check(!psplat::IsValid(p.Write), "closed handle is invalid");
    Check(ReadAll(*r) == "abc\n", "read back");
    psplat::CloseHandle(p.Read);
  }
  // Writing into a pipe nobody reads fails with a code, not a crash.
  {
    psplat::TPipe p = psplat::CreatePipe();
    // The reader goes first, so the write meets a pipe with no reader.
    psplat::CloseHandle(p.Read);
    int err = psplat::WriteAll(p.Write, "x\n", 2);
    Check(err == ERROR_NO_DATA || err == ERROR_BROKEN_PIPE,
          "write to closed reader gives " + std::to_string(err));
    psplat::CloseHandle(p.Write);
  }
  // Cancel before any read: that read and later ones end at once.
  {
    psplat::TPipe p = psplat::CreatePipe();
    auto r = psplat::CreatePipeReader(p.Read, 0);
    // Cancelling before any read must end that read and every later one, even when data is
    // waiting.
    r->Cancel();
    psplat::WriteAll(p.Write, "zz", 2);
    char b[16];
    Check(r->Read(b, sizeof b) == 0, "read after cancel ends");
    Check(r->Read(b, sizeof b) == 0, "every later read ends");
    psplat::CloseHandle(p.Read);
    psplat::CloseHandle(p.Write);
  }
  // Cancel of a read blocked in another thread, with the write end open.
  // Some rounds cancel as the reader enters Read, when it may not yet be
  // inside ReadFile and there is nothing to cancel for a moment.
  int stuck = 0, wrong = 0;
  // At most 300 rounds, stopping early after 3 stuck reads.
  for (int round = 0; round < 300 && stuck < 3; ++round) {
    psplat::TPipe p = psplat::CreatePipe();
    auto r = psplat::CreatePipeReader(p.Read, 0);
    // 99 marks a read that has not returned yet.
    std::atomic<long> got{99};
    std::atomic<bool> entering{false};
    std::thread t([&] {
      char b[16];
      entering = true;
      got = r->Read(b, sizeof b);
    });
    while (!entering) {
    }
    // Varies the delay before Cancel: 0 to 6 ms of sleep on every third round, otherwise 0 to 39
    // yields. This lands the cancel at different points of entering Read.
    if (round % 3 == 1) std::this_thread::sleep_for(milliseconds(round % 7));
    else
      for (int i = 0; i < round % 40; ++i) std::this_thread::yield();
    r->Cancel();
    // A read that Cancel missed would block for good: free it, count it.
    auto deadline = steady_clock::now() + seconds(3);
    while (got == 99 && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
    if (got == 99) {
      ++stuck;
      // One byte lets the blocked read return, so join can finish.
      psplat::WriteAll(p.Write, "x", 1);
    }
    t.join();
    // A cancelled read must return exactly 0. Data or a negative failure counts as wrong.
    if (got != 0 && got != 99) ++wrong;
    psplat::CloseHandle(p.Read);
    psplat::CloseHandle(p.Write);
  }
  Check(stuck == 0, "cancel missed a blocked read " + std::to_string(stuck) + " times");
  Check(wrong == 0, "cancelled read returned data or failure " + std::to_string(wrong) + " times");
}

void CheckChild(const std::string& ASelf) {
  // Quoting reaches the child's argv intact; only the two ends are inherited.
  {
    // This event is made inheritable on purpose. Only in.Read and out.Write should reach the
    // child, so the child must report [clean].
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE ev = ::CreateEventW(&sa, TRUE, TRUE, nullptr);
    psplat::TPipe out = psplat::CreatePipe();
    psplat::TPipe in = psplat::CreatePipe();
    // The arguments cover a space, an embedded quote, trailing backslashes (which Windows quoting
    // must double before a closing quote) and an empty argument.
    auto child = psplat::StartChild(
        ASelf,
        {"child-args", "plain", "with space", "quote\"in", "trail\\", "C:\\a b\\c\\", "",
         "handle=" + std::to_string(reinterpret_cast<uintptr_t>(ev))},
        in.Read, out.Write);
    // Closing the parent's copies of the child's ends lets end of data arrive once the child's
    // side closes.
    psplat::CloseHandle(in.Read);
    psplat::CloseHandle(out.Write);
    auto r = psplat::CreatePipeReader(out.Read, child->Pid());
    std::string got = ReadAll(*r);
    Check(got == "[plain][with space][quote\"in][trail\\][C:\\a b\\c\\][][clean]\n",
          "child argv: " + got);
    Check(child->WaitFor(10000), "child ends");
    psplat::CloseHandle(in.Write);
    psplat::CloseHandle(out.Read);
    ::CloseHandle(ev);
  }
  // Standard input and output through the pipes; exit code; WaitFor.
  {
    psplat::TPipe out = psplat::CreatePipe();
    psplat::TPipe in = psplat::CreatePipe();
    auto child = psplat::StartChild(ASelf, {"child-echo"}, in.Read, out.Write);
    psplat::CloseHandle(in.Read);
    psplat::CloseHandle(out.Write);
    Check(child->Pid() > 0, "child pid");
    // WaitFor on a running child must return false when its 50 ms run out.
    Check(!child->WaitFor(50), "running child times out");
    auto r = psplat::CreatePipeReader(out.Read, child->Pid());
    Check(psplat::WriteAll(in.Write, "one\ntwo\n", 8) == 0, "write to child");
    // Closing input ends the child's getline loop, and with it the child.
    psplat::CloseHandle(in.Write);
    Check(ReadAll(*r) == "echo:one\necho:two\n", "child echo");
    Check(child->WaitFor(10000), "echo child ends after end of input");
    psplat::CloseHandle(out.Read);
  }
  // Terminate with an exit code.
  {
    psplat::TPipe out = psplat::CreatePipe();
    psplat::TPipe in = psplat::CreatePipe();
    auto child = psplat::StartChild(ASelf, {"child-sleep"}, in.Read, out.Write);
    psplat::CloseHandle(in.Read);
    psplat::CloseHandle(out.Write);
    // Opened before Terminate so the exit code can be read afterwards.
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                             static_cast<DWORD>(child->Pid()));
    child->Terminate(7);
    Check(child->WaitFor(10000), "terminated child ends");
    DWORD code = 0;
    Check(h && ::GetExitCodeProcess(h, &code) && code == 7,
          "exit code after terminate " + std::to_string(code));
    if (h) ::CloseHandle(h);
    psplat::CloseHandle(in.Write);
    psplat::CloseHandle(out.Read);
  }
  // The child ends while its own child still holds the output: the reader
  // gets everything and then ends anyway.
  {
    psplat::TPipe out = psplat::CreatePipe();
    psplat::TPipe in = psplat::CreatePipe();
    auto child = psplat::StartChild(ASelf, {"child-holder"}, in.Read, out.Write);
    psplat::CloseHandle(in.Read);
    psplat::CloseHandle(out.Write);
    // ReadAll must still return, although the grandchild keeps the write end open.
    auto r = psplat::CreatePipeReader(out.Read, child->Pid());
    std::string got = ReadAll(*r);
    Check(got.rfind("holder ", 0) == 0, "holder output: " + got);
    Check(child->WaitFor(10000), "holder child ended");
    // The pid follows the 7 characters of "holder ".
    DWORD gpid = static_cast<DWORD>(std::strtoul(got.c_str() + 7, nullptr, 10));
    HANDLE g = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, gpid);
    // A live grandchild shows the pipe was still held when reading ended. It is then killed.
    Check(g && ::WaitForSingleObject(g, 0) == WAIT_TIMEOUT, "grandchild still holds the pipe");
    if (g) {
      ::TerminateProcess(g, 0);
      ::CloseHandle(g);
    }
    psplat::CloseHandle(in.Write);
    psplat::CloseHandle(out.Read);
  }
}

void CheckFiles() {
  std::string temp = psplat::TempFolder();
  DWORD attr = ::GetFileAttributesA(temp.c_str());
  Check(!temp.empty() && temp.back() != '\\' && attr != INVALID_FILE_ATTRIBUTES &&
            (attr & FILE_ATTRIBUTE_DIRECTORY),
        "temp folder " + temp);
  // JoinPath adds a backslash only when the first part does not end in one.
  Check(psplat::JoinPath("C:\\x", "y") == "C:\\x\\y" && psplat::JoinPath("C:\\", "y") == "C:\\y",
        "join path");
  Check(psplat::ScriptFolderName() == "TAVO" && psplat::DefaultPowerShell() == "powershell.exe",
        "names");

  // A per-process name keeps parallel runs apart.
  std::string base = psplat::JoinPath(temp, "tavolen-smoke-" + std::to_string(::GetCurrentProcessId()));
  // The space and the é put non-ASCII text in the path, which must survive conversion to wide
  // characters.
  std::string folder = psplat::JoinPath(psplat::JoinPath(base, "a b\xC3\xA9"), "TAVO");
  psplat::WritePrivateFile(folder, "Quendra.ps1", std::string("first version, longer\r\n"));
  // The second text is shorter than the first, so a leftover tail from a partial overwrite would
  // show in the file.
  psplat::WritePrivateFile(folder, "Quendra.ps1", std::string("\xEF\xBB\xBFsecond"));
  // UTF-16 needs at most one unit per UTF-8 byte, so twice the size is ample. The buffer is then
  // cut to the converted count.
  std::wstring wfolder(folder.size() * 2, L'\0');
  wfolder.resize(static_cast<std::size_t>(::MultiByteToWideChar(
      CP_UTF8, 0, folder.data(), static_cast<int>(folder.size()), wfolder.data(),
      static_cast<int>(wfolder.size()))));
  std::ifstream f((wfolder + L"\\Quendra.ps1").c_str(), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  Check(ss.str() == "\xEF\xBB\xBFsecond", "file replaced whole: " + ss.str());
  f.close();
  // Only Quendra.ps1 may remain; "." and ".." are not counted.
  int entries = 0;
  WIN32_FIND_DATAW fd;
  HANDLE fh = ::FindFirstFileW((wfolder + L"\\*").c_str(), &fd);
  if (fh != INVALID_HANDLE_VALUE) {
    do {
      if (std::wstring(fd.cFileName) != L"." && std::wstring(fd.cFileName) != L"..") ++entries;
    } while (::FindNextFileW(fh, &fd));
    ::FindClose(fh);
  }
  Check(entries == 1, "no temporary file left behind, entries " + std::to_string(entries));

  // A plain file where the folder should be.
  std::string notDir = psplat::JoinPath(base, "file");
  // Makes base/file a plain file, so using it as a folder below must throw.
  psplat::WritePrivateFile(base, "file", "x");
  bool refused = false;
  try {
    psplat::WritePrivateFile(notDir, "Quendra.ps1", "x");
  } catch (const std::exception&) {
    refused = true;
  }
  Check(refused, "a file in place of the folder is refused");

  // A link (junction) in place of the folder.
  std::string link = psplat::JoinPath(base, "link");
  // A junction made with mklink can fail in some environments. The check is then skipped rather
  // than failed.
  std::string cmd = "cmd /c mklink /J \"" + link + "\" \"" + folder + "\" >NUL 2>&1";
  std::system(cmd.c_str());
  DWORD la = ::GetFileAttributesA(link.c_str());
  if (la != INVALID_FILE_ATTRIBUTES && (la & FILE_ATTRIBUTE_REPARSE_POINT)) {
    refused = false;
    try {
      psplat::WritePrivateFile(link, "Quendra.ps1", "x");
    } catch (const std::exception&) {
      refused = true;
    }
    Check(refused, "a junction in place of the folder is refused");
    ::RemoveDirectoryA(link.c_str());
  } else {
    std::printf("note: could not make a junction here; that check did not run\n");
  }
  // Removes the whole test tree, quietly.
  std::system(("cmd /c rmdir /s /q \"" + base + "\" >NUL 2>&1").c_str());
}

void CheckSession(const std::string& ASelf) {
  TPlainHandOver handOver;
  TPsSessionOptions o;
  // The session starts this executable as its PowerShell. The "-File <script>" it passes sends
  // main to Host.
  o.PowerShell = ASelf;
  std::string temp = psplat::JoinPath(psplat::TempFolder(),
                                      "tavolen-session-" + std::to_string(::GetCurrentProcessId()));
  o.TempFolder = temp;
  std::vector<std::string> logs;
  int exits = 0;
  {
    // Destroyed at the block's end; OnExit must not fire while it is destroyed (checked at 869).
    TPsSession s("# stand-in", handOver, o);
    s.OnLog = [&](const std::string& l) { logs.push_back(l); };
    s.OnExit = [&](TPsSession*) { ++exits; };
    int replies = 0;
    std::string data, err;
    bool ok = false;
    auto args = PsArgs();
    // é and quotes must survive the request and the echoed reply unchanged.
    PsAddText(*args, "name", "caf\xC3\xA9 \"q\"");
    s.Send("connect", std::move(args), [&](bool AOk, const rapidjson::Value* AData,
                                           const std::string& AError) {
      ++replies;
      ok = AOk;
      data = FieldText(JsonMember(AData, "echo"), "name");
      err = AError;
    });
    Check(s.ProcessId() > 0, "session started the host");
    // DrainUntil runs handed-over work until the reply arrives or 20 seconds pass.
    Check(handOver.DrainUntil([&] { return replies == 1; }, seconds(20)), "reply arrives");
    Check(ok && data == "caf\xC3\xA9 \"q\"" && err.empty(), "reply data: " + data + " / " + err);
    // The LOG| prefix and CR are gone. "working on 1" shows that the first request got id 1.
    Check(logs.size() >= 2 && logs[0] == "ready" && logs[1] == "working on 1 caf\xC3\xA9",
          "progress lines");
  }
  Check(exits == 0, "no exit event while destroying");

  // A program that is not there.
  {
    TPsSessionOptions bad = o;
    bad.PowerShell = "tavolen-no-such-powershell.exe";
    TPsSession s("# x", handOver, bad);
    std::string err;
    s.Send("connect", nullptr, [&](bool, const rapidjson::Value*, const std::string& AError) {
      err = AError;
    });
    // Checked with no draining, so the callback must already have run with the start error.
    Check(err.rfind("Could not start PowerShell: System Error.  Code: 2.\r\n", 0) == 0,
          "start failure text: " + err);
    Check(!s.Running(), "stopped after a failed start");
  }
  std::system(("cmd /c rmdir /s /q \"" + temp + "\" >NUL 2>&1").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // "-File" followed by any argument selects host mode before any other mode is considered.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "-File") return Host();
  if (argc > 1) {
    std::string mode = argv[1];
    if (mode == "child-args") return ChildArgs(argc, argv);
    if (mode == "child-echo") return ChildEcho();
    if (mode == "child-holder") return ChildHolder();
    if (mode == "child-sleep") return ChildSleep();
  }

  // A hang is a failure too.
  std::thread([] {
    // After 120 seconds, _Exit ends the process without waiting for hung threads or destructors.
    std::this_thread::sleep_for(seconds(120));
    std::printf("FAIL: timed out\n");
    std::fflush(stdout);
    std::_Exit(2);
  }).detach();

  const std::string self = SelfPath();
  // An exception is counted as one failure, and the remaining checks are skipped.
  try {
    CheckErrors();
    CheckPipes();
    CheckChild(self);
    CheckFiles();
    CheckSession(self);
  } catch (const std::exception& e) {
    Check(false, std::string("exception: ") + e.what());
  }
  std::printf("%d passed, %d failed\n", gPassed, gFailed);
  // Exits 0 only when no check failed.
  return gFailed == 0 ? 0 : 1;
}
