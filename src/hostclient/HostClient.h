#pragma once
// The wizard's one way to the host script: it owns the PowerShell session,
// offers one call per host command, and hands back each reply read into
// plain values (HostReplies.h). Command and argument names live here and
// nowhere else in the wizard. No Qt, no RapidJSON in this header.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HostReplies.h"
#include "PsHandOver.h"
#include "PsSessionOptions.h"

class TPsSession;

// Where the client creates its PowerShell sessions; tests redirect it.
struct TSessionFactory {
  TPsSessionOptions Options;
  std::string ScriptText;  // empty: the embedded host script
};

template <class T>
using THostDone = std::function<void(const THostReply<T>& AReply)>;

class THostClient {
public:
  THostClient(IPsHandOver& AHandOver, TSessionFactory AFactory);
  ~THostClient();  // ends the session: the script signs out
  THostClient(const THostClient&) = delete;
  THostClient& operator=(const THostClient&) = delete;

  // A running session, started anew when the last one has ended.
  void EnsureSession();
  // Starts PowerShell with the host script in the background, once the
  // window is there, so that the first request finds it ready. Asks the
  // host nothing. A start that fails is forgotten without a word: the first
  // request starts one as before and reports what went wrong.
  void Warm();
  // Ends the session now; pending replies are dropped.
  void EndSession();
  bool HasSession() const { return FSession != nullptr; }
  // A session whose PowerShell has not ended.
  bool Running() const;
  // Ends PowerShell now, without its sign-out, for a request the user gave
  // up on: each waiting request fails with AReason through its own ADone,
  // then OnExit comes, as when PowerShell ends by itself. False when no
  // PowerShell was running.
  bool Stop(const std::string& AReason);
  // A session was made and has ended.
  bool SessionEnded() const;
  TPsSession* Session() const { return FSession.get(); }

  // Progress lines that arrived in a row, oldest first.
  std::function<void(std::vector<std::string>&& ALines)> OnLogLines;
  // The session's PowerShell has ended.
  std::function<void()> OnExit;

  // One call per command. Every reply, failures included, comes to ADone,
  // never before the call returns unless the request could not be sent
  // (no session, PowerShell gone). Connect and SpfCheck start a session
  // when none runs (the SPF check is DNS only and needs no sign-in).
  void Connect(const std::string& AAdminUpn, THostDone<TConnectReply> ADone);
  void Mailboxes(const std::string& ADomain, THostDone<TMailboxesReply> ADone);
  void Configure(const TSetupRequest& ARequest, THostDone<TSetupResult> ADone);
  // What Configure would change for ARequest; changes nothing.
  void Plan(const TSetupRequest& ARequest, THostDone<TPlanReply> ADone);
  void CaCheck(const std::string& AUpn, THostDone<TCaCheck> ADone);
  void CaApply(const TCaApplyRequest& ARequest, THostDone<TCaApplyReply> ADone);
  void SpfCheck(const std::string& ADomain, const std::string& AValue, THostDone<TSpfCheck> ADone);

private:
  IPsHandOver& FHandOver;
  TSessionFactory FFactory;
  std::unique_ptr<TPsSession> FSession;
};
