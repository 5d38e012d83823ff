// The host commands: names, arguments, and which reader takes each reply.
#include "HostClient.h"

#include <exception>

#include "HostParse.h"
#include "uPsRunner.h"
#include "uPsScript.h"

namespace {

// The session's callback for a reply read by AReader into ADone.
template <class T, class R>
TPsCallback Reading(R AReader, THostDone<T> ADone) {
  return [AReader, ADone = std::move(ADone)](bool AOk, const rapidjson::Value* AData,
                                             const std::string& AError) {
    ADone(AReader(AOk, AData, AError));
  };
}

// Configure and plan take the same arguments.
TPsArgs SetupArgs(const TSetupRequest& ARequest) {
  TPsArgs args = PsArgs();
  PsAddText(*args, "Method", ARequest.Method);
  PsAddText(*args, "Domain", ARequest.Domain);
  PsAddText(*args, "FromAddress", ARequest.FromAddress);
  PsAddText(*args, "PublicIP", ARequest.PublicIP);
  return args;
}

}  // namespace

THostClient::THostClient(IPsHandOver& AHandOver, TSessionFactory AFactory)
    : FHandOver(AHandOver), FFactory(std::move(AFactory)) {}

THostClient::~THostClient() { EndSession(); }

void THostClient::EnsureSession() {
  if (FSession && !FSession->Running()) FSession.reset();
  if (FSession) return;
  auto session = std::make_unique<TPsSession>(
      FFactory.ScriptText.empty() ? BuildScriptText() : FFactory.ScriptText, FHandOver,
      FFactory.Options);
  session->OnLogLines = [this](std::vector<std::string>&& ALines) {
    if (OnLogLines) OnLogLines(std::move(ALines));
  };
  session->OnExit = [this](TPsSession*) {
    if (OnExit) OnExit();
  };
  FSession = std::move(session);
}

void THostClient::Warm() {
  if (FSession) return;
  try {
    EnsureSession();
    FSession->Start();
  } catch (...) {
    EndSession();
  }
}

void THostClient::EndSession() {
  // Out of the member first: whatever the ending calls finds no session.
  std::unique_ptr<TPsSession> session = std::move(FSession);
  session.reset();
}

bool THostClient::SessionEnded() const { return FSession && !FSession->Running(); }

bool THostClient::Running() const { return FSession && FSession->Running(); }

bool THostClient::Stop(const std::string& AReason) {
  if (!Running()) return false;
  FSession->Stop(AReason);
  return true;
}

void THostClient::Connect(const std::string& AAdminUpn, THostDone<TConnectReply> ADone) {
  EnsureSession();
  TPsArgs args = PsArgs();
  PsAddText(*args, "AdminUpn", AAdminUpn);
  FSession->Send("connect", std::move(args), Reading<TConnectReply>(ReadConnectReply, std::move(ADone)));
}

void THostClient::Mailboxes(const std::string& ADomain, THostDone<TMailboxesReply> ADone) {
  if (!FSession) return ADone(ReadMailboxesReply(false, nullptr, kPsStoppedText));
  TPsArgs args = PsArgs();
  PsAddText(*args, "Domain", ADomain);
  FSession->Send("mailboxes", std::move(args),
                 Reading<TMailboxesReply>(ReadMailboxesReply, std::move(ADone)));
}

void THostClient::Configure(const TSetupRequest& ARequest, THostDone<TSetupResult> ADone) {
  // Only reachable without a sign-in; fails like a stopped session would.
  if (!FSession) return ADone(ReadSetupReply(false, nullptr, kPsStoppedText));
  FSession->Send("configure", SetupArgs(ARequest), Reading<TSetupResult>(ReadSetupReply, std::move(ADone)));
}

void THostClient::Plan(const TSetupRequest& ARequest, THostDone<TPlanReply> ADone) {
  if (!FSession) return ADone(ReadPlanReply(false, nullptr, kPsStoppedText));
  FSession->Send("plan", SetupArgs(ARequest), Reading<TPlanReply>(ReadPlanReply, std::move(ADone)));
}

void THostClient::CaCheck(const std::string& AUpn, THostDone<TCaCheck> ADone) {
  if (!FSession) return ADone(ReadCaCheckReply(false, nullptr, kPsStoppedText));
  TPsArgs args = PsArgs();
  PsAddText(*args, "Upn", AUpn);
  FSession->Send("cacheck", std::move(args), Reading<TCaCheck>(ReadCaCheckReply, std::move(ADone)));
}

void THostClient::CaApply(const TCaApplyRequest& ARequest, THostDone<TCaApplyReply> ADone) {
  if (!FSession) return ADone(ReadCaApplyReply(false, nullptr, kPsStoppedText));
  TPsArgs args = PsArgs();
  PsAddText(*args, "UserId", ARequest.UserId);
  PsAddText(*args, "Upn", ARequest.Upn);
  PsAddTextArray(*args, "PolicyIds", ARequest.PolicyIds);
  PsAddFlag(*args, "DisableSecurityDefaults", ARequest.DisableSecurityDefaults);
  FSession->Send("caapply", std::move(args), Reading<TCaApplyReply>(ReadCaApplyReply, std::move(ADone)));
}

void THostClient::SpfCheck(const std::string& ADomain, const std::string& AValue,
                           THostDone<TSpfCheck> ADone) {
  // DNS only, no sign-in: a PowerShell that has ended is replaced, signed in
  // or not, rather than the check refused. A script that cannot be written
  // fails the check like any other reply.
  try {
    EnsureSession();
  } catch (const std::exception& E) {
    return ADone(ReadSpfCheckReply(false, nullptr, E.what()));
  }
  TPsArgs args = PsArgs();
  PsAddText(*args, "Domain", ADomain);
  PsAddText(*args, "Value", AValue);
  FSession->Send("spfcheck", std::move(args), Reading<TSpfCheck>(ReadSpfCheckReply, std::move(ADone)));
}
