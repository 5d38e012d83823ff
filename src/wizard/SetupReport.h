#pragma once
// The Done page's report as a function of the setup result and what the
// wizard learnt around it. No widgets: the form shows what this returns,
// and tests read it line by line.

#include <QString>
#include <QStringList>

#include <optional>

#include "HostReplies.h"
#include "Report.h"
#include "UndoGuide.h"
#include "uNetCheck.h"

// The last "Check the SPF record now" of this report; State empty: none yet.
struct TSpfCheckOutcome {
  QString State;  // "live", "old", "missing", "several", or "failed"
  QString Current;
  QStringList Records;
  QString Error;
  QString Time;  // "HH:mm"
};

struct TReportContext {
  bool NetChecked = false;
  TNetCheckResult Net;
  // The method checked on the Method page; the network line follows it.
  QString Method;
  // What the Conditional Access dialogue changed and noted.
  QStringList ExtraChanges;
  QStringList ExtraNotes;
  TSpfCheckOutcome SpfCheck;
  // What the Conditional Access dialogue changed, for the undo guide.
  TCaUndo CaUndo;
  // The window's whole undo guide; none: built from this result and CaUndo.
  std::optional<TUndoGuide> Undo;
};

TReport BuildSetupReport(const TSetupResult& AResult, const TReportContext& AContext);

// The outcome of an spfcheck reply, stamped with ATime.
TSpfCheckOutcome SpfCheckOutcome(const THostReply<TSpfCheck>& AReply, const QString& ATime);
