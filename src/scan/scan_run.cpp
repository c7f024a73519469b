// The scan run: every probe in its fixed order, the host figures, the workbook.
#include "scan/scan_run.h"

#include "report/workbook.h"
#include "scan/concerns.h"
#include "scan/diag_log.h"
#include "scan/probes.h"

namespace kolvari {
namespace {

// This is 2 to the power of 30, so 8589934592 bytes come out as 8.
constexpr double kBytesPerGiB = 1073741824.0;

// Releases the thread's COM initialisation on every path out of the run.
class ComScope {
public:
    explicit ComScope(Platform& p) : p_(p) { p_.com_initialize(); }
    ~ComScope() { p_.com_uninitialize(); }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    Platform& p_;
};

}  // namespace

std::string uptime_text(LocalTime boot, LocalTime now) {
    return std::to_string(whole_days_between(boot, now)) + " Days";
}

// The division is done in floating point and rounded last: 1610612736 bytes give 1.5, where
// whole-number division would give 1.
std::string gigabytes_text(std::uint64_t bytes) {
    return number_text(round_places(static_cast<double>(bytes) / kBytesPerGiB, 2));
}

std::string total_ram_text(std::uint64_t bytes) { return gigabytes_text(bytes) + " GB"; }

std::string disk_space_text(const DiskSpace& space) {
    return gigabytes_text(space.free_bytes) + " GB Free / " + gigabytes_text(space.total_bytes) + " GB Total";
}

std::string os_build_text(const OsVersion& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build);
}

// The name holds no date or counter, so repeated runs on one computer arrive at the same path.
std::string dashboard_path(const std::string& computer_name) {
    return join_path(desktop_dir(), "Kolvari_Dashboard_" + computer_name + ".xlsx");
}

void export_to_excel(const LogCallback& log_callback) {
    log_info("=== STARTING FULL EXCEL EXPORT ===");
    Platform& p = platform();
    // Declared ahead of the results and the probes, so COM is released after they are done, also
    // when one of them throws.
    ComScope com(p);

    ScanResults r;
    r.computer_name = p.computer_name();
    const std::string path = dashboard_path(r.computer_name);
    // Must come before the first probe, or concerns left from an earlier run would show up in this
    // report.
    master_concerns.clear();
    log_callback("Running Full Inventory...");

    r.hardware = get_hardware_info();
    r.security = get_security_suite();
    r.bitlocker = get_bitlocker();
    r.restore_point = get_last_restore_point();
    r.benchmark = run_benchmark();
    r.hardware_errors = get_hardware_stability();
    r.crash_dumps = get_recent_crashes();
    // Judges the list read on the line above, so the two must stay in this order.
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
    // Taken after the last probe, since concerns raised later would be missing from the workbook.
    r.concerns = master_concerns.entries();

    // An exception here leaves the function at once, so the success message below is sent only
    // once the workbook call has returned.
    build_dashboard_workbook(r, path);
    log_callback("SUCCESS: Report saved to Desktop.");
    log_info("Excel export finished successfully.");
}

}  // namespace kolvari
