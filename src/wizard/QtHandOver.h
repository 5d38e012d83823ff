#pragma once
// The bridge's hand-over for the Qt program: queued invocations on the UI
// thread, posted to a receiver object per reader, so that deleting the
// receiver drops the reader's queued lines with it.

#include "PsHandOver.h"

class TQtHandOver : public IPsHandOver {
public:
  std::unique_ptr<TPsHandOverQueue> CreateQueue() override;
  void ProcessQueued() override;
};
