// The test-message plan as a function of the setup result: the request,
// the intro, the simulation's note and the warnings; and the start-up
// code's reading of the simulation's redirect. No form.
#include <QTest>

#include "SimRedirect.h"
#include "SummaryFixture.h"
#include "TestMessagePlan.h"

Q_DECLARE_METATYPE(TPort25State)

namespace {

const std::string kMx = "contoso-com.mail.protection.outlook.com";

TTestPlanContext Context(bool AChecked, const TNetCheckResult& ANet, const QString& AOffice = {}) {
  TTestPlanContext c;
  c.NetChecked = AChecked;
  c.Net = ANet;
  c.OfficeIP = AOffice;
  c.SentAt = QStringLiteral("2026-12-13T10:00:00Z");
  return c;
}

TNetCheckResult NetAt(const QString& AIP, TPort25State A25, TPort25State A587) {
  TNetCheckResult n = SampleNet(A25, A587);
  n.PublicIP = AIP;
  return n;
}

}  // namespace

class TestMessagePlanTest : public QObject {
  Q_OBJECT

private slots:
  // What is said before trying, by method and what the network check found.
  void warnings_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<TNetCheckResult>("net");
    QTest::addColumn<QString>("office");
    QTest::addColumn<QStringList>("starts");  // each warning's start, in order
    const QString intercepted25 = "The network check found port 25 intercepted";
    const QString blocked25 = "The network check found port 25 blocked";
    const QString blocked587 = "The network check found port 587 blocked";
    const QString otherPc =
        "This PC's public address (198.51.100.7) is not the office address of the relay connector (203.0.113.10).";
    QTest::newRow("relay, intercepted, other PC")
        << QString::fromStdString(RelayReply()) << true
        << NetAt("198.51.100.7", p25Intercepted, p25Open) << "203.0.113.10"
        << QStringList{intercepted25, otherPc};
    QTest::newRow("relay, blocked, same PC")
        << QString::fromStdString(RelayReply()) << true << SampleNet(p25Blocked, p25Open) << "203.0.113.10"
        << QStringList{blocked25};
    QTest::newRow("relay, open, other PC")
        << QString::fromStdString(RelayReply()) << true << NetAt("198.51.100.7", p25Open, p25Open)
        << "203.0.113.10" << QStringList{otherPc};
    QTest::newRow("relay, no office address")
        << QString::fromStdString(RelayReply()) << true << NetAt("198.51.100.7", p25Open, p25Open) << ""
        << QStringList{};
    QTest::newRow("direct send, other PC is no warning")
        << QString::fromStdString(DirectSendReply()) << true << NetAt("198.51.100.7", p25Blocked, p25Open)
        << "203.0.113.10" << QStringList{blocked25};
    QTest::newRow("hve, 587 blocked, 25 does not matter")
        << QString::fromStdString(HveReply()) << true << SampleNet(p25Blocked, p25Blocked) << ""
        << QStringList{blocked587};
    QTest::newRow("check not finished")
        << QString::fromStdString(RelayReply()) << false << NetAt("198.51.100.7", p25Blocked, p25Blocked)
        << "203.0.113.10" << QStringList{};
  }
  void warnings() {
    QFETCH(QString, reply);
    QFETCH(bool, checked);
    QFETCH(TNetCheckResult, net);
    QFETCH(QString, office);
    QFETCH(QStringList, starts);
    const TTestMessagePlan plan = MakeTestMessagePlan(SetupOf(reply.toStdString()), Context(checked, net, office));
    QCOMPARE(plan.Warnings.size(), starts.size());
    for (qsizetype i = 0; i < starts.size(); ++i)
      QVERIFY2(plan.Warnings[i].startsWith(starts[i]), qPrintable(plan.Warnings[i]));
  }

  // The request as the scanner will send, per method; the body names the
  // report's server also when the simulation sends elsewhere.
  void request_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("redirect");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("required");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("intro");
    QTest::addColumn<QString>("simNote");
    QTest::newRow("relay") << QString::fromStdString(RelayReply()) << false << QString::fromStdString(kMx) << 25
                           << false << ""
                           << "Sends one short message from this PC as the scanner will: to " + QString::fromStdString(kMx) +
                                  " on port 25 without sign-in, with STARTTLS when the server offers it, from "
                                  "scanner@contoso.com."
                           << "";
    QTest::newRow("hve") << QString::fromStdString(HveReply()) << false << "smtp-hve.office365.com" << 587 << true
                         << "scanner-hve@contoso.com"
                         << "Sends one short message from this PC as the scanner will: to smtp-hve.office365.com on "
                            "port 587 with STARTTLS required (TLS 1.2 or newer), signed in as scanner-hve@contoso.com, "
                            "from scanner-hve@contoso.com."
                         << "";
    QTest::newRow("relay, simulation") << QString::fromStdString(RelayReply()) << true << "127.0.0.1" << 2525 << false
                                       << ""
                                       << "Sends one short message from this PC as the scanner will: to " +
                                              QString::fromStdString(kMx) +
                                              " on port 25 without sign-in, with STARTTLS when the server offers "
                                              "it, from scanner@contoso.com."
                                       << "Simulation: the test message goes to the local test server "
                                          "127.0.0.1:2525 instead of " + QString::fromStdString(kMx) + ":25.";
  }
  void request() {
    QFETCH(QString, reply);
    QFETCH(bool, redirect);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, required);
    QFETCH(QString, user);
    QFETCH(QString, intro);
    QFETCH(QString, simNote);
    const TSetupResult setup = SetupOf(reply.toStdString());
    TTestPlanContext c = Context(true, SampleNet());
    if (redirect) c.Redirect = {"127.0.0.1", 2525, "/tmp/ca.pem"};
    const TTestMessagePlan plan = MakeTestMessagePlan(setup, c);
    const TSmtpTestRequest& r = plan.Request;
    QCOMPARE(QString::fromStdString(r.Host), host);
    QCOMPARE(r.Port, port);
    QCOMPARE(r.Tls, required ? TSmtpTls::Required : TSmtpTls::Opportunistic);
    QCOMPARE(QString::fromStdString(r.Username), user);
    QCOMPARE(r.Password, required ? setup.Password : std::string());
    QCOMPARE(r.CaFile, redirect ? std::string("/tmp/ca.pem") : std::string());
    QCOMPARE(r.From, setup.From);
    QVERIFY(r.To.empty());
    QCOMPARE(r.TimeoutSeconds, 60);
    QCOMPARE(r.Body, "This is a test message from Tavolen, sent from the administrator's PC the way the scanner "
                     "will send.\n\nServer: " + setup.Server + " port " + std::to_string(setup.Port) +
                         "\nFrom: " + setup.From + "\nSent: 2026-12-13T10:00:00Z\n");
    QCOMPARE(plan.Method, QString::fromStdString(setup.Method));
    QCOMPARE(plan.Intro, intro);
    if (!setup.Password.empty()) QVERIFY(!plan.Intro.contains(QString::fromStdString(setup.Password)));
    QCOMPARE(plan.SimNote, simNote);
  }

  // Only a loopback server, and only with the simulated tenant.
  void redirectFromTheSimulation_data() {
    QTest::addColumn<QString>("tenant");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("host");  // empty: no redirect
    QTest::addColumn<int>("port");
    QTest::newRow("loopback") << "/tmp/t.json" << "127.0.0.1:2525" << "127.0.0.1" << 2525;
    QTest::newRow("localhost") << "/tmp/t.json" << "localhost:25" << "localhost" << 25;
    QTest::newRow("another host") << "/tmp/t.json" << "mail.example.net:25" << "" << 0;
    QTest::newRow("no simulated tenant") << "" << "127.0.0.1:2525" << "" << 0;
    QTest::newRow("no port") << "/tmp/t.json" << "127.0.0.1" << "" << 0;
    QTest::newRow("port 0") << "/tmp/t.json" << "127.0.0.1:0" << "" << 0;
    QTest::newRow("port too large") << "/tmp/t.json" << "127.0.0.1:65536" << "" << 0;
    QTest::newRow("port not a number") << "/tmp/t.json" << "127.0.0.1:smtp" << "" << 0;
    QTest::newRow("nothing") << "/tmp/t.json" << "" << "" << 0;
  }
  void redirectFromTheSimulation() {
    QFETCH(QString, tenant);
    QFETCH(QString, target);
    QFETCH(QString, host);
    QFETCH(int, port);
    const TSmtpRedirect r = ParseSmtpRedirect(tenant, target, QStringLiteral("/tmp/ca.pem"));
    QCOMPARE(r.Active(), port > 0);
    QCOMPARE(QString::fromStdString(r.Host), host);
    QCOMPARE(r.Port, port);
    QCOMPARE(r.CaFile, port > 0 ? std::string("/tmp/ca.pem") : std::string());
  }
};

QTEST_MAIN(TestMessagePlanTest)
#include "TestMessagePlanTest.moc"
