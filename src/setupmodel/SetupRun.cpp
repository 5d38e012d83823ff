#include "SetupRun.h"

void TSetupRun::ConfigureDone(const TSetupResult& AResult) {
  FLast = AResult;
  // The report is about this run now; the journal keeps every run.
  FExtraChanges.clear();
  FExtraNotes.clear();
  FCa = {};
  FJournal.AddConfigure(AResult);
}

void TSetupRun::ConditionalAccessChecked(const QString& AUpn, const QString& AUserId) {
  FCa.Upn = AUpn;
  FCa.UserId = AUserId;
}

void TSetupRun::ConditionalAccessDone(const TCaApplyReply& AReply) {
  FCa.Restore = AReply.Restore;
  FCa.SecurityDefaultsTurnedOff = AReply.SecurityDefaultsTurnedOff;
  FJournal.AddConditionalAccess(FCa.UserId.toStdString(), FCa.Upn.toStdString(), AReply);
}

std::optional<TSetupMethod> TSetupRun::Method() const {
  if (!FLast) return std::nullopt;
  return MethodFromKey(FLast->Method);
}
