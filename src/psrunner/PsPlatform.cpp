// The parts of the platform layer that every system shares.
#include "PsPlatform.h"

namespace psplat {

TOsError::TOsError(int ACode)
    : std::runtime_error("System Error.  Code: " + std::to_string(ACode) + ".\r\n" +
                         SysErrorMessage(ACode)),
      FCode(ACode) {}

TOsError::TOsError(int ACode, const std::string& AMessage)
    : std::runtime_error(AMessage), FCode(ACode) {}

}  // namespace psplat
