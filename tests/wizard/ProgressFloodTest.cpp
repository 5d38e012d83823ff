// Progress in bulk: the memo keeps the newest lines under a marker, a batch
// lands in order with the label on its newest line, a flood through a real
// session arrives whole and in order, and the sender box is filled from
// an unsorted list in one pass.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QThread>

#include "EllipsisLabel.h"
#include "ProgressMemo.h"
#include "ScriptedDialogs.h"
#include "SummaryFixture.h"

namespace {

QStringList MemoLines(const QPlainTextEdit* AMemo) {
  QStringList out;
  for (QTextBlock b = AMemo->document()->firstBlock(); b.isValid(); b = b.next())
    out << b.text();
  return out;
}

std::vector<std::string> Numbered(int AFrom, int ATo) {
  std::vector<std::string> out;
  for (int i = AFrom; i < ATo; ++i) out.push_back("line " + std::to_string(i));
  return out;
}

const QString kCut = QString::fromLatin1(kProgressCutText);

}  // namespace

class ProgressFloodTest : public QObject {
  Q_OBJECT

private slots:
  void memoKeepsTheNewestLines_data() {
    QTest::addColumn<QString>("before");  // the memo's text first; "" empty
    QTest::addColumn<QList<QStringList>>("batches");
    QTest::addColumn<bool>("leftOut");  // lines before the first batch were dropped
    QTest::addColumn<QStringList>("expected");
    using L = QList<QStringList>;
    QTest::newRow("under the cap") << QString() << L{{"a", "b"}, {"c"}} << false
                                   << QStringList{"a", "b", "c"};
    QTest::newRow("one batch over the cap")
        << QString() << L{{"a", "b", "c", "d", "e"}} << false << QStringList{kCut, "c", "d", "e"};
    QTest::newRow("growing past the cap")
        << QString() << L{{"a", "b"}, {"c", "d"}} << false << QStringList{kCut, "b", "c", "d"};
    QTest::newRow("marker stays single") << QString() << L{{"a", "b", "c", "d"}, {"e"}, {"f", "g"}}
                                         << false << QStringList{kCut, "e", "f", "g"};
    QTest::newRow("earlier text counts")
        << QString("old") << L{{"a", "b", "c"}} << false << QStringList{kCut, "a", "b", "c"};
    QTest::newRow("leading empty line kept")
        << QString() << L{{"", "a"}} << false << QStringList{"", "a"};
    QTest::newRow("carriage return inside a line") << QString() << L{{"a\rb", "c", "d"}} << false
                                                   << QStringList{kCut, "b", "c", "d"};
    QTest::newRow("dropped on the way, the rest fits")
        << QString() << L{{"x", "y"}} << true << QStringList{kCut, "x", "y"};
    QTest::newRow("dropped on the way, marker already there")
        << QString() << L{{"a", "b", "c", "d"}, {"x"}} << true << QStringList{kCut, "c", "d", "x"};
  }
  void memoKeepsTheNewestLines() {
    QFETCH(QString, before);
    QFETCH(QList<QStringList>, batches);
    QFETCH(bool, leftOut);
    QFETCH(QStringList, expected);
    QPlainTextEdit memo;
    if (!before.isEmpty()) memo.setPlainText(before);
    for (int i = 0; i < batches.size(); ++i) {
      std::vector<std::string> lines;
      for (const QString& l : batches[i]) lines.push_back(l.toStdString());
      AppendProgressLines(&memo, lines, 3, leftOut && i == batches.size() - 1);
    }
    QCOMPARE(MemoLines(&memo), expected);
  }

  void feedWritesAtOnceAfterAQuietFrameAndHoldsWithinOne() {
    QPlainTextEdit memo;
    QLabel label;
    TProgressFeed feed(&memo, &label, 3);
    std::vector<std::string> lines = {"a"};
    feed.Add(lines, true, true);
    QVERIFY(lines.empty());
    QCOMPARE(MemoLines(&memo), QStringList{"a"});  // the first goes in at once
    QCOMPARE(label.text(), QStringLiteral("a"));
    lines = {"b", "c"};
    feed.Add(lines, true, true);
    lines = {"d"};
    feed.Add(lines, false, true);  // for the label only
    QVERIFY(feed.Holding());
    QCOMPARE(MemoLines(&memo), QStringList{"a"});
    QCOMPARE(label.text(), QStringLiteral("a"));
    QTRY_VERIFY(!feed.Holding());  // the frame's end writes what was held
    QCOMPARE(MemoLines(&memo), (QStringList{"a", "b", "c"}));
    QCOMPARE(label.text(), QStringLiteral("d"));
    // After a quiet frame the next line goes in at once again.
    QTest::qWait(2 * kProgressFrameMs);
    lines = {"e"};
    feed.Add(lines, true, false);
    QCOMPARE(MemoLines(&memo), (QStringList{kCut, "b", "c", "e"}));
    QCOMPARE(label.text(), QStringLiteral("d"));
  }

  void feedKeepsOnlyTheNewestHeldLinesUnderTheMarker() {
    QPlainTextEdit memo;
    QLabel label;
    TProgressFeed feed(&memo, &label, 3);
    std::vector<std::string> lines = {"first"};
    feed.Add(lines, true, false);
    // A new attempt empties the memo; a flood follows within the frame.
    feed.Clear();
    memo.clear();
    // Seven lines: the held ones are trimmed to the newest three, which alone
    // fit under the cap, yet earlier ones were dropped.
    for (int i = 0; i < 7; ++i) {
      lines = {"l" + std::to_string(i)};
      feed.Add(lines, true, true);
    }
    feed.Flush();
    QVERIFY(!feed.Holding());
    QCOMPARE(MemoLines(&memo), (QStringList{kCut, "l4", "l5", "l6"}));
    QCOMPARE(label.text(), QStringLiteral("l6"));
    // What Clear drops never shows.
    lines = {"dropped"};
    feed.Add(lines, true, true);
    QVERIFY(feed.Holding());
    feed.Clear();
    QTest::qWait(3 * kProgressFrameMs);
    QCOMPARE(MemoLines(&memo).back(), QStringLiteral("l6"));
    QCOMPARE(label.text(), QStringLiteral("l6"));
  }

  void formMemoIsCappedAndScrolledToTheEnd() {
    TScriptedDialogs dialogs;
    TfrmMain form(dialogs, FixedNet());
    QVERIFY(ShowAndPaint(form));
    form.ShowStep(stConfigure);
    form.SetBusy(true, QStringLiteral("Configuring Exchange Online..."));
    QVERIFY(!form.memProgress->isUndoRedoEnabled());
    for (int from = 0; from < 12000; from += 700)
      form.SessionLogLines(Numbered(from, std::min(from + 700, 12000)));
    QTRY_COMPARE(form.memProgress->document()->lastBlock().text(), QStringLiteral("line 11999"));
    const QStringList lines = MemoLines(form.memProgress);
    QCOMPARE(lines.size(), kProgressCap + 1);
    QCOMPARE(lines.front(), kCut);
    QCOMPARE(lines[1], QStringLiteral("line %1").arg(12000 - kProgressCap));
    QCOMPARE(lines.back(), QStringLiteral("line 11999"));
    QCOMPARE(form.lblBusy->text(), QStringLiteral("line 11999"));
    QScrollBar* bar = form.memProgress->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
    // A new attempt starts from an empty memo without the marker.
    form.memProgress->clear();
    form.SessionLogLines({"again"});
    QTRY_COMPARE(MemoLines(form.memProgress), QStringList{"again"});
  }

  void floodThroughASessionArrivesWholeAndInOrder() {
    // 30,000 lines from the stand-in host and a failed reply, all piled up
    // before the UI thread looks: the memo ends with the newest lines in
    // order, under the marker, and the failure follows them.
    TTestTemp temp;
    TScriptedDialogs dialogs;
    TfrmMain form(dialogs, FixedNet(),
                  FakeHostFactory(temp, "---\nflood 30000\nprint RESULT|{\"id\":{id},\"ok\":false,"
                                        "\"data\":null,\"error\":\"no\"}\\n\n"));
    QVERIFY(ShowAndPaint(form));
    form.Host().EnsureSession();
    form.ShowStep(stConfigure);
    form.SetBusy(true, QStringLiteral("Configuring Exchange Online..."));
    bool done = false;
    QString labelAtReply;
    form.Host().Configure({}, [&](const THostReply<TSetupResult>& AReply) {
      labelAtReply = form.lblBusy->text();
      form.ConfigureDone(AReply);
      done = true;
    });
    QThread::msleep(1500);  // the reader goes on reading meanwhile
    QVERIFY(WaitUntil([&] { return done; }, 60000));
    const QStringList lines = MemoLines(form.memProgress);
    QCOMPARE(lines.size(), kProgressCap + 1 + 4);
    QCOMPARE(lines.front(), kCut);
    for (int i = 1; i <= kProgressCap; ++i)
      QVERIFY2(lines[i].startsWith(QStringLiteral("Step %1: ").arg(30000 - kProgressCap + i, 6, 10, QLatin1Char('0'))),
               qPrintable(lines[i]));
    QCOMPARE(lines.mid(kProgressCap + 1),
             (QStringList{QString(), "This did not work: no", QString(),
                          "Click Back to change your choices and try again."}));
    // The newest lines may still wait for the frame when the reply comes;
    // the reply's handler writes them first, as the memo above shows.
    QVERIFY(labelAtReply.startsWith(QStringLiteral("Step ")));
  }

  void senderBoxSortsAnUnsortedListInOnePass() {
    TTestTemp temp;
    TScriptedDialogs dialogs;
    TfrmMain form(dialogs, FixedNet(),
                  FakeHostFactory(temp,
                                  "---\nprint RESULT|{\"id\":{id},\"ok\":true,\"data\":{\"senders\":["
                                  "\"zoe@contoso.com\",\"Anna@contoso.com\",\"bob@contoso.com\",\"anna@contoso.com\","
                                  "\"ANNA@contoso.com\",\"Bob@contoso.com\",null,\"carl@contoso.com\",\"anna@contoso.com\"]},"
                                  "\"error\":\"\"}\\n\n"));
    form.EnsurePages();
    form.Host().EnsureSession();
    form.cbFrom->setEditText(QStringLiteral("scanner@contoso.com"));
    form.LoadMailboxes(QStringLiteral("contoso.com"));
    QVERIFY(WaitUntil([&] { return form.cbFrom->count() > 0; }, 20000));
    QStringList items;
    for (int i = 0; i < form.cbFrom->count(); ++i) items << form.cbFrom->itemText(i);
    // Without regard to case; equals keep the order they came in.
    QCOMPARE(items, (QStringList{"Anna@contoso.com", "anna@contoso.com", "ANNA@contoso.com",
                                 "anna@contoso.com", "bob@contoso.com", "Bob@contoso.com",
                                 "carl@contoso.com", "zoe@contoso.com"}));
    QCOMPARE(form.cbFrom->currentText(), QStringLiteral("scanner@contoso.com"));
    QCOMPARE(form.cbFrom->lineEdit()->placeholderText(), QStringLiteral("scanner@contoso.com"));
  }
};

QTEST_MAIN(ProgressFloodTest)
#include "ProgressFloodTest.moc"
