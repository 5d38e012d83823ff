// The plain hand-over that stands in for the UI thread in tests.
#include <gtest/gtest.h>

#include <thread>

#include "PsPlainHandOver.h"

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
