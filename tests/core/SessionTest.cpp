// The session against a stand-in host started through the real platform
// layer: real processes, real pipes, a plain hand-over queue.
#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "PsPlainHandOver.h"
#include "TestFiles.h"
#include "TestTemp.h"
#include "uPsRunner.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

struct TReply {
  int Calls = 0;
  bool Ok = false;
  std::string Data;
  std::string Error;
};

TPsCallback Capture(TReply& AReply) {
  return [&AReply](bool AOk, const rapidjson::Value* AData, const std::string& AError) {
    ++AReply.Calls;
    AReply.Ok = AOk;
    AReply.Data = ToJson(AData);
    AReply.Error = AError;
  };
}

class Session : public ::testing::Test {
protected:
  std::unique_ptr<TPsSession> Make(const std::string& AScenario,
                                    const std::string& AProgram = FAKEHOST_PATH) {
    TPsSessionOptions o;
    o.PowerShell = AProgram;
    o.TempFolder = FTemp.Path();
    auto s = std::make_unique<TPsSession>(AScenario, FHandOver, o);
    s->OnLog = [this](const std::string& l) { FLogs.push_back(l); };
    s->OnRawLine = [this](const std::string& l) { FRaw.push_back(l); };
    s->OnExit = [this](TPsSession*) { ++FExits; };
    return s;
  }
  bool WaitLog(const std::string& ALine, milliseconds ATimeout = seconds(20)) {
    return FHandOver.DrainUntil(
        [&] { return std::find(FLogs.begin(), FLogs.end(), ALine) != FLogs.end(); }, ATimeout);
  }

  TTestTemp FTemp;
  TPlainHandOver FHandOver;
  std::vector<std::string> FLogs, FRaw;
  int FExits = 0;
};

// Echo host: logs each request line, then answers it.
const char* kEcho =
    "---\n"
    "print LOG|{line}\\n\n"
    "print RESULT|{\"id\":{id},\"ok\":true,\"data\":{\"n\":{id}},\"error\":\"\"}\\n\n";

TEST_F(Session, NumbersRequestsFromOneAndWritesThemExactly) {
  auto s = Make(kEcho);
  EXPECT_EQ(s->ProcessId(), 0) << "no process before the first request";
  TReply r1, r2, r3;
  s->Send("connect", nullptr, Capture(r1));
  auto args = PsArgs();
  PsAddText(*args, "AdminUpn", "Ren\xC3\xA9 \"the\" admin");
  s->Send("connect", std::move(args), Capture(r2));
  long pid = s->ProcessId();
  s->Send("mailboxes", nullptr, Capture(r3));
  EXPECT_EQ(s->ProcessId(), pid) << "later requests reuse the process";
  ASSERT_TRUE(FHandOver.DrainUntil([&] { return r3.Calls == 1; }));
  EXPECT_EQ(r1.Data, R"({"n":"1"})");
  EXPECT_EQ(r2.Data, R"({"n":"2"})");
  EXPECT_EQ(r3.Data, R"({"n":"3"})");
  EXPECT_TRUE(r1.Ok);
  ASSERT_EQ(FLogs.size(), 3u);
  EXPECT_EQ(FLogs[0], R"({"id":1,"cmd":"connect","args":{}})");
  EXPECT_EQ(FLogs[1], R"({"id":2,"cmd":"connect","args":{"AdminUpn":"Ren\u00E9 \"the\" admin"}})");
  EXPECT_EQ(FLogs[2], R"({"id":3,"cmd":"mailboxes","args":{}})");
  EXPECT_EQ(s->PendingCount(), 0u);
}

struct TDispatchCase {
  const char* Name;
  const char* Print;  // what the host prints for the request
  int Calls;
  bool Ok;
  const char* Data;
  const char* Error;
  std::vector<std::string> Raw;
};

void PrintTo(const TDispatchCase& c, std::ostream* os) { *os << c.Name; }

class Dispatch : public Session, public ::testing::WithParamInterface<TDispatchCase> {};

TEST_P(Dispatch, RoutesEachLine) {
  const auto& c = GetParam();
  auto s = Make(std::string("---\nprint ") + c.Print + "\nprint LOG|done\\n\n");
  TReply r;
  s->Send("x", nullptr, Capture(r));
  ASSERT_TRUE(WaitLog("done"));
  EXPECT_EQ(r.Calls, c.Calls);
  if (c.Calls) {
    EXPECT_EQ(r.Ok, c.Ok);
    EXPECT_EQ(r.Data, c.Data);
    EXPECT_EQ(r.Error, c.Error);
  }
  EXPECT_EQ(FRaw, c.Raw);
  EXPECT_EQ(s->PendingCount(), static_cast<std::size_t>(c.Calls ? 0 : 1));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Dispatch,
    ::testing::Values(
        TDispatchCase{"ok", R"(RESULT|{"id":{id},"ok":true,"data":{"a":"b"},"error":""}\n)", 1, true,
                      R"({"a":"b"})", "", {}},
        TDispatchCase{"failed", R"(RESULT|{"id":{id},"ok":false,"data":null,"error":"boom"}\n)", 1,
                      false, "null", "boom", {}},
        TDispatchCase{"crlf", R"(RESULT|{"id":{id},"ok":true,"data":{}}\r\n)", 1, true, "{}", "", {}},
        TDispatchCase{"missing_ok", R"(RESULT|{"id":{id},"data":{}}\n)", 1, false, "{}", "", {}},
        TDispatchCase{"data_null", R"(RESULT|{"id":{id},"ok":true,"data":null}\n)", 1, true, "null",
                      "", {}},
        TDispatchCase{"data_absent", R"(RESULT|{"id":{id},"ok":true}\n)", 1, true, "<none>", "", {}},
        TDispatchCase{"id_as_text", R"(RESULT|{"id":"{id}","ok":true}\n)", 1, true, "<none>", "", {}},
        TDispatchCase{"same_id_twice",
                      R"(RESULT|{"id":{id},"ok":true,"data":1}\nRESULT|{"id":{id},"ok":false}\n)", 1,
                      true, "\"1\"", "", {}},
        TDispatchCase{"not_json", R"(RESULT|nope\n)", 0, false, "", "", {}},
        TDispatchCase{"array", R"(RESULT|[1,2]\n)", 0, false, "", "", {}},
        TDispatchCase{"id_zero", R"(RESULT|{"id":0,"ok":true}\n)", 0, false, "", "", {}},
        TDispatchCase{"unknown_id", R"(RESULT|{"id":99,"ok":true}\n)", 0, false, "", "", {}},
        TDispatchCase{"lower_case_prefix", R"(result|{"id":{id},"ok":true}\n)", 0, false, "", "",
                      {R"(result|{"id":1,"ok":true})"}},
        TDispatchCase{"blank_before_prefix", R"( RESULT|{"id":{id},"ok":true}\n)", 0, false, "", "",
                      {R"( RESULT|{"id":1,"ok":true})"}},
        TDispatchCase{"bom_before_prefix", R"(\xEF\xBB\xBFRESULT|{"id":{id},"ok":true}\n)", 0, false,
                      "", "", {"\xEF\xBB\xBFRESULT|{\"id\":1,\"ok\":true}"}},
        TDispatchCase{"raw_and_empty", R"(hello\n\nLog|x\n)", 0, false, "", "", {"hello", "", "Log|x"}},
        TDispatchCase{"number_beyond_double",
                      R"(RESULT|{"id":{id},"ok":true,"data":{"n":1e400,"m":-1e-400},"error":""}\n)", 1,
                      true, R"({"n":"1e400","m":"-1e-400"})", "", {}},
        TDispatchCase{"lone_surrogate", R"(RESULT|{"id":{id},"ok":true,"data":"\\uD800x"}\n)", 1,
                      true, "\"\xEF\xBF\xBDx\"", "", {}},
        // Unreadable, but naming the request: it fails instead of waiting.
        TDispatchCase{"nul_after_json", R"(RESULT|{"id":{id},"ok":true,"data":{}}\x00junk\n)", 1,
                      false, "<none>", kPsUnreadableText, {}},
        TDispatchCase{"cut_short", R"(RESULT|{"id":{id},"ok":true,"data":{"a":\n)", 1, false,
                      "<none>", kPsUnreadableText, {}},
        TDispatchCase{"id_after_the_data", R"(RESULT|{"ok":true,"data":{},"id":{id},"error":x}\n)", 1,
                      false, "<none>", kPsUnreadableText, {}},
        TDispatchCase{"unreadable_other_id", R"(RESULT|{"id":99,"ok":true,"data":[}\n)", 0, false, "",
                      "", {}},
        TDispatchCase{"unreadable_without_id", R"(RESULT|{"ok":true,"data":[}\n)", 0, false, "", "",
                      {}},
        TDispatchCase{"invalid_utf8_then_reply", R"(\xFF\xFE\nRESULT|{"id":{id},"ok":true}\n)", 1,
                      true, "<none>", "", {"\xEF\xBF\xBD\xEF\xBF\xBD"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Nesting that a recursive reader would not survive, whole or cut short.
TEST_F(Session, DeeplyNestedReplyFailsItsRequest) {
  const std::string open(200000, '[');
  const std::string close(200000, ']');
  for (const std::string& data : {open, open + close}) {
    auto s = Make("---\nprint RESULT|{\"id\":{id},\"ok\":true,\"data\":" + data + "}\\n\n");
    TReply r;
    s->Send("x", nullptr, Capture(r));
    ASSERT_TRUE(FHandOver.DrainUntil([&] { return r.Calls == 1; }));
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Data, "<none>");
    EXPECT_EQ(r.Error, kPsUnreadableText);
    EXPECT_EQ(s->PendingCount(), 0u);
  }
}

TEST_F(Session, ProgressLineWithoutOnLogIsDropped) {
  auto s = Make("---\nprint LOG|hidden\\nraw\\n\n");
  s->OnLog = nullptr;
  TReply r;
  s->Send("x", nullptr, Capture(r));
  ASSERT_TRUE(FHandOver.DrainUntil([&] { return !FRaw.empty(); }));
  EXPECT_EQ(FRaw, std::vector<std::string>{"raw"});
  EXPECT_TRUE(FLogs.empty());
}

// Progress lines in a row reach OnLogLines as one run; a reply or a raw
// line ends the run, so everything keeps the order the host wrote.
TEST_F(Session, ProgressRunsKeepTheirPlaceAroundRepliesAndRawLines) {
  auto s = Make("---\nprint LOG|a\\nLOG|b\\nRESULT|{\"id\":{id},\"ok\":true}\\nLOG|c\\n"
                "raw\\nLOG|d\\nLOG|e\\n\n");
  std::vector<std::string> order;
  s->OnLog = [&](const std::string& l) { order.push_back("single:" + l); };
  s->OnLogLines = [&](const std::vector<std::string>& ALines) {
    std::string joined;
    for (const auto& l : ALines) joined += l + ";";
    order.push_back("run:" + joined);
  };
  s->OnRawLine = [&](const std::string& l) { order.push_back("raw:" + l); };
  s->Send("x", nullptr, [&](bool AOk, const rapidjson::Value*, const std::string&) {
    order.push_back(AOk ? "reply" : "failed");
  });
  ASSERT_TRUE(FHandOver.DrainUntil([&] { return !order.empty() && order.back().find("e;") != std::string::npos; }));
  EXPECT_EQ(order, (std::vector<std::string>{"run:a;b;", "reply", "run:c;", "raw:raw", "run:d;e;"}));
}

// Past the deadline a slice ends after a reply or raw line, which may cost
// anything, and after a short stretch of progress lines, which cost little.
TEST_F(Session, HandleLinesEndsTheSliceSoonOnceTheDeadlineHasPassed) {
  auto s = Make(kEcho);  // never started: lines are fed by hand
  std::vector<std::string> order;
  s->OnLogLines = [&](const std::vector<std::string>& ALines) {
    for (const auto& l : ALines) order.push_back("log:" + l);
  };
  s->OnRawLine = [&](const std::string& l) { order.push_back("raw:" + l); };
  std::deque<std::string> lines = {"LOG|1", "raw", "LOG|2"};
  std::vector<std::string> expected = {"log:1", "raw:raw", "log:2"};
  for (int i = 3; i < 1000; ++i) {
    lines.push_back("LOG|" + std::to_string(i));
    expected.push_back("log:" + std::to_string(i));
  }
  TPsLineSink& sink = *s;
  sink.HandleLines(lines, TPsClock::now() - seconds(1));
  EXPECT_EQ(order, (std::vector<std::string>{"log:1", "raw:raw"}));
  const std::size_t before = lines.size();
  sink.HandleLines(lines, TPsClock::now() - seconds(1));
  EXPECT_GT(lines.size(), 0u);
  EXPECT_LT(lines.size(), before);
  EXPECT_LE(before - lines.size(), 64u);
  sink.HandleLines(lines, TPsClock::now() + seconds(60));
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(order, expected);
}

TEST_F(Session, LastLineWithoutLineFeedArrivesBeforeTheEnd) {
  auto s = Make("---\nprint LOG|tail\nexit 0\n");
  std::vector<std::string> order;
  s->OnLog = [&](const std::string& l) { order.push_back("log:" + l); };
  s->OnExit = [&](TPsSession*) { order.push_back("exit"); };
  TReply r;
  s->Send("x", nullptr, [&](bool, const rapidjson::Value*, const std::string& e) {
    order.push_back("fail:" + e);
  });
  ASSERT_TRUE(FHandOver.DrainUntil([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<std::string>{"log:tail", "fail:PowerShell stopped unexpectedly.", "exit"}));
  EXPECT_FALSE(s->Running());
}

TEST_F(Session, CrashFailsEveryPendingRequestThenRaisesOnExitOnce) {
  auto s = Make("---\nprint LOG|got {id}\\n\n@2 exit 3\n");
  TReply r1, r2, late;
  int lateSends = 0;
  TPsSession* raw = s.get();
  auto failing = [&](TReply& AReply) {
    return [&, raw](bool AOk, const rapidjson::Value* AData, const std::string& AError) {
      Capture(AReply)(AOk, AData, AError);
      // Sending from inside the failure is refused at once.
      ++lateSends;
      raw->Send("again", nullptr, Capture(late));
    };
  };
  s->Send("a", nullptr, failing(r1));
  s->Send("b", nullptr, failing(r2));
  ASSERT_TRUE(FHandOver.DrainUntil([&] { return FExits == 1; }));
  FHandOver.DrainUntil([] { return false; }, milliseconds(200));
  EXPECT_EQ(FExits, 1);
  for (TReply* r : {&r1, &r2}) {
    EXPECT_EQ(r->Calls, 1);
    EXPECT_FALSE(r->Ok);
    EXPECT_EQ(r->Data, "<none>");
    EXPECT_EQ(r->Error, "PowerShell stopped unexpectedly.");
  }
  EXPECT_EQ(lateSends, 2);
  EXPECT_EQ(late.Calls, 2);
  EXPECT_EQ(late.Error, "The PowerShell session has stopped. Close and restart the program.");
  EXPECT_FALSE(s->Running());

  // Ids keep counting, also for refused requests.
  TReply after;
  s->Send("c", nullptr, Capture(after));
  EXPECT_EQ(after.Calls, 1);
  EXPECT_EQ(after.Error, "The PowerShell session has stopped. Close and restart the program.");
}

// A crashed host is reaped when its end is noticed, not when the session goes.
TEST_F(Session, CrashedHostLeavesNoZombie) {
  for (const char* scenario : {"---\n@1 exit 3\n", "holder\n---\n@1 exit 0\n"}) {
    SCOPED_TRACE(scenario);
    FExits = 0;
    FLogs.clear();
    auto s = Make(scenario);
    TReply r;
    s->Send("a", nullptr, Capture(r));
    const pid_t pid = static_cast<pid_t>(s->ProcessId());
    ASSERT_TRUE(FHandOver.DrainUntil([&] { return FExits == 1; }, seconds(10)));
    siginfo_t info{};
    errno = 0;
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), -1)
        << "still waiting to be reaped";
    EXPECT_EQ(errno, ECHILD);
    if (!FLogs.empty() && FLogs[0].rfind("holder ", 0) == 0)
      ::kill(static_cast<pid_t>(std::stol(FLogs[0].substr(7))), SIGKILL);
  }
}

TEST_F(Session, MissingExecutableStopsTheSession) {
  auto s = Make(kEcho, "tavolen-no-such-powershell");
  EXPECT_TRUE(s->Running()) << "not started yet counts as running";
  TReply r;
  s->Send("connect", nullptr, Capture(r));
  EXPECT_EQ(r.Calls, 1) << "called before Send returns";
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Error.rfind("Could not start PowerShell: System Error.  Code: 2.\r\n", 0), 0u) << r.Error;
  EXPECT_FALSE(s->Running());
  TReply later;
  s->Send("connect", nullptr, Capture(later));
  EXPECT_EQ(later.Error, "The PowerShell session has stopped. Close and restart the program.");
}

TEST_F(Session, WriteToDeadHostFailsWithoutKillingUs) {
  auto s = Make("exit 0\n---\n");
  TReply r1;
  s->Send("a", nullptr, Capture(r1));  // starts it; the host is gone at once
  ASSERT_TRUE(FHandOver.DrainUntil([&] { return r1.Calls == 1; }));
  // Once the end of output is handled the session refuses; before that a
  // write may fail with a broken pipe. Either way no signal ends the test.
  EXPECT_EQ(r1.Error.empty(), false);
  EXPECT_TRUE(r1.Error == "PowerShell stopped unexpectedly." ||
              r1.Error.rfind("Could not reach PowerShell: ", 0) == 0)
      << r1.Error;
}

TEST_F(Session, BrokenPipeIsReportedAsFailedWrite) {
  // Keep the host alive but with its input closed, so the write fails.
  auto s = Make("---\n@1 print LOG|first\\n\n");
  TReply r1;
  s->Send("a", nullptr, Capture(r1));
  ASSERT_TRUE(WaitLog("first"));
  // Kill the host but do not let the end-of-output reach the session yet.
  const pid_t pid = static_cast<pid_t>(s->ProcessId());
  ::kill(pid, SIGKILL);
  // Wait until it has died, without reaping it.
  for (int i = 0; i < 500; ++i) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      break;
    std::this_thread::sleep_for(milliseconds(10));
  }
  TReply r2;
  s->Send("b", nullptr, Capture(r2));
  EXPECT_EQ(r2.Calls, 1);
  EXPECT_EQ(r2.Error, "Could not reach PowerShell: Broken pipe");
  EXPECT_EQ(s->PendingCount(), 1u) << "only the first request still waits";
}

TEST_F(Session, DestroyWithPendingRequestCallsNothing) {
  auto s = Make("---\nprint LOG|got\\n\n");
  TReply r;
  s->Send("a", nullptr, Capture(r));
  ASSERT_TRUE(WaitLog("got"));
  s.reset();
  FHandOver.Drain();
  EXPECT_EQ(r.Calls, 0);
  EXPECT_EQ(FExits, 0);
}

TEST_F(Session, DestroyNeverStartedIsImmediate) {
  auto s = Make(kEcho);
  auto t0 = steady_clock::now();
  s.reset();
  EXPECT_LT(steady_clock::now() - t0, milliseconds(500));
  EXPECT_EQ(FHandOver.Queued(), 0u);
}

TEST_F(Session, HostThatNeverEndsIsTerminatedWithinTheBound) {
  auto s = Make("hang\n---\nprint LOG|got\\n\n");
  TReply r;
  s->Send("a", nullptr, Capture(r));
  ASSERT_TRUE(WaitLog("got"));
  long pid = s->ProcessId();
  auto t0 = steady_clock::now();
  s.reset();
  auto took = steady_clock::now() - t0;
  EXPECT_GE(took, milliseconds(7900));
  EXPECT_LT(took, milliseconds(12000));
  EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0) << "the host is gone";
}

// Stop, for requests given up on: the host (deaf to its input's end and to
// SIGTERM, with a grandchild holding its output, as a browser may) is gone
// at once, each waiting request fails once with the reason, OnExit comes
// once, and the session then goes without waiting.
TEST_F(Session, StopEndsAHostThatNeverAnswers) {
  auto s = Make("holder\nhang\n---\nprint LOG|got {id}\\n\n");
  TReply r1, r2;
  s->Send("a", nullptr, Capture(r1));
  s->Send("b", nullptr, Capture(r2));
  ASSERT_TRUE(WaitLog("got 2"));
  ASSERT_FALSE(FLogs.empty());
  ASSERT_EQ(FLogs[0].rfind("holder ", 0), 0u);
  const pid_t holder = static_cast<pid_t>(std::stol(FLogs[0].substr(7)));
  const pid_t pid = static_cast<pid_t>(s->ProcessId());

  s->Stop("Stopped at your request.");
  for (TReply* r : {&r1, &r2}) {
    EXPECT_EQ(r->Calls, 1);
    EXPECT_FALSE(r->Ok);
    EXPECT_EQ(r->Error, "Stopped at your request.");
  }
  EXPECT_EQ(FExits, 1);
  EXPECT_FALSE(s->Running());

  // Stop did not wait for it; the end of its output, read later, reaps it
  // and changes nothing else.
  EXPECT_TRUE(FHandOver.DrainUntil([&] { return ::kill(pid, 0) != 0; }, milliseconds(3000)))
      << "the host is gone and reaped";
  FHandOver.DrainUntil([] { return false; }, milliseconds(500));
  EXPECT_EQ(FExits, 1);
  EXPECT_EQ(r1.Calls + r2.Calls, 2);
  s->Stop("again");
  EXPECT_EQ(FExits, 1);
  TReply after;
  s->Send("c", nullptr, Capture(after));
  EXPECT_EQ(after.Error, "The PowerShell session has stopped. Close and restart the program.");

  auto t0 = steady_clock::now();
  s.reset();
  EXPECT_LT(steady_clock::now() - t0, seconds(3));
  ::kill(holder, SIGKILL);
}

TEST_F(Session, HostEndingWhileGrandchildHoldsOutputIsNoticed) {
  auto s = Make("holder\n---\n@1 exit 0\n");
  TReply r;
  s->Send("a", nullptr, Capture(r));
  ASSERT_TRUE(FHandOver.DrainUntil([&] { return FExits == 1; }, seconds(10)));
  EXPECT_EQ(r.Calls, 1);
  EXPECT_EQ(r.Error, "PowerShell stopped unexpectedly.");
  // The holder's pid came in on the progress line; end it.
  ASSERT_FALSE(FLogs.empty());
  ASSERT_EQ(FLogs[0].rfind("holder ", 0), 0u);
  pid_t holder = static_cast<pid_t>(std::stol(FLogs[0].substr(7)));
  EXPECT_EQ(::kill(holder, 0), 0) << "the grandchild still holds the pipe";
  ::kill(holder, SIGKILL);
  auto t0 = steady_clock::now();
  s.reset();
  EXPECT_LT(steady_clock::now() - t0, seconds(3));
}

TEST_F(Session, FloodOnStandardErrorNeverBlocks) {
  auto s = Make(std::string("---\nstderr 4000000\n") +
                "print RESULT|{\"id\":{id},\"ok\":true,\"data\":{}}\\n\n");
  TReply r;
  s->Send("a", nullptr, Capture(r));
  ASSERT_TRUE(FHandOver.DrainUntil([&] { return r.Calls == 1; }, seconds(30)));
  EXPECT_TRUE(r.Ok);
  EXPECT_GE(FRaw.size(), 39000u);
}

TEST_F(Session, ScriptFileIsPrivateWholeAndStartsWithBom) {
  auto s = Make("first version, longer than the second\n");
  const std::string file = s->ScriptFile();
  EXPECT_EQ(fs::path(file).filename(), "Quendra.ps1");
  EXPECT_EQ(fs::path(file).parent_path().parent_path(), fs::path(FTemp.Path()));
  EXPECT_EQ(ReadFile(file), "\xEF\xBB\xBF" "first version, longer than the second\n");
  s.reset();
  auto s2 = Make("second\n");
  EXPECT_EQ(ReadFile(s2->ScriptFile()), "\xEF\xBB\xBF" "second\n");
  struct stat st;
  ASSERT_EQ(::stat(fs::path(file).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // No leftovers of the replacing write.
  int entries = 0;
  for (auto& e : fs::directory_iterator(fs::path(file).parent_path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(Session, MissingFoldersAreCreated) {
  TPsSessionOptions o;
  o.TempFolder = FTemp.Path() + "/a/b";
  TPsSession s("x", FHandOver, o);
  EXPECT_TRUE(fs::exists(s.ScriptFile()));
}

}  // namespace
