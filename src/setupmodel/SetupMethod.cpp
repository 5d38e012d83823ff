#include "SetupMethod.h"

#include <cctype>

namespace {

bool SameNoCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(A[i])) != std::tolower(static_cast<unsigned char>(B[i])))
      return false;
  return true;
}

}  // namespace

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
