// The test message plan from the setup result.
#include "TestMessagePlan.h"

namespace {

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

}  // namespace

TTestMessagePlan MakeTestMessagePlan(const TSetupResult& AResult, const TTestPlanContext& AContext) {
  TTestMessagePlan plan;
  plan.Method = Q(AResult.Method);
  const bool isHve = plan.Method == QStringLiteral("Hve");
  const QString server = Q(AResult.Server);
  const int port = AResult.Port;
  TScannerSmtp scanner;
  scanner.Host = AResult.Server;
  scanner.Port = port;
  scanner.From = AResult.From;
  scanner.SignIn = isHve;
  if (isHve) {
    scanner.Username = AResult.Username;
    scanner.Password = AResult.Password;
  }
  const TSmtpRedirect& sim = AContext.Redirect;
  plan.Request = ScannerTestRequest(scanner, sim, AContext.SentAt.toStdString());
  const TSmtpTestRequest& r = plan.Request;

  plan.Intro = isHve
      ? QStringLiteral("Sends one short message from this PC as the scanner will: to %1 on port %2 "
                       "with STARTTLS required (TLS 1.2 or newer), signed in as %3, from %4.")
            .arg(server).arg(port).arg(Q(r.Username), Q(r.From))
      : QStringLiteral("Sends one short message from this PC as the scanner will: to %1 on port %2 "
                       "without sign-in, with STARTTLS when the server offers it, from %3.")
            .arg(server).arg(port).arg(Q(r.From));

  if (sim.Active())
    plan.SimNote = QStringLiteral("Simulation: the test message goes to the local test server %1:%2 "
                                  "instead of %3:%4.")
                       .arg(Q(sim.Host)).arg(sim.Port).arg(server).arg(port);

  // What the network check already knows, said before trying.
  if (AContext.NetChecked) {
    const TPort25State state = isHve ? AContext.Net.Port587 : AContext.Net.Port25;
    const QString portText = isHve ? QStringLiteral("587") : QStringLiteral("25");
    if (state == p25Blocked)
      plan.Warnings << QStringLiteral("The network check found port %1 blocked on this network, so "
                                      "the test will most likely fail from this PC. That says "
                                      "nothing about the scanner's network if it is another one.")
                           .arg(portText);
    else if (state == p25Intercepted)
      plan.Warnings << QStringLiteral("The network check found port %1 intercepted on this network: "
                                      "something other than Microsoft answers. The test will most "
                                      "likely fail or talk to that instead.")
                           .arg(portText);
    const QString office = AContext.OfficeIP;
    if (plan.Method == QStringLiteral("Relay") && !AContext.Net.PublicIP.isEmpty() && !office.isEmpty() &&
        AContext.Net.PublicIP != office)
      plan.Warnings << QStringLiteral("This PC's public address (%1) is not the office address of "
                                      "the relay connector (%2). The PC is then not on the "
                                      "scanner's network, and the test proves less: Exchange "
                                      "Online may refuse this PC but accept the scanner.")
                           .arg(AContext.Net.PublicIP, office);
  }
  return plan;
}
