#include "base/platform.h"

#include <atomic>

namespace kolvari {
namespace {
std::atomic<Platform*> g_platform{nullptr};
}

Platform& platform() {
    Platform* p = g_platform.load(std::memory_order_acquire);
    if (p == nullptr) throw std::logic_error("no platform installed");
    return *p;
}

void set_platform(Platform* p) {
    g_platform.store(p, std::memory_order_release);
    set_files(p);
}

}  // namespace kolvari
