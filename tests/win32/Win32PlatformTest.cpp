// The Win32 platform layer and the session on it, run for real (under Wine on
// the build machine) against the stand-in host FakeHost.exe built beside this
// program. "child-..." starts one of the helper processes below.
//
//   Win32PlatformTest.exe     exit code 0 when every check passed
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <aclapi.h>
#include <io.h>
#include <sddl.h>

#include "PrivateFile.h"
#include "PsPlainHandOver.h"
#include "PsPlatform.h"
#include "uPsRunner.h"

using namespace std::chrono;

namespace {

int gPassed = 0, gFailed = 0;

void Check(bool AOk, const std::string& AWhat) {
  if (AOk) {
    ++gPassed;
  } else {
    ++gFailed;
    std::printf("FAIL: %s\n", AWhat.c_str());
    std::fflush(stdout);
  }
}

std::string SelfPath() {
  wchar_t buf[MAX_PATH * 2];
  DWORD n = ::GetModuleFileNameW(nullptr, buf, MAX_PATH * 2);
  int m = ::WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(m), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), out.data(), m, nullptr, nullptr);
  return out;
}

void Out(const std::string& AText) {
  DWORD w = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), AText.data(), static_cast<DWORD>(AText.size()), &w,
              nullptr);
}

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
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("handle=", 0) == 0) {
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

int ChildEcho() {
  std::string l;
  while (std::getline(std::cin, l)) Out("echo:" + l + "\n");
  return 3;
}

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
  if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi))
    return 5;
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  Out("holder " + std::to_string(pi.dwProcessId) + "\n");
  return 0;
}

int ChildSleep() {
  ::Sleep(60000);
  return 0;
}

// ------------------------------------------------------------ checks

void CheckErrors() {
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
  // System texts end without a line break or blank, whatever the code.
  for (int code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_BROKEN_PIPE, ERROR_NO_DATA}) {
    std::string m = psplat::SysErrorMessage(code);
    Check(!m.empty() && static_cast<unsigned char>(m.back()) > ' ',
          "system text for " + std::to_string(code) + " ends cleanly: [" + m + "]");
  }
}

void CheckPipes() {
  // Bytes arrive; end of data when the write end closes.
  {
    psplat::TPipe p = psplat::CreatePipe();
    DWORD flags = 1;
    Check(::GetHandleInformation(p.Read, &flags) && !(flags & HANDLE_FLAG_INHERIT),
          "read end not inheritable");
    Check(::GetHandleInformation(p.Write, &flags) && !(flags & HANDLE_FLAG_INHERIT),
          "write end not inheritable");
    auto r = psplat::CreatePipeReader(p.Read, 0);
    Check(psplat::WriteAll(p.Write, "abc\n", 4) == 0, "write to pipe");
    psplat::CloseHandle(p.Write);
    Check(!psplat::IsValid(p.Write), "closed handle is invalid");
    Check(ReadAll(*r) == "abc\n", "read back");
    psplat::CloseHandle(p.Read);
  }
  // Writing into a pipe nobody reads fails with a code, not a crash.
  {
    psplat::TPipe p = psplat::CreatePipe();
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
  for (int round = 0; round < 300 && stuck < 3; ++round) {
    psplat::TPipe p = psplat::CreatePipe();
    auto r = psplat::CreatePipeReader(p.Read, 0);
    std::atomic<long> got{99};
    std::atomic<bool> entering{false};
    std::thread t([&] {
      char b[16];
      entering = true;
      got = r->Read(b, sizeof b);
    });
    while (!entering) {
    }
    if (round % 3 == 1) std::this_thread::sleep_for(milliseconds(round % 7));
    else
      for (int i = 0; i < round % 40; ++i) std::this_thread::yield();
    r->Cancel();
    // A read that Cancel missed would block for good: free it, count it.
    auto deadline = steady_clock::now() + seconds(3);
    while (got == 99 && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
    if (got == 99) {
      ++stuck;
      psplat::WriteAll(p.Write, "x", 1);
    }
    t.join();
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
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE ev = ::CreateEventW(&sa, TRUE, TRUE, nullptr);
    psplat::TPipe out = psplat::CreatePipe();
    psplat::TPipe in = psplat::CreatePipe();
    auto child = psplat::StartChild(
        ASelf,
        {"child-args", "plain", "with space", "quote\"in", "trail\\", "C:\\a b\\c\\", "",
         "handle=" + std::to_string(reinterpret_cast<uintptr_t>(ev))},
        in.Read, out.Write);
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
    Check(!child->WaitFor(50), "running child times out");
    auto r = psplat::CreatePipeReader(out.Read, child->Pid());
    Check(psplat::WriteAll(in.Write, "one\ntwo\n", 8) == 0, "write to child");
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
    auto r = psplat::CreatePipeReader(out.Read, child->Pid());
    std::string got = ReadAll(*r);
    Check(got.rfind("holder ", 0) == 0, "holder output: " + got);
    Check(child->WaitFor(10000), "holder child ended");
    DWORD gpid = static_cast<DWORD>(std::strtoul(got.c_str() + 7, nullptr, 10));
    HANDLE g = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, gpid);
    Check(g && ::WaitForSingleObject(g, 0) == WAIT_TIMEOUT, "grandchild still holds the pipe");
    if (g) {
      ::TerminateProcess(g, 0);
      ::CloseHandle(g);
    }
    psplat::CloseHandle(in.Write);
    psplat::CloseHandle(out.Read);
  }
}

std::wstring Wide(const std::string& AText) {
  std::wstring out(AText.size() + 1, L'\0');
  out.resize(static_cast<std::size_t>(::MultiByteToWideChar(
      CP_UTF8, 0, AText.data(), static_cast<int>(AText.size()), out.data(),
      static_cast<int>(out.size()))));
  return out;
}

std::string ReadFileText(const std::string& APath) {
  std::ifstream f(Wide(APath).c_str(), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool Refused(const std::string& AFolder, const std::string& AWhy) {
  try {
    psplat::WritePrivateFile(AFolder, "Quendra.ps1", "x");
  } catch (const std::exception& e) {
    return std::string(e.what()).find(AWhy) != std::string::npos;
  }
  return false;
}

void RemoveTree(const std::string& APath) {
  std::system(("cmd /c rmdir /s /q \"" + APath + "\" >NUL 2>&1").c_str());
}

// Makes ALink a junction to ATarget through the reparse-point control code,
// as mklink /J does.
bool MakeJunction(const std::string& ALink, const std::string& ATarget) {
  if (!::CreateDirectoryW(Wide(ALink).c_str(), nullptr)) return false;
  HANDLE h = ::CreateFileW(Wide(ALink).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::wstring sub = L"\\??\\" + Wide(ATarget);
  const std::wstring print = Wide(ATarget);
  // REPARSE_DATA_BUFFER for a mount point: header, four offsets, two names.
  std::vector<unsigned char> buf(8 + 8 + (sub.size() + print.size() + 2) * 2);
  auto put16 = [&](std::size_t AAt, std::size_t AValue) {
    buf[AAt] = static_cast<unsigned char>(AValue & 0xFF);
    buf[AAt + 1] = static_cast<unsigned char>(AValue >> 8);
  };
  const std::size_t subBytes = sub.size() * 2, printBytes = print.size() * 2;
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buf.data(), &tag, 4);
  put16(4, buf.size() - 8);
  put16(8, 0);
  put16(10, subBytes);
  put16(12, subBytes + 2);
  put16(14, printBytes);
  std::memcpy(buf.data() + 16, sub.data(), subBytes);
  std::memcpy(buf.data() + 16 + subBytes + 2, print.data(), printBytes);
  DWORD got = 0;
  BOOL ok = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()),
                              nullptr, 0, &got, nullptr);
  ::CloseHandle(h);
  DWORD a = ::GetFileAttributesW(Wide(ALink).c_str());
  return ok && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Gives AFolder another owner: the well-known SID ASid ("S-1-5-18" is the
// system account).
bool GiveAway(const std::string& AFolder, const wchar_t* ASid) {
  PSID sid = nullptr;
  if (!::ConvertStringSidToSidW(ASid, &sid)) return false;
  DWORD rc = ::SetNamedSecurityInfoW(const_cast<wchar_t*>(Wide(AFolder).c_str()), SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION, sid, nullptr, nullptr, nullptr);
  ::LocalFree(sid);
  return rc == ERROR_SUCCESS;
}

bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool OwnerIsMe(const std::string& AFolder) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetNamedSecurityInfoW(Wide(AFolder).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                              &owner, nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
    return true;
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  unsigned char buf[512];
  DWORD n = 0;
  bool me = token && ::GetTokenInformation(token, TokenUser, buf, sizeof buf, &n) &&
            ::EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buf)->User.Sid);
  if (token) ::CloseHandle(token);
  ::LocalFree(sd);
  return me;
}

void CheckFiles(const std::string& AForeignFolder) {
  std::string temp = psplat::TempFolder();
  DWORD attr = ::GetFileAttributesA(temp.c_str());
  Check(!temp.empty() && temp.back() != '\\' && attr != INVALID_FILE_ATTRIBUTES &&
            (attr & FILE_ATTRIBUTE_DIRECTORY),
        "temp folder " + temp);
  Check(psplat::JoinPath("C:\\x", "y") == "C:\\x\\y" && psplat::JoinPath("C:\\", "y") == "C:\\y",
        "join path");
  Check(psplat::ScriptFolderName() == "TAVO", "script folder name");

  std::string base = psplat::JoinPath(temp, "tavolen-files-" + std::to_string(::GetCurrentProcessId()));
  std::string folder = psplat::JoinPath(psplat::JoinPath(base, "a b\xC3\xA9\xE6\x97\xA5"), "TAVO");
  psplat::WritePrivateFile(folder, "Quendra.ps1", std::string("first version, longer\r\n"));
  psplat::WritePrivateFile(folder, "Quendra.ps1", std::string("\xEF\xBB\xBFsecond"));
  std::string got = ReadFileText(psplat::JoinPath(folder, "Quendra.ps1"));
  Check(got == "\xEF\xBB\xBFsecond", "file replaced whole: " + got);
  int entries = 0;
  WIN32_FIND_DATAW fd;
  HANDLE fh = ::FindFirstFileW((Wide(folder) + L"\\*").c_str(), &fd);
  if (fh != INVALID_HANDLE_VALUE) {
    do {
      if (std::wstring(fd.cFileName) != L"." && std::wstring(fd.cFileName) != L"..") ++entries;
    } while (::FindNextFileW(fh, &fd));
    ::FindClose(fh);
  }
  Check(entries == 1, "no temporary file left behind, entries " + std::to_string(entries));

  // A plain file where the folder should be.
  psplat::WritePrivateFile(base, "file", "x");
  Check(Refused(psplat::JoinPath(base, "file"), "refusing"), "a file in place of the folder is refused");

  // A junction in place of the folder, even one that leads to our own. Wine
  // has no reparse points (a Unix link looks like a plain folder there), so
  // this runs on Windows only.
  if (UnderWine()) {
    std::printf("note: not run under Wine: a junction in place of the folder\n");
  } else {
    std::string link = psplat::JoinPath(base, "link");
    Check(MakeJunction(link, folder), "a junction can be made here");
    Check(Refused(link, "is a link"), "a junction in place of the folder is refused");
    Check(ReadFileText(psplat::JoinPath(folder, "Quendra.ps1")) == "\xEF\xBB\xBFsecond",
          "nothing written through the junction");
    ::RemoveDirectoryW(Wide(link).c_str());
  }

  // A folder owned by someone else, as another user of the PC could leave.
  // Changing an owner needs a privilege; under Wine the owner follows the
  // Unix owner, so the caller may hand over a folder it made for this.
  std::string foreign = AForeignFolder;
  if (foreign.empty()) {
    foreign = psplat::JoinPath(base, "foreign");
    ::CreateDirectoryW(Wide(foreign).c_str(), nullptr);
    GiveAway(foreign, L"S-1-5-18");
  }
  Check(!OwnerIsMe(foreign), "a folder of another owner to try: " + foreign +
                                 " (run as administrator, or pass --foreign-folder)");
  Check(Refused(foreign, "belongs to another user"), "a folder of another owner is refused");
  Check(ReadFileText(psplat::JoinPath(foreign, "Quendra.ps1")).empty(),
        "nothing written into the foreign folder");
  RemoveTree(base);
}

// The DACL of APath as read back: whether it is protected, and its entries
// as (type, mask, is the current user).
struct TDaclSeen {
  bool Read = false;
  bool Protected = false;
  struct TAce {
    int Type;
    DWORD Mask;
    bool Me;
    std::string Sid;
  };
  std::vector<TAce> Aces;
};

TDaclSeen ReadDacl(const std::string& APath) {
  TDaclSeen seen;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetNamedSecurityInfoW(Wide(APath).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return seen;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  seen.Read = dacl != nullptr && ::GetSecurityDescriptorControl(sd, &control, &revision);
  seen.Protected = (control & SE_DACL_PROTECTED) != 0;
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  unsigned char user[512];
  DWORD n = 0;
  const bool haveUser = token && ::GetTokenInformation(token, TokenUser, user, sizeof user, &n);
  if (token) ::CloseHandle(token);
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    const bool me = haveUser && (header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
                                 header->AceType == ACCESS_DENIED_ACE_TYPE) &&
                    ::EqualSid(const_cast<DWORD*>(&allowed->SidStart), reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
    std::string sid = "?";
    wchar_t* text = nullptr;
    if ((header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) &&
        ::ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &text)) {
      sid.clear();
      for (const wchar_t* c = text; *c; ++c) sid += char(*c);
      ::LocalFree(text);
    }
    seen.Aces.push_back({header->AceType, allowed->Mask, me, sid});
  }
  ::LocalFree(sd);
  return seen;
}

std::string Describe(const TDaclSeen& ASeen) {
  std::string out = ASeen.Read ? (ASeen.Protected ? "protected" : "not protected") : "unreadable";
  for (const auto& a : ASeen.Aces)
    out += ", ace type " + std::to_string(a.Type) + " mask " + std::to_string(a.Mask) + " " + a.Sid +
           (a.Me ? " (me)" : "");
  return out;
}

bool OwnerOnly(const TDaclSeen& ASeen) {
  return ASeen.Read && ASeen.Protected && ASeen.Aces.size() == 1 &&
         ASeen.Aces[0].Type == ACCESS_ALLOWED_ACE_TYPE && ASeen.Aces[0].Me &&
         ASeen.Aces[0].Mask == FILE_ALL_ACCESS;
}

// Wine keeps no DACL for a file: it maps one onto the Unix mode bits and
// makes one up from them when asked. What it can show is that nobody but
// the user (and the user's Unix group) is let in any more.
bool OwnerOnlyAsWineShowsIt(const TDaclSeen& ASeen) {
  bool me = false;
  for (const auto& a : ASeen.Aces) {
    if (a.Type != ACCESS_ALLOWED_ACE_TYPE) continue;
    if (a.Sid == "S-1-1-0" || a.Sid == "S-1-5-11" || a.Sid == "S-1-5-32-545") return false;
    me = me || (a.Me && a.Mask == FILE_ALL_ACCESS);
  }
  return ASeen.Read && me;
}

bool OwnerOnlyHere(const TDaclSeen& ASeen) {
  return UnderWine() ? OwnerOnlyAsWineShowsIt(ASeen) : OwnerOnly(ASeen);
}

// A saved report: the file is opened for data only and shared with no one,
// as Qt's QSaveFile opens its temporary file, made owner-only before it is
// written, then moved over an existing report.
void CheckPrivateFile() {
  const std::string base =
      psplat::JoinPath(psplat::TempFolder(), "tavolen-private-" + std::to_string(::GetCurrentProcessId()));
  ::CreateDirectoryW(Wide(base).c_str(), nullptr);
  // The folder hands every new file an entry for Everyone.
  PSID everyone = nullptr;
  ::ConvertStringSidToSidW(L"S-1-1-0", &everyone);
  EXPLICIT_ACCESS_W ea{};
  ea.grfAccessPermissions = GENERIC_READ;
  ea.grfAccessMode = GRANT_ACCESS;
  ea.grfInheritance = OBJECT_INHERIT_ACE;
  ea.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  ea.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  ea.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
  PACL open = nullptr;
  Check(::SetEntriesInAclW(1, &ea, nullptr, &open) == ERROR_SUCCESS &&
            ::SetNamedSecurityInfoW(const_cast<wchar_t*>(Wide(base).c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr, open, nullptr) == ERROR_SUCCESS,
        "a folder open to everyone");
  ::LocalFree(open);
  ::LocalFree(everyone);

  const std::string target = psplat::JoinPath(base, "report.rtf");
  const std::string temp = psplat::JoinPath(base, "report.rtf.tmp1");
  {
    std::ofstream old(Wide(target).c_str(), std::ios::binary);
    old << "old report";
  }
  const TDaclSeen before = ReadDacl(target);
  std::printf("note: a new file in that folder: %s\n", Describe(before).c_str());
  Check(!OwnerOnlyHere(before), "a new file is not owner-only by itself: " + Describe(before));

  HANDLE h = ::CreateFileW(Wide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  Check(h != INVALID_HANDLE_VALUE, "temporary file opened");
  if (h == INVALID_HANDLE_VALUE) return;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
  Check(fd >= 0, "descriptor for the handle");
  const int rc = privfile::MakeOwnerOnly(fd);
  Check(rc == 0, "made owner-only, code " + std::to_string(rc));
  const TDaclSeen made = ReadDacl(temp);
  Check(OwnerOnlyHere(made), "the open file has a protected DACL for this user alone: " + Describe(made));
  DWORD written = 0;
  Check(::WriteFile(h, "password", 8, &written, nullptr) && written == 8, "still writable through its handle");
  ::_close(fd);  // closes the handle too
  Check(::MoveFileExW(Wide(temp).c_str(), Wide(target).c_str(), MOVEFILE_REPLACE_EXISTING) != 0,
        "moved over the old report");
  const TDaclSeen after = ReadDacl(target);
  Check(OwnerOnlyHere(after), "the report keeps the DACL where it replaced another: " + Describe(after));
  if (UnderWine())
    std::printf("note: under Wine only the missing entries for others are checked, not the protected DACL\n");
  Check(ReadFileText(target) == "password", "the report holds what was written");

  Check(privfile::MakeOwnerOnly(-1) != 0, "a descriptor that is no file fails");
  RemoveTree(base);
}

void CopyTo(const std::string& AFrom, const std::string& ATo) {
  Check(::CopyFileW(Wide(AFrom).c_str(), Wide(ATo).c_str(), FALSE) != 0, "copy to " + ATo);
}

std::string FolderOf(const std::string& APath) { return APath.substr(0, APath.find_last_of("\\/")); }

// Bare names run only from the PATH's absolute folders: never from this
// program's own folder or the current folder, and never through a relative
// PATH entry.
void CheckProgramSearch(const std::string& ASelf) {
  std::string base = psplat::JoinPath(psplat::TempFolder(),
                                      "tavolen-search-" + std::to_string(::GetCurrentProcessId()));
  std::string onPath = psplat::JoinPath(base, "on path");
  std::string cwd = psplat::JoinPath(base, "cwd");
  ::CreateDirectoryW(Wide(base).c_str(), nullptr);
  ::CreateDirectoryW(Wide(onPath).c_str(), nullptr);
  ::CreateDirectoryW(Wide(cwd).c_str(), nullptr);
  const std::string selfDir = FolderOf(ASelf);
  CopyTo(ASelf, psplat::JoinPath(onPath, "tavolen-on-path.exe"));
  CopyTo(ASelf, psplat::JoinPath(cwd, "tavolen-in-cwd.exe"));
  CopyTo(ASelf, psplat::JoinPath(selfDir, "tavolen-beside.exe"));

  wchar_t oldPath[32768];
  DWORD n = ::GetEnvironmentVariableW(L"PATH", oldPath, 32768);
  wchar_t oldCwd[MAX_PATH * 2];
  ::GetCurrentDirectoryW(MAX_PATH * 2, oldCwd);
  ::SetCurrentDirectoryW(Wide(cwd).c_str());
  const std::wstring path = L".;;cwd;\"" + Wide(onPath) + L"\";" + std::wstring(oldPath, n);
  ::SetEnvironmentVariableW(L"PATH", path.c_str());

  struct TCase {
    const char* Program;
    bool Runs;
  } cases[] = {
      {"tavolen-on-path", true},        // ".exe" added, found in an absolute folder
      {"tavolen-on-path.exe", true},
      {"tavolen-in-cwd.exe", false},    // only in the current folder (and via ".")
      {"tavolen-beside.exe", false},    // only beside this program
      {".\\tavolen-in-cwd.exe", true},  // an explicit relative path is taken as given
  };
  for (const auto& c : cases) {
    psplat::TPipe out = psplat::CreatePipe();
    psplat::TPipe in = psplat::CreatePipe();
    bool ran = false;
    int code = 0;
    try {
      auto child = psplat::StartChild(c.Program, {"child-args", "hi"}, in.Read, out.Write);
      psplat::CloseHandle(in.Read);
      psplat::CloseHandle(out.Write);
      auto r = psplat::CreatePipeReader(out.Read, child->Pid());
      ran = ReadAll(*r) == "[hi]\n";
      child->WaitFor(10000);
    } catch (const psplat::TOsError& e) {
      code = e.Code();
    }
    Check(ran == c.Runs && (c.Runs || code == ERROR_FILE_NOT_FOUND),
          std::string("search for ") + c.Program + ": ran " + (ran ? "yes" : "no") + ", code " +
              std::to_string(code));
    psplat::CloseHandle(in.Read);
    psplat::CloseHandle(in.Write);
    psplat::CloseHandle(out.Read);
    psplat::CloseHandle(out.Write);
  }
  ::SetEnvironmentVariableW(L"PATH", std::wstring(oldPath, n).c_str());
  ::SetCurrentDirectoryW(oldCwd);
  ::DeleteFileW(Wide(psplat::JoinPath(selfDir, "tavolen-beside.exe")).c_str());
  RemoveTree(base);
}

// A session over FakeHost.exe with a scenario as its script.
struct TSessionRun {
  TPlainHandOver HandOver;
  TPsSessionOptions Options;
  std::vector<std::string> Logs;
  int Exits = 0;
  std::unique_ptr<TPsSession> Session;

  TSessionRun(const std::string& AHost, const std::string& ATemp, const std::string& AScenario) {
    Options.PowerShell = AHost;
    Options.TempFolder = ATemp;
    Session = std::make_unique<TPsSession>(AScenario, HandOver, Options);
    Session->OnLog = [this](const std::string& l) { Logs.push_back(l); };
    Session->OnExit = [this](TPsSession*) { ++Exits; };
  }
};

struct TReply {
  int Calls = 0;
  bool Ok = false;
  std::string Error;
  std::string Name, Raw;
};

TPsCallback Into(TReply& AReply) {
  return [&AReply](bool AOk, const rapidjson::Value* AData, const std::string& AError) {
    ++AReply.Calls;
    AReply.Ok = AOk;
    AReply.Error = AError;
    AReply.Name = FieldText(JsonMember(JsonMember(AData, "req"), "args"), "name");
    AReply.Raw = FieldText(AData, "raw");
  };
}

const char* const kEchoScenario =
    "print LOG|ready\\r\\n\n"
    "---\n"
    "print LOG|working on {id} caf\\xC3\\xA9 \\xE6\\x97\\xA5\\r\\n\n"
    "print RESULT|{\"id\":{id},\"ok\":true,\"data\":{\"req\":{line},\"raw\":\"\\xC3\\xA9\\xF0\\x9F\\x98\\x80\"},\"error\":\"\"}\\r\\n\n";

void CheckSession(const std::string& AHost) {
  // A temporary folder whose name is not ASCII: the script's path reaches the
  // host on its command line.
  const std::string temp = psplat::JoinPath(
      psplat::TempFolder(),
      "tavolen-session-" + std::to_string(::GetCurrentProcessId()) + "-\xC3\xA4\xE6\x97\xA5");

  // Start, request and reply; UTF-8 both ways.
  {
    TSessionRun run(AHost, temp, kEchoScenario);
    Check(run.Session->ProcessId() == 0, "a new session starts nothing");
    Check(ReadFileText(run.Session->ScriptFile()).rfind("\xEF\xBB\xBFprint LOG|ready", 0) == 0,
          "script file written with its byte-order mark");
    TReply one, two;
    auto args = PsArgs();
    const std::string name = "caf\xC3\xA9 \"q\" \xF0\x9F\x98\x80 \\ end";
    PsAddText(*args, "name", name);
    run.Session->Send("connect", std::move(args), Into(one));
    const long pid = run.Session->ProcessId();
    run.Session->Send("mailboxes", nullptr, Into(two));
    Check(pid > 0 && run.Session->ProcessId() == pid, "one host for both requests");
    Check(run.HandOver.DrainUntil([&] { return two.Calls == 1; }, seconds(30)), "replies arrive");
    Check(one.Calls == 1 && one.Ok && one.Error.empty(), "first reply ok: " + one.Error);
    Check(one.Name == name, "text sent and echoed back intact: " + one.Name);
    Check(one.Raw == "\xC3\xA9\xF0\x9F\x98\x80", "UTF-8 from the host intact: " + one.Raw);
    Check(two.Calls == 1 && two.Ok && two.Name.empty(), "second reply, empty args");
    Check(run.Logs.size() == 3 && run.Logs[0] == "ready" &&
              run.Logs[1] == "working on 1 caf\xC3\xA9 \xE6\x97\xA5" &&
              run.Logs[2] == "working on 2 caf\xC3\xA9 \xE6\x97\xA5",
          "progress lines in order, carriage returns gone");
    auto t0 = steady_clock::now();
    run.Session.reset();
    Check(steady_clock::now() - t0 < seconds(5), "a host that ends on end of input is not waited out");
    Check(run.Exits == 0, "no exit event while destroying");
  }

  // The host crashes with two requests pending.
  {
    TSessionRun run(AHost, temp, "---\n@2 exit 3\n");
    TReply one, two, late;
    run.Session->Send("connect", nullptr, Into(one));
    run.Session->Send("connect", nullptr, Into(two));
    Check(run.HandOver.DrainUntil([&] { return run.Exits == 1; }, seconds(30)), "crash noticed");
    Check(one.Calls == 1 && !one.Ok && one.Error == kPsUnexpectedText &&
              two.Calls == 1 && !two.Ok && two.Error == kPsUnexpectedText,
          "both pending requests fail: " + one.Error + " / " + two.Error);
    Check(!run.Session->Running(), "stopped after the crash");
    run.Session->Send("connect", nullptr, Into(late));
    Check(late.Calls == 1 && late.Error == kPsStoppedText, "later request refused: " + late.Error);
    run.HandOver.ProcessQueued();
    Check(run.Exits == 1, "exit raised once");
  }

  // The host ends while a grandchild it started still holds the output.
  {
    TSessionRun run(AHost, temp,
                    "holder\n---\nprint RESULT|{\"id\":{id},\"ok\":true,\"data\":{},\"error\":\"\"}\\n\n"
                    "exit 0\n");
    TReply one;
    run.Session->Send("connect", nullptr, Into(one));
    auto t0 = steady_clock::now();
    Check(run.HandOver.DrainUntil([&] { return run.Exits == 1; }, seconds(20)),
          "end noticed while the grandchild holds the pipe");
    Check(steady_clock::now() - t0 < seconds(15), "noticed well before the grandchild ends");
    Check(one.Calls == 1 && one.Ok, "reply before the end");
    DWORD gpid = 0;
    for (const auto& l : run.Logs)
      if (l.rfind("holder ", 0) == 0) gpid = static_cast<DWORD>(std::strtoul(l.c_str() + 7, nullptr, 10));
    HANDLE g = gpid ? ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, gpid) : nullptr;
    Check(g && ::WaitForSingleObject(g, 0) == WAIT_TIMEOUT, "the grandchild was still running");
    if (g) {
      // Termination is asynchronous; the next case uses the same folder.
      ::TerminateProcess(g, 0);
      ::WaitForSingleObject(g, 10000);
      ::CloseHandle(g);
    }
  }

  // Teardown with a host that ignores end of input: waited for, then ended
  // with exit code 1.
  {
    TSessionRun run(AHost, temp,
                    "hang\n---\nprint RESULT|{\"id\":{id},\"ok\":true,\"data\":{},\"error\":\"\"}\\n\n");
    TReply one, pending;
    run.Session->Send("connect", nullptr, Into(one));
    Check(run.HandOver.DrainUntil([&] { return one.Calls == 1; }, seconds(20)), "hanging host replies");
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                             static_cast<DWORD>(run.Session->ProcessId()));
    run.Session->Send("connect", nullptr, Into(pending));
    auto t0 = steady_clock::now();
    run.Session.reset();
    auto took = duration_cast<milliseconds>(steady_clock::now() - t0).count();
    Check(took >= 7500 && took < 14000, "teardown waited " + std::to_string(took) + " ms");
    DWORD code = 0;
    Check(h && ::WaitForSingleObject(h, 5000) == WAIT_OBJECT_0 && ::GetExitCodeProcess(h, &code) &&
              code == 1,
          "host terminated with exit code " + std::to_string(code));
    if (h) ::CloseHandle(h);
    Check(pending.Calls == 0 && run.Exits == 0, "nothing called during teardown");
  }

  // A program that is not there.
  {
    TSessionRun run("tavolen-no-such-powershell.exe", temp, "# x");
    TReply r, late;
    run.Session->Send("connect", nullptr, Into(r));
    const std::string prefix = "Could not start PowerShell: System Error.  Code: 2.\r\n";
    Check(r.Calls == 1 && r.Error.rfind(prefix, 0) == 0 && r.Error.size() > prefix.size() &&
              static_cast<unsigned char>(r.Error.back()) > ' ',
          "start failure text without a trailing break: [" + r.Error + "]");
    Check(!run.Session->Running(), "stopped after a failed start");
    run.Session->Send("connect", nullptr, Into(late));
    Check(late.Error == kPsStoppedText, "then every request refused");
  }
  RemoveTree(temp);
}

// Windows PowerShell is started by its full path: a powershell.exe planted in
// the current folder or beside the program never runs.
void CheckPlantedPowerShell(const std::string& AHost) {
  wchar_t sys[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(sys, MAX_PATH);
  const std::wstring expected = std::wstring(sys, n) + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
  Check(Wide(psplat::DefaultPowerShell()) == expected,
        "Windows PowerShell by full path: " + psplat::DefaultPowerShell());
  Check(psplat::PowerShell7() == "pwsh.exe", "PowerShell 7 by name");

  const std::string base = psplat::JoinPath(psplat::TempFolder(),
                                            "tavolen-plant-" + std::to_string(::GetCurrentProcessId()));
  ::CreateDirectoryW(Wide(base).c_str(), nullptr);
  const std::string beside = psplat::JoinPath(FolderOf(AHost), "powershell.exe");
  CopyTo(AHost, psplat::JoinPath(base, "powershell.exe"));
  CopyTo(AHost, beside);
  wchar_t oldCwd[MAX_PATH * 2];
  ::GetCurrentDirectoryW(MAX_PATH * 2, oldCwd);
  ::SetCurrentDirectoryW(Wide(base).c_str());
  {
    TPlainHandOver handOver;
    TPsSessionOptions o;
    o.TempFolder = base;
    // The plant would answer at once; the system's PowerShell cannot read
    // this scenario as a script.
    TPsSession s("---\nprint RESULT|{\"id\":{id},\"ok\":true,\"data\":{\"who\":\"plant\"},\"error\":\"\"}\\n\n",
                 handOver, o);
    TReply r;
    bool planted = false;
    s.Send("connect", nullptr, [&](bool AOk, const rapidjson::Value* AData, const std::string& AError) {
      ++r.Calls;
      r.Ok = AOk;
      r.Error = AError;
      planted = FieldText(AData, "who") == "plant";
    });
    handOver.DrainUntil([&] { return r.Calls == 1; }, seconds(20));
    Check(!planted, "the planted powershell.exe did not run");
  }
  ::SetCurrentDirectoryW(oldCwd);
  ::DeleteFileW(Wide(beside).c_str());
  RemoveTree(base);
}

// tavolen.exe's manifest and version resource, on the probe built with them.
void CheckResources(const std::string& AProbe) {
  const std::wstring probe = Wide(AProbe);
  DWORD ignored = 0;
  DWORD size = ::GetFileVersionInfoSizeW(probe.c_str(), &ignored);
  std::vector<unsigned char> info(size);
  Check(size > 0 && ::GetFileVersionInfoW(probe.c_str(), 0, size, info.data()), "version resource");
  auto value = [&](const wchar_t* AName) {
    wchar_t* text = nullptr;
    UINT len = 0;
    std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + AName;
    if (size == 0 || !::VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&text), &len) || !text)
      return std::wstring();
    return std::wstring(text);
  };
  Check(value(L"ProductName") == L"Tavolen", "product name");
  Check(value(L"ProductVersion") == Wide(TAVOLEN_VERSION) && value(L"FileVersion") == Wide(TAVOLEN_VERSION),
        "version " TAVOLEN_VERSION);
  Check(value(L"OriginalFilename") == L"tavolen.exe", "file name");

  std::string manifest;
  HMODULE m = ::LoadLibraryExW(probe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (m) {
    HRSRC r = ::FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    HGLOBAL g = r ? ::LoadResource(m, r) : nullptr;
    const char* p = g ? static_cast<const char*>(::LockResource(g)) : nullptr;
    if (p) manifest.assign(p, ::SizeofResource(m, r));
    ::FreeLibrary(m);
  }
  for (const char* part : {"level=\"asInvoker\"", "PerMonitorV2", ">UTF-8</activeCodePage>"})
    Check(manifest.find(part) != std::string::npos, std::string("manifest holds ") + part);

  // The system reads the manifest: the probe starts, with UTF-8 as its ANSI
  // code page.
  psplat::TPipe out = psplat::CreatePipe();
  psplat::TPipe in = psplat::CreatePipe();
  auto child = psplat::StartChild(AProbe, {}, in.Read, out.Write);
  psplat::CloseHandle(in.Read);
  psplat::CloseHandle(out.Write);
  auto reader = psplat::CreatePipeReader(out.Read, child->Pid());
  std::string got = ReadAll(*reader);
  while (!got.empty() && static_cast<unsigned char>(got.back()) <= ' ') got.pop_back();
  Check(got == "acp=65001", "probe with the manifest runs with code page " + got);
  child->WaitFor(10000);
  psplat::CloseHandle(in.Write);
  psplat::CloseHandle(out.Read);
}

}  // namespace

int main(int argc, char** argv) {
  std::string foreignFolder;
  if (argc > 2 && std::string(argv[1]) == "--foreign-folder") {
    foreignFolder = argv[2];
  } else if (argc > 1) {
    std::string mode = argv[1];
    if (mode == "child-args") return ChildArgs(argc, argv);
    if (mode == "child-echo") return ChildEcho();
    if (mode == "child-holder") return ChildHolder();
    if (mode == "child-sleep") return ChildSleep();
  }

  // A hang is a failure too.
  std::thread([] {
    std::this_thread::sleep_for(seconds(240));
    std::printf("FAIL: timed out\n");
    std::fflush(stdout);
    std::_Exit(2);
  }).detach();

  const std::string self = SelfPath();
  const std::string host = psplat::JoinPath(FolderOf(self), "FakeHost.exe");
  struct TGroup {
    const char* Name;
    std::function<void()> Run;
  } groups[] = {
      {"errors", [] { CheckErrors(); }},
      {"pipes", [] { CheckPipes(); }},
      {"child", [&] { CheckChild(self); }},
      {"search", [&] { CheckProgramSearch(self); }},
      {"files", [&] { CheckFiles(foreignFolder); }},
      {"private file", [] { CheckPrivateFile(); }},
      {"session", [&] { CheckSession(host); }},
      {"planted", [&] { CheckPlantedPowerShell(host); }},
      {"resources", [&] { CheckResources(psplat::JoinPath(FolderOf(self), "TavolenResources.exe")); }},
  };
  for (auto& g : groups) {
    const int before = gFailed;
    try {
      g.Run();
    } catch (const std::exception& e) {
      Check(false, std::string(g.Name) + ": exception: " + e.what());
    }
    std::printf("%s: %s\n", g.Name, gFailed == before ? "ok" : "FAILED");
    std::fflush(stdout);
  }
  std::printf("%d passed, %d failed\n", gPassed, gFailed);
  return gFailed == 0 ? 0 : 1;
}
