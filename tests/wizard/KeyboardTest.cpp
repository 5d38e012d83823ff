// The whole wizard with the keyboard alone: where the focus starts, the tab
// order of each page, the arrow keys in the method group, Enter and Esc.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "SummaryFixture.h"

namespace {

QString Name(const QWidget* AWidget) { return AWidget ? AWidget->objectName() : QStringLiteral("(none)"); }

// The focus stops met by pressing Tab (or Shift+Tab) ACount times.
QStringList TabWalk(int ACount, bool ABack = false) {
  QStringList stops;
  for (int i = 0; i < ACount; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, ABack ? Qt::ShiftModifier : Qt::NoModifier);
    stops << Name(QApplication::focusWidget());
  }
  return stops;
}

void Key(int AKey) { QTest::keyClick(QApplication::focusWidget(), Qt::Key(AKey)); }

}  // namespace

class KeyboardTest : public QObject {
  Q_OBJECT

private slots:
  void wholeWizardByKeyboard() {
    TTestTemp temp;
    TScriptedDialogs dialogs;
    // Requests: 1 connect, 2 mailboxes, 3 configure.
    const TSessionFactory factory = FakeHostFactory(
        temp, "---\n@1 print " + kFakeConnectResult +
                  "@2 print RESULT|{\"id\":{id},\"ok\":true,\"data\":{\"senders\":[\"anna@contoso.com\"]},\"error\":\"\"}\\n\n"
                  "@3 print RESULT|{\"id\":{id},\"ok\":true,\"data\":" + RelayReply() + ",\"error\":\"\"}\\n\n");
    TfrmMain form(dialogs, FixedNet(), factory);
    QVERIFY(ShowAndPaint(form));
    QVERIFY(QTest::qWaitForWindowActive(&form));

    // Sign in: typing right after start goes into the account box.
    QCOMPARE(Name(QApplication::focusWidget()), QStringLiteral("edtAdminUpn"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("admin@contoso.com"));
    QCOMPARE(form.edtAdminUpn->text(), QStringLiteral("admin@contoso.com"));
    QCOMPARE(TabWalk(3), (QStringList{"btnNext", "btnClose", "edtAdminUpn"}));  // Back is disabled
    QCOMPARE(TabWalk(2, true), (QStringList{"btnClose", "btnNext"}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);  // back into the box
    Key(Qt::Key_Return);
    QVERIFY(WaitUntil([&] { return form.CurrentStep() == stDomain; }, 20000));

    // Domain.
    QCOMPARE(Name(QApplication::focusWidget()), QStringLiteral("cbDomain"));
    QCOMPARE(TabWalk(4), (QStringList{"btnBack", "btnNext", "btnClose", "cbDomain"}));
    Key(Qt::Key_Return);
    QCOMPARE(form.CurrentStep(), int(stMethod));
    QVERIFY(WaitUntil([&] { return form.NetChecked(); }, 20000));

    // Method: the checked method is the group's one tab stop.
    QCOMPARE(Name(QApplication::focusWidget()), QStringLiteral("rbRelay"));
    QCOMPARE(TabWalk(8), (QStringList{"cbFrom", "edtPublicIP", "btnDetectIP", "btnPreview", "btnBack",
                                      "btnNext", "btnClose", "rbRelay"}));
    // Arrows move from the checked method and check as they go, round the group.
    Key(Qt::Key_Down);
    QCOMPARE(Name(QApplication::focusWidget()), QStringLiteral("rbHve"));
    QVERIFY(form.rbHve->isChecked());
    QCOMPARE(form.cbFrom->currentText(), QStringLiteral("scanner-hve@contoso.com"));
    Key(Qt::Key_Down);
    QCOMPARE(Name(QApplication::focusWidget()), QStringLiteral("rbDirectSend"));
    QVERIFY(form.rbDirectSend->isChecked());
    // Leaving the group and coming back lands on the checked one.
    QCOMPARE(TabWalk(1), QStringList{"cbFrom"});
    QCOMPARE(TabWalk(1, true), QStringList{"rbDirectSend"});
    QCOMPARE(TabWalk(4, true), (QStringList{"btnClose", "btnNext", "btnBack", "btnPreview"}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(TabWalk(1), QStringList{"rbDirectSend"});
    Key(Qt::Key_Up);
    Key(Qt::Key_Up);
    QCOMPARE(Name(QApplication::focusWidget()), QStringLiteral("rbRelay"));
    QVERIFY(form.rbRelay->isChecked());
    QCOMPARE(form.cbFrom->currentText(), QStringLiteral("scanner@contoso.com"));
    // Enter in the sender box configures.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(Name(QApplication::focusWidget()), QStringLiteral("cbFrom"));
    Key(Qt::Key_Return);
    QVERIFY(WaitUntil([&] { return form.CurrentStep() == stDone; }, 20000));
    QVERIFY(dialogs.Asked.empty());

    // Done: the report first, read and selected by keys, then its buttons.
    QCOMPARE(Name(QApplication::focusWidget()), QStringLiteral("reSummary"));
    QVERIFY(form.reSummary->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    QCOMPARE(TabWalk(9), (QStringList{"btnTestMessage", "btnCheckSpf", "btnCopy", "btnSave", "btnPrint",
                                      "btnSavePdf", "btnBack", "btnClose", "reSummary"}));
    QVERIFY(form.reSummary->ShownText().startsWith(QStringLiteral("Scan to E-mail is ready")));

    // Back and forth with the keyboard keeps the choices.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(Name(QApplication::focusWidget()), QStringLiteral("btnBack"));
    Key(Qt::Key_Space);
    QCOMPARE(form.CurrentStep(), int(stMethod));
    QCOMPARE(Name(QApplication::focusWidget()), QStringLiteral("rbRelay"));
    QCOMPARE(form.cbFrom->currentText(), QStringLiteral("scanner@contoso.com"));

    // Esc closes the window (nothing is running, so nothing is asked).
    Key(Qt::Key_Escape);
    QVERIFY(!form.isVisible());
    QVERIFY(dialogs.Asked.empty());
  }
};

QTEST_MAIN(KeyboardTest)
#include "KeyboardTest.moc"
