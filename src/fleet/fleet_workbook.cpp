#include "fleet/fleet_workbook.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "base/files.h"
#include "base/parallel.h"
#include "base/platform_error.h"
#include "base/paths.h"
#include "fleet/central_policy.h"
#include "fleet/fast_sax.h"
#include "report/cell_text.h"
#include "report/changes.h"
#include "report/file_replace.h"
#include "report/table_writer.h"
#include "report/xlsx_writer.h"
#include "scan/rule_catalogue.h"
#include "scan/sheets.h"

namespace kolvari {
namespace {

constexpr double kComputerWidth = 32;
constexpr double kScanTimeWidth = 20;

// A sheet's fixed columns: header and width.
struct Column {
    const char* header;
    double width;
};

double days_shown(double days) { return round_places(days, 1); }

// A Summary text, red by the dashboard's rule or where the computer's own
// scan raised one of `raised_by`.
void summary_cell(ReadyRows& row, lxw_col_t col, const MachineRow& r, const char* label,
                  std::initializer_list<const Rule*> raised_by = {}) {
    const auto& v = r.value(label);
    if (!v) return;
    bool red = is_summary_alarm(*v);
    for (const Rule* rule : raised_by) red = red || r.raised(*rule);
    row.text(col, *v, red ? highlighted(Style{}) : Style{});
}

void number_cell(ReadyRows& row, lxw_col_t col, const std::optional<double>& v, NumberShape shape,
                 bool red = false) {
    Style style;
    style.shape = shape;
    if (v) row.number(col, *v, red ? highlighted(style) : style);
}

void text_cell(ReadyRows& row, lxw_col_t col, const std::optional<std::string>& v, bool red = false) {
    if (v) row.text(col, *v, red ? highlighted(Style{}) : Style{});
}

// A time as a date-and-time cell, so that it sorts and filters by date; the
// local wall-clock time of the computer that wrote it, as its scan shows it.
void time_cell(ReadyRows& row, lxw_col_t col, LocalTime t) {
    Style style;
    style.shape = NumberShape::DateTime;
    row.time(col, t, style);
}

// A headline check's Status, red for an alert.
void check_cell(ReadyRows& row, lxw_col_t col, const MachineRow& r, std::size_t check) {
    const auto& status = r.checks[check];
    if (!status) return;
    row.text(col, *status, status->rfind("ALERT: ", 0) == 0 ? highlighted(Style{}) : Style{});
}

// Machines: these columns, then the concern count and a column per area. A
// cell is red by the dashboard's rule for its text, or where the computer's
// own scan raised the concern it stands for; no new thresholds.
struct MachineColumn {
    const char* header;
    double width;
    void (*write)(ReadyRows&, lxw_col_t, const MachineRow&);
};
constexpr MachineColumn kMachineColumns[] = {
    {"Computer", kComputerWidth, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         s.text(col, r.m.computer, Style{});
     }},
    {"Scan Time", kScanTimeWidth, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         time_cell(s, col, r.m.started);
     }},
    {"Earlier Scans", 14, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         s.number(col, static_cast<double>(r.m.earlier_scans), Style{});
     }},
    {"OS Build", 14, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         summary_cell(s, col, r, "OS Build");
     }},
    {"OS", 28, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         text_cell(s, col, figure_text(r.m, &MachineFigures::os_caption));
     }},
    {"Model", 28, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         summary_cell(s, col, r, "Model");
     }},
    {"Serial Number", 18, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         text_cell(s, col, figure_text(r.m, &MachineFigures::serial_number));
     }},
    {"BIOS", 24, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         summary_cell(s, col, r, "BIOS", {&rules::kBiosOutdated});
     }},
    {"Total RAM", 12, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         number_cell(s, col, r.ram_gb, NumberShape::Gigabytes);
     }},
    {"C: Space", 32, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         summary_cell(s, col, r, "C: Space");
     }},
    {"C: Free GB", 12, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         number_cell(s, col, r.c_free_gb, NumberShape::TwoPlaces);
     }},
    {"C: Free %", 10, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         number_cell(s, col, r.c_free_share, NumberShape::Percent);
     }},
    {"Uptime", 12, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         number_cell(s, col, r.uptime_days, NumberShape::Days);
     }},
    // The boot's local time, as the scan's.
    {"Last Boot", kScanTimeWidth, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         if (r.last_boot) time_cell(s, col, r.last_boot->local);
     }},
    {"Temperature", 13, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         number_cell(s, col, r.celsius, NumberShape::Celsius, r.raised(rules::kRunningHot));
     }},
    {"Bitlocker", 16, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         summary_cell(s, col, r, "Bitlocker", {&rules::kBitLockerSuspended});
     }},
    // What the dashboard's text does not tell apart: suspended, off (nothing encrypted), unknown and why.
    {"BitLocker State", 16, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         text_cell(s, col, figure_text(r.m, &MachineFigures::bitlocker_state), r.raised(rules::kBitLockerSuspended));
     }},
    {"BitLocker Reason", 40, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         text_cell(s, col, figure_text(r.m, &MachineFigures::bitlocker_state_reason));
     }},
    {"Last Restore Point", 26, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         summary_cell(s, col, r, "Last Restore Point", {&rules::kNoRestorePoint, &rules::kRestorePointStale});
     }},
    {"Benchmark Score", 20, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         summary_cell(s, col, r, "Benchmark Score", {&rules::kSlowCpu});
     }},
    {"Signed-in User", 22, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         text_cell(s, col, figure_text(r.m, &MachineFigures::user));
     }},
    {"Domain or Workgroup", 22, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         text_cell(s, col, figure_text(r.m, &MachineFigures::domain));
     }},
    // Yes: the name beside is a domain's; No: a workgroup's.
    {"Domain Joined", 14, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         if (r.m.figures && r.m.figures->part_of_domain)
             s.text(col, *r.m.figures->part_of_domain ? "Yes" : "No", Style{});
     }},
    {"IP Addresses", 30, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         text_cell(s, col, r.ip_addresses);
     }},
    {"Antivirus", 26, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         text_cell(s, col, r.antivirus);
     }},
    {"Antivirus State", 26, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         text_cell(s, col, r.antivirus_state, r.raised(rules::kAntivirusUnhealthy));
     }},
    {"Elevated", 10, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         s.text(col, r.m.elevated ? "Yes" : "No", Style{});
     }},
    {"Concerns", 10, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         s.number(col, static_cast<double>(r.m.concerns), r.m.concerns > 0 ? highlighted(Style{}) : Style{});
     }},
    // Found, reported, and accepted by a policy: they count for nothing.
    {"Accepted", 10, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         s.number(col, static_cast<double>(r.m.accepted), Style{});
     }},
    // Left empty without a baseline scan: "no changes" is not known then.
    {"Changes", 10, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         if (r.m.baseline_file) s.number(col, static_cast<double>(r.m.changes.size()), Style{});
     }},
    {"Days Since Scan", 16, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         s.number(col, days_shown(r.m.days_since_scan), r.m.stale ? highlighted(Style{}) : Style{});
     }},
    // Empty unless the row needs a second look: a text, so it filters as one.
    {"Flag", 40, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         if (!r.m.flag.empty()) s.text(col, r.m.flag, highlighted(Style{}));
     }},
    // The headline checks, red where they raised an alert.
    {kHeadlineChecks[0].header, 16, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) { check_cell(s, col, r, 0); }},
    {kHeadlineChecks[1].header, 16, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) { check_cell(s, col, r, 1); }},
    {kHeadlineChecks[2].header, 16,
     [](ReadyRows& s, lxw_col_t col, const MachineRow& r) { check_cell(s, col, r, 2); }},
    {kHeadlineChecks[3].header, 16, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) { check_cell(s, col, r, 3); }},
    {kHeadlineChecks[4].header, 16, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) { check_cell(s, col, r, 4); }},
    // Windows' machine GUID, which survives a rename (empty from a result without it).
    {"Machine ID", 38, [](ReadyRows& s, lxw_col_t col, const MachineRow& r) {
         text_cell(s, col, figure_text(r.m, &MachineFigures::machine_id));
     }},
};
constexpr double kAreaWidth = 16;

constexpr std::array<Column, 7> kRuleColumns{{{"Rule", 32},
                                              {"Area", 16},
                                              {"Text", 70},
                                              {"Computers", 12},
                                              {"Share", 10},
                                              {"Accepted", 10},
                                              {"Off", 6}}};
constexpr std::array<Column, 5> kTitleColumns{
    {{"Name", 50}, {"Version", 20}, {"Publisher", 35}, {"Computers", 12}, {"Share", 10}}};

// Accepted: the acceptance's reason, or that it expired; empty for a concern no acceptance names.
constexpr std::array<Column, 5> kConcernColumns{{{"Computer", kComputerWidth},
                                                 {"Scan Time", kScanTimeWidth},
                                                 {"Area", 18},
                                                 {"Concern", 100},
                                                 {"Accepted", 40}}};
constexpr std::array<Column, 2> kSkippedColumns{{{"File", 45}, {"Reason", 110}}};
constexpr std::array<Column, 8> kChangeColumns{{{"Computer", kComputerWidth},
                                                {"Sheet", 18},
                                                {"Change", 10},
                                                {"Item", 60},
                                                {"Before", 40},
                                                {"After", 40},
                                                {"Baseline Scan Time", kScanTimeWidth},
                                                {"Scan Time", kScanTimeWidth}}};
constexpr std::array<Column, 4> kNotReportingColumns{
    {{"Computer", kComputerWidth}, {"Reason", 60}, {"Scan Time", kScanTimeWidth}, {"Days Since Scan", 16}}};
// A gathered sheet: the computer, then the sheet's own columns.
constexpr Column kGatheredComputer{"Computer", kComputerWidth};
constexpr double kGatheredWidth = 35;

template <std::size_t N>
TableLayout layout_of(const std::array<Column, N>& columns) {
    TableLayout layout;
    for (const Column& c : columns) {
        layout.headers.emplace_back(c.header);
        layout.widths.push_back(c.width);
    }
    layout.continued = true;
    return layout;
}

TableLayout machines_layout(const FleetSelection& s) {
    TableLayout layout;
    for (const MachineColumn& c : kMachineColumns) {
        layout.headers.emplace_back(c.header);
        layout.widths.push_back(c.width);
    }
    layout.continued = true;
    layout.headers.insert(layout.headers.end(), s.areas.begin(), s.areas.end());
    layout.other_width = kAreaWidth;
    return layout;
}

TableLayout gathered_layout(const ColumnIndex& columns) {
    TableLayout layout = layout_of(std::array<Column, 1>{kGatheredComputer});
    for (std::size_t c = 0; c < columns.size(); ++c) layout.headers.push_back(columns.name(c));
    layout.other_width = kGatheredWidth;
    return layout;
}

void machine_cells(ReadyRows& out, const MachineRow& r, const std::vector<std::string>& areas) {
    out.add_row();
    lxw_col_t col = 0;
    for (const MachineColumn& c : kMachineColumns) c.write(out, col++, r);
    for (const std::string& area : areas) {
        const auto it = r.m.concern_areas.find(area);
        out.number(col++, it == r.m.concern_areas.end() ? 0.0 : static_cast<double>(it->second), Style{});
    }
}

void write_rules(TableWriter& table, const std::vector<FleetRule>& rules, std::size_t computers) {
    Style share;
    share.shape = NumberShape::Percent;
    ReadyRows out;
    for (const FleetRule& rule : rules) {
        out.add_row();
        out.text(0, rule.id, Style{});
        out.text(1, rule.area, Style{});
        out.text(2, rule.text, Style{});
        out.number(3, static_cast<double>(rule.computers), Style{});
        out.number(4, static_cast<double>(rule.computers) / static_cast<double>(computers), share);
        out.number(5, static_cast<double>(rule.accepted), Style{});
        if (rule.off) out.text(6, "off", Style{});
    }
    table.write(out);
}

// A program as the Software Titles sheet counts it: name, version, publisher.
using SoftwareTitle = std::array<std::string, 3>;
// How many computers have each title.
using TitleCounts = std::map<SoftwareTitle, std::size_t>;

// The titles of one machine's Software rows, each once.
std::vector<SoftwareTitle> software_titles(SaxWorkspace& workspace, const FleetMachine& m, std::string_view bytes) {
    const ByteSpan span = m.sheet_rows[sheet_index(sheet::kSoftware)];
    std::vector<SoftwareTitle> titles;
    if (span.length == 0) return titles;  // a scan that did not list its software
    SoftwareTitle title;
    read_records(
        workspace, bytes, span,
        [&](const std::string& name, Value& value) {
            auto* text = std::get_if<std::string>(&value);
            if (text == nullptr) return;
            if (name == column::kName) title[0] = std::move(*text);
            else if (name == column::kVersion) title[1] = std::move(*text);
            else if (name == column::kPublisher) title[2] = std::move(*text);
        },
        [&] {
            titles.push_back(std::move(title));
            title = SoftwareTitle{};
        });
    std::sort(titles.begin(), titles.end());
    titles.erase(std::unique(titles.begin(), titles.end()), titles.end());
    return titles;
}

// Most computers first, then by name, version and publisher.
void write_titles(TableWriter& table, const TitleCounts& counts, std::size_t computers) {
    std::vector<std::pair<const SoftwareTitle*, std::size_t>> order;
    order.reserve(counts.size());
    for (const auto& [title, count] : counts) order.emplace_back(&title, count);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    Style share;
    share.shape = NumberShape::Percent;
    ReadyRows out;
    for (const auto& [title, count] : order) {
        out.add_row();
        for (lxw_col_t c = 0; c < 3; ++c) out.text(c, (*title)[c], Style{});
        out.number(3, static_cast<double>(count), Style{});
        out.number(4, static_cast<double>(count) / static_cast<double>(computers), share);
    }
    table.write(out);
}

// One machine's rows as the workbook writes them, every cell settled from
// its result on another thread while the writer writes the machines before it.
struct MachineRows {
    std::optional<std::string> left_out;  // why its result is not used after all
    std::string bytes;                    // kept only for another output fed from the same reading
    std::optional<MachineRow> row;
    ReadyRows machine, concerns, changes;
    std::array<ReadyRows, kGatheredSheets.size()> gathered;
};


void concern_cells(ReadyRows& out, const FleetMachine& m, const std::vector<ListedConcern>& concerns) {
    for (const ListedConcern& c : concerns) {
        const std::string area = c.area.value_or(""), text = c.text.value_or("");
        out.add_row();
        out.text(0, m.computer, Style{});
        time_cell(out, 1, m.started);
        out.text(2, area, judged(area, Style{}));
        out.text(3, text, judged(text, Style{}));
        if (!c.acceptance.empty()) out.text(4, c.acceptance, Style{});
    }
}

void change_cells(ReadyRows& out, const FleetMachine& m) {
    if (!m.baseline_file) return;
    auto cell = [](const std::optional<std::string>& text) { return text ? Value{*text} : Value{}; };
    for (const Change& c : m.changes) {
        out.add_row();
        out.text(0, m.computer, Style{});
        out.data(1, Value{c.sheet});
        out.data(2, Value{std::string(change_word(c.kind))});
        out.data(3, Value{change_item_text(c)});
        out.data(4, cell(c.before));
        out.data(5, cell(c.after));
        time_cell(out, 6, m.baseline_started);
        time_cell(out, 7, m.started);
    }
}

void write_not_reporting(TableWriter& table, const FleetSelection& sel) {
    ReadyRows out;
    for (const NotReporting& n : sel.not_reporting) {
        out.add_row();
        out.text(0, n.computer, Style{});
        out.text(1, n.reason, Style{});
        if (!n.machine) continue;
        const FleetMachine& m = sel.machines[*n.machine];
        time_cell(out, 2, m.started);
        out.number(3, days_shown(m.days_since_scan), m.stale ? highlighted(Style{}) : Style{});
    }
    table.write(out);
}

// How a gathered sheet writes each of its columns' times (TimeWritten::None
// for a column that holds none, or one the catalogue does not name), by the
// column's place in `columns`.
std::vector<TimeWritten> times_written(const char* sheet_name, const ColumnIndex& columns) {
    const SheetSpec& catalogue_entry = sheet_catalogue()[sheet_index(sheet_name)];
    std::vector<TimeWritten> out(columns.size(), TimeWritten::None);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const SheetColumn* column = catalogue_entry.column(columns.name(c));
        if (column != nullptr && column->kind == ColumnKind::Time) out[c] = column->written;
    }
    return out;
}

// One machine's rows of a gathered sheet: the computer, then the cells of
// each placed by the sheet's columns (`union_columns`, which may lack some of
// the machine's). A time column's cell is a date-and-time cell where its text
// is a time (of the scan's offset when it names none); any other cell, and a
// time that cannot be read, as the result holds it.
void gathered_cells(ReadyRows& out, SaxWorkspace& workspace, const FleetMachine& m, const MachineSheet& sheet,
                    const std::vector<std::string>& columns, std::string_view bytes, const ColumnIndex& union_columns,
                    const std::vector<TimeWritten>& times) {
    // Rows normally repeat the machine's column order: its k-th column is tried first.
    std::vector<std::size_t> mine;
    mine.reserve(columns.size());
    for (const std::string& c : columns) mine.push_back(union_columns.find(c));
    std::size_t k = 0;
    bool begun = false;
    auto begin_row = [&] {
        if (begun) return;
        out.add_row();
        out.text(0, m.computer, Style{});
        begun = true;
    };
    read_records(
        workspace, bytes, sheet.rows,
        [&](const std::string& name, Value& value) {
            begin_row();
            const std::size_t col = k < mine.size() && columns[k] == name ? mine[k] : union_columns.find(name);
            ++k;
            if (col == ColumnIndex::kNone) return;
            const auto* text = std::get_if<std::string>(&value);
            const auto instant = text ? cell_instant(*text, times[col], m.utc_offset_minutes) : std::nullopt;
            if (instant)
                time_cell(out, static_cast<lxw_col_t>(col + 1), instant->local);
            else
                out.data(static_cast<lxw_col_t>(col + 1), value);
        },
        [&] {
            begin_row();
            begun = false;
            k = 0;
        });
}

// How each gathered sheet writes its columns' times.
using GatheredTimes = std::array<std::vector<TimeWritten>, kGatheredSheets.size()>;

// Reads a chosen machine's result again and its rows from it, and counts its
// software titles into `titles`; a result that is not the one chosen (it
// changed meanwhile) is left out.
MachineRows machine_rows(SaxWorkspace& workspace, const FleetSelection& sel, const FleetMachine& m,
                         const std::string& folder, const GatheredTimes& times, bool keep_bytes, TitleCounts& titles) {
    MachineRows out;
    std::string bytes;
    try {
        // One byte more than it had tells that it grew.
        bytes = files().read_file_limited(join_path(folder, m.file), m.file_size + 1);
    } catch (const std::bad_alloc&) {
        throw;  // no fault of the file's: the run cannot go on
    } catch (const std::exception& error) {
        out.left_out = std::string("could not be read again: ") + error.what();
        return out;
    }
    if (bytes.size() != m.file_size || fingerprint(bytes) != m.file_hash) {
        out.left_out = "changed while the fleet workbook was written; run the roll-up again";
        return out;
    }
    out.row.emplace(machine_row(workspace, m, bytes));
    machine_cells(out.machine, *out.row, sel.areas);
    concern_cells(out.concerns, m, listed_concerns(workspace, m, bytes));
    change_cells(out.changes, m);
    for (std::size_t s = 0; s < kGatheredSheets.size(); ++s)
        gathered_cells(out.gathered[s], workspace, m, m.sheets[s], sel.column_lists[m.sheets[s].columns], bytes,
                       sel.columns[s], times[s]);
    for (SoftwareTitle& title : software_titles(workspace, m, bytes)) ++titles[std::move(title)];
    if (keep_bytes) out.bytes = std::move(bytes);
    return out;
}

// How many machines' rows may wait for the writer: enough to keep both
// threads busy, few enough that memory stays flat.
constexpr std::size_t kMachinesAhead = 4;

// How many machines' results may wait for the other output with their bytes;
// beyond them it reads the results again itself, so that memory stays flat
// however far it falls behind, and the workbook's writer never waits for it.
constexpr std::size_t kPassAhead = 16;

// What the other output is handed: a machine, with its result's bytes or to
// read them again; or, without a row, the end.
struct PassItem {
    std::optional<MachineRow> row;
    std::string bytes;
    bool read_again = false;
};

// The bytes of a machine's result as they were chosen, read once more.
std::string read_again(const FleetMachine& m, const std::string& folder) {
    const std::string path = join_path(folder, m.file);
    std::string bytes = files().read_file_limited(path, m.file_size + 1);
    if (bytes.size() != m.file_size || fingerprint(bytes) != m.file_hash)
        throw PlatformError("'" + path + "' changed while the fleet database was written; run the roll-up again");
    return bytes;
}

void write_fleet(const FleetSelection& sel, const std::string& folder, const std::string& c_path,
                 const std::string& path, FleetPass* also, unsigned threads, FleetWritten& written) {
    check_creatable(c_path, path);
    OpenWorkbook wb(c_path, path, folder_of(c_path));
    Formats formats(wb.get());
    set_document_properties(wb.get(), path, "Kolvari Fleet - " + folder, 0,
                            std::to_string(sel.machines.size()) + " computers, from the scan results in " + folder);

    std::size_t concern_rows = 0, change_rows = 0;
    std::array<std::size_t, kGatheredSheets.size()> gathered_rows{};
    for (const FleetMachine& m : sel.machines) {
        concern_rows += m.concerns + m.accepted;
        change_rows += m.changes.size();
        for (std::size_t s = 0; s < kGatheredSheets.size(); ++s) gathered_rows[s] += m.sheets[s].row_count;
    }

    TableWriter machines(wb, formats, path, "Machines", machines_layout(sel), sel.machines.size());
    TableWriter concerns(wb, formats, path, "Concerns", layout_of(kConcernColumns), concern_rows);
    TableWriter rule_table(wb, formats, path, "Rules", layout_of(kRuleColumns), sel.rules.size());
    TableWriter changes(wb, formats, path, "Changes", layout_of(kChangeColumns), change_rows);
    TableWriter not_reporting(wb, formats, path, "Not Reporting", layout_of(kNotReportingColumns),
                              sel.not_reporting.size());
    std::vector<TableWriter> gathered;
    gathered.reserve(kGatheredSheets.size());
    GatheredTimes gathered_times;
    for (std::size_t s = 0; s < kGatheredSheets.size(); ++s)
        gathered_times[s] = times_written(kGatheredSheets[s], sel.columns[s]);
    for (std::size_t s = 0; s < kGatheredSheets.size(); ++s)
        gathered.emplace_back(wb, formats, path, kGatheredSheets[s], gathered_layout(sel.columns[s]),
                              gathered_rows[s]);
    // The sheet is made once they are all counted, by the thread that reads
    // the results: no other touches the counts until the reading is done.
    TitleCounts title_counts;

    // The chosen files are read again in the Machines order, on a thread of
    // their own, a few machines ahead of the writer.
    written.skipped = sel.skipped;
    std::size_t next = 0;
    InOrderWorker<PassItem, SaxWorkspace> pass(also != nullptr ? threads : 1, [&](SaxWorkspace& workspace, PassItem& item) {
        if (!item.row) return also->finish(written);
        if (item.read_again) item.bytes = read_again(item.row->m, folder);
        also->machine(workspace, *item.row, item.bytes);
    });
    produce_in_order<MachineRows, SaxWorkspace>(
        sel.machines.size(), kMachinesAhead, threads,
        [&](SaxWorkspace& workspace, std::size_t i) {
            return machine_rows(workspace, sel, sel.machines[i], folder, gathered_times, also != nullptr, title_counts);
        },
        [&](MachineRows& rows) {
            const FleetMachine& m = sel.machines[next++];
            if (rows.left_out) {
                written.skipped.push_back(FleetSkip{m.file, std::move(*rows.left_out)});
                return;
            }
            machines.write(rows.machine);
            concerns.write(rows.concerns);
            changes.write(rows.changes);
            for (std::size_t s = 0; s < kGatheredSheets.size(); ++s) gathered[s].write(rows.gathered[s]);
            if (also != nullptr) {
                PassItem item;
                item.row.emplace(std::move(*rows.row));
                item.read_again = pass.waiting() >= kPassAhead;
                if (!item.read_again) item.bytes = std::move(rows.bytes);
                pass.push(std::move(item));
            }
            written.machines.push_back(FleetLine{m.computer, m.concerns,
                                                 m.baseline_file ? std::optional<std::size_t>(m.changes.size())
                                                                 : std::nullopt,
                                                 m.network_name, m.flag, m.accepted});
        });

    write_rules(rule_table, sel.rules, sel.machines.size());
    write_not_reporting(not_reporting, sel);
    TableWriter titles(wb, formats, path, "Software Titles", layout_of(kTitleColumns), title_counts.size());
    write_titles(titles, title_counts, sel.machines.size());
    // Made last, with the machines whose file changed meanwhile among them.
    TableWriter skipped(wb, formats, path, "Skipped", layout_of(kSkippedColumns), written.skipped.size());

    std::stable_sort(written.skipped.begin(), written.skipped.end(),
                     [](const FleetSkip& a, const FleetSkip& b) { return a.file < b.file; });
    ReadyRows skipped_rows;
    for (const FleetSkip& s : written.skipped) {
        skipped_rows.add_row();
        skipped_rows.text(0, s.file, Style{});
        skipped_rows.text(1, s.reason, Style{});
    }
    skipped.write(skipped_rows);

    machines.finish();
    concerns.finish();
    rule_table.finish();
    changes.finish();
    not_reporting.finish();
    for (TableWriter& t : gathered) t.finish();
    titles.finish();
    skipped.finish();

    if (also != nullptr) pass.push(PassItem{});  // finished while the workbook is closed
    wb.close(OpenWorkbook::Deflate::Fast);
    pass.finish();
}

}  // namespace

FleetWritten write_fleet_workbook(const FleetSelection& selection, const std::string& folder, const std::string& path,
                                  FleetPass* also, unsigned threads) {
    FleetWritten written;
    write_then_replace(path, [&](const std::string& temp) {
        written = FleetWritten{};
        write_fleet(selection, folder, files().c_runtime_path(temp), path, also, thread_count(threads), written);
    });
    return written;
}

}  // namespace kolvari
