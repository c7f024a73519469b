// A full scan under the real backend, and each probe's share of it, read from
// the diagnostic log's own time stamps (as a technician would read the log).
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scan/diag_log.h"
#include "run/scan_run.h"
#include "scan/probes.h"
#include "scan/win/win_platform.h"
#include "scan/win/wmi_client.h"
#include "bench_util.h"

namespace {

using namespace kolvari;

// The INFO line each step opens with, and the name shown for it.
const std::vector<std::pair<std::string, std::string>> kSteps = {
    {"=== STARTING FULL EXCEL EXPORT ===", "start (COM, computer name)"},
    {"Getting Model/BIOS/Temp info...", "get_hardware_info"},
    {"Starting Security Suite scan...", "get_security_suite"},
    {"Checking BitLocker status...", "get_bitlocker"},
    {"Retrieving last System Restore Point...", "get_last_restore_point"},
    {"Running CPU Benchmark...", "run_benchmark"},
    {"Checking WHEA logs for hardware stability...", "get_hardware_stability"},
    {"Checking for recent crash dumps...", "get_recent_crashes"},
    {"Starting Startup Registry scan...", "get_startup_registry"},
    {"Scanning installed programs...", "get_installed_programs"},
    {"Scanning PNP Drivers...", "get_drivers"},
    {"Scanning running processes...", "get_processes"},
    {"Scanning Windows services...", "get_services"},
    {"Scanning browser extensions...", "get_browser_extensions"},
    {"Excel export finished successfully.", "end"},
};

// Milliseconds of the day from "YYYY-MM-DD HH:MM:SS,mmm".
double stamp_ms(const std::string& line) {
    int h = 0, m = 0, s = 0, ms = 0;
    std::sscanf(line.c_str() + 11, "%d:%d:%d,%d", &h, &m, &s, &ms);
    return ((h * 60.0 + m) * 60.0 + s) * 1000.0 + ms;
}

}  // namespace

int main() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    win::init_com_security();
    static win::WinPlatform real;
    set_platform(&real);
    const std::string log_path = join_path(desktop_dir(), "kolvari_bench_scan.log");
    constexpr int kRuns = 5;
    std::map<std::string, std::vector<double>> shares;
    std::vector<double> totals;
    for (int run = 0; run < kRuns; ++run) {
        diag_log().open(log_path);
        const double t0 = real.monotonic_seconds();
        std::thread worker([] { export_to_excel([](const std::string&) {}); });  // the scan worker's own thread
        worker.join();
        totals.push_back((real.monotonic_seconds() - t0) * 1000.0);
        diag_log().close();
        std::istringstream log(real.read_file(log_path));
        std::map<std::string, double> at;
        for (std::string line; std::getline(log, line);)
            for (const auto& [text, name] : kSteps)
                if (line.find(" - INFO - " + text) != std::string::npos) at[name] = stamp_ms(line);
        // Each step lasts until the next one starts; the last probe until the workbook is saved.
        for (std::size_t i = 0; i + 1 < kSteps.size(); ++i)
            shares[kSteps[i].second].push_back(at[kSteps[i + 1].second] - at[kSteps[i].second]);
    }
    real.remove_file(log_path);
    using bench::median;
    const double total = median(totals);
    std::printf("full scan (export_to_excel), median of %d: %.1f ms\n", kRuns, total);
    std::printf("%-28s %10s %8s\n", "step (from log stamps)", "median ms", "share");
    for (std::size_t i = 0; i + 1 < kSteps.size(); ++i) {
        const double ms = median(shares[kSteps[i].second]);
        std::printf("%-28s %10.1f %7.1f%%\n", kSteps[i].second.c_str(), ms, 100.0 * ms / total);
    }
    std::printf("(the last probe's share includes building and saving the workbook)\n");
    return 0;
}
