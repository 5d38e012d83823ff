#include "SetupMethod.h"

#include "NoCase.h"

const char* MethodKey(TSetupMethod AMethod) {
  switch (AMethod) {
    case TSetupMethod::DirectSend:
      return "DirectSend";
    case TSetupMethod::Relay:
      return "Relay";
    case TSetupMethod::Hve:
      return "Hve";
  }
  return "";
}

std::optional<TSetupMethod> MethodFromKey(std::string_view AKey) {
  for (TSetupMethod m : {TSetupMethod::DirectSend, TSetupMethod::Relay, TSetupMethod::Hve})
    if (SameNoCase(AKey, MethodKey(m))) return m;
  return std::nullopt;
}
