#include "run/scan_run.h"

#include "base/concerns.h"
#include "base/diag_log.h"
#include "report/json_result.h"
#include "report/workbook.h"
#include "scan/facts.h"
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
    scan_facts = ScanFacts{};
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

    read_host_facts(scan_facts);

    const LocalTime boot = p.boot_time();
    const LocalTime now = p.now();
    r.uptime = uptime_text(boot, now);
    const std::uint64_t memory = p.total_physical_memory();
    r.total_ram = total_ram_text(memory);
    const DiskSpace c_drive = p.disk_space("C:/");
    r.c_space = disk_space_text(c_drive);
    const OsVersion os = p.os_version();
    r.os_build = os_build_text(os);
    r.network = get_network_status();
    scan_facts.boot_time = boot;
    scan_facts.uptime_seconds = (now.micros - boot.micros) / kMicrosPerSecond;
    scan_facts.ram_bytes = memory;
    scan_facts.c_total_bytes = c_drive.total_bytes;
    scan_facts.c_free_bytes = c_drive.free_bytes;
    scan_facts.os_version = r.os_build;
    scan_facts.os_build = os.build;
    r.facts = scan_facts;
    r.concerns = master_concerns.entries();
    r.dns_host_name = p.dns_host_name();
    r.elevated = p.is_elevated();
    r.finished = p.now();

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
    return outcome;
}

void export_to_excel(const LogCallback& log_callback) { run_scan(ScanRequest{}, log_callback); }

}  // namespace kolvari
