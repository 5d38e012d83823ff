// High Volume Email from sign-in to the report, with the Conditional Access
// dialogue: the embedded host script in real pwsh against the simulated
// tenant, the network check a stand-in.
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>

#include "ScriptedDialogs.h"
#include "WizardFixture.h"

namespace {

const QString kAccount = QStringLiteral("scanner-hve@larkfielddental.com");
const QString kMfaPolicy = QStringLiteral("Require multifactor authentication for all users");

// The HVE account's entry in the tenant file.
const rapidjson::Value* Account(const rapidjson::Document& ATenant) {
  for (const auto& u : ATenant["mailUsers"].GetArray())
    if (u.HasMember("PrimarySmtpAddress") && kAccount == u["PrimarySmtpAddress"].GetString()) return &u;
  return nullptr;
}

}  // namespace

class HveEndToEndTest : public QObject {
  Q_OBJECT

private slots:
  void init() { ResetClosingFlagForTests(); }

  // The sample tenant: SMTP sign-in blocked by the organisation's default
  // policy, a billing policy, and one Conditional Access policy that would
  // stop the account (another excludes a group the account is in).
  void hveWithOnePolicyExcluded() {
    TSimForm sim;
    auto& [temp, tenant, dialogs, form] = sim;
    QVERIFY(SignInToMethodPage(form));
    form.rbHve->click();
    QCOMPARE(form.cbFrom->currentText(), kAccount);
    dialogs.Answers = {true, true};  // TLS 1.2: Yes; exclude from the policy: Yes
    dialogs.SaveNames = {QString::fromStdString(temp.Path()) + QStringLiteral("/report.txt")};

    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return form.CurrentStep() == int(stDone); }, 240000));
    QVERIFY(!form.Busy());

    // The TLS question, then one question: the report-only policy and the
    // one that excludes the account's group are not asked about.
    QCOMPARE(dialogs.Asked.size(), size_t(2));
    QVERIFY(dialogs.Asked[0].Text.startsWith(QStringLiteral("High Volume Email only works if")));
    QVERIFY2(dialogs.Asked[1].Text.startsWith("The Conditional Access policy \"" + kMfaPolicy + "\" applies to " +
                                              kAccount + " and will stop the scanner, because it requires MFA."),
             qPrintable(dialogs.Asked[1].Text));
    QVERIFY(!dialogs.Asked[1].DefaultYes);

    // The tenant: the account with the password of the report, its own
    // sign-in policy, the billing link, and the exclusion.
    rapidjson::Document t;
    t.Parse(tenant.Text().c_str());
    const rapidjson::Value* account = Account(t);
    QVERIFY(account);
    const QString password = QString::fromStdString(FieldText(account, "Password"));
    QCOMPARE(password.size(), 20);
    QCOMPARE(QString::fromStdString(FieldText(account, "AuthenticationPolicy")), QStringLiteral("Quendra HVE (TAVO)"));
    QCOMPARE(QString::fromStdString(FieldText(account, "BillingPolicyId")),
             QStringLiteral("605f3092-16f0-4f33-b71e-9e679649ac81"));
    const std::string accountId = FieldText(account, "ExternalDirectoryObjectId");
    bool excluded = false;
    for (const auto& p : t["graph"]["conditionalAccessPolicies"].GetArray()) {
      if (kMfaPolicy != p["displayName"].GetString()) continue;
      for (const auto& id : p["conditions"]["users"]["excludeUsers"].GetArray())
        if (accountId == id.GetString()) excluded = true;
    }
    QVERIFY(excluded);
    QCOMPARE(tenant.Calls("Connect-MgGraph"), 1);

    // The report.
    const QStringList lines = ReportLines(form.SummaryReport());
    const QString joined = lines.join(QLatin1Char('\n'));
    QVERIFY(!joined.contains(QStringLiteral("Not finished yet")));
    for (const QString& expected :
         {QStringLiteral("    SMTP server     smtp.hve.mx.microsoft"), QStringLiteral("    Port            587"),
          QStringLiteral("    SSL / TLS       STARTTLS on, required  (TLS 1.2 or 1.3)"),
          QStringLiteral("    Username        ") + kAccount, QStringLiteral("    Password        ") + password,
          QStringLiteral("    From address    ") + kAccount,
          "  -  Linked " + kAccount + " to the HVE billing policy 'Larkfield pay-as-you-go'.",
          "  -  Gave " + kAccount +
              " the authentication policy 'Quendra HVE (TAVO)', which allows SMTP sign-in (policy 'Block Basic Auth' "
              "blocked it). Other accounts are not affected.",
          "  -  Excluded " + kAccount + " from the Conditional Access policy '" + kMfaPolicy + "'."})
      QVERIFY2(lines.contains(expected), qPrintable(expected + "\n---\n" + joined));

    // The saved text file holds the same lines.
    QTest::mouseClick(form.btnSave, Qt::LeftButton);
    QCOMPARE(dialogs.Asked.back().Kind, QStringLiteral("save"));
    QFile saved(QString::fromStdString(temp.Path()) + QStringLiteral("/report.txt"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(saved.readAll());
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    QStringList fileLines = text.split(QStringLiteral("\r\n"));
    if (!fileLines.isEmpty() && fileLines.last().isEmpty()) fileLines.removeLast();
    QCOMPARE(fileLines, lines);
  }

  // Every change of a High Volume Email setup, Security Defaults and the
  // policy exclusion included, taken back by the report's undo guide; also
  // when the administrator went Back and configured again, as the billing
  // note tells them to: the last report still covers the first run.
  void undoGuidePutsTheTenantBack_data() {
    QTest::addColumn<int>("runs");
    QTest::newRow("once") << 1;
    QTest::newRow("twice in one window") << 2;
  }
  void undoGuidePutsTheTenantBack() {
    QFETCH(int, runs);
    TSimForm sim;
    auto& [temp, tenant, dialogs, form] = sim;
    tenant.Doc()["graph"]["securityDefaults"]["isEnabled"] = true;
    tenant.Save();
    const std::string before = TenantState(tenant.Text());
    QVERIFY(SignInToMethodPage(form));
    form.rbHve->click();
    dialogs.Answers = {true, true, true};  // TLS 1.2, Security Defaults off, exclude from the policy
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return form.CurrentStep() == int(stDone) && !form.Busy(); }, 240000));
    QCOMPARE(dialogs.Asked.size(), size_t(3));
    QVERIFY(form.CaUndo().SecurityDefaultsTurnedOff);
    QCOMPARE(form.CaUndo().Restore.size(), size_t(1));
    if (runs == 2) {
      // The second run finds the account, Security Defaults off and the
      // account excluded: only the TLS question, and a new password.
      QTest::mouseClick(form.btnBack, Qt::LeftButton);
      QCOMPARE(form.CurrentStep(), int(stMethod));
      dialogs.Answers = {true};
      QTest::mouseClick(form.btnNext, Qt::LeftButton);
      QVERIFY(WaitUntil([&] { return form.CurrentStep() == int(stDone) && !form.Busy(); }, 240000));
      QCOMPARE(dialogs.Asked.size(), size_t(4));
      QVERIFY(!form.CaUndo().SecurityDefaultsTurnedOff);
      QVERIFY(ReportLines(form.SummaryReport()).contains("  -  Gave the existing High Volume Email account " + kAccount +
                                                         " a new password."));
      QVERIFY(!ReportLines(form.SummaryReport()).join('\n').contains(QStringLiteral("was there before and got a new password")));
    }

    const QStringList lines = ReportLines(form.SummaryReport());
    const QString joined = lines.join(QLatin1Char('\n'));
    for (const QString& expected :
         {QStringLiteral("  -  Turn Security Defaults back on for the tenant."),
          "  -  Take " + kAccount + " out of the excluded users of the Conditional Access policy '" + kMfaPolicy + "'.",
          "  -  Remove the High Volume Email account " + kAccount + ".",
          QStringLiteral("  -  Remove the authentication policy 'Quendra HVE (TAVO)', once no account uses it.")})
      QVERIFY2(lines.contains(expected), qPrintable(expected + "\n---\n" + joined));
    QVERIFY(TenantState(tenant.Text()) != before);

    // The line that lists who still uses the policy finds the account
    // through the policy's DN, as the documented filter needs.
    const TUndoGuide guide = form.Run().UndoGuide();
    QString usersLine;
    for (const TUndoEntry& e : guide.Entries)
      if (e.What.startsWith(QStringLiteral("Remove the authentication policy")) && !e.Commands.isEmpty())
        usersLine = e.Commands.front();
    QVERIFY(usersLine.contains(QStringLiteral("-Filter \"AuthenticationPolicy -eq '$dn'\"")));
    const std::string usersFile = temp.Path() + "/users.ps1";
    WriteFile(usersFile, "$ErrorActionPreference = 'Stop'\nConnect-ExchangeOnline -ShowBanner:$false\n@(" +
                             usersLine.toStdString() + ") | ForEach-Object { $_.UserPrincipalName }\n");
    QProcess users;
    StartPwsh(users, {QStringLiteral("-NoLogo"), QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                      QStringLiteral("-File"), QString::fromStdString(usersFile)});
    QVERIFY(users.waitForFinished(120000));
    QCOMPARE(QString::fromUtf8(users.readAllStandardOutput()).trimmed(), kAccount);

    bool ok = false;
    const std::string failure = RunUndoGuide(form, temp, ok);
    QVERIFY2(ok, failure.c_str());
    const std::string after = TenantState(tenant.Text());
    QVERIFY2(after == before, FirstDifference(after, before).c_str());
  }

  // Without a billing policy the account stands but cannot send, and the
  // report says so; declining the policy question becomes a note.
  void hveWithoutBillingPolicyIsUnfinished() {
    TSimForm sim;
    auto& [temp, tenant, dialogs, form] = sim;
    tenant.Doc()["billingPolicies"].SetArray();
    tenant.Save();
    QVERIFY(SignInToMethodPage(form));
    dialogs.Answers = {true, false};
    QVERIFY(ConfigureToDone(form, form.rbHve, false));
    const QStringList lines = ReportLines(form.SummaryReport());
    QCOMPARE(lines.value(2), QStringLiteral("Not finished yet: this tenant has no HVE billing policy, so the account "
                                            "cannot send. See \"Good to know\" below."));
    const QString joined = lines.join(QLatin1Char('\n'));
    QVERIFY(joined.contains(QStringLiteral("  -  NO BILLING POLICY: an HVE account cannot send without one.")));
    QVERIFY(joined.contains("  -  " + kAccount + " is not excluded from the Conditional Access policy \"" +
                            kMfaPolicy + "\" (your choice). The scanner will probably fail to sign in."));
    QVERIFY(!joined.contains(QStringLiteral("Excluded ")));
  }
};

QTEST_MAIN(HveEndToEndTest)
#include "HveEndToEndTest.moc"
