#pragma once
// Everything one window changed in the tenant, for the window's whole life.
// One record per tenant object; the earliest "before" wins, so that undoing
// leads back to the tenant as it was when the window opened. Later runs add
// only what they changed. Records are only ever added to.

#include "SetupModelCore.h"
#include <string>
#include <vector>

#include "HostReplies.h"

struct TConnectorRecord {
  std::string Name;
  bool CreatedHere = false;                  // this window made it
  std::vector<std::string> AddressesBefore;  // its list before this window
  std::vector<std::string> Added;            // what this window added, in order
  std::vector<std::string> Offices;          // every office address this window set up
  TConnectorSettings SettingsBefore;         // the first value of each overwritten setting
};

struct TAccountRecord {
  std::string Address;
  bool CreatedHere = false;
  // An account that was there got a new password from this window.
  bool PasswordChanged = false;
  // Set when this window gave it a policy: the account's own policy before
  // ("" follows the tenant default).
  bool PolicyAssigned = false;
  std::string PolicyBefore;
  // Set when this window linked it to a billing policy.
  bool BillingLinked = false;
  std::string BillingBefore;  // "" no link
  bool BillingBeforeKnown = false;
  std::string BillingNow;     // the policy it was linked to last
};

// An account this window excluded from a Conditional Access policy.
struct TCaExclusion {
  std::string PolicyId;
  std::string PolicyName;
  std::string UserId;
  std::string Upn;
};

// An SPF term the newest advised record adds, for the domain it is on.
struct TSpfAddition {
  std::string Domain;
  std::string Term;  // "ip4:203.0.113.10"
};

class TChangeJournal {
public:
  // A configure reply's record of what it replaced.
  void AddConfigure(const TSetupResult& AResult);
  // What a Conditional Access change did for the account AUserId (AUpn).
  void AddConditionalAccess(const std::string& AUserId, const std::string& AUpn, const TCaApplyReply& AReply);

  const std::vector<TConnectorRecord>& Connectors() const { return FConnectors; }
  const std::vector<TAccountRecord>& Accounts() const { return FAccounts; }
  // Authentication policies this window created.
  const std::vector<std::string>& PoliciesCreated() const { return FPoliciesCreated; }
  const std::vector<TCaExclusion>& Exclusions() const { return FExclusions; }
  bool SecurityDefaultsTurnedOff() const { return FSecurityDefaultsOff; }
  const std::vector<TSpfAddition>& SpfAdditions() const { return FSpf; }
  bool Empty() const;

private:
  TConnectorRecord& Connector(const std::string& AName, bool& ANew);
  TAccountRecord& Account(const std::string& AAddress, bool& ANew);

  std::vector<TConnectorRecord> FConnectors;
  std::vector<TAccountRecord> FAccounts;
  std::vector<std::string> FPoliciesCreated;
  std::vector<TCaExclusion> FExclusions;
  bool FSecurityDefaultsOff = false;
  std::vector<TSpfAddition> FSpf;
};
