#pragma once
// How to undo what the wizard changed: one entry per change, each with the
// exact commands and where to do the same by hand. Built from what the host
// said it replaced; the wizard itself never runs any of it. No widgets.

#include <QString>
#include <QStringList>

#include <vector>

#include "HostReplies.h"

// What the Conditional Access dialogue changed.
struct TCaUndo {
  QString Upn;
  std::vector<TCaRestore> Restore;  // the policies the account was excluded from
  bool SecurityDefaultsTurnedOff = false;
};

struct TUndoEntry {
  QString What;          // what to undo, one sentence
  QStringList Commands;  // PowerShell lines, in order; may be none
  QString ByHand;        // where in an admin center, or why not there
  QStringList Remarks;   // anything else the administrator must know
};

// Addresses the relay connector kept from earlier runs: each still sends as
// the organisation, also once the provider gives it to someone else.
struct TStaleAddresses {
  QString Connector;
  QStringList Addresses;
  QStringList Commands;  // one removal each
};

struct TUndoGuide {
  QStringList SignIn;  // the sign-in commands the entries need, in order
  std::vector<TUndoEntry> Entries;
  TStaleAddresses Stale;  // no addresses: none
};

TUndoGuide BuildUndoGuide(const TSetupResult& AResult, const TCaUndo& ACa);

// A PowerShell single-quoted string of AText: every quote character that
// PowerShell takes for one (' and the typographic ones) doubled.
QString PsQuoted(const QString& AText);
// Whether AText can stand in one report line of a command: no control
// characters, no line or paragraph separators.
bool FitsOneLine(const QString& AText);
// An address as a connector takes it: IPv4 or IPv6, a CIDR block or a range.
bool IsConnectorAddress(const QString& AText);
