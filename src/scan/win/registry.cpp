// Read-only registry access in the 64-bit view.
#include "scan/win/win_platform.h"

namespace kolvari::win {

std::unique_ptr<RegKey> WinPlatform::reg_open(Hive, const std::string&) {
    throw PlatformError("The registry is not available in this build");
}

}  // namespace kolvari::win
