#include "run/scan_run.h"

#include <algorithm>

#include "base/concerns.h"
#include "base/diag_log.h"
#include "report/json_result.h"
#include "report/workbook.h"
#include "run/scan_changes.h"
#include "scan/facts.h"
#include "scan/host_figures.h"

namespace kolvari {
namespace {

struct ReportPaths {
    std::string xlsx, json;
};

// The reports' names: Kolvari_Dashboard_{computer}{suffix}.xlsx and
// Kolvari_Result_{computer}{suffix}.json; stamped, `attempt` 2 and on add a counter.
ReportPaths report_paths(const ScanRequest& request, const std::string& folder, const std::string& computer,
                         LocalTime started, int attempt = 1) {
    std::string suffix;
    if (request.stamp) suffix = "_" + format_file_stamp(started) + (attempt > 1 ? "_" + std::to_string(attempt) : "");
    return ReportPaths{join_path(folder, "Kolvari_Dashboard_" + computer + suffix + ".xlsx"),
                       join_path(folder, "Kolvari_Result_" + computer + suffix + ".json")};
}

// A stamped name is claimed by creating it, empty, where no file of that name
// exists: of scans that start within one second (on one PC, or on PCs of one
// name writing into one folder) each gets names of its own, the later ones
// with a counter, and no stamped report is overwritten. The reports are then
// moved over their claims; `claimed` lists them. Unstamped names are replaced.
ReportPaths claim_report_paths(Platform& p, const ScanRequest& request, const std::string& folder,
                               const std::string& computer, LocalTime started, std::vector<std::string>& claimed) {
    if (!request.stamp) return report_paths(request, folder, computer, started);
    for (int attempt = 1;; ++attempt) {
        const ReportPaths paths = report_paths(request, folder, computer, started, attempt);
        const bool xlsx = !request.formats.xlsx || p.create_new_file(paths.xlsx);
        if (xlsx && (!request.formats.json || p.create_new_file(paths.json))) {
            if (request.formats.xlsx) claimed.push_back(paths.xlsx);
            if (request.formats.json) claimed.push_back(paths.json);
            return paths;
        }
        if (xlsx && request.formats.xlsx) p.remove_file(paths.xlsx);  // its partner's name is taken
    }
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
    master_concerns.clear();
    scan_facts = ScanFacts{};
    log_callback("Running Full Inventory...");
    // A folder under a report's fixed name would fail the scan only after every
    // probe ran, and after the reports before it were written: say so now.
    if (!request.stamp) {
        const ReportPaths paths = report_paths(request, folder, r.computer_name, r.started);
        for (const auto& [wanted, path] :
             {std::pair{request.formats.xlsx, paths.xlsx}, {request.formats.json, paths.json}})
            if (wanted && p.dir_exists(path)) throw folder_in_the_way(path);
    }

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
    r.concern_rules = master_concerns.rules();
    r.dns_host_name = p.dns_host_name();
    r.elevated = p.is_elevated();
    r.finished = p.now();

    // Before the reports: the earlier result may be the file the new one replaces.
    if (request.formats.json)
        r.comparison = compare_with_earlier(
            r, EarlierResult{report_paths(request, folder, r.computer_name, r.started).json, request.stamp,
                             request.baseline});

    // Named when the reports are about to be written, so that a claimed name
    // stands empty for as short a time as possible.
    std::vector<std::string> unwritten;
    const ReportPaths paths = claim_report_paths(p, request, folder, r.computer_name, r.started, unwritten);
    ScanOutcome outcome;
    try {
        if (request.formats.xlsx) {
            build_dashboard_workbook(r, paths.xlsx);
            outcome.written.push_back(paths.xlsx);
        }
        if (request.formats.json) {
            write_result_json(r, paths.json);
            outcome.written.push_back(paths.json);
        }
    } catch (...) {
        // A claim that holds no report is not left behind as an empty file.
        for (const std::string& claim : unwritten)
            if (std::find(outcome.written.begin(), outcome.written.end(), claim) == outcome.written.end())
                p.remove_file(claim);
        throw;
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
