// Host replies to plain values.
#include "HostParse.h"

#include "uPsRunner.h"

namespace {

// An array entry as its text, converted like a member of the same value.
std::string EntryText(const rapidjson::Value& AEntry) {
  rapidjson::MemoryPoolAllocator<> alloc;
  rapidjson::Value holder(rapidjson::kObjectType);
  rapidjson::Value copy(AEntry, alloc);
  holder.AddMember("v", copy, alloc);
  return FieldText(&holder, "v");
}

bool IsObject(const rapidjson::Value* AData) { return AData && AData->IsObject(); }

// The common frame: a failure passes its text on; a success without an
// object for its data becomes the failure ANoData.
template <class T, class F>
THostReply<T> Read(bool AOk, const rapidjson::Value* AData, const std::string& AError,
                   const char* ANoData, F AFill) {
  THostReply<T> r;
  if (!AOk) {
    r.Error = AError;
    return r;
  }
  if (!IsObject(AData)) {
    r.Error = ANoData;
    return r;
  }
  AFill(*AData, r.Data);
  r.Ok = true;
  return r;
}

// An object member, or none when it is absent or not an object.
const rapidjson::Value* ObjectMember(const rapidjson::Value* AData, const char* AName) {
  const rapidjson::Value* v = JsonMember(AData, AName);
  return v && v->IsObject() ? v : nullptr;
}

// Only a plain false is false; anything else, or nothing, is AOtherwise.
bool PlainFalse(const rapidjson::Value* AObject, const char* AName) {
  const rapidjson::Value* v = JsonMember(AObject, AName);
  return v && v->IsBool() && !v->GetBool();
}

// The overwritten settings: a member counts only in the shape the host
// writes it (flags as booleans, texts as strings, lists of strings).
TConnectorSettings ReadConnectorSettings(const rapidjson::Value* ASettings) {
  TConnectorSettings s;
  if (!IsObject(ASettings)) return s;
  auto flag = [&](const char* AName, std::optional<bool>& AOut) {
    const rapidjson::Value* v = JsonMember(ASettings, AName);
    if (v && v->IsBool()) AOut = v->GetBool();
  };
  auto text = [&](const char* AName, std::optional<std::string>& AOut) {
    const rapidjson::Value* v = JsonMember(ASettings, AName);
    if (v && v->IsString()) AOut = std::string(v->GetString(), v->GetStringLength());
  };
  flag("Enabled", s.Enabled);
  text("ConnectorType", s.ConnectorType);
  if (const rapidjson::Value* d = JsonMember(ASettings, "SenderDomains")) {
    if (d->IsString())
      s.SenderDomains = std::vector<std::string>{std::string(d->GetString(), d->GetStringLength())};
    else if (d->IsArray())
      s.SenderDomains = JsonArrayTexts(ASettings, "SenderDomains");
  }
  flag("RestrictDomainsToIPAddresses", s.RestrictDomainsToIPAddresses);
  flag("RequireTls", s.RequireTls);
  text("Comment", s.Comment);
  return s;
}

TSetupBefore ReadBefore(const rapidjson::Value* ABefore) {
  TSetupBefore b;
  if (!IsObject(ABefore)) return b;
  if (const rapidjson::Value* c = ObjectMember(ABefore, "connector"))
    b.Connector = TConnectorBefore{FieldText(c, "name"), !PlainFalse(c, "existed"), JsonArrayTexts(c, "addresses"),
                                   FieldText(c, "office"), ReadConnectorSettings(JsonMember(c, "settings"))};
  if (const rapidjson::Value* a = ObjectMember(ABefore, "account"))
    b.Account = TAccountBefore{FieldText(a, "address"), !PlainFalse(a, "existed")};
  if (const rapidjson::Value* p = ObjectMember(ABefore, "authPolicy"))
    b.AuthPolicy = TAuthPolicyBefore{FieldText(p, "previous"), FieldText(p, "given"), FieldFlag(p, "created"),
                                     FieldFlag(p, "assigned")};
  if (const rapidjson::Value* l = ObjectMember(ABefore, "billing")) {
    // Only a plain false says the earlier link could not be read.
    // Known only when plainly said: an unknown earlier link gets no command
    // that could unlink an account that was linked.
    const rapidjson::Value* known = JsonMember(l, "previousKnown");
    b.Billing = TBillingBefore{FieldText(l, "policyId"), FieldText(l, "previous"),
                               known && known->IsBool() && known->GetBool()};
  }
  return b;
}

}  // namespace

std::vector<std::string> JsonArrayTexts(const rapidjson::Value* AData, const char* AName) {
  std::vector<std::string> list;
  if (const rapidjson::Value* a = FieldArray(AData, AName))
    for (const auto& e : a->GetArray()) list.push_back(EntryText(e));
  return list;
}

THostReply<TConnectReply> ReadConnectReply(bool AOk, const rapidjson::Value* AData,
                                           const std::string& AError) {
  return Read<TConnectReply>(AOk, AData, AError, kPsUnreadableText,
                             [](const rapidjson::Value& AV, TConnectReply& AOut) {
    AOut.User = FieldText(&AV, "user");
    AOut.Organization = FieldText(&AV, "organization");
    if (const rapidjson::Value* domains = FieldArray(&AV, "domains"))
      for (const auto& d : domains->GetArray())
        AOut.Domains.push_back({FieldText(&d, "name"), FieldFlag(&d, "isDefault")});
  });
}

THostReply<TMailboxesReply> ReadMailboxesReply(bool AOk, const rapidjson::Value* AData,
                                               const std::string& AError) {
  return Read<TMailboxesReply>(AOk, AData, AError, kPsUnreadableText,
                               [](const rapidjson::Value& AV, TMailboxesReply& AOut) {
    if (const rapidjson::Value* senders = FieldArray(&AV, "senders")) {
      AOut.Senders.reserve(senders->Size());
      // Only texts are addresses.
      for (const auto& s : senders->GetArray())
        if (s.IsString()) AOut.Senders.emplace_back(s.GetString(), s.GetStringLength());
    }
  });
}

THostReply<TSetupResult> ReadSetupReply(bool AOk, const rapidjson::Value* AData,
                                        const std::string& AError) {
  return Read<TSetupResult>(AOk, AData, AError, kNoSetupText,
                            [](const rapidjson::Value& AV, TSetupResult& AOut) {
    AOut.Method = FieldText(&AV, "method");
    AOut.Organization = FieldText(&AV, "organization");
    AOut.Domain = FieldText(&AV, "domain");
    AOut.Server = FieldText(&AV, "server");
    AOut.Port = JsonInt(&AV, "port", 0);
    AOut.From = FieldText(&AV, "from");
    AOut.Recipients = FieldText(&AV, "recipients");
    AOut.Username = FieldText(&AV, "username");
    AOut.Password = FieldText(&AV, "password");
    // Only an object is advice; null or any other value is none.
    const rapidjson::Value* dns = JsonMember(&AV, "dns");
    if (dns && dns->IsObject())
      AOut.Dns = TDnsAdvice{FieldFlag(dns, "needed"), FieldText(dns, "type"),
                            FieldText(dns, "name"), FieldText(dns, "current"),
                            FieldText(dns, "value")};
    AOut.Changes = JsonArrayTexts(&AV, "changes");
    AOut.Notes = JsonArrayTexts(&AV, "notes");
    AOut.BillingOk = FieldFlag(&AV, "billingOk");
    AOut.BillingFound = FieldFlag(&AV, "billingFound");
    AOut.Before = ReadBefore(JsonMember(&AV, "before"));
    if (JsonMember(&AV, "billingStatus")) AOut.BillingStatus = FieldText(&AV, "billingStatus");
  });
}

THostReply<TPlanReply> ReadPlanReply(bool AOk, const rapidjson::Value* AData,
                                     const std::string& AError) {
  return Read<TPlanReply>(AOk, AData, AError, kNoPlanText,
                          [](const rapidjson::Value& AV, TPlanReply& AOut) {
    AOut.Changes = JsonArrayTexts(&AV, "changes");
    AOut.Notes = JsonArrayTexts(&AV, "notes");
  });
}

THostReply<TCaCheck> ReadCaCheckReply(bool AOk, const rapidjson::Value* AData,
                                      const std::string& AError) {
  return Read<TCaCheck>(AOk, AData, AError, kNoCaCheckText,
                        [](const rapidjson::Value& AV, TCaCheck& AOut) {
    AOut.Error = FieldText(&AV, "error");
    AOut.SecurityDefaultsError = FieldText(&AV, "securityDefaultsError");
    AOut.SecurityDefaults = FieldFlag(&AV, "securityDefaults");
    AOut.UserId = FieldText(&AV, "userId");
    if (const rapidjson::Value* policies = FieldArray(&AV, "policies"))
      for (const auto& p : policies->GetArray())
        AOut.Policies.push_back({FieldText(&p, "id"), FieldText(&p, "name"), FieldText(&p, "reason")});
  });
}

THostReply<TCaApplyReply> ReadCaApplyReply(bool AOk, const rapidjson::Value* AData,
                                           const std::string& AError) {
  return Read<TCaApplyReply>(AOk, AData, AError, kPsUnreadableText,
                             [](const rapidjson::Value& AV, TCaApplyReply& AOut) {
    AOut.Changes = JsonArrayTexts(&AV, "changes");
    if (const rapidjson::Value* before = ObjectMember(&AV, "before")) {
      AOut.SecurityDefaultsTurnedOff = FieldFlag(before, "securityDefaultsTurnedOff");
      if (const rapidjson::Value* policies = FieldArray(before, "policies"))
        for (const auto& p : policies->GetArray())
          if (p.IsObject())
            AOut.Restore.push_back({FieldText(&p, "id"), FieldText(&p, "name"), FieldText(&p, "users")});
    }
  });
}

THostReply<TSpfCheck> ReadSpfCheckReply(bool AOk, const rapidjson::Value* AData,
                                        const std::string& AError) {
  return Read<TSpfCheck>(AOk, AData, AError, kNoSpfCheckText,
                         [](const rapidjson::Value& AV, TSpfCheck& AOut) {
    AOut.State = FieldText(&AV, "state");
    AOut.Current = FieldText(&AV, "current");
    AOut.Records = JsonArrayTexts(&AV, "records");
  });
}
