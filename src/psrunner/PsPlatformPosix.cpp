// POSIX side of the bridge's platform layer.
#ifndef _WIN32

#include "PsPlatform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

// Linux has pipe2, sigtimedwait and pidfd_open; macOS has none of them and
// takes the plainer paths below. TAVOLEN_POSIX_PORTABLE forces those paths
// on Linux too, so that the tests run them.
#if defined(__linux__) && !defined(TAVOLEN_POSIX_PORTABLE)
#define TAVOLEN_HAVE_PIPE2 1
#define TAVOLEN_HAVE_SIGTIMEDWAIT 1
#define TAVOLEN_HAVE_PIDFD 1
#endif

namespace psplat {

namespace {

// A pipe whose ends are closed on exec (and, if asked, do not block).
int MakePipe(int AFds[2], bool ANonBlocking) {
#ifdef TAVOLEN_HAVE_PIPE2
  return ::pipe2(AFds, O_CLOEXEC | (ANonBlocking ? O_NONBLOCK : 0));
#else
  // Between pipe and fcntl a child started by another thread could inherit
  // the ends; StartChild closes every handle above the standard three in the
  // child where the system allows it.
  if (::pipe(AFds) != 0) return -1;
  for (int i = 0; i < 2; ++i) {
    if (::fcntl(AFds[i], F_SETFD, FD_CLOEXEC) != 0 ||
        (ANonBlocking && ::fcntl(AFds[i], F_SETFL, ::fcntl(AFds[i], F_GETFL) | O_NONBLOCK) != 0)) {
      int e = errno;
      ::close(AFds[0]);
      ::close(AFds[1]);
      errno = e;
      return -1;
    }
  }
  return 0;
#endif
}

// strerror_r comes in two kinds: GNU's gives the text, POSIX's fills buf.
[[maybe_unused]] const char* ErrorText(const char* AResult, const char*) { return AResult; }
[[maybe_unused]] const char* ErrorText(int AResult, const char* ABuffer) {
  return AResult == 0 ? ABuffer : nullptr;
}

}  // namespace

TOsHandle InvalidHandle() { return -1; }
bool IsValid(TOsHandle AHandle) { return AHandle >= 0; }

void CloseHandle(TOsHandle& AHandle) {
  if (AHandle >= 0) {
    ::close(AHandle);
    AHandle = -1;
  }
}

int LastErrorCode() { return errno; }

std::string SysErrorMessage(int ACode) {
  char buf[256];
  buf[0] = '\0';
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = ErrorText(strerror_r(ACode, buf, sizeof buf), buf);
  return text ? std::string(text) : std::string();
}

TPipe CreatePipe() {
  int fds[2];
  if (MakePipe(fds, false) != 0) throw TOsError(errno);
  return TPipe{fds[0], fds[1]};
}

namespace {

class TPosixChild : public TChildProcess {
public:
  explicit TPosixChild(pid_t APid) : FPid(APid) {}
  ~TPosixChild() override {
    // Reap if it has ended, so no zombie stays behind.
    if (!FReaped) ::waitpid(FPid, nullptr, WNOHANG);
  }
  long Pid() const override { return FPid; }

  bool WaitFor(int AMilliseconds) override {
    using namespace std::chrono;
    auto deadline = steady_clock::now() + milliseconds(AMilliseconds);
    for (;;) {
      if (TryReap()) return true;
      if (steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(milliseconds(5));
    }
  }

  void Terminate(int) override {
    // No exit code can be chosen on POSIX; SIGKILL ends it as surely.
    if (FReaped) return;
    ::kill(FPid, SIGKILL);
    while (::waitpid(FPid, nullptr, 0) < 0 && errno == EINTR) {
    }
    FReaped = true;
  }

  void Kill() override {
    if (!FReaped) ::kill(FPid, SIGKILL);
  }

private:
  bool TryReap() {
    if (FReaped) return true;
    pid_t r = ::waitpid(FPid, nullptr, WNOHANG);
    if (r == FPid || (r < 0 && errno == ECHILD)) {
      FReaped = true;
      return true;
    }
    if (r < 0 && errno != EINTR) throw TOsError(errno);
    return false;
  }

  pid_t FPid;
  bool FReaped = false;
};

// posix_spawnp, like execvp, takes an empty PATH entry, "." or any relative
// one as the current folder, where a planted copy would run. Only the PATH's
// absolute folders are searched here, as on Windows. A name with a slash is
// the caller's explicit choice.
std::string FindProgram(const std::string& AProgram) {
  if (AProgram.empty()) throw TOsError(ENOENT);
  if (AProgram.find('/') != std::string::npos) return AProgram;
  std::string path;
  if (const char* env = std::getenv("PATH")) {
    path = env;
  } else {
    // Unset: the system's default, as the exec functions take it.
    const std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
    if (n > 0) {
      path.resize(n);
      ::confstr(_CS_PATH, path.data(), n);
      path.resize(n - 1);
    }
  }
  int err = ENOENT;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir[0] != '/') continue;
    if (dir.back() != '/') dir += '/';
    const std::string full = dir + AProgram;
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::access(full.c_str(), X_OK) != 0) {
      err = EACCES;
      continue;
    }
    return full;
  }
  throw TOsError(err);
}

}  // namespace

std::unique_ptr<TChildProcess> StartChild(const std::string& AProgram,
                                          const std::vector<std::string>& AArgs,
                                          TOsHandle AStdIn, TOsHandle AStdOut) {
  const std::string program = FindProgram(AProgram);
  std::vector<std::string> all;
  all.push_back(AProgram);
  all.insert(all.end(), AArgs.begin(), AArgs.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, AStdIn, 0);
  posix_spawn_file_actions_adddup2(&actions, AStdOut, 1);
  posix_spawn_file_actions_adddup2(&actions, AStdOut, 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34)) && \
    !defined(TAVOLEN_POSIX_PORTABLE)
  // Belt and braces beside close-on-exec: nothing above the three standard
  // handles reaches the child, whoever opened it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
  // macOS: only the handles set up above reach the child.
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw TOsError(rc);
  return std::make_unique<TPosixChild>(pid);
}

int WriteAll(TOsHandle AHandle, const void* AData, std::size_t ASize) {
  // A dead reader raises SIGPIPE; keep it blocked on this thread for the
  // write and swallow it, so the failure comes back as EPIPE.
  sigset_t pipeSet, oldSet, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
  sigpending(&pending);
  bool wasPending = sigismember(&pending, SIGPIPE) == 1;

  int err = 0;
  const char* p = static_cast<const char*>(AData);
  std::size_t left = ASize;
  while (left > 0) {
    ssize_t n = ::write(AHandle, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }

  if (err == EPIPE && !wasPending) {
#ifdef TAVOLEN_HAVE_SIGTIMEDWAIT
    timespec zero{0, 0};
    while (::sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
#else
    // Taken only when it is pending, so sigwait returns at once.
    sigset_t now;
    sigemptyset(&now);
    sigpending(&now);
    if (sigismember(&now, SIGPIPE) == 1) {
      int sig = 0;
      sigwait(&pipeSet, &sig);
    }
#endif
  }
  pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
  return err;
}

namespace {

int OpenPidFd([[maybe_unused]] long APid) {
#if defined(TAVOLEN_HAVE_PIDFD) && defined(SYS_pidfd_open)
  if (APid > 0) {
    long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(APid), 0);
    if (fd >= 0) {
      ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
      return static_cast<int>(fd);
    }
  }
#endif
  return -1;
}

class TPosixPipeReader : public TPipeReader {
public:
  TPosixPipeReader(int AFd, long APid) : FFd(AFd), FPid(APid) {
    int w[2];
    if (MakePipe(w, true) != 0) throw TOsError(errno);
    FWakeRead = w[0];
    FWakeWrite = w[1];
    FPidFd = OpenPidFd(APid);
  }
  ~TPosixPipeReader() override {
    CloseHandle(FWakeRead);
    CloseHandle(FWakeWrite);
    CloseHandle(FPidFd);
  }

  long Read(char* ABuffer, std::size_t ASize) override {
    for (;;) {
      if (FCancelled.load()) return -1;
      pollfd fds[3];
      nfds_t count = 0;
      fds[count++] = pollfd{FFd, POLLIN, 0};
      fds[count++] = pollfd{FWakeRead, POLLIN, 0};
      if (FPidFd >= 0 && !FProcessGone) fds[count++] = pollfd{FPidFd, POLLIN, 0};
      // Without a pidfd the process is checked now and then; once it is gone
      // only what is already in the pipe is read.
      int timeout = -1;
      if (FProcessGone) timeout = 0;
      else if (FPid > 0 && FPidFd < 0) timeout = 100;

      int r = ::poll(fds, count, timeout);
      if (r < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (fds[1].revents) return -1;  // cancelled
      if (fds[0].revents) {
        ssize_t n;
        do {
          n = ::read(FFd, ABuffer, ASize);
        } while (n < 0 && errno == EINTR);
        // The output ends a moment before the process does; give it that
        // moment, so the session can reap it as soon as it hears of the end.
        if (n == 0) WaitProcessEnd(2000);
        return n < 0 ? -1 : static_cast<long>(n);
      }
      if (FProcessGone) return 0;  // drained
      if (count == 3 && fds[2].revents) FProcessGone = true;
      else if (FPidFd < 0 && FPid > 0 && ProcessEnded()) FProcessGone = true;
    }
  }

  void Cancel() override {
    FCancelled.store(true);
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(FWakeWrite, &b, 1);
  }

private:
  void WaitProcessEnd(int AMilliseconds) {
    if (FPid <= 0 || FProcessGone) return;
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(AMilliseconds);
    while (!FCancelled.load() && !ProcessEnded()) {
      const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
      if (left <= 0) return;
      if (FPidFd >= 0) {
        pollfd fds[2] = {{FPidFd, POLLIN, 0}, {FWakeRead, POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) return;
      } else {
        std::this_thread::sleep_for(milliseconds(std::min<long long>(left, 10)));
      }
    }
  }

  bool ProcessEnded() {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    int r = ::waitid(P_PID, static_cast<id_t>(FPid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r < 0) return errno == ECHILD;  // already reaped by the session
    return info.si_pid != 0;
  }

  int FFd;
  long FPid;
  int FWakeRead = -1, FWakeWrite = -1, FPidFd = -1;
  bool FProcessGone = false;
  std::atomic<bool> FCancelled{false};
};

}  // namespace

std::unique_ptr<TPipeReader> CreatePipeReader(TOsHandle AReadEnd, long AWatchedPid) {
  return std::make_unique<TPosixPipeReader>(AReadEnd, AWatchedPid);
}

std::string TempFolder() {
  // The runtime folder is the user's alone by design; checked all the same.
  const char* x = std::getenv("XDG_RUNTIME_DIR");
  if (x && x[0] == '/') {
    struct stat st;
    if (::lstat(x, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) == 0) {
      std::string dir = x;
      while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      return dir;
    }
  }
  const char* t = std::getenv("TMPDIR");
  std::string dir = (t && *t) ? t : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string ScriptFolderName() {
  // /tmp is shared by every user: the name carries the user id so that one
  // user's folder never stands in the way of another's.
  return "TAVO-" + std::to_string(static_cast<unsigned long>(::geteuid()));
}

std::string DefaultPowerShell() { return "pwsh"; }

std::string PowerShell7() { return "pwsh"; }

std::string JoinPath(const std::string& AFolder, const std::string& AName) {
  if (AFolder.empty()) return AName;
  if (AFolder.back() == '/') return AFolder + AName;
  return AFolder + "/" + AName;
}

namespace {

void MakeParents(const std::string& APath) {
  // Missing parents of the private folder: plain folders, as mkdir -p.
  for (std::size_t pos = 1; pos < APath.size(); ++pos) {
    if (APath[pos] != '/') continue;
    std::string part = APath.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) throw TOsError(errno);
  }
}

struct TFd {
  int fd = -1;
  ~TFd() { CloseHandle(fd); }
};

}  // namespace

TFileIdentity WritePrivateFile(const std::string& AFolder, const std::string& AName,
                               const std::string& AData) {
  MakeParents(AFolder);
  if (::mkdir(AFolder.c_str(), 0700) != 0 && errno != EEXIST) throw TOsError(errno);

  TFd dir;
  dir.fd = ::open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir.fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR)
      throw std::runtime_error("The folder " + AFolder + " is not a plain folder; refusing to use it.");
    throw TOsError(errno);
  }
  struct stat st;
  if (::fstat(dir.fd, &st) != 0) throw TOsError(errno);
  if (st.st_uid != ::geteuid())
    throw std::runtime_error("The folder " + AFolder + " belongs to another user; refusing to use it.");
  if ((st.st_mode & 077) != 0)
    throw std::runtime_error("The folder " + AFolder + " is open to other users; refusing to use it.");

  std::random_device rd;
  std::string tmpName;
  TFd file;
  for (int attempt = 0; attempt < 16 && file.fd < 0; ++attempt) {
    tmpName = "." + AName + "." + std::to_string(rd()) + ".tmp";
    file.fd = ::openat(dir.fd, tmpName.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file.fd < 0 && errno != EEXIST) throw TOsError(errno);
  }
  if (file.fd < 0) throw TOsError(EEXIST);

  const char* p = AData.data();
  std::size_t left = AData.size();
  while (left > 0) {
    ssize_t n = ::write(file.fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::unlinkat(dir.fd, tmpName.c_str(), 0);
      throw TOsError(e);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  struct stat written;
  if (::fstat(file.fd, &written) != 0) {
    int e = errno;
    ::unlinkat(dir.fd, tmpName.c_str(), 0);
    throw TOsError(e);
  }
  int syncErr = ::fsync(file.fd) != 0 ? errno : 0;
  int closeErr = ::close(file.fd) != 0 ? errno : 0;
  file.fd = -1;
  if (syncErr || closeErr) {
    ::unlinkat(dir.fd, tmpName.c_str(), 0);
    throw TOsError(syncErr ? syncErr : closeErr);
  }
  if (::renameat(dir.fd, tmpName.c_str(), dir.fd, AName.c_str()) != 0) {
    int e = errno;
    ::unlinkat(dir.fd, tmpName.c_str(), 0);
    throw TOsError(e);
  }
  return TFileIdentity{static_cast<unsigned long long>(written.st_dev),
                       static_cast<unsigned long long>(written.st_ino)};
}

namespace {

std::string Refusal(const std::string& AFolder, const char* AWhy) {
  return "The folder " + AFolder + " " + AWhy + "; refusing to use it.";
}

// Every folder from the root down to AFolder must be out of other users'
// reach: owned by root or the user, and writable by others only when sticky
// (then nobody can rename or replace what the user made in it).
void CheckFolderChain(const std::string& AFolder) {
  char* resolved = ::realpath(AFolder.c_str(), nullptr);
  if (!resolved) throw TOsError(errno);
  const std::string path = resolved;
  std::free(resolved);
  const uid_t me = ::geteuid();
  for (std::size_t end = 1; end <= path.size(); ++end) {
    if (end < path.size() && path[end] != '/') continue;
    const std::string part = path.substr(0, end);
    struct stat st;
    if (::lstat(part.c_str(), &st) != 0) throw TOsError(errno);
    if (!S_ISDIR(st.st_mode)) throw std::runtime_error(Refusal(part, "is not a plain folder"));
    if (st.st_uid != 0 && st.st_uid != me)
      throw std::runtime_error(Refusal(part, "belongs to another user, who could swap the script in it"));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
      throw std::runtime_error(Refusal(part, "can be changed by other users, who could swap the script in it"));
  }
}

// Why AFolder cannot serve as the private folder, or nullptr when it can.
const char* PrivateFolderFault(const std::string& AFolder) {
  TFd dir;
  dir.fd = ::open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir.fd < 0) {
    if (errno == ELOOP) return "is a link";
    if (errno == ENOTDIR) return "is not a plain folder";
    return "cannot be opened";
  }
  struct stat st;
  if (::fstat(dir.fd, &st) != 0) return "cannot be read";
  if (st.st_uid != ::geteuid()) return "belongs to another user";
  if ((st.st_mode & 077) != 0) return "is open to other users";
  return nullptr;
}

}  // namespace

TPrivateFolder MakePrivateFolder(const std::string& ABase, const std::string& AName) {
  const std::string usual = JoinPath(ABase, AName);
  MakeParents(usual);
  CheckFolderChain(ABase);

  const char* fault = nullptr;
  if (::mkdir(usual.c_str(), 0700) != 0 && errno != EEXIST) fault = "cannot be created";
  if (!fault) fault = PrivateFolderFault(usual);
  if (!fault) return TPrivateFolder{usual, "", false};

  // Someone else may have taken the usual name: a fresh folder whose name
  // nobody can guess, made ours alone by mkdtemp.
  std::string tmpl = usual + "-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw TOsError(errno);
  if (const char* freshFault = PrivateFolderFault(tmpl))
    throw std::runtime_error(Refusal(tmpl, freshFault));
  return TPrivateFolder{tmpl,
                        "The folder " + usual + " " + fault + "; using " + tmpl + " instead.",
                        true};
}

void CheckPrivateFile(const std::string& AFolder, const std::string& AName,
                      const TFileIdentity& AIdentity) {
  const std::size_t slash = AFolder.find_last_of('/');
  CheckFolderChain(slash == std::string::npos || slash == 0 ? "/" : AFolder.substr(0, slash));
  if (const char* fault = PrivateFolderFault(AFolder))
    throw std::runtime_error(Refusal(AFolder, fault));
  struct stat st;
  const std::string file = JoinPath(AFolder, AName);
  if (::lstat(file.c_str(), &st) != 0) throw TOsError(errno);
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
      st.st_nlink != 1 || static_cast<unsigned long long>(st.st_dev) != AIdentity.Device ||
      static_cast<unsigned long long>(st.st_ino) != AIdentity.Inode)
    throw std::runtime_error("The script file " + file +
                             " is not the one this program wrote; refusing to run it.");
}

void RemovePrivateFolder(const std::string& AFolder, const std::string& AName) {
  ::unlink(JoinPath(AFolder, AName).c_str());
  ::rmdir(AFolder.c_str());
}

}  // namespace psplat

#endif  // !_WIN32
