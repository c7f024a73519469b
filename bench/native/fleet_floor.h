// The fleet benchmark's floor: the workbook kolvari-fleet writes of a folder's
// results, written with bare libxlsxwriter. Every sheet the roll-up writes,
// in its order (Machines, Concerns, Rules, Changes, Not Reporting, the
// gathered sheets with the computer in front, continued on "Name (2)" when
// full, Software Titles, Skipped), with the same cells, formats (date cells,
// the number shapes, red fills, bold headers), column widths, frozen header
// rows, filters, print set-up, document properties and package level (zlib's
// fastest, fast_package.h). Each machine's cells are settled first, from its
// result read and parsed (untimed); only writing them is timed, so the ratio
// of the roll-up to this is what our code costs beyond the library's own. That the two workbooks hold the same is checked
// by the benchmark (same_workbook.h).
#pragma once

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <time.h>

#include "base/texts.h"
#include "base/version.h"
#include "fleet/central_policy.h"
#include "fleet/fast_sax.h"
#include "fleet/fleet.h"
#include "fleet/machine_row.h"
#include "fleet/result_file.h"
#include "posix/posix_files.h"
#include "report/cell_text.h"
#include "report/change.h"
#include "report/fast_package.h"
#include "report/changes.h"
#include "report/xlsx_writer.h"
#include "scan/rule_catalogue.h"
#include "scan/sheets.h"

namespace kolvari::bench::floor {

// ---- Planned cells --------------------------------------------------------

// A cell's look, and its format (the roll-up's, made once each), as ours.
using Look = Style;
const Look kPlain{};
Look red_if(bool red, NumberShape shape = NumberShape::General) {
    Look look;
    look.shape = shape;
    return red ? highlighted(look) : look;
}
bool plain(const Look& l) {
    return l.font == Font::Plain && !l.wrap_top && !l.red_fill && !l.border && l.shape == NumberShape::General;
}

struct Cell {
    lxw_col_t col;
    enum Kind { Text, Number, Blank } kind;
    std::string text;  // as the file stores it
    double number;
    Look look;
};

// One row of a table, its cells settled.
struct Row {
    std::size_t table;
    std::vector<Cell> cells;

    void text(lxw_col_t col, const std::string& value, Look look) {
        if (value.empty()) {
            // An empty text leaves the cell out, unless it has a look of its own.
            if (!plain(look)) cells.push_back({col, Cell::Blank, {}, 0, look});
            return;
        }
        std::string scratch;
        cells.push_back({col, Cell::Text, storable_cell_text(value, scratch), 0, look});
    }
    void text(lxw_col_t col, const char* value, Look look) { text(col, std::string(value), look); }
    void text(lxw_col_t col, const std::optional<std::string>& value, Look look) {
        if (value) text(col, *value, look);
    }
    void number(lxw_col_t col, double value, Look look) {
        if (!std::isfinite(value)) return text(col, number_text(value), look);  // no form in the file
        cells.push_back({col, Cell::Number, {}, value, look});
    }
    void number(lxw_col_t col, const std::optional<double>& value, Look look) {
        if (value) number(col, *value, look);
    }
    // Excel's serial day number, days from 1899-12-30 (25569 days before 1970).
    void time(lxw_col_t col, LocalTime t) {
        number(col, static_cast<double>(t.micros) / static_cast<double>(kMicrosPerDay) + 25569.0,
               red_if(false, NumberShape::DateTime));
    }
    // A value of a result's list: red by the sheets' alarm words in its text.
    void data(lxw_col_t col, const Value& value) {
        if (const auto* s = std::get_if<std::string>(&value))
            text(col, *s, red_if(contains_sheet_alarm(*s)));
        else if (const auto* d = std::get_if<double>(&value))
            number(col, *d, red_if(contains_sheet_alarm(number_text(*d))));
    }
};

// ---- The tables -----------------------------------------------------------

constexpr lxw_row_t kRowsPerSheet = LXW_ROW_MAX - 1;

struct Layout {
    std::vector<std::string> headers;
    std::vector<double> widths;  // of the first columns
    double other_width = 0;      // of the columns after them; 0: the default
};

// A table's sheets, made at once, as many as its rows take; each with the
// widths, the frozen bold header row repeated on every printed page,
// landscape one page wide with the name and page in the footer, and at the
// end a filter over its rows.
class Table {
public:
    Table(lxw_workbook* wb, Formats& formats, const std::string& name, const Layout& layout, std::size_t rows)
        : last_col_(static_cast<lxw_col_t>(layout.headers.size() - 1)) {
        const std::size_t parts = rows > 0 ? (rows + kRowsPerSheet - 1) / kRowsPerSheet : 1;
        for (std::size_t i = 0; i < parts; ++i) {
            const std::string sheet_name = i == 0 ? name : name + " (" + std::to_string(i + 1) + ")";
            lxw_worksheet* ws = workbook_add_worksheet(wb, sheet_name.c_str());
            for (std::size_t c = 0; c < layout.headers.size(); ++c) {
                const double width = c < layout.widths.size() ? layout.widths[c] : layout.other_width;
                // The library adds the cell padding (5 pixels of 7) to the width it is given.
                if (width > 0) worksheet_set_column(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                                    width - 5.0 / 7.0, nullptr);
            }
            worksheet_freeze_panes(ws, 1, 0);
            worksheet_set_landscape(ws);
            worksheet_fit_to_pages(ws, 1, 0);
            worksheet_set_footer(ws, "&L&A&RPage &P of &N");
            worksheet_repeat_rows(ws, 0, 0);
            std::string scratch;
            for (std::size_t c = 0; c < layout.headers.size(); ++c)
                worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c),
                                       storable_cell_text(layout.headers[c], scratch), formats.get(Style{Font::Bold}));
            parts_.push_back(ws);
        }
        rows_.assign(parts_.size(), 0);
    }

    void write(const Row& row, Formats& formats) {
        if (rows_[current_] == kRowsPerSheet) ++current_;
        lxw_worksheet* ws = parts_[current_];
        const lxw_row_t r = ++rows_[current_];
        for (const Cell& c : row.cells) {
            if (c.kind == Cell::Text)
                worksheet_write_string(ws, r, c.col, c.text.c_str(), formats.get(c.look));
            else if (c.kind == Cell::Number)
                worksheet_write_number(ws, r, c.col, c.number, formats.get(c.look));
            else
                worksheet_write_blank(ws, r, c.col, formats.get(c.look));
        }
    }

    void finish() {
        for (std::size_t i = 0; i < parts_.size(); ++i) worksheet_autofilter(parts_[i], 0, 0, rows_[i], last_col_);
    }

private:
    std::vector<lxw_worksheet*> parts_;
    std::vector<lxw_row_t> rows_;
    std::size_t current_ = 0;
    lxw_col_t last_col_;
};

Layout fixed(std::vector<std::pair<const char*, double>> columns) {
    Layout layout;
    for (const auto& [header, width] : columns) {
        layout.headers.emplace_back(header);
        layout.widths.push_back(width);
    }
    return layout;
}

// ---- The Machines row -------------------------------------------------------

enum TableId : std::size_t { kMachines, kConcerns, kRules, kChanges, kNotReporting, kGathered };

// A Summary text, red by the dashboard's rule or where the scan raised one of `raised_by`.
void summary_text(Row& row, lxw_col_t col, const MachineRow& r, const char* label,
                  std::initializer_list<const Rule*> raised_by = {}) {
    const auto& v = r.value(label);
    if (!v) return;
    bool red = is_summary_alarm(*v);
    for (const Rule* rule : raised_by) red = red || r.raised(*rule);
    row.text(col, *v, red_if(red));
}

Layout machines_layout(const FleetSelection& sel) {
    Layout layout = fixed({{"Computer", 32},
                           {"Scan Time", 20},
                           {"Earlier Scans", 14},
                           {"OS Build", 14},
                           {"OS", 28},
                           {"Model", 28},
                           {"Serial Number", 18},
                           {"BIOS", 24},
                           {"Total RAM", 12},
                           {"C: Space", 32},
                           {"C: Free GB", 12},
                           {"C: Free %", 10},
                           {"Uptime", 12},
                           {"Last Boot", 20},
                           {"Temperature", 13},
                           {"Bitlocker", 16},
                           {"BitLocker State", 16},
                           {"BitLocker Reason", 40},
                           {"Last Restore Point", 26},
                           {"Benchmark Score", 20},
                           {"Signed-in User", 22},
                           {"Domain or Workgroup", 22},
                           {"Domain Joined", 14},
                           {"IP Addresses", 30},
                           {"Antivirus", 26},
                           {"Antivirus State", 26},
                           {"Elevated", 10},
                           {"Concerns", 10},
                           {"Accepted", 10},
                           {"Changes", 10},
                           {"Days Since Scan", 16},
                           {"Flag", 40}});
    for (const HeadlineCheck& check : kHeadlineChecks) {
        layout.headers.emplace_back(check.header);
        layout.widths.push_back(16);
    }
    layout.headers.emplace_back("Machine ID");
    layout.widths.push_back(38);
    layout.headers.insert(layout.headers.end(), sel.areas.begin(), sel.areas.end());
    layout.other_width = 16;
    return layout;
}

Row machines_row(const MachineRow& r, const std::vector<std::string>& areas) {
    const FleetMachine& m = r.m;
    Row row{kMachines, {}};
    lxw_col_t col = 0;
    row.text(col++, m.computer, kPlain);
    row.time(col++, m.started);
    row.number(col++, static_cast<double>(m.earlier_scans), kPlain);
    summary_text(row, col++, r, "OS Build");
    row.text(col++, figure_text(m, &MachineFigures::os_caption), kPlain);
    summary_text(row, col++, r, "Model");
    row.text(col++, figure_text(m, &MachineFigures::serial_number), kPlain);
    summary_text(row, col++, r, "BIOS", {&rules::kBiosOutdated});
    row.number(col++, r.ram_gb, red_if(false, NumberShape::Gigabytes));
    summary_text(row, col++, r, "C: Space");
    row.number(col++, r.c_free_gb, red_if(false, NumberShape::TwoPlaces));
    row.number(col++, r.c_free_share, red_if(false, NumberShape::Percent));
    row.number(col++, r.uptime_days, red_if(false, NumberShape::Days));
    if (r.last_boot) row.time(col, r.last_boot->local);
    ++col;
    row.number(col++, r.celsius, red_if(r.raised(rules::kRunningHot), NumberShape::Celsius));
    summary_text(row, col++, r, "Bitlocker", {&rules::kBitLockerSuspended});
    row.text(col++, figure_text(m, &MachineFigures::bitlocker_state), red_if(r.raised(rules::kBitLockerSuspended)));
    row.text(col++, figure_text(m, &MachineFigures::bitlocker_state_reason), kPlain);
    summary_text(row, col++, r, "Last Restore Point", {&rules::kNoRestorePoint, &rules::kRestorePointStale});
    summary_text(row, col++, r, "Benchmark Score", {&rules::kSlowCpu});
    row.text(col++, figure_text(m, &MachineFigures::user), kPlain);
    row.text(col++, figure_text(m, &MachineFigures::domain), kPlain);
    if (m.figures && m.figures->part_of_domain) row.text(col, *m.figures->part_of_domain ? "Yes" : "No", kPlain);
    ++col;
    row.text(col++, r.ip_addresses, kPlain);
    row.text(col++, r.antivirus, kPlain);
    row.text(col++, r.antivirus_state, red_if(r.raised(rules::kAntivirusUnhealthy)));
    row.text(col++, m.elevated ? "Yes" : "No", kPlain);
    row.number(col++, static_cast<double>(m.concerns), red_if(m.concerns > 0));
    row.number(col++, static_cast<double>(m.accepted), kPlain);
    if (m.baseline_file) row.number(col, static_cast<double>(m.changes.size()), kPlain);
    ++col;
    row.number(col++, round_places(m.days_since_scan, 1), red_if(m.stale));
    if (!m.flag.empty()) row.text(col, m.flag, red_if(true));
    ++col;
    for (const auto& status : r.checks) {
        if (status) row.text(col, *status, red_if(status->rfind("ALERT: ", 0) == 0));
        ++col;
    }
    row.text(col++, figure_text(m, &MachineFigures::machine_id), kPlain);
    for (const std::string& area : areas) {
        const auto it = m.concern_areas.find(area);
        row.number(col++, it == m.concern_areas.end() ? 0.0 : static_cast<double>(it->second), kPlain);
    }
    return row;
}

// ---- One machine's other rows -------------------------------------------------

using Title = std::array<std::string, 3>;  // name, version, publisher

// Every row of one machine but its Machines row, and its software titles, each once.
struct MachineCells {
    std::vector<Row> rows;
    std::vector<Title> titles;
};

MachineCells machine_cells(SaxWorkspace& workspace, const FleetSelection& sel, const FleetMachine& m,
                           std::string_view bytes, const std::array<std::vector<TimeWritten>, kGatheredSheets.size()>& times) {
    MachineCells out;
    for (const ListedConcern& c : listed_concerns(workspace, m, bytes)) {
        Row row{kConcerns, {}};
        const std::string area = c.area.value_or(""), text = c.text.value_or("");
        row.text(0, m.computer, kPlain);
        row.time(1, m.started);
        row.text(2, area, red_if(contains_sheet_alarm(area)));
        row.text(3, text, red_if(contains_sheet_alarm(text)));
        row.text(4, c.acceptance, kPlain);
        out.rows.push_back(std::move(row));
    }
    if (m.baseline_file)
        for (const Change& c : m.changes) {
            Row row{kChanges, {}};
            row.text(0, m.computer, kPlain);
            row.data(1, Value{c.sheet});
            row.data(2, Value{std::string(change_word(c.kind))});
            row.data(3, Value{change_item_text(c)});
            if (c.before) row.data(4, Value{*c.before});
            if (c.after) row.data(5, Value{*c.after});
            row.time(6, m.baseline_started);
            row.time(7, m.started);
            out.rows.push_back(std::move(row));
        }
    for (std::size_t s = 0; s < kGatheredSheets.size(); ++s) {
        Row row{kGathered + s, {}};
        row.text(0, m.computer, kPlain);
        read_records(
            workspace, bytes, m.sheets[s].rows,
            [&](const std::string& name, Value& value) {
                const std::size_t col = sel.columns[s].find(name);
                if (col == ColumnIndex::kNone) return;
                const auto* text = std::get_if<std::string>(&value);
                const auto instant = text ? cell_instant(*text, times[s][col], m.utc_offset_minutes) : std::nullopt;
                if (instant)
                    row.time(static_cast<lxw_col_t>(col + 1), instant->local);
                else
                    row.data(static_cast<lxw_col_t>(col + 1), value);
            },
            [&] {
                out.rows.push_back(std::move(row));
                row = Row{kGathered + s, {}};
                row.text(0, m.computer, kPlain);
            });
    }
    const ByteSpan software = m.sheet_rows[sheet_index(sheet::kSoftware)];
    if (software.length > 0) {
        Title title;
        read_records(
            workspace, bytes, software,
            [&](const std::string& name, Value& value) {
                const auto* text = std::get_if<std::string>(&value);
                if (text == nullptr) return;
                if (name == column::kName) title[0] = *text;
                else if (name == column::kVersion) title[1] = *text;
                else if (name == column::kPublisher) title[2] = *text;
            },
            [&] { out.titles.push_back(std::exchange(title, Title{})); });
        std::sort(out.titles.begin(), out.titles.end());
        out.titles.erase(std::unique(out.titles.begin(), out.titles.end()), out.titles.end());
    }
    return out;
}

// ---- The floor ----------------------------------------------------------------

double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Wall and processor time of what it is given to time.
struct Clock {
    double wall = 0, cpu = 0;
    template <typename F>
    void time(F&& f) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = cpu_now();
        f();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu += cpu_now() - c0;
    }
};

// --floor FOLDER OUT, run as a child: the roll-up's workbook of FOLDER, into
// OUT, printed as "write SECONDS cpu SECONDS machines N": only the writing.
int floor_child(const std::string& folder, const std::string& out) {
    posix::PosixFiles posix_files;
    set_files(&posix_files);
    FleetRequest request;
    request.now_utc_micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    request.threads = 1;
    const FleetSelection sel = select_fleet(folder, request);

    std::size_t concern_rows = 0, change_rows = 0;
    std::array<std::size_t, kGatheredSheets.size()> gathered_rows{};
    std::array<std::vector<TimeWritten>, kGatheredSheets.size()> times;
    for (const FleetMachine& m : sel.machines) {
        concern_rows += m.concerns + m.accepted;
        change_rows += m.changes.size();
        for (std::size_t s = 0; s < kGatheredSheets.size(); ++s) gathered_rows[s] += m.sheets[s].row_count;
    }
    for (std::size_t s = 0; s < kGatheredSheets.size(); ++s) {
        const SheetSpec& catalogued = sheet_catalogue()[sheet_index(kGatheredSheets[s])];
        for (std::size_t c = 0; c < sel.columns[s].size(); ++c) {
            const SheetColumn* column = catalogued.column(sel.columns[s].name(c));
            times[s].push_back(column != nullptr && column->kind == ColumnKind::Time ? column->written
                                                                                    : TimeWritten::None);
        }
    }

    Clock clock;
    lxw_workbook* wb = nullptr;
    std::vector<Table> tables;
    std::optional<Formats> formats;
    clock.time([&] {
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        wb = workbook_new_opt(out.c_str(), &options);
        if (wb == nullptr) return;
        formats.emplace(wb);
        std::string program = std::string(kProgramName) + " " + VERSION, title_scratch, comments_scratch;
        const std::string title = "Kolvari Fleet - " + folder,
                          comments = std::to_string(sel.machines.size()) + " computers, from the scan results in " + folder;
        lxw_doc_properties properties{};
        properties.title = const_cast<char*>(storable_cell_text(title, title_scratch));
        properties.author = program.data();
        properties.company = program.data();
        properties.comments = const_cast<char*>(storable_cell_text(comments, comments_scratch));
        workbook_set_properties(wb, &properties);
        tables.emplace_back(wb, *formats, "Machines", machines_layout(sel), sel.machines.size());
        tables.emplace_back(wb, *formats, "Concerns",
                            fixed({{"Computer", 32}, {"Scan Time", 20}, {"Area", 18}, {"Concern", 100}, {"Accepted", 40}}),
                            concern_rows);
        tables.emplace_back(wb, *formats, "Rules",
                            fixed({{"Rule", 32}, {"Area", 16}, {"Text", 70}, {"Computers", 12}, {"Share", 10},
                                   {"Accepted", 10}, {"Off", 6}}),
                            sel.rules.size());
        tables.emplace_back(wb, *formats, "Changes",
                            fixed({{"Computer", 32}, {"Sheet", 18}, {"Change", 10}, {"Item", 60}, {"Before", 40},
                                   {"After", 40}, {"Baseline Scan Time", 20}, {"Scan Time", 20}}),
                            change_rows);
        tables.emplace_back(wb, *formats, "Not Reporting",
                            fixed({{"Computer", 32}, {"Reason", 60}, {"Scan Time", 20}, {"Days Since Scan", 16}}),
                            sel.not_reporting.size());
        for (std::size_t s = 0; s < kGatheredSheets.size(); ++s) {
            Layout layout = fixed({{"Computer", 32}});
            for (std::size_t c = 0; c < sel.columns[s].size(); ++c) layout.headers.push_back(sel.columns[s].name(c));
            layout.other_width = 35;
            tables.emplace_back(wb, *formats, kGatheredSheets[s], layout, gathered_rows[s]);
        }
    });
    if (wb == nullptr) return 2;

    std::map<Title, std::size_t> title_counts;
    SaxWorkspace workspace;
    for (const FleetMachine& m : sel.machines) {
        // Read, parsed and settled first, untimed.
        const std::string bytes = files().read_file(folder + "/" + m.file);
        const Row machine = machines_row(machine_row(workspace, m, bytes), sel.areas);
        MachineCells cells = machine_cells(workspace, sel, m, bytes, times);
        for (Title& title : cells.titles) ++title_counts[std::move(title)];
        clock.time([&] {
            tables[kMachines].write(machine, *formats);
            for (const Row& row : cells.rows) tables[row.table].write(row, *formats);
        });
    }

    // The fleet's own rows: settled, then written.
    const double computers = static_cast<double>(sel.machines.size());
    std::vector<Row> rules, not_reporting, titles, skipped;
    for (const FleetRule& rule : sel.rules) {
        Row row{kRules, {}};
        row.text(0, rule.id, kPlain);
        row.text(1, rule.area, kPlain);
        row.text(2, rule.text, kPlain);
        row.number(3, static_cast<double>(rule.computers), kPlain);
        row.number(4, static_cast<double>(rule.computers) / computers, red_if(false, NumberShape::Percent));
        row.number(5, static_cast<double>(rule.accepted), kPlain);
        if (rule.off) row.text(6, "off", kPlain);
        rules.push_back(std::move(row));
    }
    for (const NotReporting& n : sel.not_reporting) {
        Row row{kNotReporting, {}};
        row.text(0, n.computer, kPlain);
        row.text(1, n.reason, kPlain);
        if (n.machine) {
            const FleetMachine& m = sel.machines[*n.machine];
            row.time(2, m.started);
            row.number(3, round_places(m.days_since_scan, 1), red_if(m.stale));
        }
        not_reporting.push_back(std::move(row));
    }
    std::vector<std::pair<const Title*, std::size_t>> order;
    for (const auto& [title, count] : title_counts) order.emplace_back(&title, count);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    const std::size_t titles_table = tables.size(), skipped_table = titles_table + 1;
    for (const auto& [title, count] : order) {
        Row row{titles_table, {}};
        for (lxw_col_t c = 0; c < 3; ++c) row.text(c, (*title)[c], kPlain);
        row.number(3, static_cast<double>(count), kPlain);
        row.number(4, static_cast<double>(count) / computers, red_if(false, NumberShape::Percent));
        titles.push_back(std::move(row));
    }
    std::vector<FleetSkip> skips = sel.skipped;
    std::stable_sort(skips.begin(), skips.end(), [](const FleetSkip& a, const FleetSkip& b) { return a.file < b.file; });
    for (const FleetSkip& s : skips) {
        Row row{skipped_table, {}};
        row.text(0, s.file, kPlain);
        row.text(1, s.reason, kPlain);
        skipped.push_back(std::move(row));
    }

    lxw_error closed = LXW_NO_ERROR;
    clock.time([&] {
        for (const Row& row : rules) tables[kRules].write(row, *formats);
        for (const Row& row : not_reporting) tables[kNotReporting].write(row, *formats);
        tables.emplace_back(wb, *formats, "Software Titles",
                            fixed({{"Name", 50}, {"Version", 20}, {"Publisher", 35}, {"Computers", 12}, {"Share", 10}}),
                            titles.size());
        for (const Row& row : titles) tables[titles_table].write(row, *formats);
        tables.emplace_back(wb, *formats, "Skipped", fixed({{"File", 45}, {"Reason", 110}}), skipped.size());
        for (const Row& row : skipped) tables[skipped_table].write(row, *formats);
        for (Table& t : tables) t.finish();
        const FastPackage fast;  // packaged as the roll-up packages its workbook
        closed = workbook_close(wb);
    });
    if (closed != LXW_NO_ERROR) return 2;
    std::printf("write %.3f cpu %.3f machines %zu\n", clock.wall, clock.cpu, sel.machines.size());
    return 0;
}

}  // namespace kolvari::bench::floor
