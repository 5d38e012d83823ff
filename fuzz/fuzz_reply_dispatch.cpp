// The session's dispatch of output lines: any line, any order. Every waiting
// request is answered at most once, and data handed to a callback is whole.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "FuzzCheck.h"
#include "PsPlainHandOver.h"
#include "uPsRunner.h"

struct TPsSessionProbe {
  static void Wait(TPsSession& ASession, int32_t AId, TPsCallback ACallback) {
    // Registers a waiting callback under AId. Assigning through operator[] replaces any callback
    // already waiting on that id.
    ASession.FPending[AId] = std::move(ACallback);
  }
  static void Line(TPsSession& ASession, const std::string& ALine) { ASession.HandleLine(ALine); }
  // Fails whatever is still pending with the text "end". The checks after it rely on this to
  // answer each id left unanswered by the lines.
  static void End(TPsSession& ASession) { ASession.FailPending("end"); }
};

namespace {

// Builds one session on first use and reuses it for every input; it is never deleted. Nothing here
// starts a process: lines go straight to HandleLine.
TPsSession& Session() {
  static TPlainHandOver handOver;
  static TPsSession* session = [] {
    TPsSessionOptions o;
    o.TempFolder = (std::filesystem::temp_directory_path() / "tavolen-fuzz").string();
    return new TPsSession("# never started\n", handOver, o);
  }();
  return *session;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, std::size_t ASize) {
  TPsSession& s = Session();
  std::map<int32_t, int> calls;
  // Ids 1 to 3 wait afresh for each input, so replies in the fuzzed lines that name these ids hit
  // a live callback.
  for (int32_t id = 1; id <= 3; ++id) {
    TPsSessionProbe::Wait(s, id, [&calls, id](bool AOk, const rapidjson::Value* AData,
                                               const std::string& AError) {
      ++calls[id];
      if (AData) {
        rapidjson::StringBuffer b;
        rapidjson::Writer<rapidjson::StringBuffer> w(b);
        // Data handed to a callback must serialize, which shows it is a complete value.
        FUZZ_CHECK(AData->Accept(w));
      }
      if (!AOk && !AData) FUZZ_CHECK(AError.size() < (1u << 24));
    });
  }
  std::size_t logs = 0, raw = 0;
  s.OnLog = [&](const std::string&) { ++logs; };
  s.OnRawLine = [&](const std::string&) { ++raw; };

  const std::string input(reinterpret_cast<const char*>(AData), ASize);
  std::size_t start = 0;
  // The <= also feeds the segment after the last line feed, even when it is empty. Empty input
  // feeds one empty line.
  while (start <= input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    TPsSessionProbe::Line(s, input.substr(start, end - start));
    start = end + 1;
  }
  // Lines alone may answer an id at most once.
  for (const auto& [id, n] : calls) FUZZ_CHECK(n <= 1);
  TPsSessionProbe::End(s);
  // After End, each id has been answered exactly once, whether by a line or by End.
  for (int32_t id = 1; id <= 3; ++id) FUZZ_CHECK(calls[id] == 1);
  FUZZ_CHECK(s.PendingCount() == 0);
  // The callbacks capture this frame's locals by reference. Clearing them keeps the static session
  // from calling into a finished frame.
  s.OnLog = nullptr;
  s.OnRawLine = nullptr;
  return 0;
}
