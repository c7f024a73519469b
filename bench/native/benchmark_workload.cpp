// The CPU benchmark's workload on this host: its division count, its time
// alone, and what run_benchmark reports when its two readings come from the
// host's steady clock (interleaved runs, min and median).
//
//   bench_benchmark_workload [runs]   (default 25)
//   bench_benchmark_workload once     one run_benchmark call, for callgrind
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/concerns.h"
#include "bench_util.h"
#include "fake_platform.h"
#include "scan/benchmark_workload.h"
#include "scan/probes.h"

namespace {

using kolvari::bench::median;
using kolvari::bench::minimum;

using Clock = std::chrono::steady_clock;

// The twin with a real monotonic clock.
class SteadyClockPlatform : public kolvari::twin::FakePlatform {
public:
    double monotonic_seconds() override {
        return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    }
};

}  // namespace

int main(int argc, char** argv) {
    SteadyClockPlatform platform;
    kolvari::twin::ScopedPlatform scoped(platform);

    if (argc > 1 && std::string(argv[1]) == "once") {
        std::printf("run_benchmark: %s\n", kolvari::run_benchmark().c_str());
        return 0;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 25;
    kolvari::bench::print_load("before");

    volatile int upper = kolvari::kBenchmarkUpper;  // keeps the bound out of the optimiser's reach
    std::uint64_t divisions = 0;
    std::vector<double> probe_ms;
    std::string last;
    const auto times = kolvari::bench::interleaved(runs, {[&] { divisions = kolvari::benchmark_workload(upper); },
                                                          [&] {
                                                              kolvari::master_concerns.clear();
                                                              last = kolvari::run_benchmark();
                                                              probe_ms.push_back(std::stod(last));
                                                          }});

    std::printf("trial divisions: %llu\n", static_cast<unsigned long long>(divisions));
    std::printf("workload alone, %d runs: min %.4f ms, median %.4f ms, max %.4f ms\n", runs, minimum(times[0]),
                median(times[0]), *std::max_element(times[0].begin(), times[0].end()));
    std::printf("run_benchmark's own figure, %d runs: min %.2f ms, median %.2f ms (last text \"%s\")\n", runs,
                minimum(probe_ms), median(probe_ms), last.c_str());
    kolvari::bench::print_load("after");
    return 0;
}
