#include "scan/platform.h"

#include <atomic>

namespace kolvari {
namespace {
std::atomic<Platform*> g_platform{nullptr};
}

FileInUseError file_in_use(const std::string& path, std::string system_text) {
    return FileInUseError("The file '" + path + "' is open in another program. Close it and try again.",
                          std::move(system_text));
}

Platform& platform() {
    Platform* p = g_platform.load(std::memory_order_acquire);
    if (p == nullptr) throw std::logic_error("no platform installed");
    return *p;
}

void set_platform(Platform* p) { g_platform.store(p, std::memory_order_release); }

}  // namespace kolvari
