#pragma once
// The sending method as a value. The host speaks of it by its key; the
// wizard compares values, never texts.

#include "SetupModelCore.h"
#include <optional>
#include <string_view>

enum class TSetupMethod { DirectSend, Relay, Hve };

// "DirectSend", "Relay" or "Hve".
const char* MethodKey(TSetupMethod AMethod);
// The method a key names, in any letter case; none for anything else.
std::optional<TSetupMethod> MethodFromKey(std::string_view AKey);
