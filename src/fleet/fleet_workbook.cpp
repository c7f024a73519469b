#include "fleet/fleet_workbook.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "base/files.h"
#include "base/paths.h"
#include "report/cell_text.h"
#include "report/file_replace.h"
#include "report/xlsx_writer.h"

namespace kolvari {
namespace {

// Data rows a sheet holds below its header row.
constexpr lxw_row_t kRowsPerSheet = LXW_ROW_MAX - 1;
constexpr double kComputerWidth = 32;
constexpr double kColumnWidth = 16;

// Where the next row of a table goes.
struct Place {
    Sheet* sheet;
    lxw_row_t row;
};

// A table with a bold, frozen header row and a filter over its rows, on one
// sheet or, when it has more rows than a sheet holds, continued on "Name (2)"
// and so on. Its sheets are made when it is made, so tables made in turn keep
// the workbook's sheet order.
class Table {
public:
    Table(OpenWorkbook& wb, Formats& formats, const std::string& path, const std::string& name,
          const std::vector<std::string>& headers, const std::vector<double>& widths, std::size_t rows)
        : last_col_(static_cast<lxw_col_t>(headers.size() - 1)) {
        const std::size_t parts = rows == 0 ? 1 : (rows + kRowsPerSheet - 1) / kRowsPerSheet;
        parts_.reserve(parts);
        for (std::size_t i = 0; i < parts; ++i) {
            const std::string sheet_name = i == 0 ? name : name + " (" + std::to_string(i + 1) + ")";
            Sheet& sheet = parts_.emplace_back(wb.add_sheet(sheet_name.c_str()), formats, path);
            for (lxw_col_t c = 0; c <= last_col_; ++c) sheet.width(c, c < widths.size() ? widths[c] : kColumnWidth);
            sheet.freeze_header_row();
            sheet.page_setup(true, false);
            for (lxw_col_t c = 0; c <= last_col_; ++c) sheet.text(0, c, headers[c], Style{Font::Bold});
        }
        rows_.assign(parts, 0);
    }

    Place next_row() {
        if (rows_[current_] == kRowsPerSheet) {
            if (current_ + 1 == parts_.size()) parts_[current_].check(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
            ++current_;
        }
        return Place{&parts_[current_], ++rows_[current_]};
    }

    void finish() {
        for (std::size_t i = 0; i < parts_.size(); ++i) parts_[i].auto_filter(rows_[i], last_col_);
    }

private:
    std::vector<Sheet> parts_;
    std::vector<lxw_row_t> rows_;  // data rows written on each part
    std::size_t current_ = 0;
    lxw_col_t last_col_;
};

std::vector<std::string> machines_headers(const FleetSelection& s) {
    std::vector<std::string> h{"Computer", "Scan Time", "Earlier Scans"};
    h.insert(h.end(), kMachineValues.begin(), kMachineValues.end());
    h.emplace_back("Concerns");
    h.insert(h.end(), s.areas.begin(), s.areas.end());
    return h;
}

void write_machine(Table& table, const FleetMachine& m, const std::vector<std::string>& areas, std::string_view bytes) {
    std::array<std::optional<std::string>, kMachineValues.size()> values;
    std::string label;
    std::optional<std::string> value;
    read_records(
        bytes, m.summary,
        [&](const std::string& name, const Value& v) {
            const auto* text = std::get_if<std::string>(&v);
            if (name == "label")
                label = text != nullptr ? *text : std::string();
            else if (name == "value")
                value = text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
        },
        [&] {
            for (std::size_t i = 0; i < kMachineValues.size(); ++i)
                if (label == kMachineValues[i] && !values[i]) values[i] = std::move(value);
            value.reset();
        });

    const Place at = table.next_row();
    Sheet& sheet = *at.sheet;
    sheet.text(at.row, 0, m.computer, Style{});
    sheet.text(at.row, 1, scan_time_text(m), Style{});
    sheet.number(at.row, 2, static_cast<double>(m.earlier_scans), Style{});
    lxw_col_t col = 3;
    for (const std::optional<std::string>& v : values) {
        // The Summary's rule for its values, as on each PC's dashboard.
        if (v) sheet.text(at.row, col, *v, is_summary_alarm(*v) ? highlighted(Style{}) : Style{});
        ++col;
    }
    sheet.number(at.row, col++, static_cast<double>(m.concerns), m.concerns > 0 ? highlighted(Style{}) : Style{});
    for (const std::string& area : areas) {
        const auto it = m.concern_areas.find(area);
        sheet.number(at.row, col++, it == m.concern_areas.end() ? 0.0 : static_cast<double>(it->second), Style{});
    }
}

void copy_concerns(Table& table, const FleetMachine& m, std::string_view bytes) {
    const std::string scan_time = scan_time_text(m);
    std::string area, text;
    read_records(
        bytes, m.concern_list,
        [&](const std::string& name, const Value& value) {
            if (const auto* s = std::get_if<std::string>(&value)) (name == "area" ? area : text) = *s;
        },
        [&] {
            const Place at = table.next_row();
            at.sheet->text(at.row, 0, m.computer, Style{});
            at.sheet->text(at.row, 1, scan_time, Style{});
            at.sheet->text(at.row, 2, area, judged(area, Style{}));
            at.sheet->text(at.row, 3, text, judged(text, Style{}));
        });
}

// One machine's rows of a gathered sheet, its computer in front.
void copy_rows(Table& table, const FleetMachine& m, const MachineSheet& sheet, const std::vector<std::string>& columns,
               std::string_view bytes, const std::unordered_map<std::string, lxw_col_t>& column_of) {
    // Rows normally repeat the machine's column order: its k-th column is tried first.
    std::vector<std::optional<lxw_col_t>> mine;
    mine.reserve(columns.size());
    for (const std::string& c : columns) {
        const auto it = column_of.find(c);
        mine.push_back(it == column_of.end() ? std::nullopt : std::optional<lxw_col_t>(it->second));
    }
    std::optional<Place> at;
    std::size_t k = 0;
    auto start = [&] {
        if (at) return;
        at = table.next_row();
        at->sheet->text(at->row, 0, m.computer, Style{});
        k = 0;
    };
    read_records(
        bytes, sheet.rows,
        [&](const std::string& name, const Value& value) {
            start();
            std::optional<lxw_col_t> col;
            if (k < mine.size() && columns[k] == name) {
                col = mine[k];
            } else if (const auto it = column_of.find(name); it != column_of.end()) {
                col = it->second;
            }
            ++k;
            if (col) at->sheet->data(at->row, *col, value);  // absent: a column that did not fit
        },
        [&] {
            start();
            at.reset();
        });
}

void write_fleet(const FleetSelection& sel, const std::string& folder, const std::string& c_path,
                 const std::string& path, FleetWritten& written) {
    check_creatable(c_path, path);
    OpenWorkbook wb(c_path, path, folder_of(c_path));
    Formats formats(wb.get());
    set_document_properties(wb.get(), path, "Kolvari Fleet - " + folder, 0,
                            std::to_string(sel.machines.size()) + " computers, from the scan results in " + folder);

    std::size_t concern_rows = 0;
    std::array<std::size_t, kGatheredSheets.size()> gathered_rows{};
    for (const FleetMachine& m : sel.machines) {
        concern_rows += m.concerns;
        for (std::size_t s = 0; s < kGatheredSheets.size(); ++s) gathered_rows[s] += m.sheets[s].row_count;
    }

    // Computer, Scan Time, Earlier Scans, the Summary values, Concerns; the areas take the default.
    Table machines(wb, formats, path, "Machines", machines_headers(sel),
                   {kComputerWidth, 26, 14, 14, 28, 24, 12, 32, 12, 16, 26, 20, 10}, sel.machines.size());
    Table concerns(wb, formats, path, "Concerns", {"Computer", "Scan Time", "Area", "Concern"},
                   {kComputerWidth, 26, 18, 100}, concern_rows);
    std::vector<Table> gathered;
    std::array<std::unordered_map<std::string, lxw_col_t>, kGatheredSheets.size()> column_of;
    gathered.reserve(kGatheredSheets.size());
    for (std::size_t s = 0; s < kGatheredSheets.size(); ++s) {
        std::vector<std::string> headers{"Computer"};
        for (const std::string& c : sel.columns[s]) {
            column_of[s].emplace(c, static_cast<lxw_col_t>(headers.size()));
            headers.push_back(c);
        }
        std::vector<double> widths{kComputerWidth};
        widths.resize(headers.size(), 35);
        gathered.emplace_back(wb, formats, path, kGatheredSheets[s], headers, widths, gathered_rows[s]);
    }
    // Each machine may still be skipped below, if its file changed meanwhile.
    Table skipped(wb, formats, path, "Skipped", {"File", "Reason"}, {45, 110},
                  sel.skipped.size() + sel.machines.size());

    // The chosen files are read again, one at a time, in the Machines order.
    written.skipped = sel.skipped;
    Files& fs = files();
    for (const FleetMachine& m : sel.machines) {
        std::string bytes;
        try {
            bytes = fs.read_file(join_path(folder, m.file));
        } catch (const std::exception& error) {
            written.skipped.push_back(FleetSkip{m.file, std::string("could not be read again: ") + error.what()});
            continue;
        }
        if (bytes.size() != m.file_size || fingerprint(bytes) != m.file_hash) {
            written.skipped.push_back(
                FleetSkip{m.file, "changed while the fleet workbook was written; run the roll-up again"});
            continue;
        }
        write_machine(machines, m, sel.areas, bytes);
        copy_concerns(concerns, m, bytes);
        for (std::size_t s = 0; s < kGatheredSheets.size(); ++s)
            copy_rows(gathered[s], m, m.sheets[s], sel.column_lists[m.sheets[s].columns], bytes, column_of[s]);
        written.machines.push_back(FleetLine{m.computer, m.concerns});
    }

    std::stable_sort(written.skipped.begin(), written.skipped.end(),
                     [](const FleetSkip& a, const FleetSkip& b) { return a.file < b.file; });
    for (const FleetSkip& s : written.skipped) {
        const Place at = skipped.next_row();
        at.sheet->text(at.row, 0, s.file, Style{});
        at.sheet->text(at.row, 1, s.reason, Style{});
    }

    machines.finish();
    concerns.finish();
    for (Table& t : gathered) t.finish();
    skipped.finish();

    wb.close();
}

}  // namespace

FleetWritten write_fleet_workbook(const FleetSelection& selection, const std::string& folder, const std::string& path) {
    FleetWritten written;
    write_then_replace(path, [&](const std::string& temp) {
        written = FleetWritten{};
        write_fleet(selection, folder, files().c_runtime_path(temp), path, written);
    });
    return written;
}

}  // namespace kolvari
