// The host started in the background when the window opens: it touches
// nothing in the tenant before "Sign in >", the sign-in then uses it, a host
// that could not start is only reported on the click, and closing before a
// sign-in leaves no process.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "TestProcess.h"
#include <memory>

#include "WizardFixture.h"

namespace {


// The cmdlets the simulated service saw, in order.
QStringList CallLog(const TTenantFile& ATenant) {
  rapidjson::Document d;
  const std::string text = ATenant.Text();
  d.Parse(text.c_str());
  QStringList l;
  if (d.HasParseError() || !d.IsObject()) return {QStringLiteral("(not whole JSON)")};
  const auto calls = d.FindMember("calls");
  if (calls == d.MemberEnd() || !calls->value.IsArray()) return l;
  for (const auto& c : calls->value.GetArray()) {
    const auto cmdlet = c.IsObject() ? c.FindMember("cmdlet") : c.MemberEnd();
    l << (c.IsObject() && cmdlet != c.MemberEnd() && cmdlet->value.IsString()
              ? QString::fromUtf8(cmdlet->value.GetString())
              : QStringLiteral("(unnamed)"));
  }
  return l;
}

long WarmPid(TfrmMain& AForm) {
  if (!WaitUntil([&] { return AForm.Session() && AForm.Session()->ProcessId() > 0; }, 20000)) return 0;
  return AForm.Session()->ProcessId();
}

}  // namespace

class WarmHostTest : public QObject {
  Q_OBJECT

private slots:
  void init() { ResetClosingFlagForTests(); }

  // Real pwsh on the simulated tenant: while the window waits, the host has
  // started and called nothing; the sign-in is its first call, in that host.
  void nothingReachesTheTenantBeforeSignIn() {
    TSimForm sim;
    auto& [temp, tenant, dialogs, form] = sim;
    QVERIFY(ShowAndPaint(form));
    const long pid = WarmPid(form);
    QVERIFY(pid > 0);
    QVERIFY(!form.Busy());
    // Time for the host to read the script and load the module.
    QTest::qWait(3000);
    QCOMPARE(CallLog(tenant), QStringList());
    QVERIFY(form.lblConnectStatus->text().isEmpty());
    QVERIFY(dialogs.Asked.empty());

    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return form.CurrentStep() == 1; }, 120000));
    QCOMPARE(form.Session()->ProcessId(), pid);
    const QStringList calls = CallLog(tenant);
    QVERIFY(!calls.isEmpty());
    QCOMPARE(calls.front(), QStringLiteral("Connect-ExchangeOnline"));
  }

  // No PowerShell where it is looked for: nothing shows at start; the click
  // says why the sign-in could not begin.
  void hostThatCannotStartIsReportedOnTheClick() {
    TTestTemp temp;
    TScriptedDialogs dialogs;
    TSessionFactory factory = FakeHostFactory(temp, "---\n");
    factory.Options.PowerShell = temp.Path() + "/no-such-powershell";
    TfrmMain form(dialogs, FixedNet(), factory);
    QVERIFY(ShowAndPaint(form));
    QTest::qWait(300);
    QVERIFY(dialogs.Asked.empty());
    QVERIFY(form.lblConnectStatus->text().isEmpty());
    QVERIFY(!form.Busy());
    QCOMPARE(form.btnNext->text(), QStringLiteral("Sign in >"));

    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return !form.Busy(); }, 20000));
    QCOMPARE(form.CurrentStep(), 0);
    QVERIFY2(form.lblConnectStatus->text().startsWith(
                 QStringLiteral("Sign-in did not succeed: Could not start PowerShell: ")),
             qPrintable(form.lblConnectStatus->text()));
  }

  // Closed before any sign-in: the host goes with the window, also one that
  // ignores the end of its input and SIGTERM.
  void closingBeforeSignInLeavesNoProcess() {
    TTestTemp temp;
    TScriptedDialogs dialogs;
    auto form = std::make_unique<TfrmMain>(dialogs, FixedNet(), FakeHostFactory(temp, "hang\n---\n"));
    QVERIFY(ShowAndPaint(*form));
    const long pid = WarmPid(*form);
    QVERIFY(pid > 0);
    QVERIFY(!ProcessGone(pid));
    form->close();
    form.reset();
    QVERIFY(ProcessGone(pid));
    QVERIFY(dialogs.Asked.empty());
  }
};

QTEST_MAIN(WarmHostTest)
#include "WarmHostTest.moc"
