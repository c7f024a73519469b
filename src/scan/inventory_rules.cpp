#include "scan/inventory_rules.h"

#include <array>

namespace kolvari {
namespace {

// Word for each code, in the spelling of the service tools (sc query):
//   state 1..7:      stopped, start_pending, stop_pending, running,
//                    continue_pending, pause_pending, paused
//   start type 0..4: boot, system, automatic, manual, disabled
// A code outside the table gives "unknown".
constexpr const char* kUnknownWord = "unknown";

constexpr std::array<const char*, 8> kStateWords = {
    nullptr,  // 0 is not a state
    "stopped", "start_pending", "stop_pending", "running", "continue_pending", "pause_pending", "paused",
};

constexpr std::array<const char*, 5> kStartWords = {"boot", "system", "automatic", "manual", "disabled"};

}  // namespace

std::string service_state_word(std::uint32_t state) {
    if (state < kStateWords.size() && kStateWords[state] != nullptr) return kStateWords[state];
    return kUnknownWord;
}

std::string service_start_word(std::uint32_t start_type) {
    if (start_type < kStartWords.size()) return kStartWords[start_type];
    return kUnknownWord;
}

}  // namespace kolvari
