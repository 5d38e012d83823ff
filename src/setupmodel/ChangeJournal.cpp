#include "ChangeJournal.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "NoCase.h"

namespace {

bool ContainsNoCase(const std::vector<std::string>& AList, const std::string& AText) {
  return std::any_of(AList.begin(), AList.end(), [&](const std::string& s) { return SameNoCase(s, AText); });
}

std::vector<std::string> Terms(const std::string& ARecord) {
  std::vector<std::string> terms;
  std::istringstream in(ARecord);
  for (std::string t; in >> t;) terms.push_back(t);
  return terms;
}

// The earliest value of each setting wins.
void KeepEarliest(TConnectorSettings& AKept, const TConnectorSettings& ANew) {
  if (!AKept.Enabled) AKept.Enabled = ANew.Enabled;
  if (!AKept.ConnectorType) AKept.ConnectorType = ANew.ConnectorType;
  if (!AKept.SenderDomains) AKept.SenderDomains = ANew.SenderDomains;
  if (!AKept.RestrictDomainsToIPAddresses) AKept.RestrictDomainsToIPAddresses = ANew.RestrictDomainsToIPAddresses;
  if (!AKept.RequireTls) AKept.RequireTls = ANew.RequireTls;
  if (!AKept.Comment) AKept.Comment = ANew.Comment;
}

}  // namespace

TConnectorRecord& TChangeJournal::Connector(const std::string& AName, bool& ANew) {
  ANew = false;
  for (TConnectorRecord& r : FConnectors)
    if (SameNoCase(r.Name, AName)) return r;
  ANew = true;
  TConnectorRecord r;
  r.Name = AName;
  FConnectors.push_back(std::move(r));
  return FConnectors.back();
}

TAccountRecord& TChangeJournal::Account(const std::string& AAddress, bool& ANew) {
  ANew = false;
  for (TAccountRecord& r : FAccounts)
    if (SameNoCase(r.Address, AAddress)) return r;
  ANew = true;
  TAccountRecord r;
  r.Address = AAddress;
  FAccounts.push_back(std::move(r));
  return FAccounts.back();
}

void TChangeJournal::AddConfigure(const TSetupResult& AResult) {
  const TSetupBefore& b = AResult.Before;
  if (b.Connector) {
    const TConnectorBefore& c = *b.Connector;
    bool fresh = false;
    TConnectorRecord& r = Connector(c.Name, fresh);
    if (fresh) {
      r.CreatedHere = !c.Existed;
      if (c.Existed) r.AddressesBefore = c.Addresses;
    }
    KeepEarliest(r.SettingsBefore, c.Settings);
    if (!c.Office.empty() && !ContainsNoCase(r.AddressesBefore, c.Office) && !ContainsNoCase(r.Added, c.Office))
      r.Added.push_back(c.Office);
    if (!c.Office.empty() && !ContainsNoCase(r.Offices, c.Office)) r.Offices.push_back(c.Office);
  }

  std::string address = b.Account ? b.Account->Address : AResult.From;
  if (b.Account || b.AuthPolicy || b.Billing) {
    bool fresh = false;
    TAccountRecord& a = Account(address, fresh);
    if (b.Account) {
      if (fresh) a.CreatedHere = !b.Account->Existed;
      // Existing before this window: its old password is gone now.
      if (b.Account->Existed && !a.CreatedHere) a.PasswordChanged = true;
    }
    if (b.AuthPolicy) {
      if (b.AuthPolicy->Created && !ContainsNoCase(FPoliciesCreated, b.AuthPolicy->Given))
        FPoliciesCreated.push_back(b.AuthPolicy->Given);
      if (b.AuthPolicy->Assigned && !a.PolicyAssigned) {
        a.PolicyAssigned = true;
        a.PolicyBefore = b.AuthPolicy->Previous;
      }
    }
    if (b.Billing) {
      if (!a.BillingLinked) {
        a.BillingLinked = true;
        a.BillingBefore = b.Billing->Previous;
        a.BillingBeforeKnown = b.Billing->PreviousKnown;
      }
      a.BillingNow = b.Billing->PolicyId;
    }
  }

  // DNS is advice, not a change made here: each advised record replaces the
  // one before it, so only the newest advice's additions for a domain count.
  if (AResult.Dns) {
    const std::string& domain = AResult.Dns->Name;
    FSpf.erase(std::remove_if(FSpf.begin(), FSpf.end(), [&](const TSpfAddition& s) { return SameNoCase(s.Domain, domain); }),
               FSpf.end());
  }
  if (AResult.Dns && AResult.Dns->Needed) {
    const std::vector<std::string> current = Terms(AResult.Dns->Current);
    for (const std::string& t : Terms(AResult.Dns->Value)) {
      if (t.size() < 5 || !SameNoCase(t.substr(0, 4), "ip4:") || ContainsNoCase(current, t)) continue;
      const bool have = std::any_of(FSpf.begin(), FSpf.end(), [&](const TSpfAddition& s) {
        return SameNoCase(s.Domain, AResult.Dns->Name) && SameNoCase(s.Term, t);
      });
      if (!have) FSpf.push_back({AResult.Dns->Name, t});
    }
  }
}

void TChangeJournal::AddConditionalAccess(const std::string& AUserId, const std::string& AUpn,
                                          const TCaApplyReply& AReply) {
  for (const TCaRestore& r : AReply.Restore) {
    const bool have = std::any_of(FExclusions.begin(), FExclusions.end(), [&](const TCaExclusion& e) {
      return e.PolicyId == r.Id && e.UserId == AUserId;
    });
    if (!have) FExclusions.push_back({r.Id, r.Name, AUserId, AUpn});
  }
  if (AReply.SecurityDefaultsTurnedOff) FSecurityDefaultsOff = true;
}

bool TChangeJournal::Empty() const {
  return FConnectors.empty() && FAccounts.empty() && FPoliciesCreated.empty() && FExclusions.empty() &&
         !FSecurityDefaultsOff && FSpf.empty();
}
