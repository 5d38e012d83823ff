// The Qt hand-over: work posted from another thread runs on the UI thread in
// order; a queue that is freed drops what it still held.
#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <deque>
#include <thread>

#include "PsPlatform.h"
#include "QtHandOver.h"
#include "uPsRunner.h"

namespace {

// Takes lines until its slice is used up, each costing a millisecond, and
// notes how often the event loop had turned by then.
class TSlowSink : public TPsLineSink {
public:
  explicit TSlowSink(const int& ATicks) : FTicks(ATicks) {}
  void HandleLines(std::deque<std::string>& ALines, TPsClock::time_point ADeadline) override {
    while (!ALines.empty()) {
      Got.push_back(ALines.front());
      TicksAt.push_back(FTicks);
      ALines.pop_front();
      QThread::msleep(1);
      if (TPsClock::now() >= ADeadline) break;
    }
  }
  void HandleExit() override { Ended = true; }
  std::vector<std::string> Got;
  std::vector<int> TicksAt;
  bool Ended = false;

private:
  const int& FTicks;
};

}  // namespace

class QtHandOverTest : public QObject {
  Q_OBJECT

private slots:
  void runsInOrderOnTheUiThread() {
    TQtHandOver handOver;
    auto queue = handOver.CreateQueue();
    std::vector<int> ran;
    bool allOnUi = true;
    QThread* ui = QThread::currentThread();
    std::thread producer([&] {
      for (int i = 0; i < 1000; ++i)
        queue->Post([&, i] {
          ran.push_back(i);
          allOnUi = allOnUi && QThread::currentThread() == ui;
        });
    });
    producer.join();
    QVERIFY(ran.empty());  // nothing runs before the UI thread handles events
    QVERIFY(QTest::qWaitFor([&] { return ran.size() == 1000; }, 5000));
    QVERIFY(allOnUi);
    for (int i = 0; i < 1000; ++i) QCOMPARE(ran[i], i);
  }

  void backlogLeavesTheEventLoopItsTurns() {
    // 300 lines pile up before the UI thread looks; handling them takes
    // about 300 ms. The loop must turn between slices, not after all.
    TQtHandOver handOver;
    int ticks = 0;
    TSlowSink sink(ticks);
    psplat::TPipe pipe = psplat::CreatePipe();
    std::string data;
    for (int i = 0; i < 300; ++i) data += "line " + std::to_string(i) + "\n";
    QVERIFY(psplat::WriteAll(pipe.Write, data.data(), data.size()) == 0);
    psplat::CloseHandle(pipe.Write);
    {
      TPsReader reader(&sink, pipe.Read, 0, handOver.CreateQueue());
      QVERIFY(reader.WaitFor(20000));
      QTimer timer;
      timer.setInterval(0);
      QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
      timer.start();
      QVERIFY(QTest::qWaitFor([&] { return sink.Ended; }, 20000));
    }
    psplat::CloseHandle(pipe.Read);
    QCOMPARE(sink.Got.size(), std::size_t(300));
    for (int i = 0; i < 300; ++i) QCOMPARE(sink.Got[i], "line " + std::to_string(i));
    QVERIFY2(sink.TicksAt.back() - sink.TicksAt.front() >= 10,
             qPrintable(QString::number(sink.TicksAt.back() - sink.TicksAt.front())));
  }

  void freedQueueDropsWhatItHeld() {
    TQtHandOver handOver;
    auto dying = handOver.CreateQueue();
    auto living = handOver.CreateQueue();
    int dyingRan = 0, livingRan = 0;
    std::thread producer([&] {
      for (int i = 0; i < 50; ++i) {
        dying->Post([&] { ++dyingRan; });
        living->Post([&] { ++livingRan; });
      }
    });
    producer.join();
    dying.reset();
    handOver.ProcessQueued();
    QVERIFY(QTest::qWaitFor([&] { return livingRan == 50; }, 5000));
    QCOMPARE(dyingRan, 0);
  }
};

QTEST_MAIN(QtHandOverTest)
#include "QtHandOverTest.moc"
