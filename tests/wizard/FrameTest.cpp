// The wizard's frame: steps, buttons, busy state, closing, session events.
#include <QAbstractButton>
#include <QComboBox>
#include <QTextEdit>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "EllipsisLabel.h"
#include "ScriptedDialogs.h"
#include "WizardFixture.h"
#include "TestProcess.h"

class FrameTest : public QObject {
  Q_OBJECT

private slots:
  void startState() {
    TScriptedDialogs dialogs;
    TfrmMain form(dialogs, FixedNet());
    QVERIFY(ShowAndPaint(form));
    QCOMPARE(form.CurrentStep(), 0);
    QCOMPARE(form.windowTitle(), QStringLiteral("Tavolen"));
    QCOMPARE(form.lblStepTitle->text(), QStringLiteral("Sign in to Microsoft 365"));
    QCOMPARE(form.lblStepHint->text(),
             QStringLiteral("Sign in with an account that is Exchange administrator or Global administrator."));
    QCOMPARE(form.lblStepNo->text(), QStringLiteral("Step 1 of 5"));
    QVERIFY(!form.btnBack->isEnabled());
    QCOMPARE(form.btnNext->text(), QStringLiteral("Sign in >"));
    QCOMPARE(form.btnClose->text(), QStringLiteral("Cancel"));
    QVERIFY(form.pbBusy->isHidden());
    QCOMPARE(form.pbBusy->maximum(), 0);  // endless bar
    QVERIFY(form.btnNext->isDefault());
    QCOMPARE(form.size(), QSize(720, 626));
    QCOMPARE(form.pcWizard->count(), 5);
    QCOMPARE(form.pcWizard->size(), QSize(688, 410));
    QVERIFY(dialogs.Asked.empty());
  }

  void stepTable_data() {
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("backEnabled");
    QTest::addColumn<bool>("nextVisible");
    QTest::addColumn<bool>("nextEnabled");
    QTest::addColumn<QString>("nextText");
    QTest::addColumn<QString>("closeText");
    QTest::newRow("domain") << 1 << "Choose the sender domain" << true << true << true << "Next >" << "Cancel";
    QTest::newRow("method") << 2 << "Choose how the scanner sends mail" << true << true << true << "Configure >" << "Cancel";
    QTest::newRow("configure") << 3 << "Configuring Exchange Online" << true << true << false << "Next >" << "Cancel";
    QTest::newRow("done") << 4 << "Set up the scanner" << true << false << false << "Next >" << "Finish";
  }
  void stepTable() {
    QFETCH(int, step);
    QFETCH(QString, title);
    QFETCH(bool, backEnabled);
    QFETCH(bool, nextVisible);
    QFETCH(bool, nextEnabled);
    QFETCH(QString, nextText);
    QFETCH(QString, closeText);
    TScriptedDialogs dialogs;
    TfrmMain form(dialogs, FixedNet());
    QVERIFY(ShowAndPaint(form));
    form.ShowStep(step);
    QCOMPARE(form.lblStepTitle->text(), title);
    QCOMPARE(form.lblStepNo->text(), QStringLiteral("Step %1 of 5").arg(step + 1));
    QCOMPARE(form.btnBack->isEnabled(), backEnabled);
    QCOMPARE(form.btnNext->isVisible(), nextVisible);
    if (nextVisible) {
      QCOMPARE(form.btnNext->isEnabled(), nextEnabled);
      QCOMPARE(form.btnNext->text(), nextText);
    }
    QCOMPARE(form.btnClose->text(), closeText);
  }

  void backLeadsToMethodFromConfigureAndDone() {
    TScriptedDialogs dialogs;
    TfrmMain form(dialogs, FixedNet());
    for (int step : {3, 4}) {
      form.ShowStep(step);
      QTest::mouseClick(form.btnBack, Qt::LeftButton);
      QCOMPARE(form.CurrentStep(), 2);
    }
    QTest::mouseClick(form.btnBack, Qt::LeftButton);
    QCOMPARE(form.CurrentStep(), 1);
  }

  void busyDisablesBackAndNextNeverClose() {
    TScriptedDialogs dialogs;
    TfrmMain form(dialogs, FixedNet());
    QVERIFY(ShowAndPaint(form));
    form.ShowStep(2);
    form.SetBusy(true, QStringLiteral("Working..."));
    QVERIFY(!form.btnBack->isEnabled());
    QVERIFY(!form.btnNext->isEnabled());
    QVERIFY(form.btnClose->isEnabled());
    QVERIFY(form.pbBusy->isVisible());
    QCOMPARE(form.lblBusy->text(), QStringLiteral("Working..."));
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
    form.SetBusy(false, QString());
    QVERIFY(form.btnBack->isEnabled());
    QVERIFY(form.btnNext->isEnabled());
    QVERIFY(!form.pbBusy->isVisible());
    QCOMPARE(form.lblBusy->text(), QString());
    QVERIFY(!QApplication::overrideCursor());
  }

  void closingWhileBusyAsksAndNoKeepsTheWindow() {
    TScriptedDialogs dialogs;
    TfrmMain form(dialogs, FixedNet());
    QVERIFY(ShowAndPaint(form));
    form.SetBusy(true, QStringLiteral("x"));
    dialogs.Answers = {false};
    QTest::mouseClick(form.btnClose, Qt::LeftButton);
    QVERIFY(form.isVisible());
    QCOMPARE(dialogs.Asked.size(), size_t(1));
    QCOMPARE(dialogs.Asked[0].Text, QStringLiteral("The program is still working. Close anyway?"));
    QVERIFY(!dialogs.Asked[0].DefaultYes);
    QVERIFY(form.Busy());
    // Esc asks the same way.
    dialogs.Answers = {true};
    QTest::keyClick(&form, Qt::Key_Escape);
    QVERIFY(!form.isVisible());
    QCOMPARE(dialogs.Asked.size(), size_t(2));
  }

  void closingWhenIdleAsksNothing() {
    TScriptedDialogs dialogs;
    TfrmMain form(dialogs, FixedNet());
    QVERIFY(ShowAndPaint(form));
    QTest::mouseClick(form.btnClose, Qt::LeftButton);
    QVERIFY(!form.isVisible());
    QVERIFY(dialogs.Asked.empty());
  }

  void progressLineWhileIdleGoesOnlyToTheMemo() {
    TScriptedDialogs dialogs;
    TfrmMain form(dialogs, FixedNet());
    form.SetBusy(true, QStringLiteral("busy text"));
    form.SessionLog("first");
    QCOMPARE(form.lblBusy->text(), QStringLiteral("first"));
    form.SetBusy(false, QString());
    form.SessionLog("idle line");
    QCOMPARE(form.lblBusy->text(), QString());
    QVERIFY(form.memProgress->toPlainText().isEmpty());  // not on the Configure page
    form.ShowStep(3);
    form.SessionLog("configure line");
    // Within a frame of the label's last change the line waits for the frame.
    QTRY_COMPARE(form.memProgress->toPlainText(), QStringLiteral("configure line"));
    QCOMPARE(form.lblBusy->text(), QString());
  }

  void unexpectedEndClearsTheSignIn() {
    TTestTemp temp;
    TScriptedDialogs dialogs;
    const TSessionFactory factory = FakeHostFactory(temp, "---\nprint " + kFakeConnectResult);
    TfrmMain form(dialogs, FixedNet(), factory);
    QVERIFY(ShowAndPaint(form));
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return form.CurrentStep() == 1; }, 20000));
    QVERIFY(form.Connected());
    QCOMPARE(form.ConnectedUser(), QStringLiteral("admin@contoso.com"));
    TPsSession* first = form.Session();
    const long pid = first->ProcessId();
    QTest::mouseClick(form.btnBack, Qt::LeftButton);
    QCOMPARE(form.btnNext->text(), QStringLiteral("Next >"));

    KillProcess(pid);
    QVERIFY(WaitUntil([&] { return !form.Connected(); }, 20000));
    QVERIFY(form.ConnectedUser().isEmpty());
    QCOMPARE(form.CurrentStep(), 0);
    QCOMPARE(form.btnNext->text(), QStringLiteral("Sign in >"));

    // The next sign-in starts a new process.
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return form.CurrentStep() == 1; }, 20000));
    QVERIFY(form.Session()->ProcessId() != pid);
  }

  // PowerShell ends after the sign-in: the Sign-in page stops claiming a
  // sign-in, and the advice after a failed configuration leads to signing in
  // again, which is the way that works.
  void endedSessionStatusAndAdvice_data() {
    QTest::addColumn<int>("page");  // where the administrator is when it ends
    QTest::newRow("sign-in page") << int(stConnect);
    QTest::newRow("method page") << int(stMethod);
    QTest::newRow("configure page, during the request") << int(stConfigure);
  }
  void endedSessionStatusAndAdvice() {
    QFETCH(int, page);
    ResetClosingFlagForTests();  // earlier forms are gone; this one takes its check
    TTestTemp temp;
    TScriptedDialogs dialogs;
    // Requests: 1 connect, 2 mailboxes, 3 configure (the host dies on it).
    const TSessionFactory factory = FakeHostFactory(
        temp, "---\n@1 print " + kFakeConnectResult +
                  "@2 print RESULT|{\"id\":{id},\"ok\":true,\"data\":{\"senders\":[]},\"error\":\"\"}\\n\n"
                  "@3 exit 3\n");
    TfrmMain form(dialogs, FixedNet(), factory);
    QVERIFY(ShowAndPaint(form));
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return form.CurrentStep() == stDomain; }, 20000));
    QVERIFY(form.lblConnectStatus->text().startsWith(QStringLiteral("Signed in to Contoso")));
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QCOMPARE(form.CurrentStep(), int(stMethod));
    QVERIFY(WaitUntil([&] { return form.NetChecked(); }, 20000));

    const long pid = form.Session()->ProcessId();
    if (page == stConnect) {
      form.ShowStep(stConnect);
      KillProcess(pid);
    } else if (page == stMethod) {
      KillProcess(pid);
    } else {
      QTest::mouseClick(form.btnNext, Qt::LeftButton);  // "Configure >"; the host dies on it
    }
    QVERIFY(WaitUntil([&] { return !form.Connected(); }, 20000));
    QVERIFY(!form.Busy());
    QCOMPARE(form.lblConnectStatus->text(), kSignInEndedStatus);
    QVERIFY(form.lblConnectStatus->font().bold());
    QVERIFY(ShowsColour(form.lblConnectStatus, QColor(255, 0, 0)));

    if (page == stConnect) {
      QCOMPARE(form.btnNext->text(), QStringLiteral("Sign in >"));
      return;
    }
    if (page == stMethod) {
      // "Configure >" with the sign-in gone signs in again first, on the
      // first step, instead of failing on a PowerShell that has ended.
      QCOMPARE(form.CurrentStep(), int(stMethod));
      QTest::mouseClick(form.btnNext, Qt::LeftButton);
      QVERIFY(WaitUntil([&] { return form.CurrentStep() == stDomain && !form.Busy(); }, 20000));
      QVERIFY(form.Session()->ProcessId() != pid);
      QVERIFY(!form.SignInEnded());
      QVERIFY(form.lblConnectStatus->text().startsWith(QStringLiteral("Signed in to Contoso")));
      return;
    }
    QCOMPARE(form.CurrentStep(), int(stConfigure));
    const QStringList memo = form.memProgress->toPlainText().split(QLatin1Char('\n'));
    QVERIFY2(memo.size() >= 4, qPrintable(memo.join('|')));
    QVERIFY2(memo[memo.size() - 3].startsWith(QStringLiteral("This did not work: ")), qPrintable(memo.join('|')));
    QCOMPARE(memo.last(), kSignInAgainAdvice);
    QVERIFY(!memo.join('|').contains(QStringLiteral("change your choices")));
    // Back takes the administrator where the advice says, and signing in
    // there starts PowerShell anew.
    QTest::mouseClick(form.btnBack, Qt::LeftButton);
    QCOMPARE(form.CurrentStep(), int(stConnect));
    QCOMPARE(form.btnNext->text(), QStringLiteral("Sign in >"));
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return form.CurrentStep() == stDomain; }, 20000));
    QVERIFY(form.Session()->ProcessId() != pid);
    QVERIFY(!form.SignInEnded());
    QVERIFY(form.lblConnectStatus->text().startsWith(QStringLiteral("Signed in to Contoso")));
    // With the sign-in back, Back from a failed configuration goes to the
    // Method page again.
    form.ShowStep(stConfigure);
    QTest::mouseClick(form.btnBack, Qt::LeftButton);
    QCOMPARE(form.CurrentStep(), int(stMethod));
  }

  // A tenant without a usable domain: the page says why the list is empty
  // and what to do, and signing in again asks for the list anew.
  void emptyDomainListIsExplained() {
    TTestTemp temp;
    TScriptedDialogs dialogs;
    const TSessionFactory factory = FakeHostFactory(
        temp, "---\n"
              "@1 print RESULT|{\"id\":{id},\"ok\":true,\"data\":{\"user\":\"admin@contoso.com\","
              "\"organization\":\"Contoso\",\"domains\":[]},\"error\":\"\"}\\n\n"
              "@2 print " + kFakeConnectResult);
    TfrmMain form(dialogs, FixedNet(), factory);
    QVERIFY(ShowAndPaint(form));
    QVERIFY(form.lblNoDomain->isHidden());
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return form.CurrentStep() == stDomain; }, 20000));
    QCOMPARE(form.cbDomain->count(), 0);
    QVERIFY(form.lblNoDomain->isVisible());
    QCOMPARE(form.lblNoDomain->text(), kNoDomainText);
    QVERIFY(kNoDomainText.contains(QStringLiteral("Microsoft 365 admin center")));
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QCOMPARE(form.CurrentStep(), int(stDomain));
    QCOMPARE(dialogs.Texts(), QStringList{kNoDomainText});

    // The domain has been added meanwhile: Back, "Next >" asks again.
    QTest::mouseClick(form.btnBack, Qt::LeftButton);
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return form.CurrentStep() == stDomain && !form.Busy(); }, 20000));
    QCOMPARE(form.cbDomain->count(), 1);
    QVERIFY(form.lblNoDomain->isHidden());
  }

  void everyInteractiveControlIsNamedForAccessibility() {
    TScriptedDialogs dialogs;
    TfrmMain form(dialogs, FixedNet());
    form.EnsurePages();
    QStringList missing;
    const auto widgets = form.findChildren<QWidget*>();
    for (QWidget* w : widgets) {
      const bool interactive = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                               qobject_cast<QComboBox*>(w) || qobject_cast<QTextEdit*>(w) ||
                               qobject_cast<QPlainTextEdit*>(w);
      // A combo box's own line edit is reached through the box.
      if (!interactive || qobject_cast<QComboBox*>(w->parentWidget())) continue;
      if (w->objectName().isEmpty() || w->accessibleName().isEmpty())
        missing << (w->metaObject()->className() + QStringLiteral(" ") + w->objectName());
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
  }

  void bannerGrowsWhenItsTextNeedsMoreHeight() {
    TScriptedDialogs dialogs;
    TfrmMain form(dialogs, FixedNet());
    form.EnsurePages();
    const int pageHeight = form.pcWizard->height();
    const QSize before = form.size();
    form.FitTlsBanner();  // the standard text fits: nothing changes
    QCOMPARE(form.size(), before);
    QCOMPARE(form.pnlTlsBanner->height(), 66);

    form.lblTlsBanner->setText(form.lblTlsBanner->text().repeated(4));
    form.FitTlsBanner();
    const int grown = form.pnlTlsBanner->height() - 66;
    QVERIFY(grown > 0);
    QCOMPARE(form.height(), before.height() + grown);
    QCOMPARE(form.width(), before.width());
    form.layout()->activate();
    QCOMPARE(form.pcWizard->height(), pageHeight);
  }
};

QTEST_MAIN(FrameTest)
#include "FrameTest.moc"
