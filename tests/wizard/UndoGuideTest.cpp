// The undo guide's commands carry tenant text (names, addresses, policy
// bodies): it must reach PowerShell as the very same text, or not at all.
#include <QProcess>
#include <QTest>

#include "TestFiles.h"
#include "TestTemp.h"
#include "UndoGuide.h"

namespace {

QString Base64(const QString& AText) { return QString::fromLatin1(AText.toUtf8().toBase64()); }

TSetupResult RelayUpdated(const std::string& AName, std::vector<std::string> AAddresses) {
  TSetupResult r;
  r.Method = "Relay";
  r.Before.Connector = TConnectorBefore{AName, true, std::move(AAddresses), "203.0.113.10"};
  return r;
}

QStringList Commands(const TUndoGuide& AGuide) {
  QStringList c;
  for (const TUndoEntry& e : AGuide.Entries) c << e.Commands;
  return c;
}

}  // namespace

Q_DECLARE_METATYPE(std::vector<TSetupResult>)

class UndoGuideTest : public QObject {
  Q_OBJECT

private slots:
  // pwsh where the test machine installs it, as the other pwsh tests find it.
  void initTestCase() {
    const QByteArray home = qgetenv("HOME");
    qputenv("PATH", (home.isEmpty() ? QByteArray("/root") : home) + "/.dotnet/tools:" + qgetenv("PATH"));
  }

  // Each quoted text, read back by PowerShell itself, is the text.
  void quotedTextReadsBackAsItself() {
    const QStringList texts = {
        QStringLiteral("Quendra relay (TAVO)"),
        QStringLiteral("O'Brien's connector"),
        QStringLiteral("it\u2019s \u2018quoted\u2019 \u201Alow\u201B"),
        QStringLiteral("x'; Remove-MailUser -Identity boss@contoso.com -Confirm:$false; '"),
        QStringLiteral("$(Get-Date) ${env:PATH} `n \" \u201C\u201D"),
        QStringLiteral("''"),
        QString(),
    };
    QStringList script;
    for (const QString& t : texts)
      script << QStringLiteral("[Convert]::ToBase64String([Text.Encoding]::UTF8.GetBytes(%1))").arg(PsQuoted(t));
    TTestTemp temp;
    const std::string file = temp.Path() + "/quoted.ps1";
    // With a byte order mark, so Windows PowerShell 5.1 would read it as UTF-8 too.
    WriteFile(file, "\xEF\xBB\xBF" + script.join(QLatin1Char('\n')).toStdString() + "\n");
    QProcess p;
    p.start(QStringLiteral("pwsh"), {QStringLiteral("-NoLogo"), QStringLiteral("-NoProfile"),
                                     QStringLiteral("-NonInteractive"), QStringLiteral("-File"),
                                     QString::fromStdString(file)});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    QStringList got = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (QString& g : got) g = g.trimmed();
    got.removeAll(QString());
    QStringList want;
    for (const QString& t : texts)
      if (!t.isEmpty()) want << Base64(t);
    // An empty text prints an empty line, which the split above drops.
    QCOMPARE(got, want);
  }

  // An existing connector loses only the address this window added. Text
  // that would break the command's line, or is no address, gives no command
  // at all; the entry says to use the admin center.
  void unsafeTextGivesNoCommand_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("office");
    QTest::addColumn<bool>("command");
    QTest::newRow("plain") << "Quendra relay (TAVO)" << "203.0.113.10" << true;
    QTest::newRow("quote in the name") << "Quendra relay (TAVO)'" << "203.0.113.10" << true;
    QTest::newRow("line break in the name") << "Quendra\nRemove-MailUser x" << "203.0.113.10" << false;
    QTest::newRow("paragraph separator") << QStringLiteral("Quendra\u2029x") << "203.0.113.10" << false;
    QTest::newRow("address that is a command")
        << "Quendra relay (TAVO)" << "198.51.100.8'; Remove-MailUser x; '" << false;
  }
  void unsafeTextGivesNoCommand() {
    QFETCH(QString, name);
    QFETCH(QString, office);
    QFETCH(bool, command);
    TSetupResult r = RelayUpdated(name.toStdString(), {"198.51.100.7"});
    r.Before.Connector->Office = office.toStdString();
    const TUndoGuide g = BuildUndoGuide(r, {});
    QCOMPARE(g.Entries.size(), std::size_t(1));
    const QStringList c = Commands(g);
    QCOMPARE(!c.isEmpty(), command);
    if (command)
      QCOMPARE(c, QStringList{QStringLiteral("Set-InboundConnector -Identity %1 -SenderIPAddresses @{Remove=%2}")
                                  .arg(PsQuoted(name), PsQuoted(office))});
    else
      QVERIFY(!g.Entries[0].Remarks.isEmpty());
    for (const QString& line : c) QVERIFY(FitsOneLine(line));
  }

  // The connector's addresses from earlier runs: each one but this run's,
  // once, with its own removal.
  void staleAddressesAreTheEarlierOnes() {
    const TUndoGuide g =
        BuildUndoGuide(RelayUpdated("Quendra relay (TAVO)", {"198.51.100.7", "203.0.113.10", "192.0.2.0/24",
                                                             "198.51.100.7", "not an address"}),
                       {});
    QCOMPARE(g.Stale.Addresses, (QStringList{"198.51.100.7", "192.0.2.0/24", "not an address"}));
    QCOMPARE(g.Stale.Commands,
             (QStringList{"Set-InboundConnector -Identity 'Quendra relay (TAVO)' -SenderIPAddresses @{Remove='198.51.100.7'}",
                          "Set-InboundConnector -Identity 'Quendra relay (TAVO)' -SenderIPAddresses @{Remove='192.0.2.0/24'}"}));
    // A new connector has no earlier addresses.
    TSetupResult created;
    created.Before.Connector = TConnectorBefore{"Quendra relay (TAVO)", false, {}, "203.0.113.10"};
    QVERIFY(BuildUndoGuide(created, {}).Stale.Addresses.isEmpty());
  }

  // An existing account: nothing to remove, its policy and billing link put
  // back as they were; the password cannot be.
  void existingAccountGetsItsOwnSettingsBack_data() {
    QTest::addColumn<QString>("previousPolicy");
    QTest::addColumn<QString>("previousBilling");
    QTest::addColumn<bool>("billingKnown");
    QTest::addColumn<QStringList>("commands");
    const QString acc = QStringLiteral("'scanner-hve@contoso.com'");
    QTest::newRow("followed the default, no link")
        << "" << "" << true
        << QStringList{"Set-HVEAccountBillingPolicy -Identity " + acc + " -BillingPolicyId ''",
                       "Set-User -Identity " + acc + " -AuthenticationPolicy $null"};
    QTest::newRow("own policy, own link")
        << "Scanners" << "bp-old" << true
        << QStringList{"Set-HVEAccountBillingPolicy -Identity " + acc + " -BillingPolicyId 'bp-old'",
                       "Set-User -Identity " + acc + " -AuthenticationPolicy 'Scanners'"};
    // Unlinking on a guess could stop an account that was linked.
    QTest::newRow("link unread: no billing command")
        << "Scanners" << "" << false
        << QStringList{"Set-User -Identity " + acc + " -AuthenticationPolicy 'Scanners'"};
    QTest::newRow("already linked to the same policy: nothing to put back")
        << "Scanners" << "bp-1" << true
        << QStringList{"Set-User -Identity " + acc + " -AuthenticationPolicy 'Scanners'"};
  }
  void existingAccountGetsItsOwnSettingsBack() {
    QFETCH(QString, previousPolicy);
    QFETCH(QString, previousBilling);
    QFETCH(bool, billingKnown);
    QFETCH(QStringList, commands);
    TSetupResult r;
    r.Method = "Hve";
    r.Before.Account = TAccountBefore{"scanner-hve@contoso.com", true};
    r.Before.AuthPolicy = TAuthPolicyBefore{previousPolicy.toStdString(), "Quendra HVE (TAVO)", false, true};
    r.Before.Billing = TBillingBefore{"bp-1", previousBilling.toStdString(), billingKnown};
    const TUndoGuide g = BuildUndoGuide(r, {});
    QCOMPARE(Commands(g), commands);
    QCOMPARE(g.SignIn, QStringList{"Connect-ExchangeOnline"});
    bool passwordSaid = false;
    for (const TUndoEntry& e : g.Entries)
      for (const QString& remark : e.Remarks)
        passwordSaid = passwordSaid || remark.startsWith(QStringLiteral("Its old password cannot be given back."));
    QVERIFY(passwordSaid);
  }

  // Several runs in one window: each object keeps its earliest record, so
  // the guide leads back to the tenant as it was when the window opened.
  void journalKeepsTheEarliestRecord_data() {
    QTest::addColumn<std::vector<TSetupResult>>("runs");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QStringList>("stale");
    const std::string acc = "scanner-hve@contoso.com";
    auto hve = [&](bool AExisted, std::optional<TAuthPolicyBefore> APolicy, TBillingBefore ABilling) {
      TSetupResult r;
      r.Method = "Hve";
      r.Before.Account = TAccountBefore{acc, AExisted};
      r.Before.AuthPolicy = APolicy;
      r.Before.Billing = ABilling;
      return r;
    };
    auto relay = [](bool AExisted, std::vector<std::string> AAddresses, std::string AOffice,
                    TConnectorSettings ASettings = {}) {
      TSetupResult r;
      r.Method = "Relay";
      r.Before.Connector = TConnectorBefore{"Quendra relay (TAVO)", AExisted, std::move(AAddresses), std::move(AOffice),
                                            std::move(ASettings)};
      return r;
    };
    const QString a = QStringLiteral("'scanner-hve@contoso.com'");
    const QString policyUsers =
        QStringLiteral("$dn = (Get-AuthenticationPolicy -Identity 'Quendra HVE (TAVO)').DistinguishedName -replace \"'\", "
                       "\"''\"; Get-User -ResultSize Unlimited -Filter \"AuthenticationPolicy -eq '$dn'\"");
    QTest::newRow("HVE twice: the account and policy this window made go")
        << std::vector<TSetupResult>{hve(false, TAuthPolicyBefore{"", "Quendra HVE (TAVO)", true, true}, {"bp-1", "", true}),
                                     hve(true, std::nullopt, {"bp-1", "bp-1", true})}
        << QStringList{"Remove-MailUser -Identity " + a + " -Confirm:$false", policyUsers,
                       "Remove-AuthenticationPolicy -Identity 'Quendra HVE (TAVO)' -Confirm:$false"}
        << QStringList{};
    QTest::newRow("existing account: an unread first link stays unread")
        << std::vector<TSetupResult>{hve(true, std::nullopt, {"bp-1", "", false}), hve(true, std::nullopt, {"bp-1", "bp-1", true})}
        << QStringList{} << QStringList{};
    QTest::newRow("new connector, then another office: removed once")
        << std::vector<TSetupResult>{relay(false, {}, "203.0.113.10"), relay(true, {"203.0.113.10"}, "198.51.100.20")}
        << QStringList{"Remove-InboundConnector -Identity 'Quendra relay (TAVO)' -Confirm:$false"} << QStringList{};
    TConnectorSettings off;
    off.Enabled = false;
    off.Comment = "Front office";
    QTest::newRow("existing switched-off connector, two offices")
        << std::vector<TSetupResult>{relay(true, {"192.0.2.7"}, "203.0.113.10", off),
                                     relay(true, {"192.0.2.7", "203.0.113.10"}, "198.51.100.20")}
        << QStringList{"Set-InboundConnector -Identity 'Quendra relay (TAVO)' -Enabled $false -Comment 'Front office'",
                       "Set-InboundConnector -Identity 'Quendra relay (TAVO)' -SenderIPAddresses "
                       "@{Remove='203.0.113.10','198.51.100.20'}"}
        << QStringList{"192.0.2.7"};
  }
  void journalKeepsTheEarliestRecord() {
    QFETCH(std::vector<TSetupResult>, runs);
    QFETCH(QStringList, commands);
    QFETCH(QStringList, stale);
    TChangeJournal journal;
    for (const TSetupResult& r : runs) journal.AddConfigure(r);
    const TUndoGuide g = BuildUndoGuide(journal);
    QCOMPARE(Commands(g), commands);
    QCOMPARE(g.Stale.Addresses, stale);
    // The password line follows the first run: an account this window made
    // is removed, never called "there before".
    bool passwordLine = false;
    for (const TUndoEntry& e : g.Entries) passwordLine = passwordLine || e.What.contains(QStringLiteral("was there before"));
    const auto& first = runs.front().Before.Account;
    QCOMPARE(passwordLine, first && first->Existed);
  }

  // The SPF note names the ip4 term the newest advice adds: each advised
  // record replaces the last, and a term already there was not added.
  void spfNoteFollowsTheNewestAdvice() {
    auto run = [](const std::string& ACurrent, const std::string& AValue) {
      TSetupResult r;
      r.Method = "DirectSend";
      r.Dns = TDnsAdvice{true, "TXT", "contoso.com", ACurrent, AValue};
      return r;
    };
    TChangeJournal journal;
    journal.AddConfigure(run("v=spf1 ip4:192.0.2.1 -all", "v=spf1 ip4:203.0.113.10 ip4:192.0.2.1 -all"));
    journal.AddConfigure(run("v=spf1 ip4:192.0.2.1 -all", "v=spf1 ip4:198.51.100.20 ip4:192.0.2.1 -all"));
    const TUndoGuide g = BuildUndoGuide(journal);
    QCOMPARE(g.Dns.size(), std::size_t(1));
    QVERIFY(g.Dns[0].What.contains(QStringLiteral("adds ip4:198.51.100.20")));
    QVERIFY(g.Entries.empty());
    // Nothing in the tenant changed, and the guide knows it.
    QVERIFY(g.Recorded);
  }
};

QTEST_MAIN(UndoGuideTest)
#include "UndoGuideTest.moc"
