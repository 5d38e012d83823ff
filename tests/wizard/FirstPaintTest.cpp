// Before its first paint the window holds the frame and the first step only:
// the later steps, the network check and the host come once it is on the
// screen, or sooner when something needs them.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <atomic>
#include <memory>

#include "ReportView.h"
#include "WizardFixture.h"

class FirstPaintTest : public QObject {
  Q_OBJECT

private slots:
  void init() { ResetClosingFlagForTests(); }

  void laterStepsAndBackgroundWorkWaitForThePaint() {
    TTestTemp temp;
    TScriptedDialogs dialogs;
    auto checks = std::make_shared<std::atomic<int>>(0);
    TfrmMain form(
        dialogs,
        [checks] {
          ++*checks;
          return SampleNet();
        },
        FakeHostFactory(temp, "---\n"));
    QSignalSpy started(&form, &TfrmMain::BackgroundWorkStarted);
    // Not shown: nothing more is built or started, however long it waits.
    QTest::qWait(300);
    QVERIFY(form.edtAdminUpn);
    QCOMPARE(form.btnNext->text(), QStringLiteral("Sign in >"));
    QVERIFY(!form.rbRelay && !form.cbDomain && !form.memProgress && !form.reSummary && !form.btnTestMessage);
    for (QWidget* page : {form.tsDomain, form.tsMethod, form.tsConfigure, form.tsDone})
      QVERIFY2(page->findChildren<QWidget*>().isEmpty(), qPrintable(page->objectName()));
    QVERIFY(!form.NetChecking() && !form.NetChecked());
    QCOMPARE(checks->load(), 0);
    QVERIFY(!form.Session());
    QCOMPARE(started.count(), 0);

    QVERIFY(ShowAndPaint(form));
    QVERIFY(form.cbDomain && form.rbHve && form.memProgress && form.reSummary && form.btnTestMessage &&
            form.btnSavePdf);
    QVERIFY(form.rbRelay->isChecked());
    QVERIFY(form.NetChecking() || form.NetChecked());
    QVERIFY(WaitUntil([&] { return form.NetChecked(); }, 10000));
    QCOMPARE(checks->load(), 1);
    QVERIFY(form.Session());
    // Still on the first step, its keyboard start kept.
    QCOMPARE(form.CurrentStep(), int(stConnect));
    QCOMPARE(QApplication::focusWidget(), form.edtAdminUpn);
    // Once only, also when the time for a window that never painted has
    // passed as well.
    QTest::qWait(1200);
    QCOMPARE(started.count(), 1);
  }

  // What needs a later step builds it: a sign-in on a window that has not
  // been painted reaches the domain list, and a report can be shown.
  void aNeedBuildsTheStepsBeforeThePaint() {
    TTestTemp temp;
    TScriptedDialogs dialogs;
    TfrmMain form(dialogs, FixedNet(), FakeHostFactory(temp, AfterSignIn("---\n")));
    QVERIFY(!form.cbDomain);
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return form.CurrentStep() == int(stDomain); }, 20000));
    QVERIFY(form.cbDomain);
    QCOMPARE(form.cbDomain->currentText(), QStringLiteral("contoso.com"));
    QCOMPARE(form.pcWizard->currentWidget(), form.tsDomain);
  }
};

QTEST_MAIN(FirstPaintTest)
#include "FirstPaintTest.moc"
