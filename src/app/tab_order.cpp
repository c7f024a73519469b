#include "app/tab_order.h"

namespace kolvari {

std::optional<std::size_t> next_tab_stop(const std::vector<bool>& can_focus, std::optional<std::size_t> current,
                                         bool backwards) {
    const std::size_t n = can_focus.size();
    if (n == 0) return std::nullopt;
    // Without a current stop, start just outside the list so the first step lands on an end.
    std::size_t at = current && *current < n ? *current : (backwards ? 0 : n - 1);
    for (std::size_t step = 0; step < n; ++step) {
        at = backwards ? (at + n - 1) % n : (at + 1) % n;
        if (can_focus[at]) return at;
    }
    return std::nullopt;
}

std::optional<std::size_t> start_tab_stop(const std::vector<bool>& can_focus) {
    return next_tab_stop(can_focus, std::nullopt, false);
}

}  // namespace kolvari
