// A full scan under the real backend, and each step's share of it, read from
// the diagnostic log's own time stamps (as a technician would read the log).
// The first scan of the process is reported on its own: it is the one a
// technician waits for, with the libraries, WMI's service and the caches still
// cold (the benchmark script restarts the prefix's wineserver before it). The
// warm scans after it are reported as min and median.
//
//   bench_full_scan.exe LABEL [warm runs]   (default 5)
//
// LABEL names the prefix's seeding in the output ("1x", "10x"); what the
// prefix holds is counted and shown beside it.
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/diag_log.h"
#include "bench_util.h"
#include "run/scan_run.h"
#include "scan/probes.h"
#include "win/win_platform.h"
#include "win/wmi_client.h"

namespace {

using namespace kolvari;
using bench::median;
using bench::minimum;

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

struct Scan {
    double total_ms = 0;
    std::map<std::string, double> step_ms;
};

Scan run_scan(Platform& p, const std::string& log_path) {
    diag_log().open(log_path);
    Scan scan;
    scan.total_ms = bench::time_ms([] {
        std::thread worker([] { export_to_excel([](const std::string&) {}); });  // the scan worker's own thread
        worker.join();
    });
    diag_log().close();
    std::istringstream log(p.read_file(log_path));
    std::map<std::string, double> at;
    for (std::string line; std::getline(log, line);)
        for (const auto& [text, name] : kSteps)
            if (line.find(" - INFO - " + text) != std::string::npos) at[name] = stamp_ms(line);
    // Each step lasts until the next one starts; the last probe until the workbook is saved.
    for (std::size_t i = 0; i + 1 < kSteps.size(); ++i)
        scan.step_ms[kSteps[i].second] = at[kSteps[i + 1].second] - at[kSteps[i].second];
    return scan;
}

std::size_t subkeys(Platform& p, Hive hive, const std::string& path) {
    try {
        return p.reg_open(hive, path)->subkey_count();
    } catch (const std::exception&) {
        return 0;
    }
}

std::size_t values(Platform& p, Hive hive, const std::string& path) {
    try {
        return p.reg_open(hive, path)->value_count();
    } catch (const std::exception&) {
        return 0;
    }
}

std::size_t folders(Platform& p, const std::string& path) {
    try {
        return p.list_dir(path).size();
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string label = argc > 1 ? argv[1] : "as it is";
    const int warm_runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    bench::print_load("before");
    const auto apartment = win::ComApartment::enter();
    win::init_com_security();
    static win::WinPlatform real;
    set_platform(&real);

    // The scan writes its dashboard and this benchmark its log on the Desktop:
    // both go again at the end unless they were there before.
    bench::Seeded made;
    const std::string log_path = join_path(desktop_dir(), "kolvari_bench_scan.log");
    made.adopt_if_new(log_path);
    made.adopt_if_new(dashboard_path(real.computer_name()));

    const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    const std::string run = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    const std::string local = real.profile_dir() + "\\AppData\\Local";
    std::printf("prefix %s: %zu services, %zu Uninstall entries, %zu extension folders, %zu Run values\n",
                label.c_str(), bench::bare_services(),
                subkeys(real, Hive::LocalMachine, uninstall) + subkeys(real, Hive::CurrentUser, uninstall),
                folders(real, local + "\\Google\\Chrome\\User Data\\Default\\Extensions") +
                    folders(real, local + "\\Microsoft\\Edge\\User Data\\Default\\Extensions"),
                values(real, Hive::LocalMachine, run) + values(real, Hive::CurrentUser, run));

    const Scan cold = run_scan(real, log_path);
    std::vector<double> totals;
    std::map<std::string, std::vector<double>> steps;
    for (int i = 0; i < warm_runs; ++i) {
        const Scan warm = run_scan(real, log_path);
        totals.push_back(warm.total_ms);
        for (const auto& [name, ms] : warm.step_ms) steps[name].push_back(ms);
    }

    std::printf("full scan (export_to_excel): first (cold) %.1f ms; then %d warm: min %.1f ms, median %.1f ms\n",
                cold.total_ms, warm_runs, minimum(totals), median(totals));
    std::printf("%-28s %9s %9s %9s %8s\n", "step (from log stamps)", "cold ms", "warm min", "median", "share");
    const double total = median(totals);
    for (std::size_t i = 0; i + 1 < kSteps.size(); ++i) {
        const std::string& name = kSteps[i].second;
        const double ms = median(steps[name]);
        std::printf("%-28s %9.1f %9.1f %9.1f %7.1f%%\n", name.c_str(), cold.step_ms.at(name), minimum(steps[name]), ms,
                    100.0 * ms / total);
    }
    std::printf("(share: of the warm median; the last probe's share includes building and saving the workbook)\n");
    bench::print_load("after");
    set_platform(nullptr);
    return 0;
}
