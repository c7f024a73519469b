#include "base/parallel.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace kolvari {

unsigned thread_count(unsigned wanted) {
    if (wanted == 0) wanted = std::thread::hardware_concurrency();
    return std::max(1u, wanted);
}

void on_threads(std::size_t count, unsigned threads, const std::function<void(ParallelItems&)>& each_thread) {
    ParallelItems items(count);
    if (threads < 2 || count < 2) return each_thread(items);
    std::mutex mutex;
    std::exception_ptr failed;
    auto run = [&] {
        try {
            each_thread(items);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!failed) failed = std::current_exception();
            items.stop();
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
