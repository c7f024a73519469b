// What changed between two scans of one computer. Rows of a data sheet are
// matched by their identity (the Startup entry's name, the service's name,
// ...); the rest of the row that is worth telling is compared; what moves
// on every scan (a service running or stopped, the processes, the uptime)
// is not. The same scan read from its result file or straight from the scan
// compares alike, so a scan's own change list and --compare on its files agree.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/record.h"
#include "report/change.h"
#include "report/summary.h"

namespace kolvari {

// One scan as the comparison takes it.
struct ComparedScan {
    std::vector<std::pair<std::string, std::optional<std::string>>> summary;  // label, value
    std::vector<std::string> concerns;                                        // their texts
    std::array<ResultList, kDataSheetCount> sheets;                           // in data_sheets() order
};

// How a data sheet's rows are told apart and compared. A row without any of
// its identity columns is not an item (the one row "No recent event logged."
// of a sheet with nothing to show).
struct SheetIdentity {
    const char* sheet;
    std::vector<const char*> identity;  // matched on these, in order
    std::vector<const char*> compared;  // then these compared
    bool compared_at_all = true;        // false: the sheet is left out (Processes)
};

// One per data sheet, in data_sheets() order.
const std::array<SheetIdentity, kDataSheetCount>& sheet_identities();

// The Summary values that stay put on an unchanged PC, by their labels.
inline constexpr std::array<const char*, 6> kComparedSummary{"Model",     "BIOS",      "OS Build",
                                                             "Total RAM", "Bitlocker", "Last Restore Point"};

ComparedScan compared_scan(const ScanResults& r);

// The changes from `before` to `after`: new and resolved concerns, then the
// Summary's values, then each data sheet in order (removed and changed items
// in the earlier scan's order, then the added ones in the later scan's order).
// Where one identity occurs several times in a scan, occurrences are matched in order.
std::vector<Change> compare_scans(const ComparedScan& before, const ComparedScan& after);

// The item as the sheets show it: "Spooler: start type" for a changed field.
std::string change_item_text(const Change& c);

// One line for standard output, e.g. "ADDED Startup: AnyDesk (C:\AnyDesk.exe)",
// "CHANGED Services: Spooler: start type manual -> automatic",
// "NEW CONCERN Security: ...". Control characters of the machine's texts are
// shown escaped, so no text can start a line of its own.
std::string change_line(const Change& c);

}  // namespace kolvari
