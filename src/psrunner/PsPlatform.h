#pragma once
// Thin operating-system layer under the PowerShell bridge: pipes, the child
// process, blocking reads that can be cancelled, the per-user script folder.
// POSIX and Win32 implementations live beside each other.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace psplat {

#ifdef _WIN32
using TOsHandle = void*;           // HANDLE
#else
using TOsHandle = int;             // file descriptor
#endif
TOsHandle InvalidHandle();
bool IsValid(TOsHandle AHandle);
void CloseHandle(TOsHandle& AHandle);  // sets it invalid

// An operating-system failure: "System Error.  Code: %d.\r\n" + system text.
class TOsError : public std::runtime_error {
public:
  explicit TOsError(int ACode);
  TOsError(int ACode, const std::string& AMessage);
  int Code() const { return FCode; }
private:
  int FCode;
};

int LastErrorCode();
// The system's message text for an error code.
std::string SysErrorMessage(int ACode);

struct TPipe {
  TOsHandle Read;
  TOsHandle Write;
};
// Both ends are created not inheritable; StartChild hands the child its ends.
TPipe CreatePipe();  // throws TOsError

// The child process. Owns its handle (not the pipes).
class TChildProcess {
public:
  virtual ~TChildProcess() = default;
  virtual long Pid() const = 0;
  // true: ended; false: time-out. Throws TOsError when the wait fails.
  virtual bool WaitFor(int AMilliseconds) = 0;
  // Ends it and waits until it has ended (reaped, on POSIX).
  virtual void Terminate(int AExitCode) = 0;
  // Ends it and returns at once: the end is seen later through WaitFor or
  // the pipe reader, so the UI thread never waits for a process to go.
  virtual void Kill() = 0;
};

// Starts AProgram with AArgs. AProgram is a path, or a bare name searched in
// the PATH's absolute folders only: never in the current folder (which an
// empty, "." or relative entry would mean) nor, on Windows, in this program's
// own folder, where the system's search would look first. The child's standard
// input is AStdIn, its standard output and standard error both AStdOut; no
// other handle of this program is inherited. Throws TOsError.
std::unique_ptr<TChildProcess> StartChild(const std::string& AProgram,
                                          const std::vector<std::string>& AArgs,
                                          TOsHandle AStdIn, TOsHandle AStdOut);

// Writes all bytes with one blocking write. A closed reader end is a failure
// (never a signal). Returns 0 or the error code.
int WriteAll(TOsHandle AHandle, const void* AData, std::size_t ASize);

// A blocking reader of one pipe whose read can be cancelled from another
// thread, and which also ends when the watched process has ended, even while
// some other holder of the pipe's write end keeps it open.
class TPipeReader {
public:
  virtual ~TPipeReader() = default;
  // Reader thread. > 0 bytes read; 0 end of data (pipe closed, or process
  // gone and its output drained); < 0 read failed or was cancelled.
  virtual long Read(char* ABuffer, std::size_t ASize) = 0;
  // Any thread: makes a blocked Read return, and every later Read too.
  virtual void Cancel() = 0;
};
// AWatchedPid: the process whose end also ends the data (0: none).
std::unique_ptr<TPipeReader> CreatePipeReader(TOsHandle AReadEnd, long AWatchedPid);

// The current user's temporary folder, in its long form. On POSIX the
// per-user runtime folder (XDG_RUNTIME_DIR) where it exists and is private.
std::string TempFolder();

// The folder for the script inside ABase, reachable by the current user
// alone. ABase (with missing parents) is created; it and every folder above
// it must be safe from other users (owned by root or the user, and open to
// others only when sticky), or this throws. When the usual folder ABase/AName
// is refused (a link, not a folder, another user's, open to others), a fresh
// folder with an unpredictable name is made instead, and Notice says so.
struct TPrivateFolder {
  std::string Path;
  std::string Notice;  // empty when the usual folder is used
  bool Fresh = false;  // made for this session; RemovePrivateFolder clears it
};
TPrivateFolder MakePrivateFolder(const std::string& ABase, const std::string& AName);

// Which file was written, so that the file started is that file.
struct TFileIdentity {
  unsigned long long Device = 0;
  unsigned long long Inode = 0;
};
// Writes AData to AName inside AFolder. AFolder (with missing parents) is made
// a folder that only the current user can reach; a link, a folder owned by
// someone else or open to others is refused. The file is written beside and
// then replaced whole, so a half-written or foreign file is never run.
TFileIdentity WritePrivateFile(const std::string& AFolder, const std::string& AName,
                               const std::string& AData);  // throws
// Throws unless AFolder/AName is still the file that WritePrivateFile wrote,
// in a folder that is still private to the user.
void CheckPrivateFile(const std::string& AFolder, const std::string& AName,
                      const TFileIdentity& AIdentity);
// Best effort: removes AName and then AFolder.
void RemovePrivateFolder(const std::string& AFolder, const std::string& AName);
std::string JoinPath(const std::string& AFolder, const std::string& AName);
// The folder name for the script: "TAVO", made per user where temp is shared.
std::string ScriptFolderName();
// Windows PowerShell by its full path in the system folder on Windows
// (%SystemRoot%\System32\WindowsPowerShell\v1.0\powershell.exe); "pwsh"
// elsewhere.
std::string DefaultPowerShell();
// PowerShell 7, searched in the PATH: "pwsh.exe" on Windows, "pwsh" elsewhere.
std::string PowerShell7();

}  // namespace psplat
