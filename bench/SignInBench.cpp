// From the click on "Sign in >" to the host's first progress line of the
// sign-in: the real form, the embedded host script in real pwsh, the
// simulated tenant. In each iteration a pair, in turn:
//
//   cold   the click at once after the window is shown, before the host has
//          been started in the background: PowerShell starts on the click,
//          as it did before the warm host
//   warm   the click after the window has waited (--settle_ms, 4000 by
//          default) while the host loaded the script and the module
//
// Counters: the medians of both, in milliseconds, and warm/cold. The Time
// column holds whole pairs, settling and sign-ins included.
//
// Needs pwsh (scripts/env.sh) and the simulated tenant under sim/.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ScriptedDialogs.h"
#include "uMain.h"
#include "uPsRunner.h"

using namespace std::chrono;

namespace {

int gSettleMs = 4000;

struct TFolder {
  std::string Path;
  TFolder() {
    std::random_device rd;
    auto dir = std::filesystem::temp_directory_path() / ("tavolen-sbench-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    Path = dir.string();
  }
  ~TFolder() { std::filesystem::remove_all(Path); }
};

// The simulated tenant for every host started from here on: a fresh copy of
// the sample tenant, its modules first on PSModulePath, pwsh on the PATH.
void UseSimTenant(const std::string& AFolder) {
  const std::string root = TAVOLEN_SOURCE_DIR;
  const std::string tenant = AFolder + "/tenant.json";
  std::filesystem::copy_file(root + "/sim/tenants/sample.json", tenant,
                             std::filesystem::copy_options::overwrite_existing);
  ::setenv("TAVOLEN_SIM_TENANT", tenant.c_str(), 1);
  static bool pathsSet = false;
  if (pathsSet) return;
  pathsSet = true;
  const char* old = std::getenv("PSModulePath");
  std::string mp = root + "/sim/Modules";
  if (old && *old) mp += std::string(":") + old;
  ::setenv("PSModulePath", mp.c_str(), 1);
  const char* home = std::getenv("HOME");
  const std::string path = std::string(home ? home : "/root") + "/.dotnet/tools:" + std::getenv("PATH");
  ::setenv("PATH", path.c_str(), 1);
}

bool RunUntil(const std::function<bool()>& APredicate, int ATimeoutMs = 120000) {
  if (APredicate()) return true;
  QEventLoop loop;
  QTimer check;
  check.setInterval(1);
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (APredicate()) loop.quit();
  });
  QTimer::singleShot(ATimeoutMs, &loop, &QEventLoop::quit);
  check.start();
  loop.exec();
  return APredicate();
}

void RunFor(int AMs) {
  QEventLoop loop;
  QTimer::singleShot(AMs, &loop, &QEventLoop::quit);
  loop.exec();
}

// One sign-in; the time from the click to the first progress line.
double ClickToFirstLine(bool AWarm) {
  TFolder folder;
  UseSimTenant(folder.Path);
  TScriptedDialogs dialogs;
  TSessionFactory f;
  f.Options.TempFolder = folder.Path;
  TfrmMain form(dialogs, [] { return TNetCheckResult{}; }, f);
  auto forward = form.Host().OnLogLines;
  steady_clock::time_point first{};
  std::string firstLine;
  form.Host().OnLogLines = [&](std::vector<std::string>&& ALines) {
    if (first == steady_clock::time_point{} && !ALines.empty()) {
      first = steady_clock::now();
      firstLine = ALines.front();
    }
    forward(std::move(ALines));
  };
  form.show();
  if (AWarm) RunFor(gSettleMs);
  const auto t0 = steady_clock::now();
  form.btnNext->click();
  if (!RunUntil([&] { return first != steady_clock::time_point{}; }))
    throw std::runtime_error("no progress line from the sign-in");
  if (firstLine != "Waiting for you to sign in to Microsoft 365...")
    throw std::runtime_error("first progress line: " + firstLine);
  if (!RunUntil([&] { return !form.Busy(); }) || !form.Connected())
    throw std::runtime_error("the simulated sign-in did not succeed");
  return duration<double, std::milli>(first - t0).count();
}

double Median(std::vector<double> A) {
  std::sort(A.begin(), A.end());
  const std::size_t n = A.size();
  return n % 2 ? A[n / 2] : (A[n / 2 - 1] + A[n / 2]) / 2;
}

void ClickToFirstProgressLine(benchmark::State& AState) {
  std::vector<double> warm, cold;
  for (auto _ : AState) {
    try {
      cold.push_back(ClickToFirstLine(false));
      warm.push_back(ClickToFirstLine(true));
    } catch (const std::exception& e) {
      AState.SkipWithError(e.what());
      return;
    }
  }
  AState.counters["cold_ms"] = Median(cold);
  AState.counters["warm_ms"] = Median(warm);
  AState.counters["warm/cold"] = Median(warm) / Median(cold);
}
BENCHMARK(ClickToFirstProgressLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--settle_ms=", 0) == 0) {
      gSettleMs = std::atoi(a.c_str() + 12);
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      --i;
    }
  }
  benchmark::Initialize(&argc, argv);
  QApplication app(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
