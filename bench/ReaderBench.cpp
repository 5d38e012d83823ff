// Throughput of the bridge's reading side, on real pipes of the platform layer.
//
//   PlainPipe          the physical limit: read the same bytes in blocks of the
//                      reader's size and only count line feeds
//   ReaderCountOnly    the reader thread splitting lines and handing them over
//                      in batches through the plain queue; the consumer only
//                      counts them (the wizard's path is in WizardBench)
//   ReaderCountOnlyVsPlain  both in turns within one run; reports both rates
//                      and their ratio
//   DispatchInProcess  reader, hand-over and the session's HandleLine: LOG
//                      lines reach OnLog, RESULT lines are parsed
//   DispatchStandInHost  a whole session against the stand-in host: requests
//                      written, answered with progress lines and a reply each,
//                      every callback called
//
// Every run checks that each line arrived exactly once, so a lost or doubled
// line fails the benchmark instead of flattering it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "PlainCount.h"
#include "PsPlainHandOver.h"
#include "PsPlatform.h"
#include "uPsRunner.h"

using namespace std::chrono;

namespace {

// About 100 bytes each: three progress lines to one reply, ended as the
// host script ends them (CR LF).
std::string MakePayload(std::size_t ALines) {
  std::string out;
  out.reserve(ALines * 104);
  char line[256];
  for (std::size_t i = 0; i < ALines; ++i) {
    int n;
    if (i % 4 != 3) {
      n = std::snprintf(line, sizeof line,
                        "LOG|Step %06zu: checking the inbound connector for contoso.example "
                        "(attempt 1 of 3)\r\n",
                        i);
    } else {
      n = std::snprintf(line, sizeof line,
                        "RESULT|{\"id\":%zu,\"ok\":true,\"data\":{\"domain\":\"contoso.example\","
                        "\"count\":3},\"error\":\"\"}\r\n",
                        i);
    }
    out.append(line, static_cast<std::size_t>(n));
  }
  return out;
}

constexpr std::size_t kLines = 100000;

const std::string& Payload() {
  static const std::string p = MakePayload(kLines);
  return p;
}

// Writes the payload into the pipe from a thread of its own and then closes
// the write end, as the host does when it ends.
// Join it only after the read end is closed, so that a reader that stopped
// early fails the writer instead of leaving it blocked.
class TWriter {
public:
  TWriter(psplat::TOsHandle AWrite, const std::string& AData)
      : FThread([AWrite, &AData]() mutable {
          const std::size_t chunk = 64 * 1024;
          for (std::size_t off = 0; off < AData.size(); off += chunk)
            if (psplat::WriteAll(AWrite, AData.data() + off, std::min(chunk, AData.size() - off)))
              break;
          psplat::CloseHandle(AWrite);
        }) {}
  ~TWriter() { Join(); }
  void Join() {
    if (FThread.joinable()) FThread.join();
  }

private:
  std::thread FThread;
};

// The physical limit: lines counted as they come out of the pipe.
std::size_t PlainRead(const std::string& AData) {
  psplat::TPipe pipe = psplat::CreatePipe();
  TWriter writer(pipe.Write, AData);
  const std::size_t lines = CountLinesPlain(pipe.Read, 0);
  psplat::CloseHandle(pipe.Read);
  writer.Join();
  return lines;
}

// A consumer that takes every line handed over and only counts it.
class TCountingSink : public TPsLineSink {
public:
  void HandleLines(std::deque<std::string>& ALines, TPsClock::time_point) override {
    FCount += ALines.size();
    ALines.clear();
  }
  void HandleExit() override { ++FExits; }
  std::size_t Count() const { return FCount; }
  std::size_t Exits() const { return FExits; }
  void Reset() { FCount = FExits = 0; }

private:
  std::size_t FCount = 0;  // drained on this thread only
  std::size_t FExits = 0;
};

// The draining thread as an idle UI thread that sleeps until work arrives
// (every hand-over into an empty queue then wakes it), or as a busy one that
// looks for work between tasks of its own (poll).
bool DrainTill(TPlainHandOver& AHandOver, const std::function<bool()>& APredicate, bool APoll) {
  if (!APoll) return AHandOver.DrainUntil(APredicate, seconds(60));
  auto deadline = steady_clock::now() + seconds(60);
  for (;;) {
    std::size_t ran = AHandOver.Drain();
    if (APredicate()) return true;
    if (steady_clock::now() > deadline) return false;
    if (ran == 0) std::this_thread::yield();
  }
}

// Lines handed over and drained; true when every line and the end arrived
// exactly once.
bool ReaderRead(TPlainHandOver& AHandOver, TCountingSink& ASink, const std::string& AData,
                std::size_t ALines, bool APoll) {
  ASink.Reset();
  psplat::TPipe pipe = psplat::CreatePipe();
  TWriter writer(pipe.Write, AData);
  {
    TPsReader reader(&ASink, pipe.Read, 0, AHandOver.CreateQueue());
    // A reader that ended short of the count also ends the wait.
    DrainTill(AHandOver, [&] { return ASink.Exits() > 0 || reader.WaitFor(0); }, APoll);
    reader.WaitFor(60000);
    AHandOver.Drain();
  }
  psplat::CloseHandle(pipe.Read);
  writer.Join();
  return ASink.Count() == ALines && ASink.Exits() == 1;
}

void PlainPipe(benchmark::State& AState) {
  const std::string& data = Payload();
  for (auto _ : AState) {
    std::size_t lines = PlainRead(data);
    if (lines != kLines) {
      AState.SkipWithError("lines lost or doubled in the plain read");
      return;
    }
  }
  AState.SetItemsProcessed(static_cast<int64_t>(AState.iterations() * kLines));
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * data.size()));
}
BENCHMARK(PlainPipe)->Unit(benchmark::kMillisecond)->UseRealTime();

void ReaderCountOnly(benchmark::State& AState) {
  const std::string& data = Payload();
  TPlainHandOver handOver;
  TCountingSink sink;
  for (auto _ : AState) {
    if (!ReaderRead(handOver, sink, data, kLines, AState.range(0) != 0)) {
      AState.SkipWithError("hand-overs lost or doubled");
      return;
    }
  }
  AState.SetItemsProcessed(static_cast<int64_t>(AState.iterations() * kLines));
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * data.size()));
}
BENCHMARK(ReaderCountOnly)->ArgName("poll")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both paths in turns, so that they share whatever the machine is doing.
void ReaderCountOnlyVsPlain(benchmark::State& AState) {
  const std::string& data = Payload();
  TPlainHandOver handOver;
  TCountingSink sink;
  duration<double> plainTime{0}, readerTime{0};
  for (auto _ : AState) {
    auto t0 = steady_clock::now();
    std::size_t plain = PlainRead(data);
    auto t1 = steady_clock::now();
    bool handed = ReaderRead(handOver, sink, data, kLines, AState.range(0) != 0);
    auto t2 = steady_clock::now();
    if (plain != kLines || !handed) {
      AState.SkipWithError("lines lost or doubled");
      return;
    }
    plainTime += t1 - t0;
    readerTime += t2 - t1;
  }
  const double lines = static_cast<double>(AState.iterations() * kLines);
  const double plainRate = lines / plainTime.count();
  const double readerRate = lines / readerTime.count();
  AState.counters["plain_lines/s"] = plainRate;
  AState.counters["reader_lines/s"] = readerRate;
  AState.counters["ratio"] = readerRate / plainRate;
}
BENCHMARK(ReaderCountOnlyVsPlain)->ArgName("poll")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string BenchFolder() {
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() / ("tavolen-bench-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  return dir.string();
}

// The reader on a real session: LOG lines go to OnLog, RESULT lines are
// parsed and, answering nothing pending, dropped; the end reaches OnExit.
void DispatchInProcess(benchmark::State& AState) {
  const std::string& data = Payload();
  const std::string folder = BenchFolder();
  TPlainHandOver handOver;
  TPsSessionOptions o;
  o.TempFolder = folder;
  std::size_t logs = 0, raw = 0, exits = 0;
  {
    TPsSession session("# not run", handOver, o);
    session.OnLog = [&](const std::string&) { ++logs; };
    session.OnRawLine = [&](const std::string&) { ++raw; };
    session.OnExit = [&](TPsSession*) { ++exits; };
    for (auto _ : AState) {
      logs = raw = exits = 0;
      psplat::TPipe pipe = psplat::CreatePipe();
      TWriter writer(pipe.Write, data);
      {
        TPsReader reader(&session, pipe.Read, 0, handOver.CreateQueue());
        DrainTill(handOver, [&] { return exits > 0; }, AState.range(0) != 0);
      }
      psplat::CloseHandle(pipe.Read);
      writer.Join();
      if (logs != kLines / 4 * 3 || raw != 0 || exits != 1) {
        AState.SkipWithError("progress lines lost, doubled or misread");
        break;
      }
    }
  }
  std::filesystem::remove_all(folder);
  AState.SetItemsProcessed(static_cast<int64_t>(AState.iterations() * kLines));
}
BENCHMARK(DispatchInProcess)->ArgName("poll")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef FAKEHOST_PATH
// The whole way: requests written to the stand-in host's input, three
// progress lines and a reply back for each, every callback called with the
// reply's data.
void DispatchStandInHost(benchmark::State& AState) {
  const int requests = static_cast<int>(AState.range(0));
  const std::string folder = BenchFolder();
  const std::string scenario =
      "---\n"
      "print LOG|Request {id}: checking the inbound connector for contoso.example, "
      "attempt 1 of 3\\r\\n"
      "LOG|Request {id}: reading the accepted domains of the tenant contoso.example..\\r\\n"
      "LOG|Request {id}: looking up the MX and SPF records of contoso.example.......\\r\\n"
      "RESULT|{\"id\":{id},\"ok\":true,\"data\":{\"domain\":\"contoso.example\",\"count\":3},"
      "\"error\":\"\"}\\r\\n\n";
  TPlainHandOver handOver;
  TPsSessionOptions o;
  o.PowerShell = FAKEHOST_PATH;
  o.TempFolder = folder;
  std::size_t logs = 0, replies = 0, good = 0;
  {
    TPsSession session(scenario, handOver, o);
    session.OnLog = [&](const std::string&) { ++logs; };
    auto callback = [&](bool AOk, const rapidjson::Value* AData, const std::string&) {
      ++replies;
      if (AOk && JsonInt(AData, "count", 0) == 3) ++good;
    };
    for (auto _ : AState) {
      logs = replies = good = 0;
      for (int i = 0; i < requests; ++i) session.Send("configure", nullptr, callback);
      handOver.DrainUntil([&] { return replies == static_cast<std::size_t>(requests); },
                          seconds(60));
      if (good != replies || replies != static_cast<std::size_t>(requests) ||
          logs != 3 * replies || !session.Running()) {
        AState.SkipWithError("replies or progress lines lost, or the host stopped");
        break;
      }
    }
  }
  std::filesystem::remove_all(folder);
  AState.SetItemsProcessed(static_cast<int64_t>(AState.iterations() * requests * 4));
  AState.counters["requests/s"] = benchmark::Counter(
      static_cast<double>(AState.iterations() * requests), benchmark::Counter::kIsRate);
}
BENCHMARK(DispatchStandInHost)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
