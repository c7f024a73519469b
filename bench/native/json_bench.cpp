// The JSON result against the dashboard workbook of the same synthetic scan,
// and version 2 of the result against version 1 (bench/native/result_json_v1.h),
// interleaved, at the machine sizes the workbook benchmark uses (2,500 rows is
// about ten times a real PC, 25,000 a hundred times).
// Usage: bench_json_bench [rows...] (default 2500 25000)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "fake_platform.h"
#include "report/json_result.h"
#include "report/workbook.h"
#include "result_json_v1.h"
#include "synthetic_scan.h"

using namespace kolvari;

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<std::size_t>(std::strtoull(argv[i], nullptr, 10)));
    if (sizes.empty()) sizes = {2500, 25000};
    constexpr int kRuns = 7;

    twin::TempDir dir;
    twin::FakePlatform fake;  // host paths pass through unchanged
    fake.host_root = dir.path();
    twin::ScopedPlatform scoped(fake);
    bench::print_load("before");
    for (const std::size_t rows : sizes) {
        const ScanResults r = bench::synthetic_scan(rows);
        std::size_t bytes = 0, bytes_v1 = 0;
        const auto times = bench::interleaved(kRuns, {
                                                         [&] { bytes = result_json(r).size(); },
                                                         [&] { bytes_v1 = bench::result_json_v1(r).size(); },
                                                         [&] { write_result_json(r, dir.path() + "/result.json"); },
                                                         [&] { build_dashboard_workbook(r, dir.path() + "/book.xlsx"); },
                                                     });
        std::printf("%zu rows, JSON %.2f MB (version 1: %.2f MB): text %.1f / %.1f ms (version 1: %.1f / %.1f ms, "
                    "version 2 takes %.2fx min, %.2fx median), file %.1f / %.1f ms; workbook %.1f / %.1f ms "
                    "(min / median of %d)\n",
                    rows, static_cast<double>(bytes) / 1e6, static_cast<double>(bytes_v1) / 1e6,
                    bench::minimum(times[0]), bench::median(times[0]), bench::minimum(times[1]),
                    bench::median(times[1]), bench::minimum(times[0]) / bench::minimum(times[1]),
                    bench::median(times[0]) / bench::median(times[1]), bench::minimum(times[2]),
                    bench::median(times[2]), bench::minimum(times[3]), bench::median(times[3]), kRuns);
    }
    bench::print_load("after");
    return 0;
}
