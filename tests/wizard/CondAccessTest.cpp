// The Conditional Access dialogue after a High Volume Email reply: which
// boxes come, what caapply gets, and the lines the report gains. The host is
// the stand-in, answering each request from the row's script.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "SummaryFixture.h"

namespace {

const QString kAccount = QStringLiteral("scanner-hve@contoso.com");
const QString kP = QStringLiteral("\r\n\r\n");
const QString kSecurityDefaultsBox =
    "Security Defaults are on in this tenant. They block password sign-in for SMTP, also for High Volume "
    "Email, so the scanner cannot sign in." + kP +
    "Security Defaults cannot exclude a single account. Turn off Security Defaults for the WHOLE tenant?" + kP +
    "Only choose Yes if you protect your accounts with Conditional Access policies instead.";
const QString kSecurityDefaultsLeftOn =
    "Security Defaults are still on (your choice), so the scanner cannot sign in to High Volume Email.";
const QString kNothingBlocks =
    "Checked Conditional Access and Security Defaults: nothing blocks scanner-hve@contoso.com.";

QString PolicyBox(const QString& AName, const QString& AReason) {
  return QStringLiteral("The Conditional Access policy \"%1\" applies to %2 and will stop the scanner, because %3.")
             .arg(AName, kAccount, AReason) +
         kP + QStringLiteral("Exclude %1 from this policy?").arg(kAccount);
}
QString NotExcluded(const QString& AName) {
  return QStringLiteral("%1 is not excluded from the Conditional Access policy \"%2\" (your choice). The scanner "
                        "will probably fail to sign in.")
      .arg(kAccount, AName);
}

const char* kTwoPolicies =
    R"("policies":[{"id":"p-mfa","name":"Require MFA","reason":"it requires MFA"},)"
    R"({"id":"p-block","name":"Block legacy","reason":"it blocks the sign-in"}])";

std::string CheckOk(bool ASecurityDefaults, const std::string& APolicies, const std::string& AError = "",
                    const std::string& ASdError = "") {
  return R"("ok":true,"data":{"userId":"u-1","upn":"scanner-hve@contoso.com","securityDefaults":)" +
         std::string(ASecurityDefaults ? "true" : "false") + "," + APolicies + R"(,"error":")" + AError +
         R"(","securityDefaultsError":")" + ASdError + R"("},"error":"")";
}
std::string Fail(const std::string& AError) { return R"("ok":false,"data":null,"error":")" + AError + "\""; }

// Request 1 is configure, 2 cacheck, 3 caapply (echoed into the memo).
std::string Scenario(const std::string& ACheck, const std::string& AApply) {
  auto reply = [](int ANo, const std::string& ABody) {
    return "@" + std::to_string(ANo) + " print RESULT|{\"id\":{id}," + ABody + "}\\n\n";
  };
  return "---\n@3 print LOG|{line}\\n\n" + reply(1, R"("ok":true,"data":)" + HveReply() + R"(,"error":"")") +
         reply(2, ACheck) + reply(3, AApply);
}

// Answers like the scripted dialogs, and notes whether the form was busy.
class TBusyDialogs : public TScriptedDialogs {
public:
  TfrmMain* Form = nullptr;
  bool BusyWhileAsked = false;
  bool Ask(QWidget* AParent, const QString& AText, TAskKind AKind, bool ADefaultYes) override {
    if (Form && Form->Busy()) BusyWhileAsked = true;
    return TScriptedDialogs::Ask(AParent, AText, AKind, ADefaultYes);
  }
};

QString Json(const rapidjson::Value* AValue) {
  rapidjson::StringBuffer b;
  rapidjson::Writer<rapidjson::StringBuffer> w(b);
  AValue->Accept(w);
  return QString::fromUtf8(b.GetString());
}

}  // namespace

class CondAccessTest : public QObject {
  Q_OBJECT

private slots:
  void init() { ResetClosingFlagForTests(); }

  void dialogue_data() {
    QTest::addColumn<QString>("check");
    QTest::addColumn<QList<bool>>("answers");  // after the TLS question
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QString>("applyArgs");   // empty: caapply is not sent
    QTest::addColumn<QString>("apply");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QStringList>("notes");

    const QString excludedMfa = "Excluded scanner-hve@contoso.com from the Conditional Access policy 'Require MFA'.";
    const QString sdOff = "Turned off Security Defaults for the tenant.";
    const QString okApply = QString::fromStdString(
        R"("ok":true,"data":{"changes":["Excluded scanner-hve@contoso.com from the Conditional Access policy 'Require MFA'.","Turned off Security Defaults for the tenant."]},"error":"")");
    const QString args = R"({"UserId":"u-1","Upn":"scanner-hve@contoso.com","PolicyIds":%1,"DisableSecurityDefaults":%2})";

    QTest::newRow("nothing blocks") << QString::fromStdString(CheckOk(false, R"("policies":[])")) << QList<bool>{}
                                    << QStringList{} << "" << "" << QStringList{kNothingBlocks} << QStringList{};
    QTest::newRow("security defaults on, Yes, no policies")
        << QString::fromStdString(CheckOk(true, R"("policies":[])")) << QList<bool>{true}
        << QStringList{kSecurityDefaultsBox} << args.arg("[]", "true")
        << R"("ok":true,"data":{"changes":["Turned off Security Defaults for the tenant."]},"error":"")"
        << QStringList{sdOff} << QStringList{};
    QTest::newRow("security defaults on, No, no policies")
        << QString::fromStdString(CheckOk(true, R"("policies":[])")) << QList<bool>{false}
        << QStringList{kSecurityDefaultsBox} << "" << "" << QStringList{} << QStringList{kSecurityDefaultsLeftOn};
    QTest::newRow("two policies, Yes then No")
        << QString::fromStdString(CheckOk(false, kTwoPolicies)) << QList<bool>{true, false}
        << QStringList{PolicyBox("Require MFA", "it requires MFA"), PolicyBox("Block legacy", "it blocks the sign-in")}
        << args.arg(R"(["p-mfa"])", "false")
        << R"("ok":true,"data":{"changes":["Excluded scanner-hve@contoso.com from the Conditional Access policy 'Require MFA'."]},"error":"")"
        << QStringList{excludedMfa} << QStringList{NotExcluded("Block legacy")};
    QTest::newRow("everything Yes")
        << QString::fromStdString(CheckOk(true, kTwoPolicies)) << QList<bool>{true, true, true}
        << QStringList{kSecurityDefaultsBox, PolicyBox("Require MFA", "it requires MFA"),
                       PolicyBox("Block legacy", "it blocks the sign-in")}
        << args.arg(R"(["p-mfa","p-block"])", "true") << okApply << QStringList{excludedMfa, sdOff} << QStringList{};
    QTest::newRow("all policies No") << QString::fromStdString(CheckOk(false, kTwoPolicies)) << QList<bool>{false, false}
                                     << QStringList{PolicyBox("Require MFA", "it requires MFA"),
                                                    PolicyBox("Block legacy", "it blocks the sign-in")}
                                     << "" << "" << QStringList{}
                                     << QStringList{NotExcluded("Require MFA"), NotExcluded("Block legacy")};
    QTest::newRow("check fails") << QString::fromStdString(Fail("User canceled authentication.")) << QList<bool>{}
                                 << QStringList{} << "" << "" << QStringList{}
                                 << QStringList{"Conditional Access could not be checked (User canceled "
                                                "authentication.). Make sure no policy requires MFA for "
                                                "scanner-hve@contoso.com or blocks legacy authentication for it, "
                                                "and that Security Defaults are off."};
    QTest::newRow("check succeeds without data")
        << R"("ok":true,"data":null,"error":"")" << QList<bool>{} << QStringList{} << "" << "" << QStringList{}
        << QStringList{"Conditional Access could not be checked (the check returned no result). Make sure no "
                       "policy requires MFA for scanner-hve@contoso.com or blocks legacy authentication for it, and "
                       "that Security Defaults are off."};
    // Unread policies or an unread Security Defaults setting never read as
    // "nothing blocks".
    QTest::newRow("policies unreadable")
        << QString::fromStdString(CheckOk(false, R"("policies":[])", "Microsoft Graph answered 403 Forbidden"))
        << QList<bool>{} << QStringList{} << "" << "" << QStringList{}
        << QStringList{"Conditional Access policies could not be read: Microsoft Graph answered 403 Forbidden"};
    QTest::newRow("policies unreadable, security defaults on, Yes")
        << QString::fromStdString(CheckOk(true, R"("policies":[])", "Page lost")) << QList<bool>{true}
        << QStringList{kSecurityDefaultsBox} << args.arg("[]", "true")
        << R"("ok":true,"data":{"changes":["Turned off Security Defaults for the tenant."]},"error":"")"
        << QStringList{sdOff} << QStringList{"Conditional Access policies could not be read: Page lost"};
    QTest::newRow("security defaults unreadable")
        << QString::fromStdString(CheckOk(false, R"("policies":[])", "", "Microsoft Graph answered 503"))
        << QList<bool>{} << QStringList{} << "" << "" << QStringList{}
        << QStringList{"Security Defaults could not be checked (Microsoft Graph answered 503). If they are on, the "
                       "scanner cannot sign in: check them in the Microsoft Entra admin center."};
    QTest::newRow("apply fails after a change")
        << QString::fromStdString(CheckOk(false, kTwoPolicies)) << QList<bool>{true, true}
        << QStringList{PolicyBox("Require MFA", "it requires MFA"), PolicyBox("Block legacy", "it blocks the sign-in")}
        << args.arg(R"(["p-mfa","p-block"])", "false")
        << QString::fromStdString(Fail("Denied. Already done before this failure: " + excludedMfa.toStdString()))
        << QStringList{}
        << QStringList{"Changing Conditional Access did not work: Denied. Already done before this failure: " +
                       excludedMfa};
    QTest::newRow("apply without changes")
        << QString::fromStdString(CheckOk(true, R"("policies":[])")) << QList<bool>{true}
        << QStringList{kSecurityDefaultsBox} << args.arg("[]", "true") << R"("ok":true,"data":{},"error":"")"
        << QStringList{} << QStringList{};
  }
  void dialogue() {
    QFETCH(QString, check);
    QFETCH(QList<bool>, answers);
    QFETCH(QStringList, asked);
    QFETCH(QString, applyArgs);
    QFETCH(QString, apply);
    QFETCH(QStringList, changes);
    QFETCH(QStringList, notes);

    TSignedInForm<TBusyDialogs> f(Scenario(check.toStdString(), apply.toStdString()), QStringLiteral("Hve"));
    QVERIFY(f.Ready);
    TfrmMain& form = *f;
    TBusyDialogs& dialogs = f.Dialogs;
    dialogs.Form = &form;
    form.cbFrom->setEditText(kAccount);
    dialogs.Answers = {true};  // the TLS question
    for (bool a : answers) dialogs.Answers.push_back(a);

    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return form.CurrentStep() == int(stDone); }, 30000));
    QVERIFY(!form.Busy());
    QVERIFY(!dialogs.BusyWhileAsked);

    // The boxes after the TLS question: texts, kinds, No as the default.
    QStringList texts = dialogs.Texts();
    QVERIFY(!texts.isEmpty());
    texts.removeFirst();
    QCOMPARE(texts, asked);
    for (std::size_t i = 1; i < dialogs.Asked.size(); ++i) {
      QVERIFY(!dialogs.Asked[i].DefaultYes);
      const bool isWarning = dialogs.Asked[i].AskKind == TAskKind::Warning;
      QCOMPARE(isWarning, dialogs.Asked[i].Text == kSecurityDefaultsBox);
    }

    // What caapply was sent, if anything.
    QString sent;
    const QStringList memo = form.memProgress->toPlainText().split(QLatin1Char('\n'));
    for (const QString& line : memo) {
      if (!line.contains(QStringLiteral("\"cmd\":\"caapply\""))) continue;
      rapidjson::Document request;
      request.Parse(line.toStdString().c_str());
      QVERIFY2(!request.HasParseError(), qPrintable(line));
      sent = Json(JsonMember(&request, "args"));
    }
    QCOMPARE(sent, applyArgs);
    QVERIFY(memo.contains("Checking whether Conditional Access or Security Defaults would block " + kAccount + "."));
    QVERIFY(memo.contains(QStringLiteral("A second Microsoft sign-in may open in your browser (for Microsoft Entra).")));

    QCOMPARE(form.ExtraChanges(), changes);
    QCOMPARE(form.ExtraNotes(), notes);

    // In the report: changes after the reply's own, notes first and bold.
    const TReport& report = form.SummaryReport();
    QStringList first = Section(report, QStringLiteral("What was changed in Exchange Online"));
    QCOMPARE(first.first(), QStringLiteral("  -  Created the High Volume Email account scanner-hve@contoso.com (no "
                                           "mailbox, no licence needed)."));
    QStringList expectChanges;
    for (const QString& c : changes) expectChanges << "  -  " + c;
    QCOMPARE(first.mid(1), expectChanges);
    const QStringList good = Section(report, QStringLiteral("Good to know"));
    QStringList expectNotes;
    for (const QString& n : notes) expectNotes << "  -  " + n;
    QCOMPARE(good.mid(0, expectNotes.size()), expectNotes);
    for (const auto& line : report.Lines())
      if (notes.contains(QString::fromStdString(line.Text).mid(5))) QVERIFY(line.Style.Bold);
    // The test hint points to where the dialogue's notes really are.
    const QString hint = notes.isEmpty() ? QStringLiteral("(see above).")
                                         : QStringLiteral("(see \"Good to know\" below).");
    QVERIFY2(form.reSummary->toPlainText().contains("Security Defaults / Conditional Access " + hint),
             qPrintable(form.reSummary->toPlainText()));
  }

  // Directly, for a form without a session: the dialogue still ends on the
  // Done page, with the failure as a note.
  void withoutSessionEndsWithANote() {
    TScriptedDialogs dialogs;
    TfrmMain form(dialogs, FixedNet());
    form.EnsurePages();
    form.rbHve->setChecked(true);
    form.ConfigureDone({true, SetupOf(HveReply()), ""});
    QCOMPARE(form.CurrentStep(), int(stDone));
    QCOMPARE(form.ExtraNotes().size(), 1);
    QVERIFY(form.ExtraNotes().first().startsWith(QStringLiteral("Conditional Access could not be checked (") +
                                                 QString::fromLatin1(kPsStoppedText)));
    QVERIFY(dialogs.Asked.empty());
  }

  // What was configured decides, not the radio button as it stands when the
  // reply arrives.
  void followsTheMethodOfTheReply_data() {
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("checkedAtReply");
    QTest::addColumn<bool>("dialogue");
    QTest::newRow("Hve configured, Relay checked since") << "Hve" << "Relay" << true;
    QTest::newRow("Relay configured, Hve checked since") << "Relay" << "Hve" << false;
  }
  void followsTheMethodOfTheReply() {
    QFETCH(QString, sent);
    QFETCH(QString, checkedAtReply);
    QFETCH(bool, dialogue);
    const std::string reply = sent == QStringLiteral("Hve") ? HveReply() : RelayReply();
    // Configure answers late enough for the radio button to change first.
    TSignedInForm<> f("---\n@1 sleep 300\n@1 print RESULT|{\"id\":{id},\"ok\":true,\"data\":" + reply +
                          ",\"error\":\"\"}\\n\n@2 print LOG|{line}\\n\n@2 print RESULT|{\"id\":{id}," +
                          CheckOk(false, R"("policies":[])") + "}\\n\n",
                      sent);
    QVERIFY(f.Ready);
    TfrmMain& form = *f;
    auto radio = [&](const QString& AMethod) {
      return AMethod == QStringLiteral("Hve") ? form.rbHve : form.rbRelay;
    };
    form.cbFrom->setEditText(sent == QStringLiteral("Hve") ? kAccount : QStringLiteral("scanner@contoso.com"));
    form.edtPublicIP->setText(QStringLiteral("203.0.113.10"));
    f.Dialogs.Answers = {true};  // the TLS question
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QVERIFY(form.Busy());
    radio(checkedAtReply)->setChecked(true);
    QVERIFY(WaitUntil([&] { return form.CurrentStep() == int(stDone) && !form.Busy(); }, 20000));
    QCOMPARE(form.memProgress->toPlainText().contains(QStringLiteral("\"cmd\":\"cacheck\"")), dialogue);
    QCOMPARE(form.ExtraChanges().contains(kNothingBlocks), dialogue);
  }

  // The dialogue's own lines and the host's go through one feed, so a host
  // line still held for the next frame stays before them.
  void ownLinesKeepTheirPlaceAmongTheHosts() {
    TTestTemp temp;
    TScriptedDialogs dialogs;
    // A host that never answers: the check stays open.
    TfrmMain form(dialogs, FixedNet(), FakeHostFactory(temp, "---\n"));
    QVERIFY(ShowAndPaint(form));
    form.ShowStep(stConfigure);
    form.Host().EnsureSession();
    // The High Volume Email reply starts the dialogue; its lines are not
    // the ones under test.
    form.ConfigureDone({true, SetupOf(HveReply()), ""});
    QVERIFY(form.Busy());
    QTRY_VERIFY(!form.memProgress->toPlainText().isEmpty());
    form.memProgress->clear();
    form.SessionLog("Host line 1");
    form.SessionLog("Host line 2");  // within the frame of the first: held
    form.CheckConditionalAccess();
    const QStringList expected = {
        QStringLiteral("Host line 1"), QStringLiteral("Host line 2"),
        "Checking whether Conditional Access or Security Defaults would block " + kAccount + ".",
        QStringLiteral("A second Microsoft sign-in may open in your browser (for Microsoft Entra).")};
    QTRY_COMPARE(form.memProgress->toPlainText().split(QLatin1Char('\n')), expected);
  }

  // The other methods never start the dialogue.
  void otherMethodsGoStraightToDone() {
    TTestTemp temp;
    TScriptedDialogs dialogs;
    TfrmMain form(dialogs, FixedNet(), FakeHostFactory(temp, "---\nprint LOG|{line}\\n\n"));
    form.EnsurePages();
    form.rbRelay->setChecked(true);
    form.Host().EnsureSession();
    form.ConfigureDone({true, SetupOf(RelayReply()), ""});
    QCOMPARE(form.CurrentStep(), int(stDone));
    QVERIFY(!form.Busy());
    QTest::qWait(300);
    QVERIFY(!form.memProgress->toPlainText().contains(QStringLiteral("cacheck")));
  }

  // A real message box: Enter takes the default button, which is No here.
  void enterOnARealBoxAnswersItsDefault_data() {
    QTest::addColumn<bool>("defaultYes");
    QTest::newRow("default No") << false;
    QTest::newRow("default Yes") << true;
  }
  void enterOnARealBoxAnswersItsDefault() {
    QFETCH(bool, defaultYes);
    TQtDialogs dialogs;
    QWidget parent;
    parent.show();
    int tries = 0;
    QTimer press;
    connect(&press, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        QTest::keyClick(box, Qt::Key_Return);
      } else if (++tries > 200) {
        press.stop();
      }
    });
    press.start(25);
    const bool answer = dialogs.Ask(&parent, PolicyBox("Require MFA", "it requires MFA"), TAskKind::Confirmation,
                                    defaultYes);
    press.stop();
    QCOMPARE(answer, defaultYes);
  }
};

QTEST_MAIN(CondAccessTest)
#include "CondAccessTest.moc"
