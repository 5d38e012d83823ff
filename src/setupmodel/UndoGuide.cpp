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

QString Bool(bool AValue) { return AValue ? QStringLiteral("$true") : QStringLiteral("$false"); }

void AddSecurityDefaults(const TChangeJournal& J, std::vector<TUndoEntry>& AOut) {
  if (!J.SecurityDefaultsTurnedOff()) return;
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

// Only this account's id leaves the policy's exclusions: the policy is read
// as it is now, so whatever else changed in it since stays.
void AddExclusions(const TChangeJournal& J, std::vector<TUndoEntry>& AOut) {
  for (const TCaExclusion& x : J.Exclusions()) {
    TUndoEntry e;
    const QString name = Q(x.PolicyName);
    const QString upn = Q(x.Upn);
    const QString userId = Q(x.UserId);
    e.What = QStringLiteral("Take %1 out of the excluded users of the Conditional Access policy '%2'.")
                 .arg(upn, name);
    const QString uri = kGraphBase + QStringLiteral("/identity/conditionalAccess/policies/") +
                        QString::fromLatin1(QUrl::toPercentEncoding(Q(x.PolicyId)));
    if (!x.PolicyId.empty() && !userId.isEmpty() && AllFit({uri, userId}))
      e.Commands << QStringLiteral("$u = (Invoke-MgGraphRequest -Method GET -Uri %1).conditions.users; "
                                   "$u.excludeUsers = @($u.excludeUsers | Where-Object { $_ -ne %2 }); "
                                   "Invoke-MgGraphRequest -Method PATCH -Uri %1 -Body (@{ conditions = @{ users = $u } } "
                                   "| ConvertTo-Json -Depth 10 -Compress) -ContentType 'application/json'")
                        .arg(PsQuoted(uri), PsQuoted(userId));
    else
      e.Remarks << kUnsafe;
    e.ByHand = QStringLiteral("Microsoft Entra admin center: Entra ID > Conditional Access > Policies > "
                              "'%1' > Users > Exclude: remove %2.")
                   .arg(name, upn);
    e.Remarks << QStringLiteral("Only this account is taken out of the exclusions; the rest of the policy "
                                "stays as it is now.");
    AOut.push_back(e);
  }
}

void AddAccount(const TAccountRecord& A, std::vector<TUndoEntry>& AOut) {
  const QString account = Q(A.Address);
  const QString hveByHand =
      QStringLiteral("Exchange admin center: Mail flow > High volume email > %1").arg(account);
  if (A.CreatedHere) {
    // A new account takes its billing link and its policy with it.
    TUndoEntry e;
    e.What = QStringLiteral("Remove the High Volume Email account %1.").arg(account);
    if (AllFit({account}))
      e.Commands << QStringLiteral("Remove-MailUser -Identity %1 -Confirm:$false").arg(PsQuoted(account));
    else
      e.Remarks << kUnsafe;
    e.ByHand = hveByHand + QStringLiteral(" > Delete.");
    e.Remarks << QStringLiteral("Its authentication policy and billing link go with it.");
    AOut.push_back(e);
    return;
  }
  // A link that is what it was before needs nothing.
  if (A.BillingLinked && !(A.BillingBeforeKnown && A.BillingBefore == A.BillingNow)) {
    TUndoEntry e;
    const QString previous = Q(A.BillingBefore);
    e.ByHand = hveByHand + QStringLiteral(" > Billing policy.");
    if (!A.BillingBeforeKnown) {
      // Unlinking on a guess could stop an account that was linked.
      e.What = QStringLiteral("Check the billing link of %1.").arg(account);
      e.Remarks << QStringLiteral("Its earlier billing link could not be read, so no command is given: if it "
                                  "had one, link that policy again by hand.");
    } else {
      e.What = previous.isEmpty() ? QStringLiteral("Unlink %1 from the HVE billing policy.").arg(account)
                                  : QStringLiteral("Link %1 to its earlier billing policy again.").arg(account);
      if (AllFit({account, previous}))
        e.Commands << QStringLiteral("Set-HVEAccountBillingPolicy -Identity %1 -BillingPolicyId %2")
                          .arg(PsQuoted(account), PsQuoted(previous));
      else
        e.Remarks << kUnsafe;
    }
    AOut.push_back(e);
  }
  if (A.PolicyAssigned) {
    TUndoEntry e;
    const QString previous = Q(A.PolicyBefore);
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
  if (A.PasswordChanged) {
    TUndoEntry e;
    e.What = QStringLiteral("The account %1 was there before and got a new password.").arg(account);
    e.Remarks << QStringLiteral("Its old password cannot be given back. Give every device that signs in "
                                "with this account the new password from this report.");
    e.ByHand = hveByHand + QStringLiteral(" (to set a password of your own).");
    AOut.push_back(e);
  }
}

void AddPolicyRemoval(const QString& APolicy, std::vector<TUndoEntry>& AOut) {
  TUndoEntry e;
  e.What = QStringLiteral("Remove the authentication policy '%1', once no account uses it.").arg(APolicy);
  if (AllFit({APolicy})) {
    // The first line lists who still has it (the filter takes the policy's
    // DN, never its name; quotes in the DN doubled for the filter); the
    // second refuses while anyone does.
    e.Commands << QStringLiteral("$dn = (Get-AuthenticationPolicy -Identity %1).DistinguishedName -replace \"'\", \"''\"; "
                                 "Get-User -ResultSize Unlimited -Filter \"AuthenticationPolicy -eq '$dn'\"")
                      .arg(PsQuoted(APolicy));
    e.Commands << QStringLiteral("Remove-AuthenticationPolicy -Identity %1 -Confirm:$false").arg(PsQuoted(APolicy));
  } else {
    e.Remarks << kUnsafe;
  }
  e.ByHand = QStringLiteral("Authentication policies have no page in the admin centers: use PowerShell.");
  e.Remarks << QStringLiteral("Run the first line first: when it lists accounts, they still use the "
                              "policy; give them another one before removing it.");
  AOut.push_back(e);
}

// The settings the update overwrote, as "-Name value" and in words.
void SettingsBack(const TConnectorSettings& S, QStringList& AArgs, QStringList& AWords, bool& AFit) {
  if (S.Enabled) {
    AArgs << QStringLiteral("-Enabled ") + Bool(*S.Enabled);
    AWords << (*S.Enabled ? QStringLiteral("on") : QStringLiteral("off"));
  }
  if (S.ConnectorType) {
    AFit = AFit && FitsOneLine(Q(*S.ConnectorType));
    AArgs << QStringLiteral("-ConnectorType ") + PsQuoted(Q(*S.ConnectorType));
    AWords << QStringLiteral("type ") + Q(*S.ConnectorType);
  }
  if (S.SenderDomains) {
    QStringList domains;
    for (const std::string& d : *S.SenderDomains) domains << Q(d);
    AFit = AFit && !domains.isEmpty() && AllFit(domains);
    AArgs << QStringLiteral("-SenderDomains ") + QuotedList(domains);
    AWords << QStringLiteral("sender domains ") + domains.join(QStringLiteral(", "));
  }
  if (S.RestrictDomainsToIPAddresses) {
    AArgs << QStringLiteral("-RestrictDomainsToIPAddresses ") + Bool(*S.RestrictDomainsToIPAddresses);
    AWords << (*S.RestrictDomainsToIPAddresses ? QStringLiteral("mail from its addresses only")
                                               : QStringLiteral("mail not only from its addresses"));
  }
  if (S.RequireTls) {
    AArgs << QStringLiteral("-RequireTls ") + Bool(*S.RequireTls);
    AWords << (*S.RequireTls ? QStringLiteral("TLS required") : QStringLiteral("TLS not required"));
  }
  if (S.Comment) {
    AFit = AFit && FitsOneLine(Q(*S.Comment));
    AArgs << QStringLiteral("-Comment ") + PsQuoted(Q(*S.Comment));
    AWords << QStringLiteral("its earlier comment");
  }
}

void AddConnector(const TConnectorRecord& C, std::vector<TUndoEntry>& AOut) {
  const QString name = Q(C.Name);
  const QString byHand =
      QStringLiteral("Exchange admin center: Mail flow > Connectors > '%1'").arg(name);
  if (C.CreatedHere) {
    TUndoEntry e;
    e.What = QStringLiteral("Remove the connector '%1'.").arg(name);
    if (AllFit({name}))
      e.Commands << QStringLiteral("Remove-InboundConnector -Identity %1 -Confirm:$false").arg(PsQuoted(name));
    else
      e.Remarks << kUnsafe;
    e.ByHand = byHand + QStringLiteral(" > Delete.");
    AOut.push_back(e);
    return;
  }
  // Settings first: a list can only shrink while the connector allows it.
  if (!C.SettingsBefore.Empty()) {
    TUndoEntry e;
    QStringList args, words;
    bool fit = AllFit({name});
    SettingsBack(C.SettingsBefore, args, words, fit);
    e.What = QStringLiteral("Give the connector '%1' its earlier settings: %2.")
                 .arg(name, words.join(QStringLiteral("; ")));
    if (fit)
      e.Commands << QStringLiteral("Set-InboundConnector -Identity %1 %2").arg(PsQuoted(name), args.join(QLatin1Char(' ')));
    else
      e.Remarks << kUnsafe;
    e.ByHand = byHand + QStringLiteral(": edit its settings.");
    AOut.push_back(e);
  }
  if (!C.Added.empty()) {
    TUndoEntry e;
    QStringList added;
    for (const std::string& a : C.Added) added << Q(a);
    e.What = QStringLiteral("Take the address this window added out of the connector '%1': %2.")
                 .arg(name, added.join(QStringLiteral(", ")));
    bool addressesOk = true;
    for (const QString& a : added) addressesOk = addressesOk && IsConnectorAddress(a);
    if (addressesOk && AllFit({name}))
      e.Commands << QStringLiteral("Set-InboundConnector -Identity %1 -SenderIPAddresses @{Remove=%2}")
                        .arg(PsQuoted(name), QuotedList(added));
    else
      e.Remarks << QStringLiteral("An address holds text that is not an address; edit the list in the "
                                  "admin center.");
    e.ByHand = byHand + QStringLiteral(": edit its sender IP addresses.");
    e.Remarks << QStringLiteral("Only what this window added is taken out; addresses others added since "
                                "stay.");
    AOut.push_back(e);
  }
}

void AddSpf(const TChangeJournal& J, std::vector<TUndoEntry>& AOut) {
  for (const TSpfAddition& s : J.SpfAdditions()) {
    TUndoEntry e;
    e.What = QStringLiteral("The advised SPF record of %1 adds %2: take it out again when the office at "
                            "that address stops sending mail.")
                 .arg(Q(s.Domain), Q(s.Term));
    e.ByHand = QStringLiteral("At the company that manages the DNS of %1.").arg(Q(s.Domain));
    AOut.push_back(e);
  }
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

TUndoGuide BuildUndoGuide(const TChangeJournal& AJournal) {
  TUndoGuide g;
  // Undone in the opposite order of doing: Conditional Access came last.
  AddSecurityDefaults(AJournal, g.Entries);
  AddExclusions(AJournal, g.Entries);
  for (const TAccountRecord& a : AJournal.Accounts()) AddAccount(a, g.Entries);
  for (const std::string& p : AJournal.PoliciesCreated()) AddPolicyRemoval(Q(p), g.Entries);
  for (const TConnectorRecord& c : AJournal.Connectors()) {
    AddConnector(c, g.Entries);
    // Addresses it had before this window, other than the offices set up
    // here: each one still sends as the organisation, also once the
    // provider gives it to someone else.
    const QString name = Q(c.Name);
    for (const std::string& a : c.AddressesBefore) {
      const QString address = Q(a);
      bool office = false;
      for (const std::string& x : c.Offices) office = office || Q(x).compare(address, Qt::CaseInsensitive) == 0;
      if (office || g.Stale.Addresses.contains(address)) continue;
      g.Stale.Addresses << address;
      if (IsConnectorAddress(address) && FitsOneLine(name))
        g.Stale.Commands << QStringLiteral("Set-InboundConnector -Identity %1 -SenderIPAddresses @{Remove=%2}")
                                .arg(PsQuoted(name), PsQuoted(address));
    }
    g.Stale.Connector = name;
  }
  AddSpf(AJournal, g.Dns);
  g.Recorded = !AJournal.Empty();

  bool exchange = false, graph = false;
  for (const TUndoEntry& e : g.Entries)
    for (const QString& c : e.Commands)
      (c.contains(QStringLiteral("Invoke-MgGraphRequest")) ? graph : exchange) = true;
  if (!g.Stale.Commands.isEmpty()) exchange = true;
  if (graph)
    g.SignIn << QStringLiteral("Connect-MgGraph -Scopes 'Policy.Read.All','Policy.ReadWrite.ConditionalAccess',"
                               "'Policy.ReadWrite.SecurityDefaults'");
  if (exchange) g.SignIn << QStringLiteral("Connect-ExchangeOnline");
  return g;
}

TUndoGuide BuildUndoGuide(const TSetupResult& AResult, const TCaUndo& ACa) {
  TChangeJournal journal;
  journal.AddConfigure(AResult);
  TCaApplyReply ca;
  ca.Restore = ACa.Restore;
  ca.SecurityDefaultsTurnedOff = ACa.SecurityDefaultsTurnedOff;
  journal.AddConditionalAccess(ACa.UserId.toStdString(), ACa.Upn.toStdString(), ca);
  return BuildUndoGuide(journal);
}
