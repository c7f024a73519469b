// What changed between two scans of one computer. Rows of a data sheet are
// matched by their identity (the Startup entry's name, the service's name,
// ...); the rest of the row that is worth telling is compared; what moves
// on every scan (a service running or stopped, the processes, the uptime)
// is not. The same scan read from its result file or straight from the scan
// compares alike, so a scan's own change list and --compare on its files agree.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/record.h"
#include "report/change.h"
#include "report/summary.h"
#include "scan/sheets.h"

namespace kolvari {

// A data sheet's rows as the comparison takes them: of each row only its
// identity cells, then its compared cells, each as it is compared (a time to
// the minute as a local time, whichever way it is written; a number as its
// shortest text). The texts lie one after another in one buffer, so that a
// sheet of thousands of rows costs a handful of allocations.
class ComparedRows {
public:
    ComparedRows() = default;
    // As wide as `sheet` compares: its identity cells, then its compared cells.
    explicit ComparedRows(const SheetSpec& sheet);

    std::size_t size() const { return rows_; }
    // Cell `i` of row `row`; nullopt for an empty cell.
    std::optional<std::string_view> cell(std::size_t row, std::size_t i) const {
        const Cell& c = cells_[row * width_ + i];
        if (!c.present) return std::nullopt;
        return std::string_view(text_).substr(c.offset, c.length);
    }

    // A row of empty cells at the end, for set() to fill.
    void add_row();
    // Cell `i` of the last row.
    void set(std::size_t i, const Value& value);
    void set_text(std::size_t i, std::string_view text);

private:
    struct Cell {
        std::size_t offset = 0, length = 0;
        bool present = false;
    };
    void put(std::size_t i, std::string_view shown);

    std::size_t width_ = 0, rows_ = 0;
    std::vector<TimeWritten> times_;  // of each cell, how its column writes a time
    std::string text_;
    std::vector<Cell> cells_;  // width_ per row
};

// Reads rows into a sheet's ComparedRows as their fields come: of a column
// given twice, the first stands, as Record::find() has it.
class ComparedRowReader {
public:
    static constexpr std::size_t kNotKept = static_cast<std::size_t>(-1);

    // `into` starts empty, as wide as the sheet compares.
    ComparedRowReader(const SheetSpec& sheet, ComparedRows& into);
    void start_row();
    // The cell `column` fills, or kNotKept when the comparison does not look
    // at it or it was given already: a caller may then skip making its value.
    std::size_t cell_of(std::string_view column) const;
    void set(std::size_t cell, const Value& value);
    void set_text(std::size_t cell, std::string_view text);
    void field(std::string_view column, const Value& value) {
        if (const std::size_t cell = cell_of(column); cell != kNotKept) set(cell, value);
    }

private:
    const SheetSpec* sheet_;
    ComparedRows* into_;
    std::uint64_t seen_ = 0;  // one bit per cell of the row being read
};

// One scan as the comparison takes it.
struct ComparedScan {
    std::vector<std::pair<std::string, std::optional<std::string>>> summary;  // label, value
    std::vector<std::string> concerns;                                        // their texts
    std::array<ComparedRows, kDataSheetCount> sheets;                         // in sheet_catalogue() order
    // The optional sheets the scan did not fill (or its result does not
    // have): what they hold on the other side is not known to have changed.
    std::array<bool, kDataSheetCount> absent{};
};

// The Summary values that stay put on an unchanged PC, by their labels.
inline constexpr std::array<const char*, 6> kComparedSummary{"Model",     "BIOS",      "OS Build",
                                                             "Total RAM", "Bitlocker", "Last Restore Point"};

ComparedScan compared_scan(const ScanResults& r);

// A data sheet's rows as the comparison takes them.
ComparedRows compared_rows(const ResultList& rows, const SheetSpec& sheet);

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
