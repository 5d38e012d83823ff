#pragma once
// What the preview dialog says for a plan reply: plain text, no widgets.

#include <QString>

#include "HostReplies.h"

// AMethod: "DirectSend", "Relay" or "Hve", as chosen on the Method page.
QString PreviewTitle(const QString& AMethod);
QString PreviewText(const QString& AMethod, const TPlanReply& APlan);
