#include "report/summary.h"

#include <iterator>
#include <utility>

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
    // Where a scan keeps each sheet's rows.
    static const std::pair<const char*, ResultList ScanResults::*> kRows[] = {
        {sheet::kSecurity, &ScanResults::security},
        {sheet::kStartup, &ScanResults::startup},
        {sheet::kPrograms, &ScanResults::programs},
        {sheet::kDrivers, &ScanResults::drivers},
        {sheet::kProcesses, &ScanResults::processes},
        {sheet::kServices, &ScanResults::services},
        {sheet::kExtensions, &ScanResults::extensions},
        {sheet::kHardwareErrors, &ScanResults::hardware_errors},
        {sheet::kCrashDumps, &ScanResults::crash_dumps},
    };
    // The sheets a scan fills only when it runs them.
    static const std::pair<const char*, std::optional<ResultList> ScanResults::*> kOptionalRows[] = {
        {sheet::kChecks, &ScanResults::checks},
        {sheet::kSoftware, &ScanResults::software},
        {sheet::kAutostart, &ScanResults::autostart},
    };
    static_assert(std::size(kRows) + std::size(kOptionalRows) == kDataSheetCount,
                  "every sheet of the catalogue has its rows");
    std::array<DataSheet, kDataSheetCount> out{};
    for (const auto& [name, rows] : kRows) {
        const std::size_t i = sheet_index(name);
        const SheetSpec& catalogue_entry = sheet_catalogue()[i];
        out[i] = DataSheet{catalogue_entry.name, &(r.*rows), catalogue_entry.footnote, &catalogue_entry};
    }
    for (const auto& [name, rows] : kOptionalRows) {
        const std::size_t i = sheet_index(name);
        const SheetSpec& catalogue_entry = sheet_catalogue()[i];
        const auto& list = r.*rows;
        out[i] = DataSheet{catalogue_entry.name, list ? &*list : nullptr, catalogue_entry.footnote, &catalogue_entry};
    }
    return out;
}

std::vector<std::string> counted_concerns(const ScanResults& r) {
    if (r.policy == nullptr) return r.concerns;
    std::vector<std::string> counted;
    for (std::size_t i = 0; i < r.concerns.size(); ++i) {
        const Standing standing = i < r.standings.size() ? r.standings[i] : Standing{};
        if (!standing.counts()) continue;
        const std::string note = standing_note(standing, *r.policy);
        counted.push_back(note.empty() ? r.concerns[i] : r.concerns[i] + " (" + note + ")");
    }
    return counted;
}

}  // namespace kolvari
