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

namespace {
// The accounts that reach another computer's share as the computer's own account.
constexpr const char* kSystemSid = "S-1-5-18";
constexpr const char* kNetworkServiceSid = "S-1-5-20";
}  // namespace

std::string Platform::writing_account(const std::string& folder) {
    try {
        const std::string sid = process_user_sid();
        const bool share = folder.rfind("\\\\", 0) == 0 || folder.rfind("//", 0) == 0;
        if (share && (sid == kSystemSid || sid == kNetworkServiceSid)) {
            std::string computer;
            try {
                computer = computer_account();
            } catch (const std::exception&) {
                computer = computer_name() + "$";  // in no domain: a share knows it by no other name
            }
            return "this computer's account " + computer + " (as which " +
                   (sid == kSystemSid ? "SYSTEM" : "NETWORK SERVICE") + " reaches a share)";
        }
        return "the account " + account_name(sid);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace kolvari
