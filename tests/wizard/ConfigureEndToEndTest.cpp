// From sign-in to the Done page: the embedded host script in real pwsh
// against the simulated tenant, the network check a stand-in.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>

#include <condition_variable>
#include <mutex>

#include "ScriptedDialogs.h"
#include "ReportView.h"
#include "WizardFixture.h"

namespace {

// A network check that waits until the test lets it finish.
struct TLatchedNet {
  std::mutex Lock;
  std::condition_variable Cv;
  bool Open = false;
  TNetCheckResult Result = SampleNet(p25Blocked, p25Open);
  TNetCheckFunc Func() {
    return [this] {
      std::unique_lock<std::mutex> g(Lock);
      Cv.wait(g, [this] { return Open; });
      return Result;
    };
  }
  void Release() {
    {
      std::lock_guard<std::mutex> g(Lock);
      Open = true;
    }
    Cv.notify_all();
  }
};

}  // namespace

class ConfigureEndToEndTest : public QObject {
  Q_OBJECT

  // Signs in, accepts the default domain and waits for the network check.
private slots:
  void init() { ResetClosingFlagForTests(); }

  void directSendAndRelayReachTheDonePage_data() {
    QTest::addColumn<QString>("method");
    QTest::newRow("direct send") << "DirectSend";
    QTest::newRow("relay") << "Relay";
  }
  void directSendAndRelayReachTheDonePage() {
    QFETCH(QString, method);
    TSimForm sim;
    auto& [temp, tenant, dialogs, form] = sim;
    QVERIFY(SignInToMethodPage(form));
    (method == "Relay" ? form.rbRelay : form.rbDirectSend)->click();
    QCOMPARE(form.SelectedMethod(), method);
    QCOMPARE(form.edtPublicIP->text(), QStringLiteral("203.0.113.10"));

    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QVERIFY(dialogs.Asked.empty());  // both ports open: no warning
    QVERIFY(WaitUntil([&] { return form.CurrentStep() == 4; }, 120000));
    QVERIFY(!form.Busy());
    QCOMPARE(form.btnClose->text(), QStringLiteral("Finish"));
    const QString report = form.reSummary->ShownText();
    QVERIFY2(report.contains(QStringLiteral("scanner@larkfielddental.com")), qPrintable(report));
    QVERIFY(report.contains(QStringLiteral("If nothing works")));
    QVERIFY(form.ConfigData());
    QCOMPARE(QString::fromStdString(form.ConfigData()->Method), method);

    const std::string after = tenant.Text();
    const bool hasConnector = after.find("Quendra relay (TAVO)") != std::string::npos;
    QCOMPARE(hasConnector, method == "Relay");
    if (method == "Relay") QVERIFY(after.find("203.0.113.10") != std::string::npos);
  }

  void failureStaysWithItsLinesAndBackKeepsEntries() {
    TSimForm sim;
    auto& [temp, tenant, dialogs, form] = sim;
    tenant.Doc()["organization"]["RejectDirectSend"] = true;
    tenant.Save();
    QVERIFY(SignInToMethodPage(form));
    form.rbDirectSend->click();
    form.cbFrom->setEditText(QStringLiteral("copier@larkfielddental.com"));
    form.edtPublicIP->setText(QStringLiteral("198.51.100.7"));
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QCOMPARE(form.CurrentStep(), 3);
    QVERIFY(WaitUntil([&] { return !form.Busy(); }, 120000));
    QCOMPARE(form.CurrentStep(), 3);
    QStringList lines = form.memProgress->toPlainText().split(QLatin1Char('\n'));
    QVERIFY(lines.size() >= 4);
    lines = lines.mid(lines.size() - 4);
    QCOMPARE(lines[0], QString());
    QVERIFY2(lines[1].startsWith(QStringLiteral("This did not work: ")), qPrintable(lines[1]));
    QVERIFY(lines[1].size() > QStringLiteral("This did not work: ").size());
    QCOMPARE(lines[2], QString());
    QCOMPARE(lines[3], QStringLiteral("Click Back to change your choices and try again."));
    QVERIFY(!form.ConfigData());

    QTest::mouseClick(form.btnBack, Qt::LeftButton);
    QCOMPARE(form.CurrentStep(), 2);
    QVERIFY(form.rbDirectSend->isChecked());
    QCOMPARE(form.cbFrom->currentText(), QStringLiteral("copier@larkfielddental.com"));
    QCOMPARE(form.edtPublicIP->text(), QStringLiteral("198.51.100.7"));
  }

  void portWarning_data() {
    QTest::addColumn<int>("port25");
    QTest::addColumn<bool>("warned");
    QTest::newRow("blocked") << int(p25Blocked) << true;
    QTest::newRow("intercepted") << int(p25Intercepted) << true;
    QTest::newRow("open") << int(p25Open) << false;
  }
  void portWarning() {
    QFETCH(int, port25);
    QFETCH(bool, warned);
    TSimForm sim(FixedNet(SampleNet(TPort25State(port25), p25Open)));
    auto& [temp, tenant, dialogs, form] = sim;
    QVERIFY(SignInToMethodPage(form));
    form.rbDirectSend->click();
    dialogs.Answers = {false};  // No: stay on the Method page
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    if (warned) {
      QCOMPARE(dialogs.Asked.size(), size_t(1));
      QCOMPARE(dialogs.Asked[0].Kind, QStringLiteral("ask"));
      QVERIFY(dialogs.Asked[0].AskKind == TAskKind::Warning);
      QVERIFY(dialogs.Asked[0].DefaultYes);
      QCOMPARE(form.CurrentStep(), 2);
    } else {
      QVERIFY(dialogs.Asked.empty());
      QVERIFY(WaitUntil([&] { return form.CurrentStep() == 4; }, 120000));
    }
  }

  void noWarningWhileTheCheckStillRuns() {
    TTestTemp temp;
    TTenantFile tenant(temp);
    TScriptedDialogs dialogs;
    TLatchedNet net;
    {
      TfrmMain form(dialogs, net.Func(), SimSessionFactory(temp));
      QVERIFY(SignInToMethodPage(form, false));
      QVERIFY(form.NetChecking());
      form.rbDirectSend->click();
      form.edtPublicIP->setText(QStringLiteral("198.51.100.7"));
      QTest::mouseClick(form.btnNext, Qt::LeftButton);
      QVERIFY(dialogs.Asked.empty());
      QVERIFY(WaitUntil([&] { return form.CurrentStep() == 4; }, 120000));
      net.Release();
    }
    // The check's late result finds the form gone and does nothing.
    QTest::qWait(200);
  }
};

QTEST_MAIN(ConfigureEndToEndTest)
#include "ConfigureEndToEndTest.moc"
