// The CPU benchmark's workload on this host: its division count, its time
// alone (median of several runs), and what run_benchmark reports when its two
// readings come from the host's steady clock.
//
//   bench_benchmark_workload [runs]   (default 25)
//   bench_benchmark_workload once     one run_benchmark call, for callgrind
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "scan/concerns.h"
#include "scan/hardware_probes.h"
#include "scan/probes.h"
#include "bench_util.h"

namespace {

using kolvari::bench::median;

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

    volatile int upper = kolvari::kBenchmarkUpper;  // keeps the bound out of the optimiser's reach
    std::uint64_t divisions = 0;
    std::vector<double> workload_ms;
    for (int i = 0; i < runs; ++i) {
        const auto t1 = Clock::now();
        divisions = kolvari::benchmark_workload(upper);
        const auto t2 = Clock::now();
        workload_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }

    std::vector<double> probe_ms;
    std::string last;
    for (int i = 0; i < runs; ++i) {
        kolvari::master_concerns.clear();
        last = kolvari::run_benchmark();
        probe_ms.push_back(std::stod(last));
    }

    std::printf("trial divisions: %llu\n", static_cast<unsigned long long>(divisions));
    std::printf("workload alone, median of %d: %.4f ms (min %.4f, max %.4f)\n", runs, median(workload_ms),
                *std::min_element(workload_ms.begin(), workload_ms.end()),
                *std::max_element(workload_ms.begin(), workload_ms.end()));
    std::printf("run_benchmark, median of %d: %.2f ms (last text \"%s\")\n", runs, median(probe_ms), last.c_str());
    return 0;
}
