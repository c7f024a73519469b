#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <vector>

namespace kolvari {

unsigned thread_count(unsigned wanted) {
    if (wanted == 0) wanted = std::thread::hardware_concurrency();
    return std::max(1u, wanted);
}

void parallel_for(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work) {
    if (threads < 2 || count < 2) {
        for (std::size_t i = 0; i < count; ++i) work(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::exception_ptr failed;
    auto run = [&] {
        while (!stop.load()) {
            const std::size_t i = next.fetch_add(1);
            if (i >= count) return;
            try {
                work(i);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(mutex);
                if (!failed) failed = std::current_exception();
                stop = true;
            }
        }
    };
    std::vector<std::thread> helpers;
    const std::size_t wanted = std::min<std::size_t>(threads, count) - 1;
    helpers.reserve(wanted);
    try {
        while (helpers.size() < wanted) helpers.emplace_back(run);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: those that started share the work with this one.
    }
    run();
    for (std::thread& t : helpers) t.join();
    if (failed) std::rethrow_exception(failed);
}

}  // namespace kolvari
