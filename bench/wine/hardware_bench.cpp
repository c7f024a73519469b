// The hardware and stability probes on the real backend: the benchmark's
// workload timed with the performance counter beside run_benchmark's own
// figure, and the four probes together against the bare reads they make
// (interleaved runs, min and median).
//
//   bench_hardware_bench.exe [runs]   (default 9)
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "base/concerns.h"
#include "bench_util.h"
#include "scan/benchmark_workload.h"
#include "scan/probes.h"
#include "win/win_platform.h"
#include "win/wmi_client.h"

namespace {

using kolvari::bench::drain;
using kolvari::bench::median;
using kolvari::bench::minimum;

using kolvari::Platform;
using kolvari::WmiObject;

// The reads the four probes make, with no judging, texts or logging.
void raw_reads(Platform& p) {
    {
        const auto cimv2 = p.wmi_connect("");
        drain(*cimv2->list("Win32_ComputerSystem", {"Manufacturer", "Model"}));
        drain(*cimv2->list("Win32_BIOS", {"SMBIOSBIOSVersion", "ReleaseDate"}));
    }
    try {
        drain(*p.wmi_connect("root\\wmi")->list("MSAcpi_ThermalZoneTemperature", {"CurrentTemperature"}));
    } catch (const std::exception&) {
    }
    try {
        drain(*p.wmi_connect("")->query(
            "SELECT * FROM Win32_NTLogEvent WHERE Logfile='System' AND SourceName='Microsoft-Windows-WHEA-Logger' AND "
            "TimeGenerated >= '" +
            kolvari::format_dmtf14(kolvari::add_micros(p.now(), -kolvari::kMicrosPerDay)) + ".000000+000'"));
    } catch (const std::exception&) {
    }
    if (p.dir_exists("C:\\Windows\\Minidump")) p.list_dir("C:\\Windows\\Minidump");
    volatile int upper = kolvari::kBenchmarkUpper;
    volatile std::uint64_t sink = kolvari::benchmark_workload(upper);
    (void)sink;
}

void probes() {
    kolvari::master_concerns.clear();
    kolvari::get_hardware_info();
    kolvari::get_hardware_stability();
    kolvari::get_recent_crashes();
    kolvari::run_benchmark();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    kolvari::bench::print_load("before");
    const auto apartment = kolvari::win::ComApartment::enter();  // throws when it cannot
    try {
        kolvari::win::init_com_security();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    kolvari::win::WinPlatform p;
    kolvari::set_platform(&p);

    std::uint64_t divisions = 0;
    std::vector<double> bench_probe;
    volatile int upper = kolvari::kBenchmarkUpper;
    const auto workload = kolvari::bench::interleaved(
        runs, {[&] { divisions = kolvari::benchmark_workload(upper); },
               [&] { bench_probe.push_back(std::atof(kolvari::run_benchmark().c_str())); }});
    // One untimed round first: WMI's first connection starts its service.
    raw_reads(p);
    probes();
    const auto times = kolvari::bench::interleaved(runs, {[&] { raw_reads(p); }, probes});

    std::printf("%d interleaved runs (ms)          %10s %10s\n", runs, "min", "median");
    std::printf("workload alone (performance counter) %10.4f %10.4f   (trial divisions: %llu)\n", minimum(workload[0]),
                median(workload[0]), static_cast<unsigned long long>(divisions));
    std::printf("run_benchmark's own figure           %10.2f %10.2f\n", minimum(bench_probe), median(bench_probe));
    std::printf("four probes                          %10.1f %10.1f\n", minimum(times[1]), median(times[1]));
    std::printf("their bare reads                     %10.1f %10.1f\n", minimum(times[0]), median(times[0]));
    kolvari::bench::print_load("after");

    kolvari::set_platform(nullptr);
    return 0;
}
