// The wizard's side of the bridge, on the offscreen platform, against the
// stand-in host (a real writer process on a real pipe).
//
//   RealPathVsPlain   100,000 progress lines and a reply: the program's path
//                     (reader thread, Qt hand-over, HandleLines, the form's
//                     own SessionLogLines on the Configure page, and the
//                     reply's handler setting the busy state back, which
//                     writes what the memo's frame still held) against a
//                     plain read of the same bytes from the same writer in
//                     blocks of the reader's size; reports both rates and
//                     their ratio
//   EventLoopGap      the longest gap between two turns of the event loop
//                     while those lines arrive on the Configure page (a 0 ms
//                     timer marks every turn), against the same timer in an
//                     idle loop; pile:1 lets the lines pile up for 2 s first,
//                     as behind a busy UI thread
//   SenderBoxFill     a mailboxes reply of N addresses, from the request to
//                     the filled sender box; the time per address shows the
//                     growth
//
// The figures are the counters; the Time column also holds setting up and
// freeing a form and its host.
//
// Every run checks what arrived, so a lost line fails the benchmark instead
// of flattering it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "PlainCount.h"
#include "ProgressMemo.h"
#include "PsPlatform.h"
#include "ScriptedDialogs.h"
#include "uMain.h"
#include "uPsRunner.h"

using namespace std::chrono;

namespace {

constexpr int kLines = 100000;

// The host floods at start, then answers the one request.
const std::string kFloodScenario =
    "flood " + std::to_string(kLines) +
    "\n---\nprint RESULT|{\"id\":{id},\"ok\":true,\"data\":{},\"error\":\"\"}\\r\\n\n";

std::string BenchFolder() {
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() / ("tavolen-wbench-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  return dir.string();
}

struct TFolder {
  std::string Path = BenchFolder();
  ~TFolder() { std::filesystem::remove_all(Path); }
};

TNetCheckResult NoNet() { return {}; }

// Runs the event loop until APredicate holds (checked every turn) or 60 s.
bool RunUntil(const std::function<bool()>& APredicate) {
  if (APredicate()) return true;
  QEventLoop loop;
  QTimer check;
  check.setInterval(0);
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (APredicate()) loop.quit();
  });
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  check.start();
  loop.exec();
  return APredicate();
}

// A form on the Configure page, busy, with a session on AScenario.
struct TConfigureForm {
  TScriptedDialogs Dialogs;
  TFolder Folder;
  std::unique_ptr<TfrmMain> Form;
  explicit TConfigureForm(const std::string& AScenario) {
    TSessionFactory f;
    f.Options.PowerShell = FAKEHOST_PATH;
    f.Options.TempFolder = Folder.Path;
    f.ScriptText = AScenario;
    Form = std::make_unique<TfrmMain>(Dialogs, NoNet, f);
    Form->show();
    Form->ShowStep(stConfigure);
    Form->SetBusy(true, QStringLiteral("Configuring Exchange Online..."));
    Form->Host().EnsureSession();
  }
  // The memo as the flood must leave it: the marker, then the newest lines.
  bool MemoWhole() const {
    const QTextDocument* d = Form->memProgress->document();
    return d->blockCount() == kProgressCap + 1 &&
           d->firstBlock().text() == QString::fromLatin1(kProgressCutText) &&
           d->lastBlock().text().startsWith(QStringLiteral("Step %1: ").arg(kLines, 6, 10, QLatin1Char('0')));
  }
};

// The plain read: the same host, script and request, its output read in the
// reader's blocks and only its line feeds counted.
std::size_t PlainRead(const std::string& AFolder) {
  psplat::WritePrivateFile(AFolder, "plain.ps1", kFloodScenario);
  psplat::TPipe out = psplat::CreatePipe();
  psplat::TPipe in = psplat::CreatePipe();
  auto child = psplat::StartChild(
      FAKEHOST_PATH,
      {"-NoLogo", "-NoProfile", "-ExecutionPolicy", "Bypass", "-File", AFolder + "/plain.ps1"},
      in.Read, out.Write);
  psplat::CloseHandle(in.Read);
  psplat::CloseHandle(out.Write);
  const std::string request = "{\"id\":1,\"cmd\":\"configure\",\"args\":{}}\n";
  psplat::WriteAll(in.Write, request.data(), request.size());
  psplat::CloseHandle(in.Write);
  const std::size_t lines = CountLinesPlain(out.Read, child->Pid());
  psplat::CloseHandle(out.Read);
  child->WaitFor(10000);
  return lines;
}

void RealPathVsPlain(benchmark::State& AState) {
  TFolder plainFolder;
  duration<double> plainTime{0}, realTime{0};
  for (auto _ : AState) {
    auto t0 = steady_clock::now();
    const std::size_t plain = PlainRead(plainFolder.Path);
    auto t1 = steady_clock::now();
    if (plain != kLines + 1) {
      AState.SkipWithError("lines lost in the plain read");
      return;
    }
    TConfigureForm f(kFloodScenario);
    bool done = false;
    QEventLoop loop;
    auto t2 = steady_clock::now();
    f.Form->Session()->Send("configure", nullptr,
                            [&](bool AOk, const rapidjson::Value*, const std::string&) {
                              done = AOk;
                              f.Form->SetBusy(false, QString());  // as the reply's handler does
                              loop.quit();
                            });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    auto t3 = steady_clock::now();
    if (!done || !f.MemoWhole()) {
      AState.SkipWithError("progress lines lost or misplaced");
      return;
    }
    plainTime += t1 - t0;
    realTime += t3 - t2;
  }
  const double lines = static_cast<double>(AState.iterations()) * (kLines + 1);
  const double plainRate = lines / plainTime.count();
  const double realRate = lines / realTime.count();
  AState.counters["plain_lines/s"] = plainRate;
  AState.counters["program_lines/s"] = realRate;
  AState.counters["ratio"] = realRate / plainRate;
}
BENCHMARK(RealPathVsPlain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The longest gap between ticks of a 0 ms timer while AWork runs the loop.
double LongestGapMs(const std::function<void(QEventLoop&)>& AStart) {
  QEventLoop loop;
  QTimer tick;
  tick.setInterval(0);
  auto last = steady_clock::now();
  duration<double, std::milli> longest{0};
  QObject::connect(&tick, &QTimer::timeout, [&] {
    auto now = steady_clock::now();
    longest = std::max(longest, duration<double, std::milli>(now - last));
    last = now;
  });
  tick.start();
  AStart(loop);
  last = steady_clock::now();
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  loop.exec();
  tick.stop();
  return longest.count();
}

void EventLoopGap(benchmark::State& AState) {
  const bool pile = AState.range(0) != 0;
  double floodGap = 0, idleGap = 0;
  for (auto _ : AState) {
    TConfigureForm f(kFloodScenario);
    bool done = false;
    const double gap = LongestGapMs([&](QEventLoop& ALoop) {
      f.Form->Session()->Send("configure", nullptr,
                              [&](bool AOk, const rapidjson::Value*, const std::string&) {
                                done = AOk;
                                f.Form->SetBusy(false, QString());
                                ALoop.quit();
                              });
      if (pile) std::this_thread::sleep_for(seconds(2));
    });
    if (!done || !f.MemoWhole()) {
      AState.SkipWithError("progress lines lost or misplaced");
      return;
    }
    const double idle = LongestGapMs([](QEventLoop& ALoop) {
      QTimer::singleShot(300, &ALoop, &QEventLoop::quit);
    });
    floodGap = std::max(floodGap, gap);
    idleGap = std::max(idleGap, idle);
  }
  AState.counters["flood_max_gap_ms"] = floodGap;
  AState.counters["idle_max_gap_ms"] = idleGap;
  AState.counters["ratio"] = floodGap / std::max(idleGap, 1e-3);
}
BENCHMARK(EventLoopGap)->ArgName("pile")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A reply of AAddresses senders, in the host's sorted order.
std::string SendersScenario(int AAddresses) {
  std::vector<std::string> names;
  for (int i = 0; i < AAddresses; ++i) {
    char b[64];
    std::snprintf(b, sizeof b, "user%06d.%c@contoso.example", (i * 7919) % AAddresses,
                  static_cast<char>('a' + i % 26));
    names.push_back(b);
  }
  std::sort(names.begin(), names.end());
  std::string list;
  for (const auto& n : names) list += (list.empty() ? "\"" : ",\"") + n + "\"";
  return "---\nprint RESULT|{\"id\":{id},\"ok\":true,\"data\":{\"senders\":[" + list +
         "]},\"error\":\"\"}\\r\\n\n";
}

void SenderBoxFill(benchmark::State& AState) {
  const int n = static_cast<int>(AState.range(0));
  TConfigureForm f(SendersScenario(n));
  f.Form->SetBusy(false, QString());
  int round = 0;
  for (auto _ : AState) {
    f.Form->LoadMailboxes(QStringLiteral("d%1.example").arg(++round));
    if (!RunUntil([&] { return f.Form->cbFrom->count() == n; })) {
      AState.SkipWithError("the sender box was not filled");
      return;
    }
  }
  AState.counters["time/address"] = benchmark::Counter(
      static_cast<double>(AState.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(SenderBoxFill)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  benchmark::Initialize(&argc, argv);
  QApplication app(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
