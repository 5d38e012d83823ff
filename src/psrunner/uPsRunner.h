#pragma once
// The PowerShell bridge: one hidden PowerShell process for the whole run,
// numbered one-line JSON requests on its input, "LOG|" and "RESULT|" lines
// back, each reply handed to its waiting callback on the UI thread.
//
// Standard library, RapidJSON and the platform layer only; no Qt.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <rapidjson/document.h>

#include "PsGetters.h"
#include "PsHandOver.h"
#include "PsPlatform.h"
#include "PsSessionOptions.h"

// Replies parse numbers as their text, so a number reads back as written.
constexpr unsigned kPsParseFlags = rapidjson::kParseNumbersAsStringsFlag;

// Success flag, the reply's data (a JSON value, the JSON null value, or
// nullptr for nothing) and an error text. The data lives only while the
// callback runs.
using TPsCallback =
    std::function<void(bool AOk, const rapidjson::Value* AData, const std::string& AError)>;
using TPsLineEvent = std::function<void(const std::string& ALine)>;
// Progress lines that arrived in a row, oldest first, without their prefix.
// The handler may take the lines.
using TPsLinesEvent = std::function<void(std::vector<std::string>&& ALines)>;
class TPsSession;
using TPsNotifyEvent = std::function<void(TPsSession* ASender)>;

using TPsClock = std::chrono::steady_clock;

// Where a reader's lines go, on the UI thread.
class TPsLineSink {
public:
  virtual ~TPsLineSink() = default;
  // Takes lines from the front of ALines and handles them, until none is
  // left or ADeadline has passed; what it leaves comes again next turn.
  virtual void HandleLines(std::deque<std::string>& ALines, TPsClock::time_point ADeadline) = 0;
  // After every line of the reader.
  virtual void HandleExit() = 0;
};

// Reads the output pipe on a thread of its own and hands what each read
// produced to the UI thread as one batch: one hand-over stands for whatever
// has piled up since the last one ran. The UI thread works through it in
// slices of kSliceBudget and posts the rest anew, so the event loop gets its
// turn between slices however fast lines come.
class TPsReader {
public:
  // Stores both and starts the thread at once.
  TPsReader(TPsLineSink* ASink, psplat::TOsHandle AReadPipe, long AWatchedPid,
            std::unique_ptr<TPsHandOverQueue> AQueue);
  // Waits for the thread (it must have been asked to stop and cancelled, or
  // have ended), then drops every hand-over still queued.
  ~TPsReader();
  TPsReader(const TPsReader&) = delete;
  TPsReader& operator=(const TPsReader&) = delete;

  void Terminate() { FTerminated.store(true); }
  bool WaitFor(int AMilliseconds);  // true once the thread has ended
  void CancelRead();

  // A pipe's whole buffer on Linux: one read and one hand-over take what a
  // flood has piled up, instead of sixteen.
  static constexpr std::size_t kBlockSize = 65536;
  static constexpr std::chrono::milliseconds kSliceBudget{4};

private:
  void Execute();
  // Reader thread: adds ALines (emptied) to the inbox, and the end notice
  // when AEnd; posts a drain unless one is still waiting.
  void QueueLines(std::vector<std::string>& ALines, bool AEnd);
  void PostDrain();
  void Drain();  // UI thread

  TPsLineSink* FSink;
  std::unique_ptr<psplat::TPipeReader> FPipe;
  std::unique_ptr<TPsHandOverQueue> FQueue;
  // Between the reader thread and the UI thread; the lock is held only to
  // move lines in or out.
  std::mutex FInboxLock;
  std::deque<std::string> FInbox;
  bool FInboxEnded = false;
  bool FDrainPosted = false;
  // UI thread only.
  std::deque<std::string> FBacklog;
  bool FEndTaken = false;
  bool FExitHandled = false;
  std::shared_ptr<char> FLife = std::make_shared<char>();  // freed with the reader
  std::atomic<bool> FTerminated{false};
  std::promise<void> FDone;
  std::shared_future<void> FDoneFuture;
  std::thread FThread;
};

class TPsSession : public TPsLineSink {
public:
  // Writes the script file; starts nothing. Throws when the file cannot be
  // written.
  TPsSession(const std::string& AScriptText, IPsHandOver& AHandOver,
             TPsSessionOptions AOptions = {});
  ~TPsSession();  // Destroy
  TPsSession(const TPsSession&) = delete;
  TPsSession& operator=(const TPsSession&) = delete;

  // Never raises; every failure goes to ACallback before Send returns.
  void Send(const std::string& ACommand, TPsArgs AArgs, TPsCallback ACallback);
  // Starts PowerShell ahead of the first request, so that it has read the
  // script by then. Throws when it cannot start; Send then starts it anew.
  void Start();
  // No request was ever sent: nothing to sign out of.
  bool Idle() const { return FNextId == 0; }
  bool Running() const { return !FExited; }
  // Ends PowerShell now, without its sign-out, for requests the user gave
  // up on: each waiting one fails with AReason, then OnExit is raised, as
  // when the process ends by itself. The session then counts as stopped.
  void Stop(const std::string& AReason);

  TPsLineEvent OnLog;
  // When set, progress lines go here in runs instead of one by one to OnLog.
  TPsLinesEvent OnLogLines;
  TPsLineEvent OnRawLine;
  TPsNotifyEvent OnExit;

  const std::string& ScriptFile() const { return FScriptFile; }
  // Set when the usual script folder was refused and a fresh one is used;
  // the first progress line of the session says so.
  const std::string& FolderNotice() const { return FFolderNotice; }
  long ProcessId() const { return FProcess ? FProcess->Pid() : 0; }
  std::size_t PendingCount() const { return FPending.size(); }

  // The request line for an id, command and arguments: compact 7-bit ASCII
  // JSON ended by one line feed.
  // Texts in AArgs that are not UTF-8 are mended in place.
  static std::string BuildRequestLine(int32_t AId, const std::string& ACommand,
                                      rapidjson::Document* AArgs);

private:
  friend struct TPsSessionProbe;  // the dispatch fuzzer feeds lines straight in
  void StartProcess();
  void HandleLines(std::deque<std::string>& ALines, TPsClock::time_point ADeadline) override;
  void HandleLine(const std::string& ALine);
  void HandleExit() override;
  void FailPending(const std::string& AText);

  std::string FScriptFile;
  std::string FScriptFolder;
  bool FFreshFolder = false;
  std::string FFolderNotice;
  psplat::TFileIdentity FScriptIdentity;
  TPsSessionOptions FOptions;
  IPsHandOver& FHandOver;
  std::unique_ptr<psplat::TChildProcess> FProcess;
  psplat::TOsHandle FStdInWrite = psplat::InvalidHandle();
  psplat::TOsHandle FStdOutRead = psplat::InvalidHandle();
  std::unique_ptr<TPsReader> FReader;
  bool FExited = false;
  bool FStopped = false;  // Stop has failed the requests and raised OnExit
  bool FDestroying = false;
  int32_t FNextId = 0;
  std::unordered_map<int32_t, TPsCallback> FPending;
  std::shared_ptr<char> FLife = std::make_shared<char>();  // freed with the session
};

// Texts the session reports.
inline constexpr const char* kPsStoppedText =
    "The PowerShell session has stopped. Close and restart the program.";
inline constexpr const char* kPsUnexpectedText = "PowerShell stopped unexpectedly.";
inline constexpr const char* kPsUnreadableText =
    "PowerShell sent a reply that could not be read.";
