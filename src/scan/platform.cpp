#include "scan/platform.h"

#include <atomic>

namespace kolvari {
namespace {
std::atomic<Platform*> g_platform{nullptr};
}

const WmiValue& WmiObject::get(const std::string& name) const {
    for (const auto& [key, value] : properties) {
        if (key == name) {
            if (value.kind == WmiValue::Kind::Failed) throw PlatformError(value.text);
            return value;
        }
    }
    throw PlatformError("WMI property " + name + " was not read");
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

std::string join_path(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '\\' || dir.back() == '/') return dir + name;
    return dir + "\\" + name;
}

}  // namespace kolvari
