// The Qt hand-over: work posted from another thread runs on the UI thread in
// order; a queue that is freed drops what it still held.
#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <thread>

#include "QtHandOver.h"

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
