#pragma once
// A plain first-in-first-out hand-over that its owner drains by hand: the
// stand-in for the UI thread in tests and benchmarks.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "PsHandOver.h"

class TPlainHandOver : public IPsHandOver {
public:
  std::unique_ptr<TPsHandOverQueue> CreateQueue() override;
  void ProcessQueued() override { Drain(); }

  // Runs everything queued so far; returns how many ran.
  std::size_t Drain();
  // Drains until APredicate holds or ATimeout has passed; true if it held.
  bool DrainUntil(const std::function<bool()>& APredicate,
                  std::chrono::milliseconds ATimeout = std::chrono::seconds(20));
  std::size_t Queued() const;

private:
  friend class TPlainQueue;
  struct TItem {
    std::shared_ptr<bool> Alive;
    std::function<void()> Work;
  };
  void Push(std::shared_ptr<bool> AAlive, std::function<void()> AWork);
  void Kill(const std::shared_ptr<bool>& AAlive);

  mutable std::mutex FLock;
  std::condition_variable FArrived;
  std::deque<TItem> FItems;
  std::deque<TItem> FRunning;  // the batch being run; draining thread only
};
