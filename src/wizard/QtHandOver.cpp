#include "QtHandOver.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QPointer>

#include "UnhandledError.h"

namespace {

class TQtQueue : public TPsHandOverQueue {
public:
  // The receiver lives on the thread that creates the queue: the UI thread.
  TQtQueue() : FReceiver(new QObject) {}
  ~TQtQueue() override { delete FReceiver; }  // Qt drops its posted events

  void Post(std::function<void()> AWork) override {
    QMetaObject::invokeMethod(
        FReceiver,
        [work = std::move(AWork)] {
          try {
            work();
          } catch (const std::exception& e) {
            ShowUnhandledError(e.what());
          }
        },
        Qt::QueuedConnection);
  }

private:
  QObject* FReceiver;
};

}  // namespace

std::unique_ptr<TPsHandOverQueue> TQtHandOver::CreateQueue() {
  return std::make_unique<TQtQueue>();
}

void TQtHandOver::ProcessQueued() {
  // No clicks or keys while a session is being torn down.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
