#pragma once
// One window's setup: what the last Configure gave (the report's subject),
// what the Conditional Access dialogue changed and noted for that report,
// and the change journal of every run the window made. The form shows it;
// it keeps none of it itself.

#include <QString>
#include <QStringList>

#include <optional>

#include "ChangeJournal.h"
#include "HostReplies.h"
#include "SetupMethod.h"
#include "SetupModelCore.h"
#include "UndoGuide.h"

class TSetupRun {
public:
  // A successful configure: the report's new subject, recorded in the journal.
  void ConfigureDone(const TSetupResult& AResult);
  // The Conditional Access dialogue of the last configure.
  void ConditionalAccessChecked(const QString& AUpn, const QString& AUserId);
  void ConditionalAccessDone(const TCaApplyReply& AReply);
  void AddExtraChange(const QString& ALine) { FExtraChanges << ALine; }
  void AddExtraNote(const QString& ALine) { FExtraNotes << ALine; }

  // The last configure result; none before one.
  const TSetupResult* Last() const { return FLast ? &*FLast : nullptr; }
  std::optional<TSetupMethod> Method() const;
  const QStringList& ExtraChanges() const { return FExtraChanges; }
  const QStringList& ExtraNotes() const { return FExtraNotes; }
  // What the last dialogue changed (the report's own lines come from it).
  const TCaUndo& Ca() const { return FCa; }
  const TChangeJournal& Journal() const { return FJournal; }
  // How to undo everything this window changed.
  TUndoGuide UndoGuide() const { return BuildUndoGuide(FJournal); }

private:
  std::optional<TSetupResult> FLast;
  QStringList FExtraChanges;
  QStringList FExtraNotes;
  TCaUndo FCa;
  TChangeJournal FJournal;
};
