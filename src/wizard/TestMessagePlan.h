#pragma once
// What "Send a test message" will do, worked out from the setup result and
// what the wizard knows around it. No widgets.

#include <QString>
#include <QStringList>

#include "HostReplies.h"
#include "uNetCheck.h"
#include "uSmtpTest.h"

struct TTestMessagePlan {
  TSmtpTestRequest Request;  // everything but the recipient
  QString Method;            // "DirectSend", "Relay", "Hve"
  QString Intro;             // where and how it sends
  QString SimNote;           // set when the simulation points the send elsewhere
  QStringList Warnings;      // shown before trying: blocked port, other network
};

struct TTestPlanContext {
  bool NetChecked = false;
  TNetCheckResult Net;
  QString OfficeIP;          // the public address typed on the Method page
  TSmtpRedirect Redirect;    // the simulation's local server, or none
  QString SentAt;            // UTC, ISO 8601
};

TTestMessagePlan MakeTestMessagePlan(const TSetupResult& AResult, const TTestPlanContext& AContext);
