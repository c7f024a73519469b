// Time and peak memory of the fleet roll-up (kolvari-fleet) over 1,000 and
// 10,000 synthetic scan results of realistic size, beside two plain Python
// roll-ups of the same files, written independently of each other: the json
// module with openpyxl in write-only mode (bench/fleet_openpyxl.py) and with
// XlsxWriter in its constant-memory mode (bench/fleet_xlsxwriter.py).
//
// The results are written by the program's own JSON writer, each a PC with a
// few hundred services, programs, processes and drivers (about 0.3 MB); every
// tenth file is an earlier scan of the PC before it, two weeks older, with a
// program less and a startup entry's path changed. Their names of programs,
// services, drivers and extensions come in two shapes, each rolled up in
// turn: pooled as a fleet's are (most PCs share most names, with a long tail
// of rare ones and a few of each PC's own; the default of --make) and
// distinct (every name the PC's alone), which favours nothing that profits
// from a fleet repeating itself. They are made once in a
// temporary folder (the smaller set as hard links to the first files of the
// larger one) and removed at the end.
//
// Beside them runs the writer's floor (--floor, fleet_floor.h): the roll-up's
// workbook, every sheet with its cells, formats and settings, written with
// bare libxlsxwriter from results already parsed, of which only the writing
// is timed. Up to --check-max results (default 100) the two workbooks are
// read back and compared (same_workbook.h); one that differs fails the run.
//
// The roll-up of the version-2 results runs beside the roll-up of the same
// PCs' results as version 1 wrote them (bench/native/result_json_v1.h): what
// reading the facts and rules costs. The roll-up with --db (the fleet
// database beside the workbook) runs beside both: what the database costs;
// and beside it the database's floor (--db-floor, fleet_db_floor.h): the rows
// that roll-up wrote, loaded into a new file by SQLite's plainest bulk load,
// only the loading timed. The processor time --db adds to the roll-up, over
// the floor's, is what our database costs beyond SQLite's own work; up to
// --check-max results the two databases are compared, and a floor that
// differs fails the run.
//
// Each roll-up runs as a child process; its wall time, its processor time and
// its peak resident size (ru_maxrss, from wait4) are taken from outside, the
// same way for each. They are interleaved, --repeat times (default 3; a
// Python roll-up of 10,000 results takes minutes), and the fastest and the
// median run are reported with the least processor time and the largest peak.
// The processors they may use are those the benchmark was given (taskset).
//
// With --history, the cost of earlier scans instead: COUNT computers (default
// 1,000) with 1, 4, 8 and 16 scans each, the roll-up of each folder
// interleaved with the others; one scan each is the newest-only roll-up of the
// same newest files. Each earlier scan differs from the newest by a program
// and a startup entry, so every computer has changes to show.
//
// Usage: bench_fleet_bench [--repeat N] [--check-max N] [--python PATH] [--no-python] [--dir PARENT] [--shape S] [COUNT...]
//        bench_fleet_bench --history [--repeat N] [--dir PARENT] [--shape S] [COUNT]
//        bench_fleet_bench [--history] [--shape S] --make FOLDER [COUNT]
//        (--shape pooled, distinct or both, the default: the names' shapes;
//        --make and --history take pooled of both)
//        (--make: only writes COUNT results, default 1,000, as version 2 into
//        FOLDER/v2 and as version 1 into FOLDER/v1, or with --history the
//        folders --history rolls up, and keeps them, for measuring the
//        roll-up with other tools, e.g. callgrind's instruction counts;
//        FOLDER must not exist yet)
//        (default counts 1000 10000; PARENT: where the temporary folder goes)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>


#include "base/texts.h"
#include "fleet/fleet.h"
#include "fleet/result_file.h"
#include "bench_util.h"
#include "child_process.h"
#include "fleet_db_floor.h"
#include "fleet_floor.h"
#include "report/json_result.h"
#include "same_workbook.h"
#include "result_json_v1.h"
#include "scan/rule_catalogue.h"

namespace {

namespace fs = std::filesystem;
using kolvari::Record;
using kolvari::ScanResults;
using kolvari::Value;

// ---- Synthetic results --------------------------------------------------------

const char* kWords[] = {"Microsoft", "Windows",   "Update",   "Service", "Driver", "Intel",  "Realtek", "Audio",
                        "Network",   "Adapter",   "Host",     "Manager", "Helper", "Client", "Runtime", "Graphics",
                        "Storage",   "Bluetooth", "Security", "Sync",    "Cloud",  "Agent",  "Monitor", "Device"};

struct Words {
    std::mt19937 rng;
    std::string operator()(int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            if (i) out += ' ';
            out += kWords[rng() % (sizeof kWords / sizeof *kWords)];
        }
        return out;
    }
    bool one_in(unsigned n) { return rng() % n == 0; }
};

// How the PCs' names of programs, services, drivers and extensions relate.
//   Pooled:   as in a fleet: most PCs share most names (a core every PC has
//             but for a few), the rest drawn from a long tail where a name
//             further out is rarer, and a few of the PC's own.
//   Distinct: every name made up for the PC alone, all different.
enum class Shape { Pooled, Distinct };

const char* shape_name(Shape shape) { return shape == Shape::Pooled ? "pooled" : "distinct"; }

// A fleet's names of one kind, the same for every PC: the k-th of the pool
// of `kind`, `words` words long, with a number as some names have.
// Each is made once: a PC takes hundreds of them.
const std::string& pool_name(unsigned kind, std::size_t k, int words) {
    static std::map<unsigned, std::vector<std::string>> pools;
    std::vector<std::string>& pool = pools[kind];
    while (pool.size() <= k) {
        Words w{std::mt19937(static_cast<unsigned>(kind * 1000003u + pool.size()))};
        pool.push_back(w(words) + " " + std::to_string(pool.size()));
    }
    return pool[k];
}

// `n` names of one kind for one PC: of a pool as fleets share it, or with
// `distinct` made up for the PC alone.
class Names {
public:
    Names(Shape shape, unsigned kind, int words, Words& w) : shape_(shape), kind_(kind), words_(words), w_(w) {}

    std::vector<std::string> draw(std::size_t n, const std::function<std::string()>& distinct) {
        std::vector<std::string> out;
        out.reserve(n);
        if (shape_ == Shape::Distinct) {
            for (std::size_t i = 0; i < n; ++i) out.push_back(distinct());
            return out;
        }
        // Three quarters the core, each name missing from one PC in twenty;
        // a fiftieth the PC's own; the rest from a tail of 20 n names, the
        // j-th of them about as often as 1/j.
        const std::size_t core = n * 3 / 4, own = std::max<std::size_t>(1, n / 50), tail = 20 * n;
        std::set<std::size_t> taken;
        for (std::size_t k = 0; k < core; ++k)
            if (!w_.one_in(20)) taken.insert(k);
        while (taken.size() < n - own) {
            const double u = std::uniform_real_distribution<double>(0, 1)(w_.rng);
            taken.insert(core + static_cast<std::size_t>(std::pow(static_cast<double>(tail), u)) - 1);
        }
        for (const std::size_t k : taken) out.push_back(pool_name(kind_, k, words_));
        for (std::size_t i = 0; i < own; ++i) out.push_back(distinct());
        return out;
    }

private:
    Shape shape_;
    unsigned kind_;
    int words_;
    Words& w_;
};

// One PC's result, with the columns the probes write; `days_before` the newest
// scan (0), one of its earlier scans.
ScanResults synthetic_pc(std::size_t pc, int days_before, Shape shape) {
    const bool earlier = days_before > 0;
    Words w{std::mt19937(static_cast<unsigned>(pc * 2 + earlier))};
    ScanResults r;
    r.computer_name = "PC-" + std::to_string(pc);
    r.dns_host_name = "pc-" + std::to_string(pc) + ".corp.example";
    r.started = kolvari::make_local(kolvari::CivilTime{2026, 12, 15, 9, static_cast<int>(pc % 60), 0, 0});
    r.started = kolvari::add_micros(r.started, -std::int64_t{days_before} * kolvari::kMicrosPerDay);
    r.finished = kolvari::add_micros(r.started, 40 * kolvari::kMicrosPerSecond);
    r.utc_offset_minutes = 60;
    r.elevated = true;
    r.hardware.model = "Contoso Desk " + std::to_string(5000 + pc % 7);
    r.hardware.bios = w.one_in(4) ? "OUTDATED (2019-03-01)" : "1.2.3 (2025-03-01)";
    r.hardware.temp = "Sensor Locked";
    r.bitlocker = w.one_in(5) ? "NONE FOUND" : "Protected";
    r.restore_point = "2026-12-01 10:00";
    r.benchmark = w.one_in(6) ? "310.5 ms (Poor)" : "12.5 ms (Healthy)";
    r.os_build = "10.0.19045";
    r.total_ram = "16.0 GB";
    r.c_space = "128.0 GB Free / 512.0 GB Total";
    r.uptime = std::to_string(pc % 20) + " Days";
    for (std::size_t i = 0, n = w.rng() % 6; i < n; ++i)
        r.concerns.push_back(kolvari::rule_text(*kolvari::kRuleCatalogue[w.rng() % kolvari::kRuleCatalogue.size()],
                                                {w(2), std::to_string(w.rng() % 9000)}));
    kolvari::ScanFacts& f = r.facts;
    f.os_caption = "Microsoft Windows 10 Pro";
    f.os_version = r.os_build;
    f.os_build = 19045;
    f.manufacturer = "Contoso";
    f.model = "Desk " + std::to_string(5000 + pc % 7);
    f.serial_number = "SN-" + std::to_string(pc);
    f.user = "CORP\\user" + std::to_string(pc);
    f.ip_addresses = std::vector<std::string>{"10.0." + std::to_string(pc / 250) + "." + std::to_string(pc % 250)};
    f.uptime_seconds = static_cast<std::int64_t>(pc % 20) * 86400 + 3600;
    f.ram_bytes = 17179869184ULL;
    f.c_total_bytes = 512ULL << 30;
    f.c_free_bytes = 128ULL << 30;
    f.benchmark_ms = 12.5;
    f.bitlocker = "protected";
    r.security = {{{"Type", std::string("Antivirus")}, {"Name", w(2)}, {"Status", std::string("Healthy")}},
                  {{"Type", std::string("Firewall")}, {"Name", w(2)}, {"Status", std::string("Active")}}};
    for (int i = 0; i < 25; ++i)
        r.startup.push_back({{"Name", w(2)},
                             {"Path", "\"C:\\Program Files\\" + w(2) + "\\app.exe\" --background"},
                             {"AI Status", std::string(w.one_in(30) ? "ALERT: Unauthorized Startup" : "Healthy")}});
    for (const std::string& name :
         Names(shape, 1, 5, w).draw(600, [&] { return w(5) + " " + std::to_string(w.rng() % 30); }))
        r.programs.push_back({{"Program Name", name}, {"AI Status", std::string("Healthy")}});
    for (const std::string& name : Names(shape, 2, 6, w).draw(850, [&] { return w(6); }))
        r.drivers.push_back({{"Device", name},
                             {"Version", std::to_string(w.rng() % 40) + ".0." + std::to_string(w.rng() % 9999)},
                             {"AI Status", std::string(w.one_in(40) ? "OUTDATED" : "Healthy")}});
    for (int i = 0; i < 420; ++i)
        r.processes.push_back({{"Process Name", w(1) + ".exe"},
                               {"Memory (MB)", Value{static_cast<double>(w.rng() % 400000) / 100.0}},
                               {"AI Status", std::string("Healthy")}});
    for (const std::string& name : Names(shape, 3, 4, w).draw(550, [&] { return w(4); }))
        r.services.push_back({{"Service Name", name},
                              {"Status", std::string(w.one_in(3) ? "Stopped" : "Running")},
                              {"Start Type", std::string("Auto")},
                              {"AI Status", std::string("Healthy")}});
    for (const std::string& name : Names(shape, 4, 3, w).draw(30, [&] { return w(3); }))
        r.extensions.push_back({{"Browser", std::string(w.one_in(2) ? "Chrome" : "Edge")},
                                {"Extension Name", name},
                                {"ID", std::string(32, static_cast<char>('a' + w.rng() % 16))},
                                {"AI Status", std::string("Healthy")}});
    r.hardware_errors = {{{"Status", std::string("No recent event logged.")}}};
    r.crash_dumps = {{{"Status", std::string("No recent event logged.")}}};
    return r;
}

// An earlier scan of a PC as --history makes it: the newest one, less a
// program and with another path for a startup entry.
ScanResults earlier_scan(std::size_t pc, int days_before, Shape shape) {
    ScanResults r = synthetic_pc(pc, 0, shape);
    r.started = kolvari::add_micros(r.started, -std::int64_t{days_before} * kolvari::kMicrosPerDay);
    r.finished = kolvari::add_micros(r.started, 40 * kolvari::kMicrosPerSecond);
    r.programs.erase(r.programs.begin() + days_before % static_cast<int>(r.programs.size()));
    r.startup[static_cast<std::size_t>(days_before) % r.startup.size()].fields[1].second =
        std::string("C:\\Old\\app.exe");
    return r;
}

// The name a stamped scan gives its result: Kolvari_Result_{computer}_{yyyyMMdd-HHmmss}.json.
std::string result_file_name(const ScanResults& scan) {
    return "Kolvari_Result_" + scan.computer_name + "_" + kolvari::format_file_stamp(scan.started) + ".json";
}

// Writes `count` results into `folder`, as version 2 or version 1 writes them;
// returns their total size in bytes.
std::uintmax_t make_results(const std::string& folder, std::size_t count, bool version1, Shape shape) {
    fs::create_directories(folder);
    std::uintmax_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Every tenth an earlier scan of the PC before it, two weeks before.
        const ScanResults scan = i % 10 == 9 ? earlier_scan(i - 1, 14, shape) : synthetic_pc(i, 0, shape);
        const std::string text = version1 ? kolvari::bench::result_json_v1(scan) : kolvari::result_json(scan);
        std::ofstream(folder + "/" + result_file_name(scan), std::ios::binary) << text;
        bytes += text.size();
    }
    return bytes;
}

// The first `count` files of `from`, hard-linked into `to`.
void link_results(const std::string& from, const std::string& to, std::size_t count) {
    fs::create_directories(to);
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(from)) names.push_back(e.path());
    std::sort(names.begin(), names.end(), [](const fs::path& a, const fs::path& b) {
        // In the order they were made: by the PC's number.
        auto number = [](const fs::path& p) {
            return std::stoul(p.filename().string().substr(std::string("Kolvari_Result_PC-").size()));
        };
        return number(a) != number(b) ? number(a) < number(b) : a < b;
    });
    for (std::size_t i = 0; i < count && i < names.size(); ++i)
        fs::create_hard_link(names[i], to + "/" + names[i].filename().string());
}

// ---- What the floor is checked on besides ---------------------------------------

// Results that hold what the synthetic fleet leaves empty: those real scans
// wrote under Wine (tests/fixtures: versions 1 and 2, a computer's two scans,
// a file that is no result), and two PCs with the unattended scan's Checks
// (an alert among them) and Software (titles both share, one listed twice).
void make_check_results(const std::string& folder) {
    fs::create_directories(folder);
    const fs::path fixtures = fs::path(__FILE__).parent_path().parent_path().parent_path() / "tests" / "fixtures";
    for (const char* fixture : {"fleet-v2", "fleet"})
        for (const auto& e : fs::directory_iterator(fixtures / fixture))
            fs::copy_file(e.path(), folder + "/" + e.path().filename().string(), fs::copy_options::skip_existing);
    for (const std::size_t pc : {7001, 7002}) {
        ScanResults r = synthetic_pc(pc, 0, Shape::Pooled);
        auto check = [](const char* name, const char* status) {
            return Record{{{"Check", std::string(name)}, {"Area", std::string("Health")}, {"Status", std::string(status)},
                           {"Value", std::string("read")}, {"Expected", std::string("OK")},
                           {"Source", std::string("WMI")}, {"Note", std::string()}}};
        };
        r.checks = kolvari::ResultList{check("Disk health: C:", pc == 7001 ? "ALERT: Failing" : "OK"),
                                       check("Pending restart", "Unknown"), check("Firewall: Domain", "OK")};
        auto title = [](const char* name, const char* version, const char* key) {
            return Record{{{"Name", std::string(name)}, {"Version", std::string(version)},
                           {"Publisher", std::string("Contoso")}, {"Install Date", std::string("20261201")},
                           {"Scope", std::string("Machine")}, {"Key", std::string(key)}}};
        };
        r.software = kolvari::ResultList{title("Contoso Office", "16.0", "office"),
                                         title("Contoso Office", "16.0", "office-2"),
                                         title(pc == 7001 ? "Contoso Viewer" : "Contoso Editor", "2.1", "tool")};
        std::ofstream(folder + "/" + result_file_name(r), std::ios::binary) << kolvari::result_json(r);
    }
}

// Whether the floor writes our workbook of `folder`, both written into `work`.
bool floor_same_as_ours(const std::string& self, const std::string& fleet, const std::string& python,
                        const std::string& folder, const std::string& work) {
    const std::string ours = work + "/check-kolvari.xlsx", floor = work + "/check-floor.xlsx";
    const kolvari::bench::ChildRun a = kolvari::bench::run_child({fleet, folder, "--out", ours});
    const kolvari::bench::ChildRun b = kolvari::bench::run_child({self, "--floor", folder, floor});
    return (a.exit_code == 0 || a.exit_code == 1) && b.exit_code == 0 &&
           kolvari::bench::same_workbook(python, ours, floor, true);
}

// ---- Measurement --------------------------------------------------------------

using kolvari::bench::ChildRun;
using kolvari::bench::run_child;

struct Summary {
    double best = 0, median = 0, cpu = 0;
    long peak_kb = 0;
};

Summary summarise(const std::vector<ChildRun>& runs) {
    std::vector<double> times;
    Summary s{1e300, 0, 1e300, 0};
    for (const ChildRun& r : runs) {
        times.push_back(r.seconds);
        s.best = std::min(s.best, r.seconds);
        s.cpu = std::min(s.cpu, r.cpu);
        s.peak_kb = std::max(s.peak_kb, r.peak_kb);
    }
    s.median = kolvari::bench::median(times);
    return s;
}

// The machines the roll-up's output names: a line each, beside the lines of
// computers not reporting and of the files it wrote.
std::size_t machines_said(const std::string& output) {
    std::size_t machines = 0;
    for (std::size_t at = 0; at < output.size();) {
        const std::size_t end = std::min(output.find('\n', at), output.size());
        const std::string_view line(output.data() + at, end - at);
        if (!line.empty() && line.rfind("NOT REPORTING: ", 0) != 0 && line.rfind("REPORT: ", 0) != 0) ++machines;
        at = end + 1;
    }
    return machines;
}

const std::vector<int> kDepths{1, 4, 8, 16};

// COUNT computers with 1, 4, 8 and 16 scans each, in WORK/1, WORK/4, WORK/8
// and WORK/all (16), the folders sharing the files (hard links); returns
// their total size in bytes.
std::uintmax_t make_history(const std::string& work, std::size_t count, Shape shape) {
    const int deepest = kDepths.back();
    for (const int depth : kDepths)
        fs::create_directories(work + "/" + (depth == deepest ? "all" : std::to_string(depth)));
    std::uintmax_t bytes = 0;
    for (std::size_t pc = 0; pc < count; ++pc) {
        for (int back = 0; back < deepest; ++back) {
            const ScanResults scan = back == 0 ? synthetic_pc(pc, 0, shape) : earlier_scan(pc, back, shape);
            const std::string text = kolvari::result_json(scan);
            const std::string name = result_file_name(scan);
            std::ofstream(work + "/all/" + name, std::ios::binary) << text;
            bytes += text.size();
            for (const int depth : kDepths)
                if (back < depth && depth != deepest)
                    fs::create_hard_link(work + "/all/" + name, work + "/" + std::to_string(depth) + "/" + name);
        }
    }
    return bytes;
}

// --history: the roll-up of each make_history() folder in turn.
int history(const std::string& fleet, const std::string& work, std::size_t count, int repeat, Shape shape) {
    const int deepest = kDepths.back();
    const auto t0 = std::chrono::steady_clock::now();
    const std::uintmax_t bytes = make_history(work, count, shape);
    std::printf("made %zu computers x %d scans (%s names), %.0f MB, in %.0f s\n", count, deepest, shape_name(shape),
                bytes / 1048576.0,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    kolvari::bench::print_load("before");
    std::map<int, std::vector<ChildRun>> runs;
    std::map<int, std::string> said;
    for (int k = 0; k < repeat; ++k) {
        for (const int depth : kDepths) {
            const std::string folder = depth == deepest ? work + "/all" : work + "/" + std::to_string(depth);
            const std::string out = work + "/fleet.xlsx";
            fs::remove(out);
            ChildRun r = run_child({fleet, folder, "--out", out, "--stale-after", "36500"});
            if (r.exit_code != 0 && r.exit_code != 1) {
                std::fprintf(stderr, "the roll-up failed on %d scans each:\n%s\n", depth, r.output.c_str());
                return 1;
            }
            said[depth] = r.output.substr(0, r.output.find('\n'));
            runs[depth].push_back(std::move(r));
        }
    }
    kolvari::bench::print_load("after");
    std::printf("%-14s %9s %9s %9s %10s %12s  %s\n", "scans per PC", "best (s)", "median", "cpu (s)", "peak (MB)",
                "x newest-only", "first line");
    const Summary one = summarise(runs[1]);
    for (const int depth : kDepths) {
        const Summary s = summarise(runs[depth]);
        std::printf("%-14d %9.2f %9.2f %9.2f %10.1f %7.2f/%.2f  %s\n", depth, s.best, s.median, s.cpu,
                    s.peak_kb / 1024.0, s.best / one.best, s.median / one.median, said[depth].c_str());
    }
    std::printf("(%d interleaved runs each; x newest-only: best/best and median/median)\n", repeat);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 3;
    std::size_t check_max = 100;
    int failures = 0;  // floors that failed, or wrote another workbook than ours
    bool by_history = false;
    std::string python = "/usr/bin/python3";
    std::string parent = fs::temp_directory_path().string();
    std::vector<std::size_t> counts;
    bool with_python = true;
    std::string make_only;
    // Both, the fleet's shape first; --make and --history take the first.
    std::vector<Shape> shapes{Shape::Pooled, Shape::Distinct};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--no-python")
            with_python = false;
        else if (a == "--repeat" && i + 1 < argc)
            repeat = std::max(1, std::stoi(argv[++i]));
        else if (a == "--python" && i + 1 < argc)
            python = argv[++i];
        else if (a == "--check-max" && i + 1 < argc)
            check_max = std::stoul(argv[++i]);
        else if (a == "--dir" && i + 1 < argc)
            parent = argv[++i];
        else if (a == "--history")
            by_history = true;
        else if (a == "--make" && i + 1 < argc)
            make_only = argv[++i];
        else if (a == "--shape" && i + 1 < argc) {
            const std::string name = argv[++i];
            if (name == "pooled" || name == "distinct")
                shapes = {name == "pooled" ? Shape::Pooled : Shape::Distinct};
            else if (name != "both") {
                std::fprintf(stderr, "--shape takes pooled, distinct or both, not %s\n", name.c_str());
                return 1;
            }
        } else if (a == "--floor" && i + 2 < argc)
            return kolvari::bench::floor::floor_child(argv[i + 1], argv[i + 2]);
        else if (a == "--db-floor" && i + 2 < argc)
            return kolvari::bench::db_floor::db_floor_child(argv[i + 1], argv[i + 2]);
        else
            counts.push_back(std::stoul(a));
    }
    if (!make_only.empty()) {
        std::error_code ec;
        if (!fs::create_directory(make_only, ec)) {
            std::fprintf(stderr, "%s exists already or cannot be made: give a new folder\n", make_only.c_str());
            return 1;
        }
        const std::size_t count = counts.empty() ? 1000 : counts.front();
        if (by_history) {
            const std::uintmax_t bytes = make_history(make_only, count, shapes.front());
            std::printf("made %zu computers with 1, 4, 8 and 16 scans each in %s/1, /4, /8 and /all, %.0f MB\n",
                        count, make_only.c_str(), bytes / 1048576.0);
            return 0;
        }
        const std::uintmax_t bytes = make_results(make_only + "/v2", count, false, shapes.front());
        const std::uintmax_t bytes_v1 = make_results(make_only + "/v1", count, true, shapes.front());
        std::printf("made %zu results in %s/v2 (%.0f KB each) and %s/v1 (%.0f KB each)\n", count, make_only.c_str(),
                    bytes / 1024.0 / static_cast<double>(count), make_only.c_str(),
                    bytes_v1 / 1024.0 / static_cast<double>(count));
        return 0;
    }
    if (counts.empty() && !by_history) counts = {1000, 10000};
    std::sort(counts.begin(), counts.end());

    // bench/bench_fleet_bench beside the tree's kolvari-fleet.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::string fleet = (self.parent_path().parent_path() / "kolvari-fleet").string();
    const fs::path bench_dir = fs::path(__FILE__).parent_path().parent_path();
    const std::map<std::string, std::string> peers{{"openpyxl", (bench_dir / "fleet_openpyxl.py").string()},
                                                   {"xlsxwriter", (bench_dir / "fleet_xlsxwriter.py").string()}};
    if (!fs::exists(fleet)) {
        std::fprintf(stderr, "%s is missing: build the whole tree first\n", fleet.c_str());
        return 1;
    }

    // Only what this program makes is removed: its own fresh folder.
    std::string top;
    for (std::random_device rd;;) {
        top = parent + "/kolvari-fleet-bench-" + std::to_string(rd());
        if (fs::create_directory(top)) break;
    }
    struct Cleanup {
        std::string path;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup{top};

    if (by_history) return history(fleet, top, counts.empty() ? 1000 : counts.front(), repeat, shapes.front());

    if (counts.front() <= check_max) {
        make_check_results(top + "/check");
        const bool same = floor_same_as_ours(self.string(), fleet, python, top + "/check", top);
        if (!same) ++failures;
        std::printf("== the fixtures, and PCs with checks and software: same as ours: floor %s\n", same ? "yes" : "NO");
    }

    for (const Shape shape : shapes) {
        const std::string work = top + "/" + shape_name(shape);
        fs::create_directory(work);
        const auto t0 = std::chrono::steady_clock::now();
        const std::uintmax_t bytes = make_results(work + "/all", counts.back(), false, shape);
        const std::uintmax_t bytes_v1 = make_results(work + "/all-v1", counts.back(), true, shape);
        std::printf("== %s names: made %zu results, %.0f MB (%.0f KB each; as version 1: %.0f KB each), in %.0f s\n", shape_name(shape), counts.back(),
                    bytes / 1048576.0, bytes / 1024.0 / static_cast<double>(counts.back()),
                    bytes_v1 / 1024.0 / static_cast<double>(counts.back()),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());

        std::printf("%-7s %-10s %9s %9s %9s %10s %9s\n", "files", "roll-up", "best (s)", "median", "cpu (s)", "peak (MB)",
                    "machines");
        std::map<std::size_t, std::map<std::string, Summary>> table;
        for (const std::size_t count : counts) {
            const std::string folder = count == counts.back() ? work + "/all" : work + "/" + std::to_string(count);
            const std::string folder_v1 = folder + "-v1";
            if (count != counts.back()) {
                link_results(work + "/all", folder, count);
                link_results(work + "/all-v1", folder_v1, count);
            }
            kolvari::bench::print_load("before");
            std::map<std::string, std::vector<ChildRun>> runs;
            std::map<std::string, std::size_t> machines;
            std::map<std::size_t, std::uintmax_t> db_bytes;
            for (int k = 0; k < repeat; ++k) {
                for (const std::string impl :
                     {"kolvari", "floor", "kolvari+db", "bare-db", "kolvari-v1", "openpyxl", "xlsxwriter"}) {
                    const bool peer = peers.count(impl) > 0;
                    if (peer && !with_python) continue;
                    const std::string out = work + "/" + impl + ".xlsx";
                    const std::string db = work + "/" + impl + ".db";
                    fs::remove(out);
                    fs::remove(db);
                    ChildRun r = impl == "kolvari"      ? run_child({fleet, folder, "--out", out})
                                 : impl == "floor"      ? run_child({self.string(), "--floor", folder, out})
                                 : impl == "kolvari+db" ? run_child({fleet, folder, "--out", out, "--db", db})
                                 : impl == "bare-db"
                                     ? run_child({self.string(), "--db-floor", work + "/kolvari+db.db", db})
                                 : impl == "kolvari-v1" ? run_child({fleet, folder_v1, "--out", out})
                                                        : run_child({python, peers.at(impl), folder, out});
                    if (r.exit_code != 0 && r.exit_code != 1) {  // 1: concerns found, as expected
                        std::fprintf(stderr, "%s failed on %zu files:\n%s\n", impl.c_str(), count, r.output.c_str());
                        continue;
                    }
                    if (impl == "floor" || impl == "bare-db") {  // only its writing, or its loading, counts
                        double write = 0, cpu = 0;
                        std::size_t n = 0;
                        const char* said =
                            impl == "floor" ? "write %lf cpu %lf machines %zu" : "load %lf cpu %lf rows %zu";
                        if (std::sscanf(r.output.c_str(), said, &write, &cpu, &n) != 3) {
                            std::fprintf(stderr, "the %s said: %s\n", impl.c_str(), r.output.c_str());
                            continue;
                        }
                        r.seconds = write;
                        r.cpu = cpu;
                        machines[impl] =
                            impl == "floor" ? n : machines["kolvari+db"];  // n: rows, for the database's floor
                        runs[impl].push_back(std::move(r));
                        continue;
                    }
                    // kolvari-fleet prints a line per machine among others; a peer the count.
                    machines[impl] = peer ? std::stoul(r.output) : machines_said(r.output);
                    if (impl == "kolvari+db") db_bytes[count] = fs::file_size(db);
                    runs[impl].push_back(std::move(r));
                }
            }
            kolvari::bench::print_load("after");
            for (const auto& [impl, rs] : runs) {
                const Summary s = summarise(rs);
                table[count][impl] = s;
                std::printf("%-7zu %-10s %9.2f %9.2f %9.2f %10.1f %9zu\n", count, impl.c_str(), s.best, s.median, s.cpu,
                            s.peak_kb / 1024.0, machines[impl]);
            }
            if (count <= check_max) {
                const bool same = runs.count("kolvari") && runs.count("floor") &&
                                  kolvari::bench::same_workbook(python, work + "/kolvari.xlsx", work + "/floor.xlsx",
                                                                true);
                if (!same) ++failures;
                std::printf("        same as ours: floor %s\n", same ? "yes" : "NO");
                const bool same_db =
                    runs.count("kolvari+db") && runs.count("bare-db") &&
                    kolvari::bench::db_floor::same_database(work + "/kolvari+db.db", work + "/bare-db.db");
                if (!same_db) ++failures;
                std::printf("        same as ours: the database's floor %s\n", same_db ? "yes" : "NO");
            }
            if (table[count].count("kolvari") && table[count].count("kolvari+db"))
                std::printf("        with --db / without: %.2fx time (best), %.2fx median, %.2fx cpu; database %.0f MB\n",
                            table[count]["kolvari+db"].best / table[count]["kolvari"].best,
                            table[count]["kolvari+db"].median / table[count]["kolvari"].median,
                            table[count]["kolvari+db"].cpu / table[count]["kolvari"].cpu, db_bytes[count] / 1048576.0);
            if (table[count].count("kolvari") && table[count].count("kolvari+db") && table[count].count("bare-db"))
                std::printf(
                    "        the cpu --db adds / the bare load's: %.2fx (%.2f s / %.2f s)\n",
                    (table[count]["kolvari+db"].cpu - table[count]["kolvari"].cpu) / table[count]["bare-db"].cpu,
                    table[count]["kolvari+db"].cpu - table[count]["kolvari"].cpu, table[count]["bare-db"].cpu);
            if (table[count].count("kolvari") && table[count].count("kolvari-v1"))
                std::printf("        version 2 / version 1 results: %.2fx time (best), %.2fx median, %.2fx cpu\n",
                            table[count]["kolvari"].best / table[count]["kolvari-v1"].best,
                            table[count]["kolvari"].median / table[count]["kolvari-v1"].median,
                            table[count]["kolvari"].cpu / table[count]["kolvari-v1"].cpu);
            if (table[count].count("kolvari") && table[count].count("floor"))
                std::printf("        kolvari / the writer's floor: %.2fx time (best), %.2fx median, %.2fx cpu\n",
                            table[count]["kolvari"].best / table[count]["floor"].best,
                            table[count]["kolvari"].median / table[count]["floor"].median,
                            table[count]["kolvari"].cpu / table[count]["floor"].cpu);
            for (const auto& [peer, script_path] : peers)
                if (table[count].count("kolvari") && table[count].count(peer))
                    std::printf("        %s / kolvari: %.1fx time (best), %.1fx median, %.1fx cpu, %.1fx peak memory\n",
                                peer.c_str(), table[count][peer].best / table[count]["kolvari"].best,
                                table[count][peer].median / table[count]["kolvari"].median,
                                table[count][peer].cpu / table[count]["kolvari"].cpu,
                                static_cast<double>(table[count][peer].peak_kb) / table[count]["kolvari"].peak_kb);
            std::fflush(stdout);
        }
        if (counts.size() > 1) {
            const std::size_t a = counts.front(), b = counts.back();
            for (const std::string impl : {"kolvari", "openpyxl", "xlsxwriter"}) {
                if (!table[a].count(impl) || !table[b].count(impl)) continue;
                std::printf("%zu -> %zu files (%.0fx): %s time %.1fx, peak memory %.2fx\n", a, b,
                            static_cast<double>(b) / a, impl.c_str(), table[b][impl].best / table[a][impl].best,
                            static_cast<double>(table[b][impl].peak_kb) / table[a][impl].peak_kb);
            }
        }
        fs::remove_all(work);
    }
    // A floor that failed or wrote another workbook than ours makes its figures meaningless.
    return failures == 0 ? 0 : 1;
}
