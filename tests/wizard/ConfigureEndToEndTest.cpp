// From sign-in to the Done page: the embedded host script in real pwsh
// against the simulated tenant, the network check a stand-in.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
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

// The cmdlets the simulated tenant saw, in order.
std::vector<std::string> CmdletsSeen(const TTenantFile& ATenant) {
  rapidjson::Document d;
  const std::string text = ATenant.Text();
  d.Parse(text.c_str());
  std::vector<std::string> names;
  if (d.IsObject() && d.HasMember("calls") && d["calls"].IsArray())
    for (const auto& c : d["calls"].GetArray())
      if (c.IsObject() && c.HasMember("cmdlet") && c["cmdlet"].IsString()) names.push_back(c["cmdlet"].GetString());
  return names;
}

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

  // "Preview changes..." shows the host's plan in a dialog of its own and
  // writes nothing; Configure afterwards makes exactly the changes shown.
  void previewShowsTheChangesAndChangesNothing_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("change");
    QTest::newRow("direct send") << "DirectSend"
                                 << "Nothing had to be changed: Direct Send is allowed in this tenant.";
    QTest::newRow("relay") << "Relay"
                           << "Created the connector 'Quendra relay (TAVO)'. It accepts mail from your office "
                              "IP address 203.0.113.10.";
    QTest::newRow("hve") << "Hve"
                         << "Created the High Volume Email account scanner-hve@larkfielddental.com (no "
                            "mailbox, no licence needed).";
  }
  void previewShowsTheChangesAndChangesNothing() {
    QFETCH(QString, method);
    QFETCH(QString, change);
    TSimForm sim;
    auto& [temp, tenant, dialogs, form] = sim;
    QVERIFY(SignInToMethodPage(form));
    (method == "Relay" ? form.rbRelay : method == "Hve" ? form.rbHve : form.rbDirectSend)->click();
    const std::size_t seen = CmdletsSeen(tenant).size();

    QVERIFY(form.btnPreview->isVisible() && form.btnPreview->isEnabled());
    QTest::mouseClick(form.btnPreview, Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return form.PreviewDialog() && !form.Busy(); }, 120000));
    QVERIFY2(dialogs.Asked.empty(), qPrintable(dialogs.Texts().join('\n')));
    QDialog* dlg = form.PreviewDialog();
    QVERIFY(dlg->isVisible());
    QVERIFY(!dlg->isModal());
    auto* text = dlg->findChild<QPlainTextEdit*>(QStringLiteral("memPreview"));
    QVERIFY(text);
    const QString shown = text->toPlainText();
    QVERIFY2(shown.contains(QStringLiteral("  -  ") + change), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("Nothing has been changed yet.")), qPrintable(shown));
    if (method == "DirectSend")
      QVERIFY(shown.startsWith(QStringLiteral("Direct Send changes nothing in the tenant.")));
    // Only reading cmdlets ran for the preview.
    const std::vector<std::string> calls = CmdletsSeen(tenant);
    for (std::size_t i = seen; i < calls.size(); ++i)
      QVERIFY2(calls[i].rfind("Get-", 0) == 0 || calls[i] == "Resolve-DnsName", calls[i].c_str());
    QVERIFY(tenant.Text().find("Quendra") == std::string::npos);

    // Close, by its button; the wizard stays where it was.
    auto* close = dlg->findChild<QPushButton*>(QStringLiteral("btnPreviewClose"));
    QVERIFY(close);
    QTest::mouseClick(close, Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return form.PreviewDialog() == nullptr; }, 5000));
    QCOMPARE(form.CurrentStep(), int(stMethod));
    QVERIFY(form.btnNext->isEnabled());
    if (method == "Hve") return;  // its configure path is HveEndToEndTest's

    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return form.CurrentStep() == int(stDone) && !form.Busy(); }, 120000));
    QVERIFY(form.ConfigData());
    QCOMPARE(form.ConfigData()->Changes, std::vector<std::string>{change.toStdString()});
  }

  // The report's undo guide, run against the tenant after the setup, puts
  // the tenant back as it was before it.
  void undoGuidePutsTheTenantBack_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("connectorThere");
    QTest::newRow("direct send") << "DirectSend" << false;
    QTest::newRow("relay, new connector") << "Relay" << false;
    QTest::newRow("relay, connector of another office") << "Relay" << true;
  }
  void undoGuidePutsTheTenantBack() {
    QFETCH(QString, method);
    QFETCH(bool, connectorThere);
    TSimForm sim;
    auto& [temp, tenant, dialogs, form] = sim;
    if (connectorThere) {
      rapidjson::Document c;
      c.Parse(R"J([{"Name": "Quendra relay (TAVO)", "ConnectorType": "OnPremises", "SenderDomains": ["*"],
                    "SenderIPAddresses": ["198.51.100.7"], "RestrictDomainsToIPAddresses": true,
                    "RequireTls": false, "Enabled": true,
                    "Comment": "Created by Tavolen (TAVO) so scanners can send mail."}])J");
      tenant.Doc()["inboundConnectors"].CopyFrom(c, tenant.Doc().GetAllocator());
      tenant.Save();
    }
    const std::string before = TenantState(tenant.Text());
    QVERIFY(SignInToMethodPage(form));
    QVERIFY(ConfigureToDone(form, method == "Relay" ? form.rbRelay : form.rbDirectSend));
    const bool changed = TenantState(tenant.Text()) != before;
    QCOMPARE(changed, method == "Relay");

    QStringList lines;
    for (const auto& l : form.SummaryReport().Lines()) lines << QString::fromStdString(l.Text);
    const qsizetype at = lines.indexOf(QRegularExpression(QStringLiteral("^\\d+\\. How to undo these changes$")));
    QVERIFY2(at > 0, qPrintable(lines.join('\n')));
    const QString guide = lines.mid(at).join('\n');
    if (method == "DirectSend")
      QVERIFY(guide.contains(QStringLiteral("Nothing was changed in the tenant, so there is nothing to undo.")));

    if (connectorThere) {
      // The earlier office's address is marked, with the line that removes it.
      QVERIFY2(guide.contains(QStringLiteral("which earlier runs of the wizard added: 198.51.100.7.")), qPrintable(guide));
      const QString removal =
          QStringLiteral("Set-InboundConnector -Identity 'Quendra relay (TAVO)' -SenderIPAddresses @{Remove='198.51.100.7'}");
      QVERIFY(lines.contains(QStringLiteral("    ") + removal));
      // Run on a copy: the guide below must still find the tenant as the
      // setup left it.
      const std::string copy = temp.Path() + "/stale.json";
      WriteFile(copy, tenant.Text());
      QProcess p;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("TAVOLEN_SIM_TENANT"), QString::fromStdString(copy));
      p.setProcessEnvironment(env);
      StartPwsh(p, {QStringLiteral("-NoProfile"), QStringLiteral("-Command"),
                    QStringLiteral("$ErrorActionPreference='Stop'; Connect-ExchangeOnline; ") + removal});
      QVERIFY(p.waitForFinished(120000));
      QCOMPARE(p.exitCode(), 0);
      rapidjson::Document t;
      t.Parse(ReadFile(copy).c_str());
      QCOMPARE(ToJson(&t["inboundConnectors"][0]["SenderIPAddresses"]), std::string(R"(["203.0.113.10"])"));
    }

    bool ok = false;
    const std::string failure = RunUndoGuide(form, temp, ok);
    QVERIFY2(ok, failure.c_str());
    const std::string after = TenantState(tenant.Text());
    QVERIFY2(after == before, FirstDifference(after, before).c_str());
  }

  // Several runs in one window: the final report's guide leads back to the
  // tenant as it was when the window opened, and names what differed.
  void undoAfterSeveralRunsLeadsBackToTheOpeningTenant_data() {
    QTest::addColumn<QString>("connector");  // the tenant's connector before, or none
    QTest::addColumn<QStringList>("offices");  // one relay run per office address
    QTest::addColumn<QStringList>("changeLines");  // lines the last report must show
    QTest::newRow("new connector, then Back and another office")
        << QString() << QStringList{"203.0.113.10", "198.51.100.20"} << QStringList{};
    QTest::newRow("existing switched-off connector, two runs")
        << QStringLiteral(R"J([{"Name": "Quendra relay (TAVO)", "ConnectorType": "Partner", "SenderDomains": ["contoso.com"],
                              "SenderIPAddresses": ["198.51.100.7"], "RestrictDomainsToIPAddresses": false,
                              "RequireTls": true, "Enabled": false, "Comment": "Front office printer"}])J")
        << QStringList{"203.0.113.10", "203.0.113.10"}
        << QStringList{"  -  Updated the connector 'Quendra relay (TAVO)'. It accepts mail from: 198.51.100.7, 203.0.113.10."};
    QTest::newRow("existing switched-off connector, first run reports the settings")
        << QStringLiteral(R"J([{"Name": "Quendra relay (TAVO)", "ConnectorType": "Partner", "SenderDomains": ["contoso.com"],
                              "SenderIPAddresses": ["198.51.100.7"], "RestrictDomainsToIPAddresses": false,
                              "RequireTls": true, "Enabled": false, "Comment": "Front office printer"}])J")
        << QStringList{"203.0.113.10"}
        << QStringList{"  -  Turned the connector on; it was off.",
                       "  -  Set the connector's type to OnPremises (your organisation); it was 'Partner'.",
                       "  -  Set the connector's sender domains to *; they were: contoso.com.",
                       "  -  Made the connector take mail from its addresses only; it did not before.",
                       "  -  Stopped requiring TLS on the connector (scanners often cannot); it required it.",
                       "  -  Replaced the connector's comment; it was: 'Front office printer'."};
  }
  void undoAfterSeveralRunsLeadsBackToTheOpeningTenant() {
    QFETCH(QString, connector);
    QFETCH(QStringList, offices);
    QFETCH(QStringList, changeLines);
    TSimForm sim;
    auto& [temp, tenant, dialogs, form] = sim;
    if (!connector.isEmpty()) {
      rapidjson::Document c;
      c.Parse(connector.toStdString().c_str());
      tenant.Doc()["inboundConnectors"].CopyFrom(c, tenant.Doc().GetAllocator());
      tenant.Save();
    }
    const std::string before = TenantState(tenant.Text());
    QVERIFY(SignInToMethodPage(form));
    for (const QString& office : offices) {
      if (form.CurrentStep() == int(stDone)) QTest::mouseClick(form.btnBack, Qt::LeftButton);
      QCOMPARE(form.CurrentStep(), int(stMethod));
      form.rbRelay->click();
      form.edtPublicIP->setText(office);
      QVERIFY(ConfigureToDone(form, form.rbRelay));
    }
    const QStringList lines = ReportLines(form.SummaryReport());
    for (const QString& expected : changeLines)
      QVERIFY2(lines.contains(expected), qPrintable(expected + "\n---\n" + lines.join('\n')));
    bool ok = false;
    const std::string failure = RunUndoGuide(form, temp, ok);
    QVERIFY2(ok, failure.c_str());
    const std::string after = TenantState(tenant.Text());
    QVERIFY2(after == before, FirstDifference(after, before).c_str());
  }

  // Two windows, one after the other, on the same connector: undoing the
  // second window's report takes out only what the second window added.
  void secondWindowsUndoLeavesTheFirstWindowsOffice() {
    TSimForm first;
    auto& [temp, tenant, dialogs, form] = first;
    QVERIFY(SignInToMethodPage(form));
    form.rbRelay->click();
    form.edtPublicIP->setText(QStringLiteral("198.51.100.20"));
    QVERIFY(ConfigureToDone(form, form.rbRelay));

    ResetClosingFlagForTests();
    TScriptedDialogs secondDialogs;
    TfrmMain second(secondDialogs, FixedNet(), SimSessionFactory(temp));
    QVERIFY(SignInToMethodPage(second));
    second.rbRelay->click();
    second.edtPublicIP->setText(QStringLiteral("203.0.113.10"));
    QVERIFY(ConfigureToDone(second, second.rbRelay));
    bool ok = false;
    const std::string failure = RunUndoGuide(second, temp, ok);
    QVERIFY2(ok, failure.c_str());
    rapidjson::Document t;
    t.Parse(tenant.Text().c_str());
    QCOMPARE(t["inboundConnectors"].Size(), rapidjson::SizeType(1));
    QCOMPARE(ToJson(&t["inboundConnectors"][0]["SenderIPAddresses"]), std::string(R"(["198.51.100.20"])"));
  }

  void previewFailureGoesToAnErrorMessage() {
    TSimForm sim;
    auto& [temp, tenant, dialogs, form] = sim;
    tenant.Doc()["organization"]["RejectDirectSend"] = true;
    tenant.Save();
    QVERIFY(SignInToMethodPage(form));
    form.rbDirectSend->click();
    QTest::mouseClick(form.btnPreview, Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return !dialogs.Asked.empty() && !form.Busy(); }, 120000));
    QCOMPARE(dialogs.Asked.size(), std::size_t(1));
    QCOMPARE(dialogs.Asked[0].Kind, QStringLiteral("error"));
    QCOMPARE(dialogs.Asked[0].Text,
             QStringLiteral("The preview did not work: Direct Send is blocked in this tenant (Reject Direct "
                            "Send is on). Go back and choose the relay connector; it keeps that protection in "
                            "place."));
    QVERIFY(!form.PreviewDialog());
    QCOMPARE(form.CurrentStep(), int(stMethod));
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
