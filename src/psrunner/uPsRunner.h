#pragma once
// The PowerShell bridge: one hidden PowerShell process for the whole run,
// numbered one-line JSON requests on its input, "LOG|" and "RESULT|" lines
// back, each reply handed to its waiting callback on the UI thread.
//
// Standard library, RapidJSON and the platform layer only; no Qt.

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <rapidjson/document.h>

#include "PsHandOver.h"
#include "PsPlatform.h"

// Replies parse numbers as their text, so a number reads back as written.
constexpr unsigned kPsParseFlags = rapidjson::kParseNumbersAsStringsFlag;

// Success flag, the reply's data (a JSON value, the JSON null value, or
// nullptr for nothing) and an error text. The data lives only while the
// callback runs.
using TPsCallback =
    std::function<void(bool AOk, const rapidjson::Value* AData, const std::string& AError)>;
using TPsLineEvent = std::function<void(const std::string& ALine)>;
class TPsSession;
using TPsNotifyEvent = std::function<void(TPsSession* ASender)>;

using TPsArgs = std::unique_ptr<rapidjson::Document>;

struct TPsSessionOptions {
  // A path, or a bare name searched in the PATH (see psplat::StartChild).
  std::string PowerShell = psplat::DefaultPowerShell();
  std::string TempFolder = psplat::TempFolder();
};

class TPsReader {
public:
  // Stores both and starts the thread at once.
  TPsReader(TPsSession* ASession, psplat::TOsHandle AReadPipe, long AWatchedPid,
            std::unique_ptr<TPsHandOverQueue> AQueue);
  // Waits for the thread (it must have been asked to stop and cancelled, or
  // have ended), then drops every hand-over still queued.
  ~TPsReader();
  TPsReader(const TPsReader&) = delete;
  TPsReader& operator=(const TPsReader&) = delete;

  void Terminate() { FTerminated.store(true); }
  bool WaitFor(int AMilliseconds);  // true once the thread has ended
  void CancelRead();

  static constexpr std::size_t kBlockSize = 4096;

private:
  void Execute();
  void QueueLine(std::string ALine);

  TPsSession* FSession;
  std::unique_ptr<psplat::TPipeReader> FPipe;
  std::unique_ptr<TPsHandOverQueue> FQueue;
  std::atomic<bool> FTerminated{false};
  std::promise<void> FDone;
  std::shared_future<void> FDoneFuture;
  std::thread FThread;
};

class TPsSession {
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
  bool Running() const { return !FExited; }

  TPsLineEvent OnLog;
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
  friend class TPsReader;
  friend struct TPsSessionProbe;  // the dispatch fuzzer feeds lines straight in
  void StartProcess();
  void HandleLine(const std::string& ALine);
  void HandleExit();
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
  bool FDestroying = false;
  int32_t FNextId = 0;
  std::unordered_map<int32_t, TPsCallback> FPending;
};

// Texts the session reports.
inline constexpr const char* kPsStoppedText =
    "The PowerShell session has stopped. Close and restart the program.";
inline constexpr const char* kPsUnexpectedText = "PowerShell stopped unexpectedly.";
inline constexpr const char* kPsUnreadableText =
    "PowerShell sent a reply that could not be read.";

// Getters that never fail: a missing member, null or a value of another type
// gives the default.
std::string JsonText(const rapidjson::Value* AValue, const char* AName, const std::string& ADefault);
int32_t JsonInt(const rapidjson::Value* AValue, const char* AName, int32_t ADefault);
bool JsonFlag(const rapidjson::Value* AValue, const char* AName, bool ADefault);
std::string FieldText(const rapidjson::Value* AValue, const char* AName);
bool FieldFlag(const rapidjson::Value* AValue, const char* AName);
const rapidjson::Value* FieldArray(const rapidjson::Value* AValue, const char* AName);
// The first member of that exact name, or nullptr.
const rapidjson::Value* JsonMember(const rapidjson::Value* AValue, const char* AName);

// Building request arguments.
TPsArgs PsArgs();
void PsAddText(rapidjson::Document& AArgs, const char* AName, const std::string& AText);
void PsAddFlag(rapidjson::Document& AArgs, const char* AName, bool AFlag);
void PsAddTextArray(rapidjson::Document& AArgs, const char* AName,
                    const std::vector<std::string>& ATexts);
