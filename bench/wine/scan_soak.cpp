// Scan after scan in one process, as the scan button runs them (each through
// _execute_diag on a worker of its own): the pace, and whether handles, the
// C runtime's descriptors and the working set stay flat. Usage:
// bench_scan_soak.exe [scans] (500 unless given).
#include <windows.h>

#include <io.h>
#include <objbase.h>
#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/actions.h"
#include "base/diag_log.h"
#include "bench_util.h"
#include "run/scan_run.h"
#include "scan/probes.h"
#include "win/win_platform.h"
#include "win/wmi_client.h"
#include "wine_support.h"

namespace {

using namespace kolvari;

struct Usage {
    DWORD handles = 0;
    int descriptors = 0;
    double working_set_mb = 0;
};

Usage usage() {
    Usage u;
    u.handles = winetest::open_handles();
    for (int fd = 0; fd < 2048; ++fd)
        if (_get_osfhandle(fd) != -1) ++u.descriptors;
    PROCESS_MEMORY_COUNTERS pmc{};
    if (K32GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc))
        u.working_set_mb = static_cast<double>(pmc.WorkingSetSize) / (1024.0 * 1024.0);
    return u;
}

}  // namespace

int main(int argc, char** argv) {
    const int scans = argc > 1 ? std::atoi(argv[1]) : 500;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    win::init_com_security();
    static win::WinPlatform real;
    set_platform(&real);
    const std::string log_path = join_path(desktop_dir(), "kolvari_bench_soak.log");
    diag_log().open(log_path);

    int failures = 0;
    auto scan = [&] {
        std::thread worker([&] {
            _execute_diag([](const LogCallback& cb) { export_to_excel(cb); },
                          [&](const std::string& line) {
                              if (line.rfind("SCAN ERROR: ", 0) == 0) ++failures;
                          },
                          [] {});
        });
        worker.join();
    };

    std::printf("%d scans in one process\n", scans);
    std::printf("%10s %9s %12s %16s %14s\n", "after scan", "handles", "C-runtime fds", "working set MB",
                "scans/minute");
    double scanning = 0;  // seconds spent in scans, without the measurements between them
    double block_start = real.monotonic_seconds();
    int block_first = 1;
    std::vector<double> each_ms;
    for (int i = 1; i <= scans; ++i) {
        each_ms.push_back(bench::time_ms(real, scan));
        if (i == 1 || i % 100 == 0 || i == scans) {
            const double block = real.monotonic_seconds() - block_start;
            scanning += block;
            const Usage u = usage();  // it asks after every possible handle: kept out of the timing
            std::printf("%10d %9lu %12d %16.1f %14.0f\n", i, static_cast<unsigned long>(u.handles), u.descriptors,
                        u.working_set_mb, 60.0 * (i - block_first + 1) / block);
            block_first = i + 1;
            block_start = real.monotonic_seconds();
        }
    }
    std::printf("overall: %.0f scans/minute; one scan: min %.1f ms, median %.1f ms; %d failed\n",
                60.0 * scans / scanning, *std::min_element(each_ms.begin(), each_ms.end()), bench::median(each_ms),
                failures);
    diag_log().close();
    real.remove_file(log_path);
    return failures == 0 ? 0 : 1;
}
