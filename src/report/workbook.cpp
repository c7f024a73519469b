// The dashboard workbook, written with libxlsxwriter in its constant-memory
// mode: each sheet streams row by row to a temporary file, so memory stays flat
// however many rows a scan brings. That mode cannot go back to a written row,
// so every cell's final format (highlighting included) is settled as it is
// written, and the Summary sheet is written strictly top to bottom.
#include "report/workbook.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

#include "base/files.h"
#include "base/texts.h"
#include "report/cell_text.h"
#include "report/file_replace.h"
#include "report/summary.h"
#include "report/xlsx_writer.h"

namespace kolvari {
namespace {

// ---- Sheets -------------------------------------------------------------

constexpr std::array<double, 3> kWidths{35, 55, 65};
constexpr double kWideColumn = 100;  // column D on Summary and Services

void set_widths(Sheet& sheet, bool wide_d) {
    for (lxw_col_t c = 0; c < kWidths.size(); ++c) sheet.width(c, kWidths[c]);
    if (wide_d) sheet.width(3, kWideColumn);
}

// One Result list as a table: the header row holds the union of the records'
// columns in order of first appearance. Returns the last used row (1-based)
// and the number of columns.
struct TableExtent {
    lxw_row_t last_row;
    lxw_col_t columns;
};

TableExtent write_table(Sheet& sheet, const ResultList& list, const std::string& path) {
    if (list.empty()) return {1, 0};

    std::vector<const std::string*> columns;
    std::unordered_map<std::string_view, lxw_col_t> index;
    // Records of one list normally share one column order, so the column at
    // the same position is tried before the lookup.
    auto column_of = [&](const std::string& name, std::size_t position) -> lxw_col_t {
        if (position < columns.size() && *columns[position] == name) return static_cast<lxw_col_t>(position);
        const auto it = index.find(name);
        if (it != index.end()) return it->second;
        if (columns.size() >= LXW_COL_MAX) sheet.check(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
        const auto col = static_cast<lxw_col_t>(columns.size());
        columns.push_back(&name);
        index.emplace(name, col);
        return col;
    };
    for (const Record& record : list)
        for (std::size_t i = 0; i < record.fields.size(); ++i) column_of(record.fields[i].first, i);

    if (list.size() >= LXW_ROW_MAX)
        throw PlatformError("'" + path + "': " + lxw_strerror(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE));

    for (lxw_col_t c = 0; c < columns.size(); ++c) sheet.text(0, c, *columns[c], Style{Font::Bold});

    // Every data cell lies inside the highlighted area (row 2 to the last row,
    // column A to the last column), so each is judged on its own text.
    lxw_row_t row = 1;
    for (const Record& record : list) {
        for (std::size_t i = 0; i < record.fields.size(); ++i) {
            const auto& [name, value] = record.fields[i];
            sheet.data(row, column_of(name, i), value);
        }
        ++row;
    }
    // 0-based index of the next row == 1-based number of the last
    return {row, static_cast<lxw_col_t>(columns.size())};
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

    const std::string concerns = concerns_text(r.concerns);
    const bool any = !r.concerns.empty();
    Style concerns_style = any ? Style{Font::Alarm, true, true, true} : wrap;
    concerns_style = judged(concerns, concerns_style);
    const lxw_row_t last = static_cast<lxw_row_t>(std::max<std::size_t>(25, 3 + r.concerns.size()));  // 1-based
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

void write_footnote(Sheet& sheet, lxw_row_t last_used_row, const char* text) {
    // Two rows below the last used row (1-based), hence index last + 1.
    sheet.text(last_used_row + 1, 0, text, Style{Font::Footnote});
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

    const auto data = data_sheets(r);

    // Sheets are created in workbook order first, then filled one by one.
    Sheet summary(wb.add_sheet("Summary"), formats, path);
    std::vector<Sheet> sheets;
    sheets.reserve(data.size());
    for (const DataSheet& d : data) sheets.emplace_back(wb.add_sheet(d.name), formats, path);

    set_document_properties(wb.get(), path, "Kolvari Diagnostic - " + r.computer_name, utc_seconds(r),
                            r.elevated ? "The scan ran elevated (administrator)."
                                       : "The scan ran without administrator rights: probes that need them "
                                         "read as locked or denied.");
    set_widths(summary, true);
    write_summary(summary, r);
    summary.page_setup(false, true);  // the dashboard and its concerns on one page
    for (std::size_t i = 0; i < data.size(); ++i) {
        Sheet& sheet = sheets[i];
        set_widths(sheet, std::string_view(data[i].name) == "Services");
        const TableExtent table = write_table(sheet, *data[i].list, path);
        const bool has_rows = !data[i].list->empty();
        if (has_rows) {
            sheet.freeze_header_row();
            sheet.auto_filter(table.last_row - 1, table.columns - 1);  // header and records, not the footnote
        }
        sheet.page_setup(has_rows, false);
        if (data[i].footnote != nullptr) write_footnote(sheet, table.last_row, data[i].footnote);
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
