#pragma once
// Where a PowerShell session starts its process and writes its script. Apart
// from the session itself, so that code which only passes options along
// does not read RapidJSON.

#include <string>

#include "PsPlatform.h"

struct TPsSessionOptions {
  // A path, or a bare name searched in the PATH (see psplat::StartChild).
  std::string PowerShell = psplat::DefaultPowerShell();
  std::string TempFolder = psplat::TempFolder();
};
