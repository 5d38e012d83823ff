/*
 * Turns a network check result into one line of text: provider and public IP first, then what the
 * port probes mean for the chosen sending method. Before the check has finished, the line is the
 * checking text. Empty provider or IP fields are shown as unknown.
 */
#include "NetworkText.h"

const QString kNetCheckingText = QStringLiteral("Checking the internet connection of this PC...");

namespace {

const QString kPort587Open =
    QStringLiteral("Port 587 is open: High Volume Email works from here (scanner needs TLS 1.2).");
const QString kIfNothingWorks = QStringLiteral("See \"If nothing works\" at the end of the wizard.");

// "could not be tested", with the reason when the probe gave one (a name
// that could not be looked up).
QString NotTested(const QString& APort, const QString& ADetail) {
  // simplified() trims and collapses whitespace, so a detail made only of spaces or newlines
  // counts as no reason.
  const QString reason = ADetail.simplified();
  if (reason.isEmpty()) return QStringLiteral("Port %1 could not be tested.").arg(APort);
  return QStringLiteral("Port %1 could not be tested: %2.").arg(APort, reason);
}

}  // namespace

// A redirected port counts as blocked, since both leave the port unusable for the methods
// described below.
bool IsBlocked(TPort25State AState) { return AState == p25Blocked || AState == p25Intercepted; }

QString DescribeNetwork(bool AChecked, const TNetCheckResult& ANet, bool AHve) {
  if (!AChecked) return kNetCheckingText;
  QString s = QStringLiteral("This network: %1, public IP %2. ")
                  .arg(ANet.Provider.isEmpty() ? QStringLiteral("unknown provider") : ANet.Provider,
                       ANet.PublicIP.isEmpty() ? QStringLiteral("unknown") : ANet.PublicIP);
  // With AHve only port 587 is described and port 25 is not mentioned.
  if (AHve) {
    switch (ANet.Port587) {
      case p25Open: s += kPort587Open; break;
      case p25Blocked:
      case p25Intercepted:
        s += QStringLiteral("Port 587 is blocked: High Volume Email does not work from here. ") +
             kIfNothingWorks;
        break;
      // Any state other than open, blocked or intercepted ends in "could not be tested", with the
      // probe's detail when it has one.
      default: s += NotTested(QStringLiteral("587"), ANet.Port587Detail); break;
    }
    return s;
  }
  switch (ANet.Port25) {
    case p25Open:
      s += QStringLiteral("Port 25 is open: Direct Send and the relay connector work from here.");
      break;
    case p25Blocked:
      s += QStringLiteral(
          "Port 25 is blocked, most likely by the provider: Direct Send and the relay connector "
          "do not work from here.");
      break;
    case p25Intercepted:
      s += QStringLiteral(
          "The provider redirects port 25 to its own mail server: Direct Send and the relay "
          "connector do not work from here.");
      break;
    default: s += NotTested(QStringLiteral("25"), ANet.Port25Detail); break;
  }
  // For Direct Send and the relay connector, port 587 is added only when port 25 is unusable. An
  // untested 587 then adds nothing.
  if (IsBlocked(ANet.Port25)) {
    if (ANet.Port587 == p25Open)
      s += QStringLiteral(" ") + kPort587Open;
    else if (IsBlocked(ANet.Port587))
      s += QStringLiteral(
               " Port 587 is blocked too: High Volume Email does not work from here either. ") +
           kIfNothingWorks;
  }
  return s;
}
