// The undo guide. Every tenant-derived value goes into a command only as a
// single-quoted PowerShell string, and only when it fits on one line, so no
// name, address or policy text can end a string or start a command of its own.
#include "UndoGuide.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

const QString kGraphBase = QStringLiteral("https://graph.microsoft.com/v1.0");
const QString kUnsafe = QStringLiteral(
    "A name in this change holds characters that cannot be written safely into a command here; "
    "make this change in the admin center instead.");

// Quoted, or empty when any of the texts cannot stand in a command line.
bool AllFit(const QStringList& ATexts) {
  for (const QString& t : ATexts)
    if (!FitsOneLine(t)) return false;
  return true;
}

QString QuotedList(const QStringList& AItems) {
  QStringList quoted;
  for (const QString& a : AItems) quoted << PsQuoted(a);
  return quoted.join(QLatin1Char(','));
}

QString GraphPatch(const QString& APath, const QString& ABody) {
  return QStringLiteral("Invoke-MgGraphRequest -Method PATCH -Uri %1 -Body %2 -ContentType 'application/json'")
      .arg(PsQuoted(kGraphBase + APath), PsQuoted(ABody));
}

void AddConditionalAccess(const TCaUndo& ACa, std::vector<TUndoEntry>& AOut) {
  if (ACa.SecurityDefaultsTurnedOff) {
    TUndoEntry e;
    e.What = QStringLiteral("Turn Security Defaults back on for the tenant.");
    e.Commands << GraphPatch(QStringLiteral("/policies/identitySecurityDefaultsEnforcementPolicy"),
                             QStringLiteral("{\"isEnabled\":true}"));
    e.ByHand = QStringLiteral("Microsoft Entra admin center: Entra ID > Overview > Properties > Manage "
                              "security defaults > Enabled.");
    e.Remarks << QStringLiteral("With Security Defaults on, the scanner can no longer sign in to High "
                                "Volume Email.");
    AOut.push_back(e);
  }
  for (const TCaRestore& r : ACa.Restore) {
    TUndoEntry e;
    const QString name = Q(r.Name);
    e.What = QStringLiteral("Take %1 out of the excluded users of the Conditional Access policy '%2'.")
                 .arg(ACa.Upn, name);
    // The users block as it was before, sent back whole: the service
    // replaces the block, so nothing else in it changes.
    const QString body = QStringLiteral("{\"conditions\":{\"users\":%1}}").arg(Q(r.UsersJson));
    const QString path = QStringLiteral("/identity/conditionalAccess/policies/") +
                         QString::fromLatin1(QUrl::toPercentEncoding(Q(r.Id)));
    if (!r.UsersJson.empty() && AllFit({body, path}))
      e.Commands << GraphPatch(path, body);
    else
      e.Remarks << kUnsafe;
    e.ByHand = QStringLiteral("Microsoft Entra admin center: Entra ID > Conditional Access > Policies > "
                              "'%1' > Users > Exclude: remove %2.")
                   .arg(name, ACa.Upn);
    e.Remarks << QStringLiteral("The command puts back the policy's users as they were before this setup; "
                                "if the policy was changed since, make the change by hand instead.");
    AOut.push_back(e);
  }
}

void AddHve(const TSetupBefore& B, std::vector<TUndoEntry>& AOut) {
  const QString account = B.Account ? Q(B.Account->Address) : QString();
  const bool existed = B.Account && B.Account->Existed;
  const QString hveByHand =
      QStringLiteral("Exchange admin center: Mail flow > High volume email > %1").arg(account);

  // A new account takes its billing link and its policy with it.
  if (B.Billing && existed) {
    TUndoEntry e;
    const QString previous = Q(B.Billing->Previous);
    if (B.Billing->PreviousKnown && !previous.isEmpty())
      e.What = QStringLiteral("Link %1 to its earlier billing policy again.").arg(account);
    else
      e.What = QStringLiteral("Unlink %1 from the HVE billing policy.").arg(account);
    if (AllFit({account, previous}))
      e.Commands << QStringLiteral("Set-HVEAccountBillingPolicy -Identity %1 -BillingPolicyId %2")
                        .arg(PsQuoted(account), PsQuoted(B.Billing->PreviousKnown ? previous : QString()));
    else
      e.Remarks << kUnsafe;
    e.ByHand = hveByHand + QStringLiteral(" > Billing policy.");
    if (!B.Billing->PreviousKnown)
      e.Remarks << QStringLiteral("Its earlier billing link could not be read; if it had one, link that "
                                  "policy again instead.");
    AOut.push_back(e);
  }
  if (B.AuthPolicy && B.AuthPolicy->Assigned && existed) {
    TUndoEntry e;
    const QString previous = Q(B.AuthPolicy->Previous);
    e.What = previous.isEmpty()
                 ? QStringLiteral("Let %1 follow the tenant's default authentication policy again.").arg(account)
                 : QStringLiteral("Give %1 its earlier authentication policy '%2' again.").arg(account, previous);
    if (AllFit({account, previous}))
      e.Commands << QStringLiteral("Set-User -Identity %1 -AuthenticationPolicy %2")
                        .arg(PsQuoted(account), previous.isEmpty() ? QStringLiteral("$null") : PsQuoted(previous));
    else
      e.Remarks << kUnsafe;
    e.ByHand = QStringLiteral("Authentication policies have no page in the admin centers: use PowerShell.");
    AOut.push_back(e);
  }
  if (B.Account) {
    TUndoEntry e;
    if (existed) {
      e.What = QStringLiteral("The account %1 was there before and got a new password.").arg(account);
      e.Remarks << QStringLiteral("Its old password cannot be given back. Give every device that signs in "
                                  "with this account the new password from this report.");
      e.ByHand = hveByHand + QStringLiteral(" (to set a password of your own).");
    } else {
      e.What = QStringLiteral("Remove the High Volume Email account %1.").arg(account);
      if (AllFit({account}))
        e.Commands << QStringLiteral("Remove-MailUser -Identity %1 -Confirm:$false").arg(PsQuoted(account));
      else
        e.Remarks << kUnsafe;
      e.ByHand = hveByHand + QStringLiteral(" > Delete.");
      e.Remarks << QStringLiteral("Its authentication policy and billing link go with it.");
    }
    AOut.push_back(e);
  }
  if (B.AuthPolicy && B.AuthPolicy->Created) {
    TUndoEntry e;
    const QString policy = Q(B.AuthPolicy->Given);
    e.What = QStringLiteral("Remove the authentication policy '%1', once no account uses it.").arg(policy);
    if (AllFit({policy})) {
      // The first line lists who still has it (the filter takes the policy's
      // DN, never its name; quotes in the DN doubled for the filter); the
      // second refuses while anyone does.
      e.Commands << QStringLiteral("$dn = (Get-AuthenticationPolicy -Identity %1).DistinguishedName -replace \"'\", \"''\"; "
                                   "Get-User -ResultSize Unlimited -Filter \"AuthenticationPolicy -eq '$dn'\"")
                        .arg(PsQuoted(policy));
      e.Commands << QStringLiteral("Remove-AuthenticationPolicy -Identity %1 -Confirm:$false").arg(PsQuoted(policy));
    } else {
      e.Remarks << kUnsafe;
    }
    e.ByHand = QStringLiteral("Authentication policies have no page in the admin centers: use PowerShell.");
    e.Remarks << QStringLiteral("Run the first line first: when it lists accounts, they still use the "
                                "policy; give them another one before removing it.");
    AOut.push_back(e);
  }
}

void AddConnector(const TSetupResult& R, std::vector<TUndoEntry>& AOut) {
  const TConnectorBefore& c = *R.Before.Connector;
  const QString name = Q(c.Name);
  const QString byHand =
      QStringLiteral("Exchange admin center: Mail flow > Connectors > '%1'").arg(name);
  TUndoEntry e;
  if (!c.Existed) {
    e.What = QStringLiteral("Remove the connector '%1'.").arg(name);
    if (AllFit({name}))
      e.Commands << QStringLiteral("Remove-InboundConnector -Identity %1 -Confirm:$false").arg(PsQuoted(name));
    else
      e.Remarks << kUnsafe;
    e.ByHand = byHand + QStringLiteral(" > Delete.");
    AOut.push_back(e);
    return;
  }
  QStringList previous;
  for (const std::string& a : c.Addresses) previous << Q(a);
  e.What = QStringLiteral("Give the connector '%1' its earlier address list: %2.")
               .arg(name, previous.join(QStringLiteral(", ")));
  bool addressesOk = !previous.isEmpty();
  for (const QString& a : previous) addressesOk = addressesOk && IsConnectorAddress(a);
  if (addressesOk && AllFit({name}))
    e.Commands << QStringLiteral("Set-InboundConnector -Identity %1 -SenderIPAddresses %2")
                      .arg(PsQuoted(name), QuotedList(previous));
  else
    e.Remarks << QStringLiteral("The earlier list holds text that is not an address, or none at all; "
                                "edit the list in the admin center.");
  e.ByHand = byHand + QStringLiteral(": edit its sender IP addresses.");
  AOut.push_back(e);
}

}  // namespace

QString PsQuoted(const QString& AText) {
  QString out = QStringLiteral("'");
  for (const QChar ch : AText) {
    out += ch;
    // PowerShell ends a single-quoted string on any of these.
    if (ch == QChar(0x27) || ch == QChar(0x2018) || ch == QChar(0x2019) || ch == QChar(0x201A) ||
        ch == QChar(0x201B))
      out += ch;
  }
  return out + QLatin1Char('\'');
}

bool FitsOneLine(const QString& AText) {
  for (const QChar ch : AText) {
    const ushort u = ch.unicode();
    if (u < 0x20 || u == 0x7F || u == 0x85 || u == 0x2028 || u == 0x2029) return false;
  }
  return true;
}

bool IsConnectorAddress(const QString& AText) {
  static const QRegularExpression re(QStringLiteral("^[0-9A-Fa-f:.]+(/\\d{1,3}|-[0-9A-Fa-f:.]+)?$"));
  return AText.size() <= 100 && re.match(AText).hasMatch();
}

TUndoGuide BuildUndoGuide(const TSetupResult& AResult, const TCaUndo& ACa) {
  TUndoGuide g;
  const TSetupBefore& B = AResult.Before;
  // Undone in the opposite order of doing: Conditional Access came last.
  AddConditionalAccess(ACa, g.Entries);
  AddHve(B, g.Entries);
  if (B.Connector) {
    AddConnector(AResult, g.Entries);
    const QString name = Q(B.Connector->Name);
    const QString office = Q(B.Connector->Office);
    for (const std::string& a : B.Connector->Addresses) {
      const QString address = Q(a);
      if (address == office || g.Stale.Addresses.contains(address)) continue;
      g.Stale.Addresses << address;
      if (IsConnectorAddress(address) && FitsOneLine(name))
        g.Stale.Commands << QStringLiteral("Set-InboundConnector -Identity %1 -SenderIPAddresses @{Remove=%2}")
                                .arg(PsQuoted(name), PsQuoted(address));
    }
    g.Stale.Connector = name;
  }

  bool exchange = false, graph = false;
  for (const TUndoEntry& e : g.Entries)
    for (const QString& c : e.Commands)
      (c.startsWith(QStringLiteral("Invoke-MgGraphRequest")) ? graph : exchange) = true;
  if (!g.Stale.Commands.isEmpty()) exchange = true;
  if (graph)
    g.SignIn << QStringLiteral("Connect-MgGraph -Scopes 'Policy.Read.All','Policy.ReadWrite.ConditionalAccess',"
                               "'Policy.ReadWrite.SecurityDefaults'");
  if (exchange) g.SignIn << QStringLiteral("Connect-ExchangeOnline");
  return g;
}
