// "Stop" beside the busy indicator: it asks, naming the request that runs,
// ends PowerShell at once, and leaves the wizard where the administrator can
// go on. The host is the stand-in, which never answers the request stopped.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "TestProcess.h"

#include "EllipsisLabel.h"
#include "SummaryFixture.h"

namespace {

const QString kP = QStringLiteral("\r\n\r\n");
const QString kStopped = QStringLiteral("Stopped at your request.");

QPushButton* StopButton(TfrmMain& AForm) {
  return AForm.findChild<QPushButton*>(QStringLiteral("btnStop"));
}


std::string Reply(int ANo, const std::string& ABody) {
  return "@" + std::to_string(ANo) + " print RESULT|{\"id\":{id}," + ABody + "}\\n\n";
}
std::string Ok(const std::string& AData) { return R"("ok":true,"data":)" + AData + R"(,"error":"")"; }

const QString kLeftAlone =
    QStringLiteral("Nothing in the tenant is left half-done by stopping a sign-in or a read. PowerShell ends, "
                   "and the next step signs in again.");
const QString kChangesStay =
    QStringLiteral("What was already changed stays changed; the report of a new run shows it. PowerShell "
                   "ends, and the next step signs in again.");

// Requests: 1 connect, 2 mailboxes, 3 configure, 4 the next one; what has
// no reply here is never answered. "hang": the stand-in ignores the end of
// its input and SIGTERM.
std::string Scenario(const std::string& AConfigure, const std::string& AFourth = "") {
  return "hang\n---\n@1 print " + kFakeConnectResult + Reply(2, Ok(R"({"senders":[]})")) + AConfigure +
         AFourth;
}

}  // namespace

class StopTest : public QObject {
  Q_OBJECT

private slots:
  void init() { ResetClosingFlagForTests(); }

  // The first sign-in never ends: Stop, No keeps it; Stop, Yes ends
  // PowerShell within seconds, and "Sign in >" starts a new one.
  void stopASignInThatNeverEnds() {
    TTestTemp temp;
    TScriptedDialogs dialogs;
    TfrmMain form(dialogs, FixedNet(),
                  FakeHostFactory(temp, "hang\n---\nprint LOG|Waiting for you to sign in to Microsoft 365...\\n\n"));
    QVERIFY(ShowAndPaint(form));
    QPushButton* stop = StopButton(form);
    QVERIFY(stop);
    QVERIFY(!stop->isVisible());

    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QVERIFY(form.Busy());
    QVERIFY(stop->isVisible() && stop->isEnabled());
    QVERIFY(WaitUntil([&] { return form.lblBusy->text() == "Waiting for you to sign in to Microsoft 365..."; }, 20000));
    const long pid = form.Session()->ProcessId();
    QVERIFY(pid > 0);

    QTest::mouseClick(stop, Qt::LeftButton);  // no answer is No
    QCOMPARE(dialogs.Asked.size(), std::size_t(1));
    QCOMPARE(dialogs.Asked[0].Text, "Stop the sign-in to Microsoft 365?" + kP + kLeftAlone);
    QCOMPARE(dialogs.Asked[0].AskKind, TAskKind::Warning);
    QVERIFY(!dialogs.Asked[0].DefaultYes);
    QVERIFY(form.Busy());
    QTest::qWait(200);
    QVERIFY(!ProcessGone(pid));

    dialogs.Answers = {true};
    QTest::mouseClick(stop, Qt::LeftButton);
    // The click has returned before PowerShell was reaped: the window waits
    // for nothing, the request has failed already, and the process goes
    // while the event loop runs. (Windows ends a process on its own time,
    // so there it may be gone already.)
#ifndef _WIN32
    QVERIFY(!ProcessGone(pid));
#endif
    QVERIFY(!form.Busy());
    QVERIFY(WaitUntil([&] { return ProcessGone(pid); }, 3000));
    QVERIFY(!stop->isVisible());
    QCOMPARE(form.CurrentStep(), int(stConnect));
    QCOMPARE(form.lblConnectStatus->text(), "Sign-in did not succeed: " + kStopped);
    QCOMPARE(form.lblBusy->text(), QStringLiteral("Stopped: the next step signs in again."));
    QCOMPARE(form.btnNext->text(), QStringLiteral("Sign in >"));
    QVERIFY(form.btnNext->isEnabled());

    // One sign-in at a time, and a new PowerShell for it.
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QVERIFY(form.Busy());
    const long second = form.Session()->ProcessId();
    QVERIFY(second > 0 && second != pid);
    QVERIFY(WaitUntil([&] { return form.lblBusy->text() == "Waiting for you to sign in to Microsoft 365..."; }, 20000));
    dialogs.Answers = {true};
    QTest::mouseClick(stop, Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return ProcessGone(second); }, 3000));
    QVERIFY(!form.Busy());
  }

  // Keyboard: Stop is a tab stop right before the footer's buttons; while
  // busy, Back and Next are disabled, so Tab goes on to Cancel.
  void stopIsReachedWithTheKeyboard() {
    TTestTemp temp;
    TScriptedDialogs dialogs;
    TfrmMain form(dialogs, FixedNet(), FakeHostFactory(temp, "hang\n---\n"));
    QVERIFY(ShowAndPaint(form));
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QPushButton* stop = StopButton(form);
    QVERIFY(stop);
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QVERIFY(form.Busy());
    QVERIFY(stop->focusPolicy() & Qt::TabFocus);
    QVERIFY(!stop->accessibleName().isEmpty());
    form.edtAdminUpn->setFocus();
    QTest::keyClick(form.edtAdminUpn, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), stop);
    QTest::keyClick(stop, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.btnClose);
    // Space on the focused button asks.
    const long pid = form.Session()->ProcessId();
    dialogs.Answers = {true};
    stop->setFocus();
    QTest::keyClick(stop, Qt::Key_Space);
    QCOMPARE(dialogs.Asked.size(), std::size_t(1));
    QVERIFY(WaitUntil([&] { return ProcessGone(pid); }, 3000));
    // Stop goes with the busy state; the focus is not lost with it.
    QVERIFY(QApplication::focusWidget() != nullptr);
    QVERIFY(QApplication::focusWidget()->isVisible());
  }

  // Each request: the question names it and says what stopping leaves;
  // after Yes, PowerShell is gone and the wizard says how to go on.
  void stopEachRequest_data() {
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("busy");       // the busy text while it runs
    QTest::addColumn<int>("page");       // where the wizard is afterwards
    QTest::addColumn<QString>("afterwards");  // a line the page or report then holds

    const std::string checkWithDefaults =
        R"({"userId":"u-1","upn":"scanner-hve@contoso.com","securityDefaults":true,"policies":[],"error":"","securityDefaultsError":""})";

    QTest::newRow("configure") << "configure" << QString::fromStdString(Scenario(""))
                               << "Stop configuring Exchange Online?" + kP + kChangesStay
                               << "Configuring Exchange Online..." << int(stConfigure)
                               << QString(kSignInAgainAdvice);
    QTest::newRow("Conditional Access check")
        << "cacheck" << QString::fromStdString(Scenario(Reply(3, Ok(HveReply()))))
        << "Stop checking Conditional Access (a sign-in to Microsoft Entra and a read)?" + kP + kLeftAlone
        << "Checking Conditional Access..." << int(stDone)
        << "Conditional Access could not be checked (" + kStopped +
               "). Make sure no policy requires MFA for scanner-hve@contoso.com or blocks legacy "
               "authentication for it, and that Security Defaults are off.";
    QTest::newRow("Conditional Access change")
        << "caapply"
        << QString::fromStdString(Scenario(Reply(3, Ok(HveReply())), Reply(4, Ok(checkWithDefaults))))
        << "Stop changing Conditional Access?" + kP + kChangesStay << "Updating Conditional Access..."
        << int(stDone)
        << "Changing Conditional Access did not work: " + kStopped;
    QTest::newRow("SPF check") << "spfcheck" << QString::fromStdString(Scenario(Reply(3, Ok(RelayReply()))))
                               << "Stop reading the SPF record?" + kP + kLeftAlone
                               << "Reading the SPF record..." << int(stDone)
                               << "the SPF record could not be checked: " + kStopped;
  }
  void stopEachRequest() {
    QFETCH(QString, request);
    QFETCH(QString, scenario);
    QFETCH(QString, question);
    QFETCH(QString, busy);
    QFETCH(int, page);
    QFETCH(QString, afterwards);

    TTestTemp temp;
    TScriptedDialogs dialogs;
    TfrmMain form(dialogs, FixedNet(), FakeHostFactory(temp, scenario.toStdString()));
    QPushButton* stop = StopButton(form);
    QVERIFY(stop);
    QVERIFY(SignInToMethodPage(form));
    const bool hve = request.startsWith(QStringLiteral("ca"));
    if (hve) {
      form.rbHve->click();
      dialogs.Answers = {true};  // the TLS question
      if (request == QStringLiteral("caapply")) dialogs.Answers.push_back(true);  // Security Defaults off
    } else {
      form.edtPublicIP->setText(QStringLiteral("203.0.113.10"));
    }
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    if (request == QStringLiteral("spfcheck")) {
      QVERIFY(WaitUntil([&] { return form.CurrentStep() == int(stDone) && !form.Busy(); }, 20000));
      QTest::mouseClick(form.btnCheckSpf, Qt::LeftButton);
    }
    // The request of the row is the one left waiting.
    QVERIFY(WaitUntil([&] { return form.Busy() && form.lblBusy->text() == busy; }, 20000));
    QTest::qWait(200);
    QVERIFY(form.Busy());
    QCOMPARE(form.lblBusy->text(), busy);
    QVERIFY(stop->isVisible());
    const long pid = form.Session()->ProcessId();
    const std::size_t before = dialogs.Asked.size();

    dialogs.Answers = {true};
    QTest::mouseClick(stop, Qt::LeftButton);
    QCOMPARE(dialogs.Asked.size(), before + 1);
    QCOMPARE(dialogs.Asked[before].Text, question);
    QVERIFY(!dialogs.Asked[before].DefaultYes);

    QVERIFY(WaitUntil([&] { return ProcessGone(pid); }, 3000));
    QVERIFY(WaitUntil([&] { return !form.Busy(); }, 3000));
    QCOMPARE(form.CurrentStep(), page);
    QVERIFY(!stop->isVisible());
    QVERIFY(!form.Connected());
    QCOMPARE(form.lblBusy->text(), QStringLiteral("Stopped: the next step signs in again."));
    if (page == stConfigure) {
      const QStringList memo = form.memProgress->toPlainText().split(QLatin1Char('\n'));
      QVERIFY2(memo.contains("This did not work: " + kStopped), qPrintable(memo.join('|')));
      QCOMPARE(memo.last(), afterwards);
      QTest::mouseClick(form.btnBack, Qt::LeftButton);  // with the sign-in gone: to its page
      QCOMPARE(form.CurrentStep(), int(stConnect));
    } else {
      QStringList report;
      for (const auto& line : form.SummaryReport().Lines()) report << QString::fromStdString(line.Text);
      bool found = false;
      for (const QString& line : report) found = found || line.endsWith(afterwards);
      QVERIFY2(found, qPrintable(report.join('\n')));
    }
    QCOMPARE(form.lblConnectStatus->text(), kSignInEndedStatus);
  }

  // The question names one request. When that one ends while the question
  // is open and the next begins (the check done, its question answered, the
  // change started), "Yes" stops nothing and says so.
  void stopQuestionIsAboutOneRequest() {
    const std::string checkWithDefaults =
        R"({"userId":"u-1","upn":"scanner-hve@contoso.com","securityDefaults":true,"policies":[],"error":"","securityDefaultsError":""})";
    TTestTemp temp;
    TScriptedDialogs dialogs;
    TfrmMain form(dialogs, FixedNet(),
                  FakeHostFactory(temp, Scenario(Reply(3, Ok(HveReply())),
                                                 "@4 sleep 1500\n" + Reply(4, Ok(checkWithDefaults)))));
    QVERIFY(SignInToMethodPage(form));
    form.rbHve->click();
    dialogs.Answers = {true};  // the TLS question
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return form.RunningRequest() == TRunning::CaCheck; }, 20000));
    const long pid = form.Session()->ProcessId();

    // Security Defaults off (the dialogue's question), then Yes to Stop.
    dialogs.Answers = {true, true};
    dialogs.WhileAsking = [&] { QVERIFY(WaitUntil([&] { return form.RunningRequest() == TRunning::CaApply; }, 20000)); };
    QTest::mouseClick(StopButton(form), Qt::LeftButton);
    QCOMPARE(dialogs.Asked.back().Kind, QStringLiteral("message"));
    QVERIFY(dialogs.Asked.back().Text.startsWith(QStringLiteral("That step had already ended")));
    QVERIFY(form.Busy());
    QVERIFY(form.RunningRequest() == TRunning::CaApply);
    QTest::qWait(300);
    QVERIFY(!ProcessGone(pid));
  }

  // After Stop, a step that needs the host signs in again; it never fails
  // with "Close and restart the program".
  void afterStopTheNextStepSignsInAgain_data() {
    QTest::addColumn<bool>("preview");
    QTest::newRow("Configure") << false;
    QTest::newRow("Preview changes") << true;
  }
  void afterStopTheNextStepSignsInAgain() {
    QFETCH(bool, preview);
    TTestTemp temp;
    TScriptedDialogs dialogs;
    // Every new PowerShell answers its first request, the sign-in; the
    // preview (request 3) is never answered.
    TfrmMain form(dialogs, FixedNet(),
                  FakeHostFactory(temp, "hang\n---\n@1 print " + kFakeConnectResult + Reply(2, Ok(R"({"senders":[]})"))));
    QVERIFY(SignInToMethodPage(form));
    form.edtPublicIP->setText(QStringLiteral("203.0.113.10"));
    QTest::mouseClick(form.btnPreview, Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return form.RunningRequest() == TRunning::Plan; }, 20000));
    const long pid = form.Session()->ProcessId();
    dialogs.Answers = {true};
    QTest::mouseClick(StopButton(form), Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return ProcessGone(pid) && !form.Busy(); }, 5000));
    QCOMPARE(form.CurrentStep(), int(stMethod));

    const std::size_t asked = dialogs.Asked.size();
    QTest::mouseClick(preview ? form.btnPreview : form.btnNext, Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return form.Connected() && !form.Busy(); }, 20000));
    QVERIFY(form.Session()->ProcessId() != pid);
    QCOMPARE(form.CurrentStep(), int(stDomain));
    for (std::size_t i = asked; i < dialogs.Asked.size(); ++i)
      QVERIFY2(!dialogs.Asked[i].Text.contains(QStringLiteral("restart")), qPrintable(dialogs.Asked[i].Text));
    QVERIFY(!form.SignInEnded());
  }
};

QTEST_MAIN(StopTest)
#include "StopTest.moc"
