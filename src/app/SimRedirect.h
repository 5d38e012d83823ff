#pragma once
// The simulation's local SMTP server, from the environment the demo sets.

#include <QString>

#include "uSmtpTest.h"

// The test message may go to a local server only in the simulation: the
// simulated tenant named, the target host:port on this machine. Anything
// else: no redirect, a real run sends to the host of the report.
TSmtpRedirect ParseSmtpRedirect(const QString& ASimTenant, const QString& ATarget,
                                const QString& ACaFile);
// The same from TAVOLEN_SIM_TENANT, TAVOLEN_SIM_SMTP, TAVOLEN_SIM_SMTP_CAFILE.
TSmtpRedirect SimSmtpRedirectFromEnvironment();
