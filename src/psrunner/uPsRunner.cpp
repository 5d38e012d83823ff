#include "uPsRunner.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "PsGetters.h"
#include "PsJson.h"
#include "PsText.h"

using namespace std::chrono_literals;

static constexpr const char* kScriptName = "Quendra.ps1";

// ---------------------------------------------------------------- reader

TPsReader::TPsReader(TPsLineSink* ASink, psplat::TOsHandle AReadPipe, long AWatchedPid,
                     std::unique_ptr<TPsHandOverQueue> AQueue)
    : FSink(ASink),
      FPipe(psplat::CreatePipeReader(AReadPipe, AWatchedPid)),
      FQueue(std::move(AQueue)),
      FDoneFuture(FDone.get_future().share()) {
  FThread = std::thread([this] {
    Execute();
    FDone.set_value();
  });
}

TPsReader::~TPsReader() {
  if (FThread.joinable()) {
    Terminate();
    CancelRead();
    FThread.join();
  }
  FQueue.reset();  // drops a drain still queued; the lines go with the members
}

bool TPsReader::WaitFor(int AMilliseconds) {
  return FDoneFuture.wait_for(std::chrono::milliseconds(AMilliseconds)) ==
         std::future_status::ready;
}

void TPsReader::CancelRead() { FPipe->Cancel(); }

void TPsReader::QueueLines(std::vector<std::string>& ALines, bool AEnd) {
  bool post;
  {
    std::lock_guard<std::mutex> g(FInboxLock);
    for (auto& line : ALines) FInbox.push_back(std::move(line));
    if (AEnd) FInboxEnded = true;
    post = !FDrainPosted;
    FDrainPosted = true;
  }
  ALines.clear();
  if (post) FQueue->Post([this] { Drain(); });
}

void TPsReader::PostDrain() {
  {
    std::lock_guard<std::mutex> g(FInboxLock);
    if (FDrainPosted) return;
    FDrainPosted = true;
  }
  FQueue->Post([this] { Drain(); });
}

void TPsReader::Drain() {
  // Lines wait in the backlog in the order read. Whoever handles one takes
  // it out first, so a drain nested in a handler (a modal dialog, a session
  // being freed) goes on with the next line and none runs twice.
  {
    std::lock_guard<std::mutex> g(FInboxLock);
    FDrainPosted = false;
    if (FBacklog.empty()) {
      FBacklog.swap(FInbox);
    } else {
      for (auto& line : FInbox) FBacklog.push_back(std::move(line));
      FInbox.clear();
    }
    if (FInboxEnded) FEndTaken = true;
  }
  std::weak_ptr<char> life = FLife;
  if (!FBacklog.empty()) {
    try {
      FSink->HandleLines(FBacklog, TPsClock::now() + kSliceBudget);
    } catch (...) {
      // The error is reported where the hand-over runs; the lines after it
      // and the end still come.
      if (!life.expired()) PostDrain();
      throw;
    }
    if (life.expired()) return;  // freed by a handler
    if (!FBacklog.empty()) {
      PostDrain();  // the rest after the event loop's turn
      return;
    }
  }
  if (FEndTaken && !FExitHandled) {
    FExitHandled = true;
    FSink->HandleExit();
  }
}

void TPsReader::Execute() {
  std::vector<char> buffer(kBlockSize);  // off the thread's stack
  char* block = buffer.data();
  TPsLineSplitter splitter;
  std::vector<std::string> lines;
  const TPsLineSplitter::TSink collect = [&lines](std::string ALine) {
    lines.push_back(std::move(ALine));
  };
  while (!FTerminated.load()) {
    long n = FPipe->Read(block, kBlockSize);
    if (n <= 0) break;
    splitter.Feed(block, static_cast<std::size_t>(n), collect);
    if (!lines.empty()) QueueLines(lines, false);
  }
  splitter.Finish(collect);
  QueueLines(lines, true);  // the end always after every line
}

// ---------------------------------------------------------------- session

TPsSession::TPsSession(const std::string& AScriptText, IPsHandOver& AHandOver,
                       TPsSessionOptions AOptions)
    : FOptions(std::move(AOptions)), FHandOver(AHandOver) {
  const psplat::TPrivateFolder place =
      psplat::MakePrivateFolder(FOptions.TempFolder, psplat::ScriptFolderName());
  FScriptFolder = place.Path;
  FFreshFolder = place.Fresh;
  FFolderNotice = place.Notice;
  FScriptFile = psplat::JoinPath(FScriptFolder, kScriptName);
  try {
    FScriptIdentity = psplat::WritePrivateFile(FScriptFolder, kScriptName, "\xEF\xBB\xBF" + AScriptText);
  } catch (...) {
    if (FFreshFolder) psplat::RemovePrivateFolder(FScriptFolder, kScriptName);
    throw;
  }
}

TPsSession::~TPsSession() {
  FDestroying = true;
  OnLog = nullptr;
  OnLogLines = nullptr;
  OnRawLine = nullptr;
  OnExit = nullptr;
  FPending.clear();

  psplat::CloseHandle(FStdInWrite);  // the script signs out and ends

  if (FProcess) {
    try {
      // Started early and never asked anything: it has nothing to sign out
      // of, and may still be loading, so it ends at once; so does one that
      // Stop has killed already.
      if (Idle() || FStopped) FProcess->Terminate(1);
      else if (!FProcess->WaitFor(8000)) FProcess->Terminate(1);
    } catch (const psplat::TOsError&) {
      // A failed wait neither terminates nor waits further.
    }
    FProcess.reset();
  }

  if (FReader) {
    FReader->Terminate();
    if (!FReader->WaitFor(2000)) FReader->CancelRead();
    // Other threads' hand-overs keep running meanwhile; the reader's do
    // nothing now that FDestroying is set.
    while (!FReader->WaitFor(5)) FHandOver.ProcessQueued();
    FReader.reset();
  }

  psplat::CloseHandle(FStdOutRead);
  if (FFreshFolder) psplat::RemovePrivateFolder(FScriptFolder, kScriptName);
}

std::string TPsSession::BuildRequestLine(int32_t AId, const std::string& ACommand,
                                         rapidjson::Document* AArgs) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>> writer(out);
  const std::string cmd = Utf8Sanitize(ACommand);
  writer.StartObject();
  writer.Key("id");
  writer.Int(AId);
  writer.Key("cmd");
  writer.String(cmd.data(), static_cast<rapidjson::SizeType>(cmd.size()));
  writer.Key("args");
  if (AArgs) {
    // Texts from outside may hold bytes that are not UTF-8; the writer
    // refuses those, so they are mended first. The request owns its args.
    Utf8SanitizeValue(*AArgs, AArgs->GetAllocator());
    AArgs->Accept(writer);
  } else {
    writer.StartObject();
    writer.EndObject();
  }
  writer.EndObject();
  std::string line(out.GetString(), out.GetSize());
  line += '\n';
  return line;
}

void TPsSession::Send(const std::string& ACommand, TPsArgs AArgs, TPsCallback ACallback) {
  const int32_t id = ++FNextId;
  std::string line;
  try {
    line = BuildRequestLine(id, ACommand, AArgs.get());
  } catch (const std::exception& e) {
    AArgs.reset();
    ACallback(false, nullptr, std::string("Could not reach PowerShell: ") + e.what());
    return;
  }
  AArgs.reset();

  if (FExited) {
    ACallback(false, nullptr, kPsStoppedText);
    return;
  }
  if (!FProcess) {
    try {
      StartProcess();
    } catch (const std::exception& e) {
      FExited = true;
      ACallback(false, nullptr, std::string("Could not start PowerShell: ") + e.what());
      return;
    }
  }

  FPending[id] = ACallback;
  int err = psplat::WriteAll(FStdInWrite, line.data(), line.size());
  if (err != 0) {
    FPending.erase(id);
    std::string msg = psplat::SysErrorMessage(err);
    while (!msg.empty() && (static_cast<unsigned char>(msg.back()) <= ' ' || msg.back() == '.'))
      msg.pop_back();
    ACallback(false, nullptr, "Could not reach PowerShell: " + msg);
  }
}

void TPsSession::Start() {
  if (FProcess || FExited) return;
  StartProcess();
}

void TPsSession::StartProcess() {
  // The file started must be the file written: not one swapped in since.
  psplat::CheckPrivateFile(FScriptFolder, kScriptName, FScriptIdentity);
  psplat::TPipe out = psplat::CreatePipe();
  FStdOutRead = out.Read;
  psplat::TOsHandle childOut = out.Write;
  psplat::TPipe in;
  try {
    in = psplat::CreatePipe();
  } catch (...) {
    psplat::CloseHandle(childOut);
    throw;
  }
  FStdInWrite = in.Write;
  psplat::TOsHandle childIn = in.Read;

  std::unique_ptr<psplat::TChildProcess> child;
  try {
    child = psplat::StartChild(
        FOptions.PowerShell,
        {"-NoLogo", "-NoProfile", "-ExecutionPolicy", "Bypass", "-File", FScriptFile}, childIn,
        childOut);
  } catch (...) {
    psplat::CloseHandle(childIn);
    psplat::CloseHandle(childOut);
    throw;
  }
  psplat::CloseHandle(childIn);
  psplat::CloseHandle(childOut);
  FProcess = std::move(child);
  std::unique_ptr<TPsHandOverQueue> queue = FHandOver.CreateQueue();
  if (!FFolderNotice.empty()) {
    // Ahead of everything the script says, on the same path as its progress.
    queue->Post([this, line = "LOG|" + FFolderNotice] {
      std::deque<std::string> lines{line};
      HandleLines(lines, TPsClock::time_point::max());
    });
  }
  FReader = std::make_unique<TPsReader>(this, FStdOutRead, FProcess->Pid(), std::move(queue));
}

void TPsSession::HandleLines(std::deque<std::string>& ALines, TPsClock::time_point ADeadline) {
  if (FDestroying) {
    ALines.clear();
    return;
  }
  std::weak_ptr<char> life = FLife;
  // Progress lines in a row make one run for OnLogLines; a reply or raw line
  // ends the run first, so the order between them holds.
  std::vector<std::string> run;
  unsigned handled = 0;
  auto flush = [&] {
    if (run.empty()) return;
    std::vector<std::string> lines;
    lines.swap(run);
    if (OnLogLines) OnLogLines(std::move(lines));
  };
  while (!ALines.empty()) {
    std::string line = std::move(ALines.front());
    ALines.pop_front();
    if (OnLogLines && line.rfind("LOG|", 0) == 0) {
      line.erase(0, 4);
      run.push_back(std::move(line));
      // A progress line costs about as much as reading the clock: look at
      // it every few of them only.
      if ((++handled & 31) != 0) continue;
    } else {
      flush();
      if (life.expired() || FDestroying) return;
      HandleLine(line);
      if (life.expired() || FDestroying) return;
    }
    if (TPsClock::now() >= ADeadline) break;
  }
  flush();
}

void TPsSession::HandleLine(const std::string& ALine) {
  if (FDestroying) return;
  if (ALine.rfind("RESULT|", 0) == 0) {
    rapidjson::Document reply;
    const TPsJsonRead read = PsParseJson(ALine.data() + 7, ALine.size() - 7, reply, "id");
    if (!read.Ok || !reply.IsObject()) {
      // Unreadable, yet it names a waiting request: fail that one instead of
      // leaving it (and the wizard) waiting for ever.
      int32_t id = 0;
      if (!read.Ok && read.Watched &&
          ParseWholeInt32(read.WatchedText.data(), read.WatchedText.size(), id)) {
        auto it = FPending.find(id);
        if (it != FPending.end()) {
          TPsCallback callback = std::move(it->second);
          FPending.erase(it);
          callback(false, nullptr, kPsUnreadableText);
        }
      }
      return;
    }
    const int32_t id = JsonInt(&reply, "id", 0);
    auto it = FPending.find(id);
    if (it == FPending.end()) return;
    TPsCallback callback = std::move(it->second);
    FPending.erase(it);
    const std::string error = JsonText(&reply, "error", "");
    const bool ok = JsonFlag(&reply, "ok", false);
    const rapidjson::Value* data = JsonMember(&reply, "data");
    callback(ok, data, error);
  } else if (ALine.rfind("LOG|", 0) == 0) {
    if (OnLog) OnLog(ALine.substr(4));
  } else if (OnRawLine) {
    OnRawLine(ALine);
  }
}

void TPsSession::Stop(const std::string& AReason) {
  if (FExited || FDestroying) return;
  FExited = true;
  FStopped = true;
  // No wait here: the reader hears the end and HandleExit reaps it, so the
  // window goes on at once however long the process takes to go.
  if (FProcess) FProcess->Kill();
  FailPending(AReason);
  if (OnExit) OnExit(this);
}

void TPsSession::HandleExit() {
  FExited = true;
  // Reap a process that has ended, rather than keep it as a zombie until the
  // session goes; one that still runs is ended by the destructor.
  if (FProcess) {
    try {
      FProcess->WaitFor(0);
    } catch (const psplat::TOsError&) {
    }
  }
  if (FDestroying || FStopped) return;
  FailPending(kPsUnexpectedText);
  if (OnExit) OnExit(this);
}

void TPsSession::FailPending(const std::string& AText) {
  std::vector<TPsCallback> callbacks;
  callbacks.reserve(FPending.size());
  for (auto& [id, cb] : FPending) callbacks.push_back(std::move(cb));
  FPending.clear();
  for (auto& cb : callbacks) cb(false, nullptr, AText);
}
