#pragma once
// Hand-over of work from the reader thread to the UI thread.
//
// Each reader gets a queue of its own. Post is called on the reader thread and
// never waits; the work runs later on the UI thread, first in first out.
// Destroying a queue drops whatever it still holds.

#include <functional>
#include <memory>

class TPsHandOverQueue {
public:
  virtual ~TPsHandOverQueue() = default;
  // Any thread. Must not block on the UI thread.
  virtual void Post(std::function<void()> AWork) = 0;
};

class IPsHandOver {
public:
  virtual ~IPsHandOver() = default;
  // UI thread: a new queue for one reader.
  virtual std::unique_ptr<TPsHandOverQueue> CreateQueue() = 0;
  // UI thread: run what is queued now (of every queue, also other threads'
  // work where the platform has such). Used while a session waits for its
  // reader, so that the UI thread keeps handing over meanwhile.
  virtual void ProcessQueued() = 0;
};
