// The services step at the size the prefix has now, against the Windows calls
// it is made of: EnumServicesStatusExW and each service's "Start" value read
// from its registry key. The backend's walk alone (the seam's cursor) is
// timed in between, to show what the probe adds and what the backend adds. The earlier way of reading the start type
// (asking the manager about each service) is timed beside them, fewer times where it is slow. The benchmark script runs
// this at several sizes of the prefix.
//
//   bench_services_bench.exe [runs]   (default 25)
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "base/concerns.h"
#include "bench_util.h"
#include "scan/probes.h"
#include "win/win_platform.h"

namespace {

using namespace kolvari;
using bench::median;
using bench::minimum;

void row(const char* name, const std::vector<double>& ms, std::size_t services) {
    std::printf("%-50s %10.1f %10.1f %12.2f\n", name, minimum(ms), median(ms), 1000.0 * median(ms) / services);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 25;
    bench::print_load("before");
    win::WinPlatform p;
    set_platform(&p);

    // One untimed round of each: the first walk loads what it needs.
    const std::size_t services = bench::bare_services();
    master_concerns.clear();
    get_services();

    std::size_t probe_rows = 0;
    const auto times = bench::interleaved(runs, {[&] {
                                                     master_concerns.clear();
                                                     probe_rows = get_services().size();
                                                 },
                                                 [&] { bench::raw_services(p); }, [] { bench::bare_services(); }});
    // Quadratic under Wine: a single run is enough to show it at large sizes.
    const int manager_runs = services > 5000 ? 1 : std::min(runs, 3);
    const auto manager = bench::interleaved(manager_runs, {[] { bench::bare_services_through_manager(); }});

    std::printf("services listed: %zu (rows of the step: %zu)\n", services, probe_rows);
    std::printf("%-50s %10s %10s %12s\n", "", "min ms", "median ms", "us/service");
    row("services step (get_services)", times[0], services);
    row("  of which the backend's walk (list_services)", times[1], services);
    row("bare: EnumServicesStatusExW + Start values", times[2], services);
    row("earlier way: + OpenServiceW/QueryServiceConfigW", manager[0], services);
    std::printf("step / bare: %.2f (min), %.2f (median); runs interleaved: %d (earlier way: %d)\n",
                minimum(times[0]) / minimum(times[2]), median(times[0]) / median(times[2]), runs, manager_runs);
    bench::print_load("after");
    master_concerns.clear();
    set_platform(nullptr);
    return 0;
}
