#include "report/summary.h"

namespace kolvari {

std::vector<SummaryRow> summary_rows(const ScanResults& r) {
    return {
        {2, "Model", r.hardware.model, ""},
        {3, "BIOS", r.hardware.bios, "Updated within the last two years"},
        {4, "OS Build", r.os_build, "MAJOR, MINOR, BUILD"},
        {5, "Updates", r.updates, "Check for pending Windows Updates."},
        {6, "Temperature", r.hardware.temp, "Target < 90C."},
        {8, "Total RAM", r.total_ram, "Total Physical Memory"},
        {9, "C: Space", r.c_space, "Free / Total"},
        {11, "Benchmark Score", r.benchmark, "Prime calculation (10k)."},
        {12, "Uptime", r.uptime, "Should be < 7 days"},
        {13, "Network", r.network, "8.8.8.8 check"},
        {15, "Bitlocker", r.bitlocker, "Encryption status."},
        {16, "Last Restore Point", r.restore_point, "Critical for recovery."},
        {17, "Recent BSOD Event", std::string(r.crash_dumps_found ? "Yes" : "No"), "Check Crash Dumps tab."},
    };
}

std::array<DataSheet, kDataSheetCount> data_sheets(const ScanResults& r) {
    return {{
        {"Security", &r.security, nullptr},
        {"Startup", &r.startup, "Startup programs based on registry items."},
        {"Programs", &r.programs, nullptr},
        {"Drivers", &r.drivers, nullptr},
        {"Processes", &r.processes, nullptr},
        {"Services", &r.services, nullptr},
        {"Extensions", &r.extensions, "Due to encryption, list may be incomplete."},
        {"Hardware Errors", &r.hardware_errors, nullptr},
        {"Crash Dumps", &r.crash_dumps, nullptr},
    }};
}

std::string concern_area(const std::string& concern) { return concern.substr(0, concern.find(':')); }

}  // namespace kolvari
