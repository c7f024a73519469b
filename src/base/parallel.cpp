#include "base/parallel.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "base/files.h"

namespace kolvari {

unsigned thread_count(unsigned wanted) {
    if (wanted == 0) wanted = files().usable_processors();
    return std::max(1u, wanted);
}

unsigned processors_allowed(std::uint64_t process_mask, std::uint64_t system_mask) {
    unsigned count = 0;
    for (std::uint64_t both = process_mask & system_mask; both != 0; both &= both - 1) ++count;
    return std::max(1u, count);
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
