#pragma once
// What the wizard asks the host script and what it gets back, as plain
// values. Standard library only: the wire format stays in the host client.

#include <optional>
#include <string>
#include <vector>

// A reply handed to the caller: Ok with its Data, or an Error text for the
// window. A reply without the data its command promises is an error too.
template <class T>
struct THostReply {
  bool Ok = false;
  T Data;
  std::string Error;
};

// ---- connect
struct THostDomain {
  std::string Name;
  bool IsDefault = false;
  bool operator==(const THostDomain&) const = default;
};
struct TConnectReply {
  std::string User;
  std::string Organization;
  std::vector<THostDomain> Domains;
  bool operator==(const TConnectReply&) const = default;
};

// ---- mailboxes
struct TMailboxesReply {
  std::vector<std::string> Senders;
  bool operator==(const TMailboxesReply&) const = default;
};

// ---- configure
struct TSetupRequest {
  std::string Method;  // "DirectSend", "Relay", "Hve"
  std::string Domain;
  std::string FromAddress;
  std::string PublicIP;
};

// The SPF advice of Direct Send and the relay connector.
struct TDnsAdvice {
  bool Needed = false;
  std::string Type;
  std::string Name;
  std::string Current;
  std::string Value;
  bool operator==(const TDnsAdvice&) const = default;
};

// What configure replaced, so the report can say how to put it back. Each
// part is there only when configure made that change.
// The settings of an existing connector that the update overwrote, as they
// were; a setting left as it was, or not shown by the service, is none.
struct TConnectorSettings {
  std::optional<bool> Enabled;
  std::optional<std::string> ConnectorType;
  std::optional<std::vector<std::string>> SenderDomains;
  std::optional<bool> RestrictDomainsToIPAddresses;
  std::optional<bool> RequireTls;
  std::optional<std::string> Comment;
  bool Empty() const {
    return !Enabled && !ConnectorType && !SenderDomains && !RestrictDomainsToIPAddresses && !RequireTls && !Comment;
  }
  bool operator==(const TConnectorSettings&) const = default;
};
struct TConnectorBefore {
  std::string Name;
  // A reply that does not plainly say false counts as "was there": the safe
  // reading, which never leads to a removal.
  bool Existed = true;
  std::vector<std::string> Addresses;  // its address list before; none when new
  std::string Office;                  // the address this run added
  TConnectorSettings Settings;
  bool operator==(const TConnectorBefore&) const = default;
};
struct TAccountBefore {
  std::string Address;
  bool Existed = true;  // an existing account only got a new password
  bool operator==(const TAccountBefore&) const = default;
};
struct TAuthPolicyBefore {
  std::string Previous;  // the account's own policy before; empty: the tenant default
  std::string Given;
  bool Created = false;   // the given policy was made by this run
  bool Assigned = false;  // and given to the account
  bool operator==(const TAuthPolicyBefore&) const = default;
};
struct TBillingBefore {
  std::string PolicyId;
  std::string Previous;  // the account's link before; empty: none
  bool PreviousKnown = true;
  bool operator==(const TBillingBefore&) const = default;
};
struct TSetupBefore {
  std::optional<TConnectorBefore> Connector;
  std::optional<TAccountBefore> Account;
  std::optional<TAuthPolicyBefore> AuthPolicy;
  std::optional<TBillingBefore> Billing;
  bool operator==(const TSetupBefore&) const = default;
};

// What the configure command did and what the scanner needs.
struct TSetupResult {
  std::string Method;  // as the host wrote it
  std::string Organization;
  std::string Domain;
  std::string Server;
  int Port = 0;  // 0 when the host sent none or no whole number
  std::string From;
  std::string Recipients;
  std::string Username;
  std::string Password;
  std::optional<TDnsAdvice> Dns;  // none for High Volume Email
  std::vector<std::string> Changes;
  std::vector<std::string> Notes;
  bool BillingOk = false;
  bool BillingFound = false;
  TSetupBefore Before;
  // The service's verdict on a billing link made in this run; none when
  // no link was read back, empty when the service gave no status.
  std::optional<std::string> BillingStatus;
  bool operator==(const TSetupResult&) const = default;
};

// ---- plan: what configure would change, nothing written
struct TPlanReply {
  std::vector<std::string> Changes;  // worded as configure words them
  std::vector<std::string> Notes;
  bool operator==(const TPlanReply&) const = default;
};

// ---- cacheck, caapply
struct TCaPolicy {
  std::string Id;
  std::string Name;
  std::string Reason;
  bool operator==(const TCaPolicy&) const = default;
};
struct TCaCheck {
  std::string Error;                  // the policies could not be read
  std::string SecurityDefaultsError;  // the setting could not be read
  bool SecurityDefaults = false;
  std::string UserId;
  std::vector<TCaPolicy> Policies;  // those that would stop the account
  bool operator==(const TCaCheck&) const = default;
};
struct TCaApplyRequest {
  std::string UserId;
  std::string Upn;
  std::vector<std::string> PolicyIds;
  bool DisableSecurityDefaults = false;
};
// A policy's users block as it was before the account was excluded.
struct TCaRestore {
  std::string Id;
  std::string Name;
  std::string UsersJson;  // compact JSON, as Graph gave it
  bool operator==(const TCaRestore&) const = default;
};
struct TCaApplyReply {
  std::vector<std::string> Changes;
  std::vector<TCaRestore> Restore;
  bool SecurityDefaultsTurnedOff = false;
  bool operator==(const TCaApplyReply&) const = default;
};

// ---- spfcheck
struct TSpfCheck {
  std::string State;  // "live", "old", "missing", "several"
  std::string Current;
  std::vector<std::string> Records;
  bool operator==(const TSpfCheck&) const = default;
};
