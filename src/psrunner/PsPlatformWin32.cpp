// Win32 side of the bridge's platform layer.
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif

#include "PsPlatform.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include <windows.h>
#include <aclapi.h>

namespace psplat {

namespace {

std::wstring Widen(const std::string& AText) {
  if (AText.empty()) return std::wstring();
  int n = ::MultiByteToWideChar(CP_UTF8, 0, AText.data(), static_cast<int>(AText.size()),
                                nullptr, 0);
  if (n <= 0) throw TOsError(static_cast<int>(::GetLastError()));
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, AText.data(), static_cast<int>(AText.size()), out.data(), n);
  return out;
}

std::string Narrow(const wchar_t* AText, std::size_t ALen) {
  if (ALen == 0) return std::string();
  int n = ::WideCharToMultiByte(CP_UTF8, 0, AText, static_cast<int>(ALen), nullptr, 0,
                                nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, AText, static_cast<int>(ALen), out.data(), n, nullptr,
                        nullptr);
  return out;
}

std::string Narrow(const std::wstring& AText) { return Narrow(AText.data(), AText.size()); }

// Closes a Win32 handle when it goes out of scope.
struct THandle {
  HANDLE h = nullptr;
  THandle() = default;
  explicit THandle(HANDLE AHandle) : h(AHandle) {}
  ~THandle() { Reset(); }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  void Reset(HANDLE AHandle = nullptr) {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    h = AHandle;
  }
  bool Valid() const { return h && h != INVALID_HANDLE_VALUE; }
};

}  // namespace

TOsHandle InvalidHandle() { return INVALID_HANDLE_VALUE; }
bool IsValid(TOsHandle AHandle) { return AHandle != nullptr && AHandle != INVALID_HANDLE_VALUE; }

void CloseHandle(TOsHandle& AHandle) {
  if (IsValid(AHandle)) ::CloseHandle(AHandle);
  AHandle = INVALID_HANDLE_VALUE;
}

int LastErrorCode() { return static_cast<int>(::GetLastError()); }

std::string SysErrorMessage(int ACode) {
  wchar_t* buf = nullptr;
  DWORD len = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, static_cast<DWORD>(ACode), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = (len > 0 && buf) ? Narrow(buf, len) : std::string();
  if (buf) ::LocalFree(buf);
  // The system's texts end with a line break, which would show as an empty
  // line wherever the text ends a message.
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  return text;
}

TPipe CreatePipe() {
  // No security attributes: neither end is inheritable.
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, nullptr, 0)) throw TOsError(LastErrorCode());
  return TPipe{r, w};
}

namespace {

class TWin32Child : public TChildProcess {
public:
  TWin32Child(HANDLE AProcess, DWORD APid) : FProcess(AProcess), FPid(APid) {}
  long Pid() const override { return static_cast<long>(FPid); }

  bool WaitFor(int AMilliseconds) override {
    DWORD r = ::WaitForSingleObject(FProcess.h, static_cast<DWORD>(std::max(AMilliseconds, 0)));
    if (r == WAIT_OBJECT_0) return true;
    if (r == WAIT_TIMEOUT) return false;
    throw TOsError(LastErrorCode());
  }

  void Terminate(int AExitCode) override {
    // Fails with access denied once the process has ended; nothing to do then.
    ::TerminateProcess(FProcess.h, static_cast<UINT>(AExitCode));
  }

  // TerminateProcess only starts the end; it never waits for it.
  void Kill() override { ::TerminateProcess(FProcess.h, 1); }

private:
  THandle FProcess;
  DWORD FPid;
};

bool NeedsQuotes(const std::string& AArg) {
  // Plain words and switches stay bare; anything else (paths above all) is
  // quoted, so the command line reads as PowerShell's is documented.
  if (AArg.empty()) return true;
  for (unsigned char c : AArg)
    if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.')) return true;
  return false;
}

// Quoting as CommandLineToArgvW and the C runtime read it back: backslashes
// are literal except before a quotation mark.
void AppendQuoted(std::wstring& ALine, const std::string& AArg) {
  if (!NeedsQuotes(AArg)) {
    ALine += Widen(AArg);
    return;
  }
  const std::wstring arg = Widen(AArg);
  ALine += L'"';
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') {
      ALine.append(slashes * 2 + 1, L'\\');
    } else {
      ALine.append(slashes, L'\\');
    }
    slashes = 0;
    ALine += c;
  }
  ALine.append(slashes * 2, L'\\');
  ALine += L'"';
}

bool IsAbsolute(const std::wstring& APath) {
  if (APath.size() >= 3 && APath[1] == L':' && (APath[2] == L'\\' || APath[2] == L'/')) return true;
  return APath.size() >= 2 && (APath[0] == L'\\' || APath[0] == L'/') &&
         (APath[1] == L'\\' || APath[1] == L'/');
}

bool IsFile(const std::wstring& APath) {
  DWORD a = ::GetFileAttributesW(APath.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The system's own search for a bare name looks in this program's folder and
// in the current folder before the PATH, so a planted copy there would run.
// Only the PATH's absolute folders are searched here.
std::wstring FindProgram(const std::string& AProgram) {
  const std::wstring name = Widen(AProgram);
  if (IsAbsolute(name)) return name;
  if (name.find_first_of(L"\\/") != std::wstring::npos) {
    // A relative path is the caller's explicit choice; made absolute here.
    DWORD n = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (n == 0) throw TOsError(LastErrorCode());
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(name.c_str(), n, full.data(), nullptr);
    if (n == 0 || n >= full.size()) throw TOsError(LastErrorCode());
    full.resize(n);
    return full;
  }
  std::vector<std::wstring> names{name};
  const std::size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos || dot == 0) names.push_back(name + L".exe");

  DWORD n = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path;
  if (n > 0) {
    path.resize(n);
    n = ::GetEnvironmentVariableW(L"PATH", path.data(), n);
    path.resize(n);
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(start, end - start);
    start = end + 1;
    dir.erase(std::remove(dir.begin(), dir.end(), L'"'), dir.end());
    if (!IsAbsolute(dir)) continue;  // "", ".", "bin": relative to the current folder
    while (!dir.empty() && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
    for (const auto& candidate : names) {
      std::wstring full = dir + L"\\" + candidate;
      if (IsFile(full)) return full;
    }
  }
  throw TOsError(ERROR_FILE_NOT_FOUND);
}

HANDLE DuplicateInheritable(HANDLE AHandle) {
  HANDLE dup = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), AHandle, ::GetCurrentProcess(), &dup, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
    throw TOsError(LastErrorCode());
  return dup;
}

}  // namespace

std::unique_ptr<TChildProcess> StartChild(const std::string& AProgram,
                                          const std::vector<std::string>& AArgs,
                                          TOsHandle AStdIn, TOsHandle AStdOut) {
  // The program is named by its full path, so the system searches nothing.
  const std::wstring program = FindProgram(AProgram);
  std::wstring cmdLine = L"\"" + program + L"\"";
  for (const auto& a : AArgs) {
    cmdLine += L' ';
    AppendQuoted(cmdLine, a);
  }

  // Inheritable copies of the child's two ends, only for this call; the
  // caller's handles keep their not-inheritable state.
  THandle in(DuplicateInheritable(AStdIn));
  THandle out(DuplicateInheritable(AStdOut));

  SIZE_T attrSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<unsigned char> attrBuf(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize))
    throw TOsError(LastErrorCode());
  struct TAttrGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~TAttrGuard() { ::DeleteProcThreadAttributeList(a); }
  } attrGuard{attrs};

  // Only these two handles reach the child, whatever else is inheritable.
  HANDLE inherit[2] = {in.h, out.h};
  if (!::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                   sizeof inherit, nullptr, nullptr))
    throw TOsError(LastErrorCode());

  STARTUPINFOEXW si;
  std::memset(&si, 0, sizeof si);
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in.h;
  si.StartupInfo.hStdOutput = out.h;
  si.StartupInfo.hStdError = out.h;
  si.lpAttributeList = attrs;

  PROCESS_INFORMATION pi;
  std::memset(&pi, 0, sizeof pi);
  std::vector<wchar_t> line(cmdLine.begin(), cmdLine.end());
  line.push_back(L'\0');  // CreateProcessW may write into the command line
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &si.StartupInfo, &pi))
    throw TOsError(LastErrorCode());

  ::CloseHandle(pi.hThread);
  // Lets the sign-in windows of the script come to the front; may be refused.
  ::AllowSetForegroundWindow(pi.dwProcessId);
  return std::make_unique<TWin32Child>(pi.hProcess, pi.dwProcessId);
}

int WriteAll(TOsHandle AHandle, const void* AData, std::size_t ASize) {
  const char* p = static_cast<const char*>(AData);
  std::size_t left = ASize;
  while (left > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(AHandle, p, chunk, &written, nullptr)) return LastErrorCode();
    p += written;
    left -= written;
  }
  return 0;
}

namespace {

// A blocking ReadFile that another thread can break with CancelSynchronousIo.
// A watcher thread waits for the watched process; once it has ended, reads
// take only what PeekNamedPipe shows is there, so that a grandchild that still
// holds the write end cannot keep the reader waiting.
class TWin32PipeReader : public TPipeReader {
public:
  TWin32PipeReader(HANDLE APipe, long APid) : FPipe(APipe) {
    if (APid <= 0) return;
    HANDLE p = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(APid));
    if (!p) {
      // No such process any more: its output is what the pipe holds now.
      if (::GetLastError() == ERROR_INVALID_PARAMETER) FProcessGone = true;
      return;
    }
    FProcess.Reset(p);
    FStop.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!FStop.Valid()) throw TOsError(LastErrorCode());
    FWatcher = std::thread([this] { Watch(); });
  }

  ~TWin32PipeReader() override {
    if (FWatcher.joinable()) {
      ::SetEvent(FStop.h);
      FWatcher.join();
    }
  }

  long Read(char* ABuffer, std::size_t ASize) override {
    for (;;) {
      DWORD want = static_cast<DWORD>(std::min<std::size_t>(ASize, 1u << 30));
      bool blocking;
      {
        std::lock_guard<std::mutex> g(FLock);
        if (FCancelled) return 0;
        blocking = !FProcessGone;
        if (blocking) {
          if (!RememberThread()) return -1;
          FInRead = true;
        }
      }
      if (!blocking) {
        // Only this thread reads, so what Peek shows stays there for ReadFile.
        DWORD avail = 0;
        if (!::PeekNamedPipe(FPipe, nullptr, 0, nullptr, &avail, nullptr))
          return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
        if (avail == 0) return 0;
        want = std::min(want, avail);
      }

      DWORD got = 0;
      BOOL ok = ::ReadFile(FPipe, ABuffer, want, &got, nullptr);
      DWORD err = ok ? 0 : ::GetLastError();
      bool cancelled, gone;
      {
        std::lock_guard<std::mutex> g(FLock);
        FInRead = false;
        cancelled = FCancelled;
        gone = FProcessGone;
      }
      FLeft.notify_all();

      if (ok) {
        if (got > 0) return static_cast<long>(got);
        continue;  // a zero-byte write on the other end, not the end of data
      }
      if (err == ERROR_BROKEN_PIPE) return 0;
      if (err == ERROR_OPERATION_ABORTED) {
        if (cancelled) return 0;
        if (gone) continue;  // the watcher broke the wait: drain what is left
      }
      return -1;
    }
  }

  void Cancel() override {
    std::unique_lock<std::mutex> g(FLock);
    FCancelled = true;
    BreakRead(g);
  }

private:
  // FLock held. CancelSynchronousIo needs THREAD_TERMINATE on the reader.
  bool RememberThread() {
    DWORD id = ::GetCurrentThreadId();
    if (FThread.Valid() && FThreadId == id) return true;
    HANDLE h = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &h,
                           THREAD_TERMINATE, FALSE, 0))
      return false;
    FThread.Reset(h);
    FThreadId = id;
    return true;
  }

  // FLock held. Cancels the reader's ReadFile until it has left it: the
  // reader may have marked itself as reading but not yet be inside the call,
  // and then there is nothing to cancel for a moment.
  void BreakRead(std::unique_lock<std::mutex>& ALock) {
    while (FInRead) {
      if (!::CancelSynchronousIo(FThread.h) && ::GetLastError() != ERROR_NOT_FOUND) return;
      FLeft.wait_for(ALock, std::chrono::milliseconds(2));
    }
  }

  void Watch() {
    HANDLE waits[2] = {FProcess.h, FStop.h};
    DWORD r = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (r != WAIT_OBJECT_0) return;
    std::unique_lock<std::mutex> g(FLock);
    FProcessGone = true;
    if (!FCancelled) BreakRead(g);
  }

  HANDLE FPipe;
  THandle FProcess;
  THandle FStop;
  THandle FThread;
  DWORD FThreadId = 0;
  std::mutex FLock;
  std::condition_variable FLeft;
  bool FInRead = false;
  bool FCancelled = false;
  bool FProcessGone = false;
  std::thread FWatcher;
};

}  // namespace

std::unique_ptr<TPipeReader> CreatePipeReader(TOsHandle AReadEnd, long AWatchedPid) {
  return std::make_unique<TWin32PipeReader>(AReadEnd, AWatchedPid);
}

std::string TempFolder() {
  DWORD n = ::GetTempPathW(0, nullptr);
  if (n == 0) throw TOsError(LastErrorCode());
  std::wstring shortPath(n, L'\0');
  n = ::GetTempPathW(n, shortPath.data());
  if (n == 0) throw TOsError(LastErrorCode());
  shortPath.resize(n);

  std::wstring path = shortPath;
  DWORD m = ::GetLongPathNameW(shortPath.c_str(), nullptr, 0);
  if (m > 0) {
    std::wstring longPath(m, L'\0');
    m = ::GetLongPathNameW(shortPath.c_str(), longPath.data(), m);
    if (m > 0 && m < longPath.size()) {
      longPath.resize(m);
      path = longPath;
    }
  }
  // "C:\...\Temp\" -> "C:\...\Temp"; a drive root keeps its backslash.
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return Narrow(path);
}

std::string ScriptFolderName() { return "TAVO"; }  // %TEMP% is per user already

std::string DefaultPowerShell() {
  // Windows PowerShell by its full path in the system folder, never searched.
  wchar_t dir[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "powershell.exe";
  return Narrow(std::wstring(dir, n) + L"\\WindowsPowerShell\\v1.0\\powershell.exe");
}

std::string PowerShell7() { return "pwsh.exe"; }

std::string JoinPath(const std::string& AFolder, const std::string& AName) {
  if (AFolder.empty()) return AName;
  if (AFolder.back() == '\\' || AFolder.back() == '/') return AFolder + AName;
  return AFolder + "\\" + AName;
}

namespace {

void MakeFolders(const std::wstring& APath) {
  // Parents first. Their failures (a drive, a share, one that exists) are
  // left to the last CreateDirectoryW, which says whether the path is there.
  for (std::size_t pos = 0; pos < APath.size(); ++pos) {
    if (APath[pos] != L'\\' && APath[pos] != L'/') continue;
    if (pos == 0 || APath[pos - 1] == L':' || APath[pos - 1] == L'\\' || APath[pos - 1] == L'/')
      continue;
    ::CreateDirectoryW(APath.substr(0, pos).c_str(), nullptr);
  }
  if (!::CreateDirectoryW(APath.c_str(), nullptr)) {
    DWORD e = ::GetLastError();
    if (e != ERROR_ALREADY_EXISTS) throw TOsError(static_cast<int>(e));
  }
}

// The token's user, or the owner it gives new objects (an elevated
// administrator's are owned by the Administrators group).
std::vector<std::vector<unsigned char>> CurrentOwnerSids() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
    throw TOsError(LastErrorCode());
  THandle guard(token);
  std::vector<std::vector<unsigned char>> sids;
  for (TOKEN_INFORMATION_CLASS cls : {TokenUser, TokenOwner}) {
    DWORD size = 0;
    ::GetTokenInformation(token, cls, nullptr, 0, &size);
    if (size == 0) throw TOsError(LastErrorCode());
    std::vector<unsigned char> buf(size);
    if (!::GetTokenInformation(token, cls, buf.data(), size, &size))
      throw TOsError(LastErrorCode());
    PSID sid = cls == TokenUser ? reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid
                                : reinterpret_cast<TOKEN_OWNER*>(buf.data())->Owner;
    if (!sid || !::IsValidSid(sid)) continue;
    const auto* p = static_cast<const unsigned char*>(sid);
    sids.emplace_back(p, p + ::GetLengthSid(sid));
  }
  return sids;
}

bool OwnedByCurrentUser(HANDLE AFolder) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD rc = ::GetSecurityInfo(AFolder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                               nullptr, nullptr, nullptr, &sd);
  if (rc != ERROR_SUCCESS) throw TOsError(static_cast<int>(rc));
  struct TFree {
    PSECURITY_DESCRIPTOR p;
    ~TFree() { ::LocalFree(p); }
  } freeSd{sd};
  if (!owner || !::IsValidSid(owner)) return false;
  for (auto& sid : CurrentOwnerSids())
    if (::EqualSid(owner, sid.data())) return true;
  return false;
}

}  // namespace

TPrivateFolder MakePrivateFolder(const std::string& ABase, const std::string& AName) {
  // %TEMP% is the user's own profile folder; WritePrivateFile checks the rest.
  return TPrivateFolder{JoinPath(ABase, AName), "", false};
}

void CheckPrivateFile(const std::string&, const std::string&, const TFileIdentity&) {
  // Only the user (and administrators) can reach %TEMP%; nothing to re-check.
}

void RemovePrivateFolder(const std::string& AFolder, const std::string& AName) {
  ::DeleteFileW(Widen(JoinPath(AFolder, AName)).c_str());
  ::RemoveDirectoryW(Widen(AFolder).c_str());
}

TFileIdentity WritePrivateFile(const std::string& AFolder, const std::string& AName,
                               const std::string& AData) {
  std::wstring folder = Widen(AFolder);
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  MakeFolders(folder);

  // The folder is opened itself, not what it may point to, and held open
  // without delete sharing so it cannot be swapped for a link meanwhile.
  THandle dir(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!dir.Valid()) throw TOsError(LastErrorCode());
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(dir.h, &info)) throw TOsError(LastErrorCode());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    throw std::runtime_error("The folder " + AFolder + " is a link; refusing to use it.");
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    throw std::runtime_error("The folder " + AFolder + " is not a plain folder; refusing to use it.");
  if (!OwnedByCurrentUser(dir.h))
    throw std::runtime_error("The folder " + AFolder + " belongs to another user; refusing to use it.");

  const std::wstring target = folder + L"\\" + Widen(AName);
  std::random_device rd;
  std::wstring tmp;
  THandle file;
  for (int attempt = 0; attempt < 16 && !file.Valid(); ++attempt) {
    unsigned long long tag = (static_cast<unsigned long long>(rd()) << 32) ^ rd() ^
                             ::GetTickCount64() ^ ::GetCurrentProcessId();
    tmp = folder + L"\\." + Widen(AName) + L"." + std::to_wstring(tag) + L".tmp";
    HANDLE h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD e = ::GetLastError();
      if (e != ERROR_FILE_EXISTS) throw TOsError(static_cast<int>(e));
      continue;
    }
    file.Reset(h);
  }
  if (!file.Valid()) throw TOsError(ERROR_FILE_EXISTS);

  auto fail = [&](DWORD AErr) {
    file.Reset();
    ::DeleteFileW(tmp.c_str());
    throw TOsError(static_cast<int>(AErr));
  };
  const char* p = AData.data();
  std::size_t left = AData.size();
  while (left > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file.h, p, chunk, &written, nullptr)) fail(::GetLastError());
    p += written;
    left -= written;
  }
  if (!::FlushFileBuffers(file.h)) fail(::GetLastError());
  file.Reset();
  if (!::MoveFileExW(tmp.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD e = ::GetLastError();
    ::DeleteFileW(tmp.c_str());
    throw TOsError(static_cast<int>(e));
  }
  return TFileIdentity{};
}

}  // namespace psplat

#endif  // _WIN32
