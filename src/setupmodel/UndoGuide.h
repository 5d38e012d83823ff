#pragma once
// How to undo what the wizard changed: one entry per change, each with the
// exact commands and where to do the same by hand. Built from the window's
// change journal; the wizard itself never runs any of it. Each command names
// only what this window did (this address, this account's id), so what
// others changed since stays. No widgets.

#include "SetupModelCore.h"
#include <QString>
#include <QStringList>

#include <vector>

#include "ChangeJournal.h"
#include "HostReplies.h"

// What one Conditional Access dialogue changed.
struct TCaUndo {
  QString Upn;
  QString UserId;                   // the account's directory id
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
  // What the advised DNS records add; kept apart, since no command here
  // changes DNS.
  std::vector<TUndoEntry> Dns;
  // Whether the window recorded anything it touched: without entries, that
  // means nothing needs undoing, not that nothing is known.
  bool Recorded = false;
  TStaleAddresses Stale;  // no addresses: none
};

TUndoGuide BuildUndoGuide(const TChangeJournal& AJournal);
// The guide of a window that made one configure run and one dialogue.
TUndoGuide BuildUndoGuide(const TSetupResult& AResult, const TCaUndo& ACa);

// A PowerShell single-quoted string of AText: every quote character that
// PowerShell takes for one (' and the typographic ones) doubled.
QString PsQuoted(const QString& AText);
// Whether AText can stand in one report line of a command: no control
// characters, no line or paragraph separators.
bool FitsOneLine(const QString& AText);
// An address as a connector takes it: IPv4 or IPv6, a CIDR block or a range.
bool IsConnectorAddress(const QString& AText);
