// The dashboard workbook, written with libxlsxwriter in its constant-memory
// mode: each sheet streams row by row to a temporary file, so memory stays flat
// however many rows a scan brings. That mode cannot go back to a written row,
// so every cell's final format (highlighting included) is settled as it is
// written, and the Summary sheet is written strictly top to bottom.
#include "report/workbook.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "base/files.h"
#include "base/texts.h"
#include "report/cell_text.h"
#include "report/changes.h"
#include "report/column_index.h"
#include "report/file_replace.h"
#include "report/summary.h"
#include "report/table_writer.h"
#include "report/xlsx_writer.h"

namespace kolvari {
namespace {

// ---- Sheets -------------------------------------------------------------

constexpr std::array<double, 3> kWidths{35, 55, 65};
constexpr double kWideColumn = 100;  // column D on Summary and Services

void set_widths(Sheet& summary) {
    for (lxw_col_t c = 0; c < kWidths.size(); ++c) summary.width(c, kWidths[c]);
    summary.width(3, kWideColumn);
}

// One Result list's columns: the union of its records' columns in order of
// first appearance, as many as a sheet holds.
ColumnIndex columns_of(const ResultList& list, const std::string& path) {
    ColumnIndex columns(LXW_COL_MAX);
    for (const Record& record : list) {
        columns.begin_row();
        for (const auto& field : record.fields)
            if (columns.column_of(field.first) == ColumnIndex::kNone)
                throw PlatformError("'" + path + "': " + lxw_strerror(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE));
    }
    return columns;
}

TableLayout layout_of(const DataSheet& d, const ColumnIndex& columns) {
    TableLayout layout;
    layout.headers = columns.names();
    layout.widths.assign(kWidths.begin(), kWidths.end());
    if (std::string_view(d.name) == "Services") layout.widths.push_back(kWideColumn);
    // Eleven columns, each as wide as its header at least, so the sheet prints one page wide and readable.
    if (std::string_view(d.name) == sheet::kAutostart)
        layout.widths = {45.0, 30.0, 50.0, 45.0, 8.0, 25.0, 18.0, 14.0, 14.0, 9.0, 38.0};
    return layout;
}

// Every data cell lies inside the highlighted area (row 2 to the last row,
// column A to the last column), so each is judged on its own text.
void write_records(TableWriter& table, const ResultList& list, ColumnIndex& columns) {
    for (const Record& record : list) {
        const Place at = table.next_row();
        columns.begin_row();
        for (const auto& [name, value] : record.fields)
            at.sheet->data(at.row, static_cast<lxw_col_t>(columns.column_of(name)), value);
    }
}

std::string concerns_text(const std::vector<std::string>& concerns) {
    if (concerns.empty()) return "No major concerns detected.";
    std::string out;
    for (const std::string& c : concerns) {
        if (!out.empty()) out += "\r\n";
        out += "\u2022 ";
        out += c;
    }
    return out;
}

void write_summary(Sheet& sheet, const ScanResults& r) {
    const Style wrap{Font::Plain, true};
    sheet.text(0, 0, "Kolvari Diagnostic - " + r.computer_name, Style{Font::Title});  // row 1 is never judged

    const std::vector<std::string> counted = counted_concerns(r);
    const std::string concerns = concerns_text(counted);
    const bool any = !counted.empty();
    Style concerns_style = any ? Style{Font::Alarm, true, true, true} : wrap;
    concerns_style = judged(concerns, concerns_style);
    const lxw_row_t last = static_cast<lxw_row_t>(std::max<std::size_t>(25, 3 + counted.size()));  // 1-based
    if (last >= LXW_ROW_MAX) sheet.check(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);

    const std::vector<SummaryRow> rows = summary_rows(r);
    auto next = rows.begin();
    for (lxw_row_t row = 2; row <= last; ++row) {
        const lxw_row_t at = row - 1;
        if (next != rows.end() && next->row == row) {
            sheet.text(at, 0, next->label, judged(next->label, Style{Font::Bold}));
            if (next->value) {
                sheet.text(at, 1, *next->value, is_summary_alarm(*next->value) ? highlighted(wrap) : wrap);
            } else {
                sheet.blank(at, 1, wrap);
            }
            sheet.text(at, 2, next->note, judged(next->note, wrap));
            ++next;
        }
        if (row == 2) {
            sheet.text(at, 3, "CONCERNS", judged("CONCERNS", Style{Font::ConcernsHeading}));
        } else if (row == 3) {
            sheet.text(at, 3, concerns, concerns_style);
        } else {
            sheet.blank(at, 3, concerns_style);  // inside the merged block
        }
    }
    sheet.merge(2, 3, last - 1, concerns, concerns_style);
}

// The Changes sheet: what changed since the scan this one was compared with.
TableLayout changes_layout() {
    TableLayout layout;
    layout.headers = {"Sheet", "Change", "Item", "Before", "After"};
    layout.widths = {18, 10, 70, 45, 45};
    layout.continued = true;  // a reinstalled PC brings a change per program, driver and service
    return layout;
}

void write_changes(TableWriter& table, const std::vector<Change>& changes) {
    auto cell = [](const std::optional<std::string>& text) { return text ? Value{*text} : Value{}; };
    for (const Change& c : changes) {
        const Place at = table.next_row();
        at.sheet->data(at.row, 0, Value{c.sheet});
        at.sheet->data(at.row, 1, Value{std::string(change_word(c.kind))});
        at.sheet->data(at.row, 2, Value{change_item_text(c)});
        at.sheet->data(at.row, 3, cell(c.before));
        at.sheet->data(at.row, 4, cell(c.after));
    }
}

// The Accepted sheet of a scan given a policy: each concern it accepts, with
// why and until when, below them the rules it turned off.
TableLayout accepted_layout() {
    TableLayout layout;
    layout.headers = {"Concern", "Rule", "Item", "Reason", "Until", "Policy"};
    layout.widths = {70, 30, 30, 50, 12, 24};
    return layout;
}

std::size_t accepted_count(const ScanResults& r) {
    std::size_t count = 0;
    for (const Standing& s : r.standings) count += s.counts() ? 0 : 1;
    return count;
}

void write_accepted(TableWriter& table, const ScanResults& r) {
    for (std::size_t i = 0; i < r.concerns.size() && i < r.standings.size(); ++i) {
        const Standing& s = r.standings[i];
        if (s.counts()) continue;
        const ConcernRule* rule = i < r.concern_rules.size() ? &r.concern_rules[i] : nullptr;
        const Place at = table.next_row();
        at.sheet->data(at.row, 0, Value{r.concerns[i]});
        at.sheet->data(at.row, 1, Value{s.acceptance->rule});
        at.sheet->data(at.row, 2, rule != nullptr && !rule->item.empty() ? Value{rule->item} : Value{});
        at.sheet->data(at.row, 3, Value{s.acceptance->reason});
        at.sheet->data(at.row, 4, s.acceptance->until.empty() ? Value{} : Value{s.acceptance->until});
        at.sheet->data(at.row, 5, Value{policy_label(*r.policy)});
    }
}

std::string rules_off_footnote(const Policy& policy) {
    if (policy.off.empty()) return "The policy turns no rule off.";
    std::string text = "Rules the policy turns off (not judged):";
    for (const std::string& id : policy.off) text += " " + id;
    return text;
}

void write_footnote(TableWriter& table, const char* text) {
    // Two rows below the table's last row.
    const Place at = table.below();
    at.sheet->text(at.row + 1, 0, text, Style{Font::Footnote});
}

// The scan's start as UTC seconds, for the document's creation time.
std::time_t utc_seconds(const ScanResults& r) {
    const std::int64_t local = r.started.micros / kMicrosPerSecond - (r.started.micros % kMicrosPerSecond < 0 ? 1 : 0);
    return static_cast<std::time_t>(local - std::int64_t{r.utc_offset_minutes} * 60);
}

void write_workbook(const ScanResults& r, const std::string& c_path, const std::string& path) {
    check_creatable(c_path, path);
    // The streaming files go beside the workbook: a folder the user can write
    // to, where TEMP or the working folder need not be.
    OpenWorkbook wb(c_path, path, folder_of(c_path));
    Formats formats(wb.get());

    std::vector<DataSheet> data;
    for (const DataSheet& d : data_sheets(r))
        if (d.list != nullptr) data.push_back(d);  // an optional sheet the scan did not fill has no tab

    Sheet summary(wb.add_sheet("Summary"), formats, path);
    set_document_properties(wb.get(), path, "Kolvari Diagnostic - " + r.computer_name, utc_seconds(r),
                            r.elevated ? "The scan ran elevated (administrator)."
                                       : "The scan ran without administrator rights: probes that need them "
                                         "read as locked or denied.");
    set_widths(summary);
    write_summary(summary, r);
    summary.page_setup(false, true);  // the dashboard and its concerns on one page

    // Each data sheet is made with its header row, in workbook order, after
    // the Summary's cells: the cell looks are numbered in the order they are
    // first used, and the file keeps the order it has always had.
    std::vector<ColumnIndex> columns;
    std::vector<TableWriter> tables;
    columns.reserve(data.size());
    tables.reserve(data.size());
    for (const DataSheet& d : data) columns.push_back(columns_of(*d.list, path));
    for (std::size_t i = 0; i < data.size(); ++i)
        tables.emplace_back(wb, formats, path, data[i].name, layout_of(data[i], columns[i]), data[i].list->size());
    // Only a scan compared with an earlier one has a Changes sheet: none is not "nothing changed".
    const bool compared = r.comparison && r.comparison->baseline_file;
    std::optional<TableWriter> changes;
    if (compared) changes.emplace(wb, formats, path, "Changes", changes_layout(), r.comparison->changes.size());
    std::optional<TableWriter> accepted;
    if (r.policy != nullptr) accepted.emplace(wb, formats, path, "Accepted", accepted_layout(), accepted_count(r));
    for (std::size_t i = 0; i < data.size(); ++i) {
        write_records(tables[i], *data[i].list, columns[i]);
        tables[i].finish();
        if (data[i].footnote != nullptr) write_footnote(tables[i], data[i].footnote);
    }
    if (changes) {
        write_changes(*changes, r.comparison->changes);
        changes->finish();
    }
    if (accepted) {
        write_accepted(*accepted, r);
        accepted->finish();
        const std::string footnote = rules_off_footnote(*r.policy);
        write_footnote(*accepted, footnote.c_str());
    }

    wb.close();
}

}  // namespace

void build_dashboard_workbook(const ScanResults& results, const std::string& path) {
    try {
        write_then_replace(
            path, [&](const std::string& temp) { write_workbook(results, files().c_runtime_path(temp), path); });
    } catch (const FileInUseError& e) {
        throw FileInUseError("The dashboard '" + path + "' is open in another program. Close it and scan again.",
                             e.system_text());
    }
}

}  // namespace kolvari
