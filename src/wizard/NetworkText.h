#pragma once
// What the network check found, as one line of text: on the Method page and
// in the report's "Test it" section. Qt Core only.

#include <QString>

#include "uNetCheck.h"

// The text while the check still runs.
extern const QString kNetCheckingText;

bool IsBlocked(TPort25State AState);
// AHve: the line speaks of port 587 for High Volume Email, else of port 25.
QString DescribeNetwork(bool AChecked, const TNetCheckResult& ANet, bool AHve);
