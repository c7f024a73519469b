// WMI over COM.
#include "scan/win/win_platform.h"

namespace kolvari::win {

std::unique_ptr<WmiConnection> WinPlatform::wmi_connect(const std::string&) {
    throw PlatformError("WMI is not available in this build");
}

}  // namespace kolvari::win
