// The Configure step: checks and questions before the request, the request
// itself, progress, failure and success.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "EllipsisLabel.h"
#include "ReportView.h"
#include "SummaryFixture.h"

namespace {

const QString kWarn25 =
    "Port 25 is blocked on this network, so the scanner cannot use this method from here.\r\n\r\n"
    "Continue only if the scanner is on another network where this port is open. Continue?";
const QString kWarn587 =
    "Port 587 is blocked on this network, so the scanner cannot use this method from here.\r\n\r\n"
    "Continue only if the scanner is on another network where this port is open. Continue?";
const QString kTls =
    "High Volume Email only works if the scanner supports TLS 1.2 or TLS 1.3 (STARTTLS on port "
    "587). Older scanners, roughly from before 2016, usually do not.\r\n\r\n"
    "Does this scanner support TLS 1.2 or higher?";
const QString kTryAgain = "Click Back to change your choices and try again.";

// The stand-in host echoes the request line as a progress line, then fails
// the request the way the host script does.
const std::string kEchoAndFail =
    "---\n"
    "print LOG|{line}\\n\n"
    "print LOG|Error: Direct Send is blocked in this tenant.\\n\n"
    "print RESULT|{\"id\":{id},\"ok\":false,\"data\":null,\"error\":\"Direct Send is blocked in "
    "this tenant.\"}\\n\n";

std::string Succeed(const std::string& AData) {
  return "---\nprint LOG|All done.\\n\nprint RESULT|{\"id\":{id},\"ok\":true,\"data\":" + AData +
         ",\"error\":\"\"}\\n\n";
}

std::string Json(const rapidjson::Value* AValue) {
  if (!AValue) return "(none)";
  rapidjson::StringBuffer b;
  rapidjson::Writer<rapidjson::StringBuffer> w(b);
  AValue->Accept(w);
  return b.GetString();
}

// A form on the Method page, signed in on the stand-in host, with a method
// and details chosen; the host answers configure from AScenario.
struct TConfigureForm : TSignedInForm<> {
  explicit TConfigureForm(const std::string& AScenario, const QString& AMethod = QStringLiteral("Relay"),
                          bool AChecked = true, const TNetCheckResult& ANet = SampleNet())
      : TSignedInForm<>(AScenario, AMethod, AChecked, ANet), Form(*TSignedInForm<>::Form) {
    // The mailbox list is in: nothing is pending before the test's clicks.
    WaitUntil([this] { return Form.Session()->PendingCount() == 0; }, 20000);
    Form.cbFrom->setEditText(QStringLiteral("  scanner@contoso.com "));
    Form.edtPublicIP->setText(QStringLiteral(" 203.0.113.10\t"));
    Form.memProgress->setPlainText(QStringLiteral("line of an earlier attempt"));
  }
  TfrmMain& Form;
  QStringList Memo() const { return Form.memProgress->toPlainText().split(QLatin1Char('\n')); }
  bool WaitIdle() { return WaitUntil([this] { return !Form.Busy(); }, 20000); }
  // Nothing was sent and the Method page is as it was.
  void CheckUntouched() const {
    QCOMPARE(Form.CurrentStep(), int(stMethod));
    QCOMPARE(Form.Session()->PendingCount(), std::size_t(0));
    QVERIFY(!Form.Busy());
    QTest::qWait(200);  // an echo of a request would be here by now
    QCOMPARE(Form.memProgress->toPlainText(), QStringLiteral("line of an earlier attempt"));
  }
  // From the Done page or a failure back to the Method page, and Configure
  // again (Yes to every question).
  void ConfigureAgain() {
    QTest::mouseClick(Form.btnBack, Qt::LeftButton);
    for (int i = 0; i < 4; ++i) Dialogs.Answers.push_back(true);
    QTest::mouseClick(Form.btnNext, Qt::LeftButton);
  }
};

// The first configure of High Volume Email succeeds, its Conditional Access
// check fails (one note); ALater answers the requests after that.
std::string HveWithNoteThen(const std::string& ALater) {
  return "---\n@1 " + FakeSuccess(HveReply()) + "@2 " + FakeFailure("Denied") + ALater;
}
const QString kCaNote =
    "Conditional Access could not be checked (Denied). Make sure no policy requires MFA for "
    "scanner-hve@contoso.com or blocks legacy authentication for it, and that Security Defaults are off.";

QStringList FailureTail(const QString& AError) {
  return {QString(), QStringLiteral("This did not work: ") + AError, QString(), kTryAgain};
}

}  // namespace

class ConfigureStepTest : public QObject {
  Q_OBJECT

private slots:
  void invalidDetailsStopEarly_data() {
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("message");
    QTest::newRow("sender without @") << "scanner" << "203.0.113.10"
                                      << "Enter the sender address, for example scanner@contoso.com.";
    QTest::newRow("three groups") << "scanner@contoso.com" << "203.0.113"
                                  << "Enter the public IPv4 address of the office where the scanner is.";
  }
  void invalidDetailsStopEarly() {
    QFETCH(QString, sender);
    QFETCH(QString, ip);
    QFETCH(QString, message);
    TConfigureForm f(kEchoAndFail, QStringLiteral("Relay"), true, SampleNet(p25Blocked));
    f.Form.cbFrom->setEditText(sender);
    f.Form.edtPublicIP->setText(ip);
    QTest::mouseClick(f.Form.btnNext, Qt::LeftButton);
    QCOMPARE(f.Dialogs.Texts(), QStringList{message});  // and no port warning after it
    f.CheckUntouched();
  }

  // Which boxes come, in which order, and whether the request is sent.
  void questions_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<int>("port25");
    QTest::addColumn<int>("port587");
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<bool>("sends");
    QTest::newRow("relay, 25 blocked, No") << "Relay" << true << int(p25Blocked) << int(p25Open)
                                           << QList<bool>{false} << QStringList{kWarn25} << false;
    QTest::newRow("relay, 25 blocked, Yes") << "Relay" << true << int(p25Blocked) << int(p25Open)
                                            << QList<bool>{true} << QStringList{kWarn25} << true;
    QTest::newRow("direct send, 25 intercepted, No")
        << "DirectSend" << true << int(p25Intercepted) << int(p25Open) << QList<bool>{false}
        << QStringList{kWarn25} << false;
    QTest::newRow("relay, check still running") << "Relay" << false << int(p25Blocked) << int(p25Blocked)
                                                << QList<bool>{} << QStringList{} << true;
    QTest::newRow("relay, 25 not tested") << "Relay" << true << int(p25Unknown) << int(p25Blocked)
                                          << QList<bool>{} << QStringList{} << true;
    QTest::newRow("hve, 587 blocked, Yes then No")
        << "Hve" << true << int(p25Open) << int(p25Blocked) << QList<bool>{true, false}
        << QStringList{kWarn587, kTls} << false;
    QTest::newRow("hve, 587 blocked, No") << "Hve" << true << int(p25Open) << int(p25Blocked)
                                          << QList<bool>{false} << QStringList{kWarn587} << false;
    QTest::newRow("hve, 587 intercepted, Yes and Yes")
        << "Hve" << true << int(p25Open) << int(p25Intercepted) << QList<bool>{true, true}
        << QStringList{kWarn587, kTls} << true;
    QTest::newRow("hve, only 25 blocked, No") << "Hve" << true << int(p25Blocked) << int(p25Open)
                                              << QList<bool>{false} << QStringList{kTls} << false;
    QTest::newRow("hve, check still running, Yes")
        << "Hve" << false << int(p25Blocked) << int(p25Blocked) << QList<bool>{true}
        << QStringList{kTls} << true;
  }
  void questions() {
    QFETCH(QString, method);
    QFETCH(bool, checked);
    QFETCH(int, port25);
    QFETCH(int, port587);
    QFETCH(QList<bool>, answers);
    QFETCH(QStringList, asked);
    QFETCH(bool, sends);
    TConfigureForm f(kEchoAndFail, method, checked, SampleNet(TPort25State(port25), TPort25State(port587)));
    for (bool a : answers) f.Dialogs.Answers.push_back(a);
    QTest::mouseClick(f.Form.btnNext, Qt::LeftButton);

    QCOMPARE(f.Dialogs.Texts(), asked);
    for (const auto& a : f.Dialogs.Asked) {
      QCOMPARE(a.AskKind, a.Text == kTls ? TAskKind::Confirmation : TAskKind::Warning);
      QVERIFY(a.DefaultYes);
    }
    if (!sends) {
      f.CheckUntouched();
      return;
    }
    QCOMPARE(f.Form.CurrentStep(), int(stConfigure));
    QVERIFY(f.WaitIdle());
    QCOMPARE(f.Memo().mid(f.Memo().size() - 4), FailureTail("Direct Send is blocked in this tenant."));
  }

  void requestArguments_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("args");
    QTest::newRow("relay, trimmed")
        << "Relay" << "  scanner@contoso.com " << " 203.0.113.10\t"
        << R"({"Method":"Relay","Domain":"contoso.com","FromAddress":"scanner@contoso.com","PublicIP":"203.0.113.10"})";
    QTest::newRow("direct send, any letters")
        << "DirectSend" << QString::fromUtf8("\tscänner@contoso.com") << "198.51.100.7"
        << QString::fromUtf8(R"({"Method":"DirectSend","Domain":"contoso.com","FromAddress":"scänner@contoso.com","PublicIP":"198.51.100.7"})");
    QTest::newRow("hve, empty IP still sent")
        << "Hve" << "scanner-hve@contoso.com " << " "
        << R"({"Method":"Hve","Domain":"contoso.com","FromAddress":"scanner-hve@contoso.com","PublicIP":""})";
  }
  void requestArguments() {
    QFETCH(QString, method);
    QFETCH(QString, sender);
    QFETCH(QString, ip);
    QFETCH(QString, args);
    TConfigureForm f(kEchoAndFail, method);
    f.Form.cbFrom->setEditText(sender);
    f.Form.edtPublicIP->setText(ip);
    f.Dialogs.Answers = {true};  // the TLS question of High Volume Email
    QTest::mouseClick(f.Form.btnNext, Qt::LeftButton);
    QVERIFY(f.WaitIdle());
    rapidjson::Document request;
    request.Parse(f.Memo().first().toStdString().c_str());
    QVERIFY2(!request.HasParseError(), qPrintable(f.Memo().first()));
    QCOMPARE(QString::fromStdString(FieldText(&request, "cmd")), QStringLiteral("configure"));
    QCOMPARE(QString::fromStdString(Json(JsonMember(&request, "args"))), args);
  }

  // From the click to the failure: page, busy state, memo, buttons, Back.
  void failureStaysOnTheConfigurePage() {
    TConfigureForm f(kEchoAndFail);
    QTest::mouseClick(f.Form.btnNext, Qt::LeftButton);
    QCOMPARE(f.Form.CurrentStep(), int(stConfigure));
    QVERIFY(f.Form.Busy());
    QCOMPARE(f.Form.lblBusy->text(), QStringLiteral("Configuring Exchange Online..."));
    QVERIFY(!f.Form.btnBack->isEnabled());
    QVERIFY(!f.Form.btnNext->isEnabled());
    QVERIFY(!f.Form.memProgress->toPlainText().contains(QStringLiteral("earlier attempt")));
    // The memo: read-only, 13 pixels, on the button face.
    QVERIFY(f.Form.memProgress->isReadOnly());
    QCOMPARE(f.Form.memProgress->font().pixelSize(), 13);
    QCOMPARE(f.Form.memProgress->palette().color(QPalette::Base),
             f.Form.memProgress->palette().color(QPalette::Button));

    QVERIFY(f.WaitIdle());
    const QStringList memo = f.Memo();
    QCOMPARE(memo.size(), 6);
    QVERIFY(memo[0].startsWith(QStringLiteral("{\"id\":")));
    QCOMPARE(memo[1], QStringLiteral("Error: Direct Send is blocked in this tenant."));
    QCOMPARE(memo.mid(2), FailureTail("Direct Send is blocked in this tenant."));
    QCOMPARE(f.Form.CurrentStep(), int(stConfigure));
    QVERIFY(f.Form.btnBack->isEnabled());
    QVERIFY(!f.Form.btnNext->isEnabled());
    QCOMPARE(f.Form.ConfigData(), nullptr);

    // Back: the Method page with every entry kept, the memo as it was.
    QTest::mouseClick(f.Form.btnBack, Qt::LeftButton);
    QCOMPARE(f.Form.CurrentStep(), int(stMethod));
    QVERIFY(f.Form.rbRelay->isChecked());
    QCOMPARE(f.Form.cbFrom->currentText(), QStringLiteral("  scanner@contoso.com "));
    QCOMPARE(f.Form.edtPublicIP->text(), QStringLiteral(" 203.0.113.10\t"));
    QCOMPARE(f.Memo(), memo);

    // A new attempt starts with an empty memo.
    QTest::mouseClick(f.Form.btnNext, Qt::LeftButton);
    QCOMPARE(f.Form.memProgress->toPlainText(), QString());
    QVERIFY(f.WaitIdle());
    QCOMPARE(f.Memo().size(), 6);
  }

  void successShowsTheReport_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("reply");
    QTest::newRow("direct send") << "DirectSend" << QString::fromStdString(DirectSendReply());
    QTest::newRow("relay") << "Relay" << QString::fromStdString(RelayReply());
    QTest::newRow("hve") << "Hve" << QString::fromStdString(HveReply());
  }
  void successShowsTheReport() {
    QFETCH(QString, method);
    QFETCH(QString, reply);
    // High Volume Email goes on to the Conditional Access check; here it
    // finds nothing.
    TConfigureForm f(method == QStringLiteral("Hve")
                         ? "---\n@1 print LOG|All done.\\n\n@1 " + FakeSuccess(reply.toStdString()) + "@2 " +
                               FakeSuccess(kFakeNothingBlocks)
                         : Succeed(reply.toStdString()),
                     method);
    f.Dialogs.Answers = {true};
    QTest::mouseClick(f.Form.btnNext, Qt::LeftButton);
    QVERIFY(f.WaitIdle());

    QCOMPARE(f.Form.CurrentStep(), int(stDone));
    QVERIFY(f.Form.btnBack->isEnabled());
    QVERIFY(f.Form.btnNext->isHidden());
    QCOMPARE(f.Form.btnClose->text(), QStringLiteral("Finish"));
    // The kept copy outlives the reply it came from.
    QVERIFY(f.Form.ConfigData());
    QVERIFY(*f.Form.ConfigData() == SetupOf(reply.toStdString()));
    const QStringList extra = method == QStringLiteral("Hve")
                                  ? QStringList{"Checked Conditional Access and Security Defaults: nothing blocks "
                                                "scanner-hve@contoso.com."}
                                  : QStringList{};
    QCOMPARE(f.Form.ExtraChanges(), extra);
    QVERIFY(f.Form.ExtraNotes().isEmpty());
    QString shown = f.Form.reSummary->ShownText();
    QVERIFY(shown.startsWith(QStringLiteral("Scan to E-mail is ready\n")));
    QCOMPARE(shown.replace(QLatin1Char('\n'), QStringLiteral("\r\n")),
             QString::fromStdString(f.Form.SummaryReport().PlainText()));
    if (method != QStringLiteral("Hve")) QCOMPARE(f.Memo().last(), QStringLiteral("All done."));
  }

  // A failed second configure keeps the first result and the dialogue's
  // notes; also for replies the host would rarely send.
  void replyOutcomes_data() {
    QTest::addColumn<QString>("result");  // the RESULT line after its id
    QTest::addColumn<QString>("shown");
    const QString noSettings = "The configuration ended without returning the settings for the scanner.";
    QTest::newRow("failure") << R"("ok":false,"data":null,"error":"PowerShell stopped unexpectedly.")"
                             << "PowerShell stopped unexpectedly.";
    QTest::newRow("failure with data")
        << R"("ok":false,"data":{"method":"Relay"},"error":"Not signed in. Go back to the first step.")"
        << "Not signed in. Go back to the first step.";
    QTest::newRow("failure without text") << R"("ok":false,"data":null,"error":"")" << "";
    QTest::newRow("success without data") << R"("ok":true,"error":"")" << noSettings;
    QTest::newRow("success with null") << R"("ok":true,"data":null,"error":"")" << noSettings;
    QTest::newRow("success with an array") << R"("ok":true,"data":[1],"error":"")" << noSettings;
  }
  void replyOutcomes() {
    QFETCH(QString, result);
    QFETCH(QString, shown);
    TConfigureForm f(HveWithNoteThen("@3 print RESULT|{\"id\":{id}," + FakeText(result.toStdString()) + "}\\n\n"),
                     QStringLiteral("Hve"));
    QVERIFY(f.ConfigureToDone());
    QCOMPARE(f.Form.ExtraNotes(), QStringList{kCaNote});

    f.ConfigureAgain();
    QVERIFY(f.WaitIdle());
    QCOMPARE(f.Form.CurrentStep(), int(stConfigure));
    QCOMPARE(f.Memo(), FailureTail(shown));
    QVERIFY(f.Form.ConfigData());
    QCOMPARE(f.Form.ConfigData()->Method, std::string("Hve"));
    QCOMPARE(f.Form.ExtraNotes(), QStringList{kCaNote});
  }

  void secondSuccessReplacesTheFirst() {
    TConfigureForm f(HveWithNoteThen("@3 " + FakeSuccess(DirectSendReply())), QStringLiteral("Hve"));
    QVERIFY(f.ConfigureToDone());
    QCOMPARE(f.Form.ExtraNotes(), QStringList{kCaNote});
    QTest::mouseClick(f.Form.btnBack, Qt::LeftButton);
    f.Form.rbDirectSend->setChecked(true);
    f.Form.edtPublicIP->setText(QStringLiteral("203.0.113.10"));
    QVERIFY(f.ConfigureToDone());
    QCOMPARE(f.Form.ConfigData()->Method, std::string("DirectSend"));
    QVERIFY(f.Form.ExtraChanges().isEmpty() && f.Form.ExtraNotes().isEmpty());
    const QString shown = f.Form.reSummary->ShownText();
    QVERIFY(!shown.contains(QStringLiteral("Conditional Access could not be checked")));
    QVERIFY(!shown.contains(QStringLiteral("Created the High Volume Email account")));
    QVERIFY(shown.contains(QStringLiteral("Method: Direct Send")));
  }

  // A send that fails at once has shown its failure before DoConfigure ends.
  void sendFailingAtOnce_data() {
    QTest::addColumn<bool>("session");
    QTest::addColumn<QString>("error");
    QTest::newRow("PowerShell missing") << true << "Could not start PowerShell: ";
    QTest::newRow("no session") << false << QString::fromLatin1(kPsStoppedText);
  }
  void sendFailingAtOnce() {
    QFETCH(bool, session);
    QFETCH(QString, error);
    // Not signed in: the Method page reached without a sign-in.
    TTestTemp temp;
    TScriptedDialogs dialogs;
    TSessionFactory factory = FakeHostFactory(temp, "---\n");
    factory.Options.PowerShell = temp.Path() + "/no-such-powershell";
    TfrmMain form(dialogs, FixedNet(), factory);
    if (session) form.Host().EnsureSession();
    form.ShowStep(stMethod);
    form.cbFrom->setEditText(QStringLiteral("scanner@contoso.com"));
    form.edtPublicIP->setText(QStringLiteral("203.0.113.10"));
    form.DoConfigure();
    QCOMPARE(form.CurrentStep(), int(stConfigure));
    QVERIFY(!form.Busy());
    QVERIFY(form.btnBack->isEnabled());
    // The bridge's system error text may run over more than one line.
    const QStringList memo = form.memProgress->toPlainText().split(QLatin1Char('\n'));
    QVERIFY2(memo.size() >= 4, qPrintable(memo.join('|')));
    QCOMPARE(memo[0], QString());
    QVERIFY2(memo[1].startsWith(QStringLiteral("This did not work: ") + error), qPrintable(memo.join('|')));
    QCOMPARE(memo.mid(memo.size() - 2), (QStringList{QString(), kTryAgain}));
  }
};

QTEST_MAIN(ConfigureStepTest)
#include "ConfigureStepTest.moc"
