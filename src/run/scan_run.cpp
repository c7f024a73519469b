#include "run/scan_run.h"

#include "base/concerns.h"
#include "base/diag_log.h"
#include "report/json_result.h"
#include "report/workbook.h"
#include "run/scan_changes.h"
#include "scan/host_figures.h"

namespace kolvari {
namespace {

struct ReportPaths {
    std::string xlsx, json;
};

// The reports' paths. A stamped name that is taken already (two scans within
// one second) gets a counter, so that no stamped report is ever overwritten.
ReportPaths report_paths(Platform& p, const ScanRequest& request, const std::string& folder,
                         const std::string& computer, LocalTime started) {
    auto paths_for = [&](const std::string& suffix) {
        return ReportPaths{join_path(folder, "Kolvari_Dashboard_" + computer + suffix + ".xlsx"),
                           join_path(folder, "Kolvari_Result_" + computer + suffix + ".json")};
    };
    if (!request.stamp) return paths_for("");
    const std::string stamp = "_" + format_file_stamp(started);
    ReportPaths paths = paths_for(stamp);
    for (int n = 2;
         (request.formats.xlsx && p.file_exists(paths.xlsx)) || (request.formats.json && p.file_exists(paths.json));
         ++n)
        paths = paths_for(stamp + "_" + std::to_string(n));
    return paths;
}

}  // namespace

std::string dashboard_path(const std::string& computer_name) {
    return join_path(desktop_dir(), "Kolvari_Dashboard_" + computer_name + ".xlsx");
}

ScanOutcome run_scan(const ScanRequest& request, const LogCallback& log_callback) {
    log_info("=== STARTING FULL EXCEL EXPORT ===");
    Platform& p = platform();
    const auto com = p.com_apartment();  // left on every path out of the run

    ScanResults r;
    r.started = p.now();
    r.utc_offset_minutes = p.utc_offset_minutes();
    r.computer_name = p.computer_name();
    const std::string folder = request.folder.empty() ? desktop_dir() : request.folder;
    const ReportPaths paths = report_paths(p, request, folder, r.computer_name, r.started);
    master_concerns.clear();
    log_callback("Running Full Inventory...");

    r.hardware = get_hardware_info();
    r.security = get_security_suite();
    r.bitlocker = get_bitlocker();
    r.restore_point = get_last_restore_point();
    r.benchmark = run_benchmark();
    r.hardware_errors = get_hardware_stability();
    r.crash_dumps = get_recent_crashes();
    r.crash_dumps_found = has_crash_dumps(r.crash_dumps);
    r.startup = get_startup_registry();
    r.programs = get_installed_programs();
    r.drivers = get_drivers();
    r.processes = get_processes();
    r.services = get_services();
    r.extensions = get_browser_extensions();
    r.updates = "SKIPPED FOR TEST";

    r.uptime = uptime_text(p.boot_time(), p.now());
    r.total_ram = total_ram_text(p.total_physical_memory());
    r.c_space = disk_space_text(p.disk_space("C:/"));
    r.os_build = os_build_text(p.os_version());
    r.network = get_network_status();
    r.concerns = master_concerns.entries();
    r.dns_host_name = p.dns_host_name();
    r.elevated = p.is_elevated();
    r.finished = p.now();

    // Before the reports: the earlier result may be the file the new one replaces.
    if (request.formats.json)
        r.comparison = compare_with_earlier(r, EarlierResult{paths.json, request.stamp, request.baseline});

    ScanOutcome outcome;
    if (request.formats.xlsx) {
        build_dashboard_workbook(r, paths.xlsx);
        outcome.written.push_back(paths.xlsx);
    }
    if (request.formats.json) {
        write_result_json(r, paths.json);
        outcome.written.push_back(paths.json);
    }
    log_callback(request.folder.empty() ? std::string("SUCCESS: Report saved to Desktop.")
                                        : "SUCCESS: Report saved to " + request.folder + ".");
    log_info("Excel export finished successfully.");
    outcome.concerns = std::move(r.concerns);
    outcome.comparison = std::move(r.comparison);
    return outcome;
}

void export_to_excel(const LogCallback& log_callback) { run_scan(ScanRequest{}, log_callback); }

}  // namespace kolvari
