// Start to first paint, and peak memory at first paint, of Tavolen against a
// minimal Qt window (MinimalWindow), each started as a whole process. Every
// iteration is one pair, the order alternating; FirstPaintProbe, preloaded
// into both, ends each process when its window has first painted.
//
// Counters: the medians of both programs (ms, kB) and the medians of the
// per-pair ratios Tavolen/minimal. The Time column holds whole pairs.
//
// --pairs=N sets the number of pairs (40 by default).
//
// Platform: offscreen unless FIRST_PAINT_PLATFORM says otherwise (xcb under
// Xvfb, for example).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace std::chrono;

namespace {

struct TRun {
  double Ms = 0;
  double PeakKb = 0;
};

std::string Platform() {
  const char* p = std::getenv("FIRST_PAINT_PLATFORM");
  return p && *p ? p : "offscreen";
}

// Starts AProgram with the probe preloaded and waits for its line.
TRun RunToFirstPaint(const char* AProgram) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("LD_PRELOAD=", 0) == 0 || v.rfind("FIRST_PAINT_FD=", 0) == 0 ||
        v.rfind("QT_QPA_PLATFORM=", 0) == 0)
      continue;
    env.push_back(v);
  }
  env.push_back(std::string("LD_PRELOAD=") + FIRST_PAINT_PROBE);
  env.push_back("FIRST_PAINT_FD=" + std::to_string(fds[1]));
  env.push_back("QT_QPA_PLATFORM=" + Platform());
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string program = AProgram;
  char* argv[] = {program.data(), nullptr};

  pid_t pid = 0;
  const auto start = steady_clock::now();
  const int rc = posix_spawn(&pid, AProgram, nullptr, nullptr, argv, envp.data());
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error(std::string("cannot start ") + AProgram);
  }

  std::string text;
  char buf[64];
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    const int left = 30000 - int(duration_cast<milliseconds>(steady_clock::now() - start).count());
    if (left <= 0 || poll(&p, 1, left) == 0) {
      kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, size_t(n));
    if (text.find('\n') != std::string::npos) break;
  }
  const auto painted = steady_clock::now();
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (text.find('\n') == std::string::npos)
    throw std::runtime_error(std::string(AProgram) + " ended or hung before its first paint");
  return {duration<double, std::milli>(painted - start).count(), std::strtod(text.c_str(), nullptr)};
}

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  const size_t n = AValues.size();
  return n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

void FirstPaintVsMinimal(benchmark::State& AState) {
  std::vector<double> tavolenMs, minimalMs, tavolenKb, minimalKb, timeRatio, memRatio;
  // One pair first, unmeasured, so both programs' files are in the cache.
  RunToFirstPaint(MINIMAL_WINDOW);
  RunToFirstPaint(TAVOLEN_PROGRAM);
  bool tavolenFirst = false;
  for (auto _ : AState) {
    TRun t, m;
    try {
      if (tavolenFirst) {
        t = RunToFirstPaint(TAVOLEN_PROGRAM);
        m = RunToFirstPaint(MINIMAL_WINDOW);
      } else {
        m = RunToFirstPaint(MINIMAL_WINDOW);
        t = RunToFirstPaint(TAVOLEN_PROGRAM);
      }
    } catch (const std::exception& e) {
      AState.SkipWithError(e.what());
      return;
    }
    tavolenFirst = !tavolenFirst;
    tavolenMs.push_back(t.Ms);
    minimalMs.push_back(m.Ms);
    tavolenKb.push_back(t.PeakKb);
    minimalKb.push_back(m.PeakKb);
    timeRatio.push_back(t.Ms / m.Ms);
    memRatio.push_back(t.PeakKb / m.PeakKb);
  }
  AState.counters["tavolen_ms"] = Median(tavolenMs);
  AState.counters["minimal_ms"] = Median(minimalMs);
  AState.counters["time_ratio"] = Median(timeRatio);
  AState.counters["tavolen_kB"] = Median(tavolenKb);
  AState.counters["minimal_kB"] = Median(minimalKb);
  AState.counters["mem_ratio"] = Median(memRatio);
}
}  // namespace

// --pairs=N (40 by default) before Google Benchmark's own options.
int main(int argc, char** argv) {
  int pairs = 40;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strncmp(argv[i], "--pairs=", 8) == 0) pairs = std::max(1, std::atoi(argv[i] + 8));
    else rest.push_back(argv[i]);
  }
  int count = int(rest.size());
  benchmark::RegisterBenchmark("FirstPaintVsMinimal", FirstPaintVsMinimal)
      ->Iterations(pairs)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
