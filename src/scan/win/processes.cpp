// Running processes (Toolhelp) and services (Service Control Manager).
#include "scan/win/win_platform.h"

namespace kolvari::win {

std::vector<ProcessEntry> WinPlatform::list_processes() {
    throw PlatformError("Process enumeration is not available in this build");
}

std::unique_ptr<ServiceCursor> WinPlatform::list_services() {
    throw PlatformError("Service enumeration is not available in this build");
}

}  // namespace kolvari::win
