// The plain hand-over that stands in for the UI thread in tests.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <stdexcept>
#include <thread>

#include "PsPlainHandOver.h"
#include "PsPlatform.h"
#include "uPsRunner.h"

TEST(PlainHandOver, RunsInOrderAndDropsWhatAFreedQueueHeld) {
  TPlainHandOver h;
  auto a = h.CreateQueue();
  auto b = h.CreateQueue();
  std::vector<std::string> ran;
  std::thread producer([&] {
    for (int i = 0; i < 3; ++i) {
      a->Post([&, i] { ran.push_back("a" + std::to_string(i)); });
      b->Post([&, i] { ran.push_back("b" + std::to_string(i)); });
    }
  });
  producer.join();
  b.reset();
  EXPECT_EQ(h.Queued(), 3u);
  EXPECT_EQ(h.Drain(), 3u);
  EXPECT_EQ(ran, (std::vector<std::string>{"a0", "a1", "a2"}));
}

TEST(PlainHandOver, DrainNestedInWorkKeepsTheOrder) {
  TPlainHandOver h;
  auto q = h.CreateQueue();
  std::vector<int> ran;
  q->Post([&] {
    ran.push_back(0);
    h.Drain();  // as a session being freed inside a callback does
  });
  for (int i = 1; i < 5; ++i) q->Post([&, i] { ran.push_back(i); });
  h.Drain();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(PlainHandOver, QueueFreedByEarlierWorkDropsItsLaterItems) {
  TPlainHandOver h;
  auto q = h.CreateQueue();
  int later = 0;
  q->Post([&] { q.reset(); });
  q->Post([&] { ++later; });
  h.Drain();
  EXPECT_EQ(later, 0);
}

// ---------------------------------------------------------------- reader
// The reader hands what piled up over as one batch and the sink works
// through it a slice at a time; these drive it through real pipes.

namespace {

// Records every line it takes, at most PerCall a call, so that a backlog
// needs many slices; OnLine may drain nested or free the reader.
class TRecordingSink : public TPsLineSink {
public:
  void HandleLines(std::deque<std::string>& ALines, TPsClock::time_point) override {
    ++Calls;
    for (std::size_t n = 0; n < PerCall && !ALines.empty(); ++n) {
      std::string line = std::move(ALines.front());
      ALines.pop_front();
      Got.push_back(line);
      if (OnLine && OnLine(line)) return;  // true: the reader is gone
    }
  }
  void HandleExit() override { Got.push_back("<end>"); }

  std::size_t PerCall = 7;
  std::function<bool(const std::string&)> OnLine;
  std::vector<std::string> Got;
  int Calls = 0;
};

std::string Numbered(int ACount) {
  std::string out;
  for (int i = 0; i < ACount; ++i) out += "line " + std::to_string(i) + "\r\n";
  return out;
}

std::vector<std::string> Expected(int ACount) {
  std::vector<std::string> out;
  for (int i = 0; i < ACount; ++i) out.push_back("line " + std::to_string(i));
  out.push_back("<end>");
  return out;
}

// Writes AData in pieces of random size (seeded), some with a pause, and
// closes the pipe.
void WriteInPieces(psplat::TOsHandle AWrite, const std::string& AData, unsigned ASeed,
                   std::size_t AMaxPiece) {
  std::mt19937 rnd(ASeed);
  std::size_t off = 0;
  while (off < AData.size()) {
    std::size_t n = std::min(AData.size() - off, 1 + rnd() % AMaxPiece);
    if (psplat::WriteAll(AWrite, AData.data() + off, n)) break;
    off += n;
    if (rnd() % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  psplat::CloseHandle(AWrite);
}

struct TBatchCase {
  const char* Name;
  std::size_t MaxPiece;  // bytes per write
  std::size_t PerCall;   // lines the sink takes per slice
  int NestEvery;         // drain nested in every n-th line; 0 never
};

void PrintTo(const TBatchCase& c, std::ostream* os) { *os << c.Name; }

class ReaderBatches : public ::testing::TestWithParam<TBatchCase> {};

TEST_P(ReaderBatches, EveryLineOnceInOrderThenTheEnd) {
  const auto& c = GetParam();
  const int count = 20000;
  const std::string data = Numbered(count);
  TPlainHandOver h;
  TRecordingSink sink;
  sink.PerCall = c.PerCall;
  int nested = 0;
  if (c.NestEvery)
    sink.OnLine = [&](const std::string&) {
      if (sink.Got.size() % c.NestEvery == 0) {
        ++nested;
        h.Drain();  // as a modal dialog inside a reply callback does
      }
      return false;
    };
  psplat::TPipe pipe = psplat::CreatePipe();
  std::thread writer(WriteInPieces, pipe.Write, std::cref(data), 12345u, c.MaxPiece);
  {
    TPsReader reader(&sink, pipe.Read, 0, h.CreateQueue());
    ASSERT_TRUE(h.DrainUntil([&] { return !sink.Got.empty() && sink.Got.back() == "<end>"; }));
    h.DrainUntil([] { return false; }, std::chrono::milliseconds(50));
  }
  writer.join();
  psplat::CloseHandle(pipe.Read);
  EXPECT_EQ(sink.Got, Expected(count));
  if (c.NestEvery) {
    EXPECT_GT(nested, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ReaderBatches,
                         ::testing::Values(TBatchCase{"small_writes", 40, 7, 0},
                                           TBatchCase{"large_writes", 70000, 7, 0},
                                           TBatchCase{"one_line_per_slice", 9000, 1, 0},
                                           TBatchCase{"nested_drains", 3000, 5, 97},
                                           TBatchCase{"nested_often", 500, 3, 13}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Runs a reader over AData to its end without draining, so that all of it
// waits in the queue.
struct TEndedReader {
  TEndedReader(TPlainHandOver& AHandOver, TRecordingSink& ASink, const std::string& AData)
      : Pipe(psplat::CreatePipe()) {
    std::string copy = AData;
    Writer = std::thread(WriteInPieces, Pipe.Write, copy, 7u, 5000);
    Reader = std::make_unique<TPsReader>(&ASink, Pipe.Read, 0, AHandOver.CreateQueue());
    Writer.join();
    Reader->WaitFor(20000);
  }
  ~TEndedReader() {
    Reader.reset();
    psplat::CloseHandle(Pipe.Read);
  }
  psplat::TPipe Pipe;
  std::thread Writer;
  std::unique_ptr<TPsReader> Reader;
};

TEST(ReaderHandOver, WhatPiledUpIsOneHandOverAndGoesWithTheReader) {
  TPlainHandOver h;
  TRecordingSink sink;
  TEndedReader r(h, sink, Numbered(3000));
  ASSERT_TRUE(r.Reader->WaitFor(0));
  EXPECT_EQ(h.Queued(), 1u) << "3000 lines and the end, one hand-over";
  r.Reader.reset();
  EXPECT_EQ(h.Queued(), 0u);
  EXPECT_EQ(h.Drain(), 0u);
  EXPECT_TRUE(sink.Got.empty());
}

TEST(ReaderHandOver, AHandlerThatThrowsLosesOnlyItsOwnLine) {
  TPlainHandOver h;
  TRecordingSink sink;
  TEndedReader r(h, sink, Numbered(100));
  sink.OnLine = [](const std::string& ALine) -> bool {
    if (ALine == "line 40") throw std::runtime_error("handler failed");
    return false;
  };
  EXPECT_THROW(h.Drain(), std::runtime_error);
  h.Drain();
  EXPECT_EQ(sink.Got, Expected(100));
}

TEST(ReaderHandOver, ReaderFreedByAHandlerDropsTheRest) {
  TPlainHandOver h;
  TRecordingSink sink;
  sink.PerCall = 50;
  TEndedReader r(h, sink, Numbered(3000));
  sink.OnLine = [&](const std::string& ALine) {
    if (ALine != "line 120") return false;
    r.Reader.reset();
    return true;
  };
  h.Drain();
  h.Drain();
  EXPECT_EQ(r.Reader, nullptr);
  ASSERT_EQ(sink.Got.size(), 121u);
  EXPECT_EQ(sink.Got.back(), "line 120");
  EXPECT_EQ(h.Queued(), 0u);
}

}  // namespace
