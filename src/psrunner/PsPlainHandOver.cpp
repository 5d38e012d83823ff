#include "PsPlainHandOver.h"

class TPlainQueue : public TPsHandOverQueue {
public:
  explicit TPlainQueue(TPlainHandOver& AOwner)
      : FOwner(AOwner), FAlive(std::make_shared<bool>(true)) {}
  ~TPlainQueue() override { FOwner.Kill(FAlive); }
  void Post(std::function<void()> AWork) override { FOwner.Push(FAlive, std::move(AWork)); }

private:
  TPlainHandOver& FOwner;
  std::shared_ptr<bool> FAlive;
};

std::unique_ptr<TPsHandOverQueue> TPlainHandOver::CreateQueue() {
  return std::make_unique<TPlainQueue>(*this);
}

void TPlainHandOver::Push(std::shared_ptr<bool> AAlive, std::function<void()> AWork) {
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> g(FLock);
    wasEmpty = FItems.empty();
    FItems.push_back(TItem{std::move(AAlive), std::move(AWork)});
  }
  // A drainer only sleeps on an empty queue: wake it once per batch.
  if (wasEmpty) FArrived.notify_all();
}

void TPlainHandOver::Kill(const std::shared_ptr<bool>& AAlive) {
  std::lock_guard<std::mutex> g(FLock);
  *AAlive = false;
  for (auto it = FItems.begin(); it != FItems.end();) {
    if (it->Alive == AAlive) it = FItems.erase(it);
    else ++it;
  }
}

std::size_t TPlainHandOver::Drain() {
  // Takes what is queued in one go. The batch is a member, so a drain nested
  // in a work item goes on with it and the order holds; a queue freed
  // meanwhile is seen through its flag, which only the draining thread clears.
  std::size_t ran = 0;
  for (;;) {
    if (FRunning.empty()) {
      std::lock_guard<std::mutex> g(FLock);
      if (FItems.empty()) return ran;
      FRunning.swap(FItems);
    }
    TItem item = std::move(FRunning.front());
    FRunning.pop_front();
    if (!*item.Alive) continue;
    item.Work();
    ++ran;
  }
}

bool TPlainHandOver::DrainUntil(const std::function<bool()>& APredicate,
                                std::chrono::milliseconds ATimeout) {
  auto deadline = std::chrono::steady_clock::now() + ATimeout;
  for (;;) {
    Drain();
    if (APredicate()) return true;
    std::unique_lock<std::mutex> g(FLock);
    if (FItems.empty()) {
      if (FArrived.wait_until(g, deadline) == std::cv_status::timeout && FItems.empty()) {
        g.unlock();
        Drain();
        return APredicate();
      }
    }
  }
}

std::size_t TPlainHandOver::Queued() const {
  std::lock_guard<std::mutex> g(FLock);
  std::size_t alive = 0;
  for (const auto& i : FRunning) alive += *i.Alive ? 1 : 0;
  return FItems.size() + alive;
}
