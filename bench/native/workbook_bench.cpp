// Time and peak memory of the dashboard workbook for synthetic scans of
// several sizes, beside references that write the same cells:
//   - "bare":        the same cells, formats, widths, merge, footnotes, sheet
//                    settings and document properties with
//                    libxlsxwriter alone (constant-memory mode), into a temporary
//                    file that is then renamed, every cell's look settled before
//                    the clock starts: the ratio to it is the cost of our code;
//   - "bare-mem":    the same as "bare" in libxlsxwriter's default (in-memory) mode;
//   - "openpyxl":    the plain openpyxl build that builds the whole workbook in
//                    memory and restyles it afterwards (bench/workbook_openpyxl.py);
//   - "openpyxl-wo": openpyxl's write-only mode, each cell styled as it is
//                    written, as a careful Python tool would write it
//                    (bench/workbook_openpyxl_write_only.py).
// At the sizes up to --check-max (default 2500) every file is read back with
// tests/native/read_workbook.py and compared with ours: the libxlsxwriter
// files cell for cell with their formats, and by tests/read_sheet_setup.py
// with their frozen header rows, filters, print set-up and document
// properties; the openpyxl ones by each cell's value, red fill, bold and
// italic, and the merges and widths.
// Each measurement runs in a child process of its own, so that its peak
// resident size (ru_maxrss) is its own. The child reports the peak after it
// has built the scan in memory and the peak at the end; the difference is
// what writing the workbook added.
//
// The machine is shared, so each measurement is repeated (--repeat, default 5)
// with the writers interleaved, and the fastest run of each is reported with
// the median beside it, and the least processor time of the runs (which other
// load disturbs less); peak memory is the largest of the runs. The machine's
// load is shown before and after.
//
// With --against PROGRAM, only two writers run, interleaved: "ours" and "other",
// the dashboard writer of PROGRAM, another build of this benchmark (say, of an
// earlier revision, as scripts/bench-against.sh builds it); the ratio between
// them is the cost of what changed between the two builds.
//
// Usage: bench_workbook_bench [--repeat N] [--openpyxl-max N] [--check-max N] [--python PATH]
//                             [--against PROGRAM] [SIZE...]
//        (default sizes 2500 25000 250000; openpyxl runs up to 25000 rows)
#include <sys/resource.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/texts.h"
#include "base/version.h"
#include "bench_util.h"
#include "child_process.h"
#include "fake_platform.h"
#include "oracle_scan.h"
#include "report/cell_text.h"
#include "report/summary.h"
#include "report/workbook.h"
#include "same_workbook.h"
#include "synthetic_scan.h"

namespace {

using kolvari::Record;
using kolvari::ResultList;
using kolvari::ScanResults;
using kolvari::Value;

std::size_t data_rows(const ScanResults& r) {
    std::size_t n = 0;
    for (const auto& s : kolvari::data_sheets(r))
        if (s.list != nullptr) n += s.list->size();
    return n;
}

// ---- The writers --------------------------------------------------------------

void write_ours(const ScanResults& r, const std::string& path) {
    kolvari::twin::FakePlatform fake;  // host paths pass through unchanged
    kolvari::twin::ScopedPlatform scoped(fake);
    kolvari::build_dashboard_workbook(r, path);
}

// ---- The bare libxlsxwriter writer ---------------------------------------------
//
// Writes the very cells the dashboard holds, with the same formats, widths,
// merge, footnotes, temporary file and rename, with libxlsxwriter alone. What
// each cell holds and how it looks is settled beforehand (untimed), so the
// time is the library's own and the ratio to ours is the cost of our code.
// That the two files hold the same is checked once per size (see main).

// A cell's look as a key: font * 8 + wrap * 4 + red fill * 2 + border.
enum Font { kPlain, kBold, kTitle, kConcernsHeading, kAlarm, kFootnote };
constexpr int look(int font, bool wrap = false, bool fill = false, bool border = false) {
    return font * 8 + (wrap ? 4 : 0) + (fill ? 2 : 0) + (border ? 1 : 0);
}
constexpr int kWrap = look(kPlain, true);
// An alarming cell keeps its alignment and border and takes the red fill and white bold font.
constexpr int highlighted(int key) { return look(kAlarm) + (key & 4) + 2 + (key & 1); }
int judged(const std::string& text, int key) { return kolvari::contains_sheet_alarm(text) ? highlighted(key) : key; }

struct PlannedCell {
    lxw_row_t row;
    lxw_col_t col;
    const std::string* text;  // null for a number or a blank
    double number;
    bool blank;
    int look;
};

struct PlannedSheet {
    std::string name;
    std::vector<std::pair<lxw_col_t, double>> widths;
    std::vector<PlannedCell> cells;
    bool merged = false;
    lxw_row_t merge_first = 0, merge_last = 0;
    const std::string* merge_text = nullptr;
    int merge_look = 0;
    // The sheet's settings, as ours: the Summary prints on one page; a data
    // sheet with a header row keeps it frozen, repeats it on every printed
    // page and has a filter over its records, from the header row to `last_row`.
    bool summary = false;
    bool framed = false;
    lxw_row_t last_row = 0;
    lxw_col_t last_col = 0;
};

struct Plan {
    std::vector<PlannedSheet> sheets;
    std::string title, comments;  // the document's properties
    std::time_t created = 0;
    std::vector<std::unique_ptr<std::string>> texts;  // texts made for the plan

    const std::string* keep(std::string text) {
        texts.push_back(std::make_unique<std::string>(std::move(text)));
        return texts.back().get();
    }
};

void text_cell(PlannedSheet& s, lxw_row_t row, lxw_col_t col, const std::string* text, int key) {
    if (text->empty()) {
        if (key != 0) s.cells.push_back({row, col, nullptr, 0, true, key});
        return;
    }
    s.cells.push_back({row, col, text, 0, false, key});
}

std::vector<std::pair<lxw_col_t, double>> widths(bool wide_d) {
    std::vector<std::pair<lxw_col_t, double>> w = {{0, 35}, {1, 55}, {2, 65}};
    if (wide_d) w.emplace_back(3, 100);
    return w;
}

void plan_summary(Plan& plan, const ScanResults& r) {
    PlannedSheet s;
    s.name = "Summary";
    s.summary = true;
    s.widths = widths(true);
    text_cell(s, 0, 0, plan.keep("Kolvari Diagnostic - " + r.computer_name), look(kTitle));
    std::string joined;
    for (const auto& c : r.concerns) joined += (joined.empty() ? "\u2022 " : "\r\n\u2022 ") + c;
    const std::string* concerns = plan.keep(r.concerns.empty() ? "No major concerns detected." : joined);
    const int concerns_look = judged(*concerns, r.concerns.empty() ? kWrap : look(kAlarm, true, true, true));
    const lxw_row_t last = static_cast<lxw_row_t>(std::max<std::size_t>(25, 3 + r.concerns.size()));
    const std::vector<kolvari::SummaryRow> lines = kolvari::summary_rows(r);
    const char* dashboard_alarms[] = {"OUTDATED", "SUSPENDED", "NONE FOUND", "Access Denied", "Poor", "Sensor Locked"};
    auto line = lines.begin();
    for (lxw_row_t row = 2; row <= last; ++row) {
        const lxw_row_t at = row - 1;
        if (line != lines.end() && line->row == row) {
            const std::string* label = plan.keep(line->label);
            text_cell(s, at, 0, label, judged(*label, look(kBold)));
            if (line->value) {
                bool alarm = kolvari::contains_sheet_alarm(*line->value);
                for (const char* word : dashboard_alarms) alarm = alarm || line->value->find(word) != std::string::npos;
                text_cell(s, at, 1, plan.keep(*line->value), alarm ? highlighted(kWrap) : kWrap);
            } else {
                s.cells.push_back({at, 1, nullptr, 0, true, kWrap});
            }
            const std::string* note = plan.keep(line->note);
            text_cell(s, at, 2, note, judged(*note, kWrap));
            ++line;
        }
        if (row == 2) {
            const std::string* heading = plan.keep("CONCERNS");
            text_cell(s, at, 3, heading, judged(*heading, look(kConcernsHeading)));
        } else if (row == 3) {
            text_cell(s, at, 3, concerns, concerns_look);
        } else {
            s.cells.push_back({at, 3, nullptr, 0, true, concerns_look});
        }
    }
    s.merged = true;
    s.merge_first = 2;
    s.merge_last = last - 1;
    s.merge_text = concerns;
    s.merge_look = concerns_look;
    plan.sheets.push_back(std::move(s));
}

void plan_table(Plan& plan, const char* name, const ResultList& list, const char* footnote) {
    PlannedSheet s;
    s.name = name;
    s.widths = widths(s.name == "Services");
    lxw_row_t row = 1;
    if (!list.empty()) {
        std::vector<std::string> columns;
        std::map<std::string, lxw_col_t> index;
        for (const Record& rec : list)
            for (const auto& field : rec.fields)
                if (index.emplace(field.first, static_cast<lxw_col_t>(columns.size())).second)
                    columns.push_back(field.first);
        for (lxw_col_t c = 0; c < columns.size(); ++c) text_cell(s, 0, c, plan.keep(columns[c]), look(kBold));
        s.framed = true;
        s.last_col = static_cast<lxw_col_t>(columns.size() - 1);
        for (const Record& rec : list) {
            for (const auto& [column, value] : rec.fields) {
                const lxw_col_t col = index.at(column);
                if (const auto* t = std::get_if<std::string>(&value))
                    text_cell(s, row, col, t, judged(*t, look(kPlain)));
                else if (const auto* d = std::get_if<double>(&value); d && std::isfinite(*d))
                    s.cells.push_back({row, col, nullptr, *d, false, judged(kolvari::number_text(*d), look(kPlain))});
                else if (d)  // a non-finite number has no form in the file: its text stands in
                    text_cell(s, row, col, plan.keep(kolvari::number_text(*d)),
                              judged(kolvari::number_text(*d), look(kPlain)));
            }
            ++row;
        }
        s.last_row = row - 1;
    }
    if (footnote != nullptr) text_cell(s, row + 1, 0, plan.keep(footnote), look(kFootnote));
    plan.sheets.push_back(std::move(s));
}

Plan plan_dashboard(const ScanResults& r) {
    Plan plan;
    plan.title = "Kolvari Diagnostic - " + r.computer_name;
    plan.comments = r.elevated ? "The scan ran elevated (administrator)."
                               : "The scan ran without administrator rights: probes that need them "
                                 "read as locked or denied.";
    plan.created = static_cast<std::time_t>(kolvari::utc_micros(r.started, r.utc_offset_minutes) / 1000000);
    plan_summary(plan, r);
    for (const auto& s : kolvari::data_sheets(r))
        if (s.list != nullptr) plan_table(plan, s.name, *s.list, s.footnote);  // an unfilled optional sheet is left out
    return plan;
}

lxw_format* make_format(lxw_workbook* wb, int key) {
    lxw_format* f = workbook_add_format(wb);
    switch (key / 8) {
        case kBold: format_set_bold(f); break;
        case kTitle:
            format_set_bold(f);
            format_set_font_size(f, 14);
            break;
        case kConcernsHeading:
            format_set_bold(f);
            format_set_font_color(f, 0xFF0000);
            format_set_font_size(f, 12);
            break;
        case kAlarm:
            format_set_bold(f);
            format_set_font_color(f, 0xFFFFFF);
            break;
        case kFootnote:
            format_set_bold(f);
            format_set_italic(f);
            break;
        default: break;
    }
    if (key & 4) {
        format_set_text_wrap(f);
        format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
    }
    if (key & 2) {
        format_set_pattern(f, LXW_PATTERN_SOLID);
        format_set_fg_color(f, 0xFF0000);
        format_set_bg_color(f, 0xFF0000);
    }
    if (key & 1) {
        format_set_border(f, LXW_BORDER_MEDIUM);
        format_set_border_color(f, LXW_COLOR_BLACK);
    }
    return f;
}

void write_bare(const Plan& plan, const std::string& path, bool constant_memory) {
    const std::string temp = path + ".bare.tmp";
    lxw_workbook_options options{};
    options.constant_memory = constant_memory ? LXW_TRUE : LXW_FALSE;
    lxw_workbook* wb = workbook_new_opt(temp.c_str(), &options);
    std::string program = std::string(kolvari::kProgramName) + " " + kolvari::VERSION;
    lxw_doc_properties properties{};
    properties.title = const_cast<char*>(plan.title.c_str());
    properties.author = program.data();
    properties.company = program.data();
    properties.comments = const_cast<char*>(plan.comments.c_str());
    properties.created = plan.created;
    workbook_set_properties(wb, &properties);
    std::vector<lxw_worksheet*> sheets;
    for (const PlannedSheet& s : plan.sheets) sheets.push_back(workbook_add_worksheet(wb, s.name.c_str()));
    std::map<int, lxw_format*> formats;
    auto format = [&](int key) -> lxw_format* {
        if (key == 0) return nullptr;
        lxw_format*& f = formats[key];
        if (f == nullptr) f = make_format(wb, key);
        return f;
    };
    for (std::size_t i = 0; i < plan.sheets.size(); ++i) {
        const PlannedSheet& s = plan.sheets[i];
        lxw_worksheet* ws = sheets[i];
        for (const auto& [col, width] : s.widths) worksheet_set_column(ws, col, col, width - 5.0 / 7.0, nullptr);
        if (s.framed) {
            worksheet_freeze_panes(ws, 1, 0);
            worksheet_repeat_rows(ws, 0, 0);
            worksheet_autofilter(ws, 0, 0, s.last_row, s.last_col);
        }
        worksheet_set_landscape(ws);
        worksheet_fit_to_pages(ws, 1, s.summary ? 1 : 0);
        worksheet_set_footer(ws, "&L&A&RPage &P of &N");
        for (const PlannedCell& c : s.cells) {
            if (c.blank)
                worksheet_write_blank(ws, c.row, c.col, format(c.look));
            else if (c.text != nullptr)
                worksheet_write_string(ws, c.row, c.col, c.text->c_str(), format(c.look));
            else
                worksheet_write_number(ws, c.row, c.col, c.number, format(c.look));
        }
        if (s.merged)
            worksheet_merge_range(ws, s.merge_first, 3, s.merge_last, 3, s.merge_text->c_str(), format(s.merge_look));
    }
    if (workbook_close(wb) != LXW_NO_ERROR || std::rename(temp.c_str(), path.c_str()) != 0)
        std::fprintf(stderr, "bare writer failed\n");
}

// ---- Measurement --------------------------------------------------------------

long peak_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Processor time (user and system) used so far; less disturbed by other load than wall time.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int child(const std::string& impl, std::size_t rows, const std::string& out) {
    const ScanResults r = kolvari::bench::synthetic_scan(rows);
    // The bare writer's cells and looks are settled before the clock starts (and
    // their memory counts as the scan's).
    const Plan plan = impl.rfind("bare", 0) == 0 ? plan_dashboard(r) : Plan{};
    const long before = peak_kb();
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (impl == "ours")
        write_ours(r, out);
    else if (impl == "bare")
        write_bare(plan, out, true);
    else if (impl == "bare-mem")
        write_bare(plan, out, false);
    else if (impl == "dump")
        std::ofstream(out) << kolvari::testoracle::oracle_scan_json(r).dump();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.6f %ld %ld %zu %.6f\n", seconds, before, peak_kb(), data_rows(r), cpu_seconds() - cpu0);
    return 0;
}

struct Result {
    double seconds = 0;
    long before_kb = 0, peak_kb = 0;
    std::size_t rows = 0;
    double cpu = 0;
    bool ok = false;
};

Result run(const std::vector<std::string>& argv) {
    const kolvari::bench::ChildRun child = kolvari::bench::run_child(argv);
    Result r;
    r.ok = child.exit_code == 0 && std::sscanf(child.output.c_str(), "%lf %ld %ld %zu %lf", &r.seconds, &r.before_kb,
                                               &r.peak_kb, &r.rows, &r.cpu) == 5;
    return r;
}

}  // namespace

// ---- Checking that the references write what we write ------------------------

using nlohmann::json;

using kolvari::bench::describe;

// What the openpyxl files are compared by: each valued cell's value, red fill,
// bold and italic, and each sheet's merges and widths.
json outline(const json& workbook) {
    json out = json::array();
    for (const json& sheet : workbook["sheets"]) {
        json cells = json::object();
        for (auto it = sheet["cells"].begin(); it != sheet["cells"].end(); ++it) {
            const json& c = it.value();
            if (c["value"].is_null()) continue;
            const json& fg = c["fill"]["fg"];
            const bool red = c["fill"]["pattern"] == "solid" && fg.is_string() && fg.get<std::string>().size() >= 6 &&
                             fg.get<std::string>().substr(fg.get<std::string>().size() - 6) == "FF0000";
            cells[it.key()] = {c["value"], red, c["font"]["b"], c["font"]["i"]};
        }
        out.push_back({sheet["name"], sheet["merges"], sheet["widths"], cells});
    }
    return out;
}

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--child") return child(argv[2], std::stoul(argv[3]), argv[4]);

    std::size_t openpyxl_max = 25000;
    std::size_t check_max = 2500;
    int repeat = 5;
    std::string python = "/usr/bin/python3";
    std::string against;
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--openpyxl-max" && i + 1 < argc)
            openpyxl_max = std::stoul(argv[++i]);
        else if (a == "--check-max" && i + 1 < argc)
            check_max = std::stoul(argv[++i]);
        else if (a == "--repeat" && i + 1 < argc)
            repeat = std::max(1, std::stoi(argv[++i]));
        else if (a == "--python" && i + 1 < argc)
            python = argv[++i];
        else if (a == "--against" && i + 1 < argc)
            against = argv[++i];
        else
            sizes.push_back(std::stoul(a));
    }
    if (sizes.empty()) sizes = {2500, 25000, 250000};

    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::filesystem::path source = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    const std::map<std::string, std::string> scripts = {
        {"openpyxl", (source / "bench" / "workbook_openpyxl.py").string()},
        {"openpyxl-wo", (source / "bench" / "workbook_openpyxl_write_only.py").string()}};
    const std::string& reader = kolvari::bench::cells_reader();
    const kolvari::twin::TempDir tmp;
    int failures = 0;  // writers that failed, or wrote another workbook than ours
    kolvari::bench::print_load("before");

    std::printf("%-8s %-11s %9s %9s %9s %10s %10s %12s\n", "rows", "writer", "best (s)", "median", "cpu (s)",
                "peak (MB)", "scan (MB)", "writing (MB)");
    for (const std::size_t size : sizes) {
        std::vector<std::string> impls{"ours", "bare", "bare-mem"};
        if (!against.empty()) {
            impls = {"ours", "other"};
        } else if (size <= openpyxl_max) {
            run({self, "--child", "dump", std::to_string(size), tmp.path() + "/scan.json"});
            impls.push_back("openpyxl");
            impls.push_back("openpyxl-wo");
        }
        std::map<std::string, std::vector<Result>> runs;
        for (int k = 0; k < repeat; ++k) {
            for (const std::string& impl : impls) {
                // Each writer starts without an earlier file: replacing one costs the
                // file system more than writing a new one, and only some writers replace.
                const std::string out = tmp.path() + "/" + impl + ".xlsx";
                std::filesystem::remove(out);
                Result r = scripts.count(impl) ? run({python, scripts.at(impl), tmp.path() + "/scan.json", out})
                           : impl == "other"   ? run({against, "--child", "ours", std::to_string(size), out})
                                               : run({self, "--child", impl, std::to_string(size), out});
                if (r.ok) runs[impl].push_back(r);
            }
        }
        std::map<std::string, double> best, mid, best_cpu;
        for (const std::string& impl : impls) {
            auto& rs = runs[impl];
            if (rs.empty()) {
                ++failures;
                std::printf("%-8zu %-11s failed\n", size, impl.c_str());
                continue;
            }
            std::vector<double> seconds;
            long peak = 0, before = 0;
            double cpu = rs.front().cpu;
            for (const Result& r : rs) {
                seconds.push_back(r.seconds);
                cpu = std::min(cpu, r.cpu);
                peak = std::max(peak, r.peak_kb);
                before = std::max(before, r.before_kb);
            }
            best[impl] = kolvari::bench::minimum(seconds);
            mid[impl] = kolvari::bench::median(seconds);
            best_cpu[impl] = cpu;
            std::printf("%-8zu %-11s %9.3f %9.3f %9.3f %10.1f %10.1f %12.1f\n", rs.front().rows, impl.c_str(),
                        best[impl], mid[impl], cpu, peak / 1024.0, before / 1024.0, (peak - before) / 1024.0);
        }
        if (best.count("ours") && best.count("other"))
            std::printf("         ours / other: %.3f (best time), %.3f (median), %.3f (cpu)\n",
                        best["ours"] / best["other"], mid["ours"] / mid["other"], best_cpu["ours"] / best_cpu["other"]);
        if (best.count("ours") && best.count("bare"))
            std::printf("         ours / bare: %.2f (best time), %.2f (median), %.2f (cpu)\n",
                        best["ours"] / best["bare"], mid["ours"] / mid["bare"], best_cpu["ours"] / best_cpu["bare"]);
        for (const char* peer : {"openpyxl", "openpyxl-wo"})
            if (best.count("ours") && best.count(peer))
                std::printf("         %s / ours: %.1f (best time), %.1f (median), %.1f (cpu)\n", peer,
                            best[peer] / best["ours"], mid[peer] / mid["ours"], best_cpu[peer] / best_cpu["ours"]);
        if (size <= check_max) {
            const json ours = describe(python, reader, tmp.path() + "/ours.xlsx");
            std::printf("         same as ours:");
            for (const std::string& impl : impls) {
                if (impl == "ours") continue;
                const std::string file = tmp.path() + "/" + impl + ".xlsx";
                // A floor also views and prints each sheet as ours, with our document properties.
                const json other = scripts.count(impl) ? describe(python, reader, file) : json();
                const bool same = scripts.count(impl)
                                      ? !ours.is_discarded() && !other.is_discarded() && outline(other) == outline(ours)
                                      : kolvari::bench::same_workbook(python, tmp.path() + "/ours.xlsx", file);
                if (!same) ++failures;
                std::printf(" %s %s", impl.c_str(), same ? "yes" : "NO");
            }
            std::printf("\n");
        }
        std::fflush(stdout);
    }
    kolvari::bench::print_load("after");
    // A writer that failed or wrote another workbook than ours makes its figures meaningless.
    return failures == 0 ? 0 : 1;
}
