// Time and peak memory of the dashboard workbook for synthetic scans of
// several sizes, beside two references that write the same cells:
//   - "openpyxl": the same cells and styles with openpyxl (bench/workbook_openpyxl.py);
//   - "bare":     the same cells with libxlsxwriter alone (constant-memory mode,
//                 no formats, no highlighting, no text repair, no temporary file);
//   - "bare-mem": the same as "bare" in libxlsxwriter's default (in-memory) mode.
// Each measurement runs in a child process of its own, so that its peak
// resident size (ru_maxrss) is its own. The child reports the peak after it
// has built the scan in memory and the peak at the end; the difference is
// what writing the workbook added.
//
// The machine is shared, so each measurement is repeated (--repeat, default 5)
// with the writers interleaved, and the fastest run of each is reported with
// the median beside it, and the least processor time of the runs (which other
// load disturbs less); peak memory is the largest of the runs.
//
// Usage: bench_workbook_bench [--repeat N] [--openpyxl-max N] [--python PATH] [SIZE...]
//        (default sizes 2500 25000 250000; openpyxl runs up to 25000 rows)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "report/workbook.h"

extern char** environ;

namespace {

using kolvari::Record;
using kolvari::ResultList;
using kolvari::ScanResults;
using kolvari::Value;

// ---- Synthetic scan ---------------------------------------------------------

struct Rng {
    std::uint64_t s;
    std::uint32_t next() {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(s >> 33);
    }
    std::size_t below(std::size_t n) { return next() % n; }
};

const char* kWords[] = {"Microsoft", "Windows",   "Update",   "Service", "Driver", "Intel",  "Realtek", "Audio",
                        "Network",   "Adapter",   "Host",     "Manager", "Helper", "Client", "Runtime", "Graphics",
                        "Storage",   "Bluetooth", "Security", "Sync",    "Cloud",  "Agent",  "Monitor", "Device"};

std::string words(Rng& rng, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (i) out += ' ';
        out += kWords[rng.below(sizeof kWords / sizeof *kWords)];
    }
    return out;
}

// About one cell in twenty carries an alarm word, as on a machine with trouble.
std::string maybe_alarm(Rng& rng, std::string text) {
    if (rng.below(20) == 0) text += rng.below(2) ? " Error" : " (ALERT: check)";
    return text;
}

ScanResults synthetic_scan(std::size_t rows) {
    Rng rng{rows * 7919 + 1};
    ScanResults r;
    r.computer_name = "BENCH-PC";
    r.hardware.model = "Contoso Desk 5000";
    r.hardware.bios = "1.2.3 (2025-03-01)";
    r.hardware.temp = "Sensor Locked";
    r.bitlocker = "Protected";
    r.restore_point = "2026-12-01 10:00";
    r.benchmark = "ALERT: Poor Performance";
    r.os_build = "10, 0, 19045";
    r.total_ram = "16.0 GB";
    r.c_space = "128.0 / 512.0 GB";
    r.uptime = "3 days";
    r.crash_dumps = {{{"Status", std::string("No recent event logged.")}}};
    for (int i = 0; i < 12; ++i) r.concerns.push_back("Service: " + words(rng, 3) + " is stopped.");

    auto share = [&](double f) { return static_cast<std::size_t>(static_cast<double>(rows) * f); };
    for (std::size_t i = 0; i < share(0.005) + 2; ++i)
        r.security.push_back({{"Name", words(rng, 2)},
                              {"Type", std::string("Antivirus")},
                              {"AI Status", std::string(rng.below(4) ? "Active" : "ALERT: Disabled")}});
    for (std::size_t i = 0; i < share(0.02); ++i)
        r.startup.push_back({{"Name", words(rng, 2)},
                             {"Command", "\"C:\\Program Files\\" + words(rng, 2) + "\\app.exe\" --background"},
                             {"Location", std::string("HKLM Run")},
                             {"AI Status", maybe_alarm(rng, "OK")}});
    for (std::size_t i = 0; i < share(0.20); ++i)
        r.programs.push_back({{"Name", words(rng, 3)},
                              {"Version", std::to_string(rng.below(30)) + "." + std::to_string(rng.below(100))},
                              {"Publisher", words(rng, 2)},
                              {"Install Date", std::string("20250101")}});
    for (std::size_t i = 0; i < share(0.25); ++i)
        r.drivers.push_back({{"Device", words(rng, 3)},
                             {"Provider", words(rng, 1)},
                             {"Version", std::to_string(rng.below(40)) + ".0." + std::to_string(rng.below(9999))},
                             {"Date", std::string("2024-05-17")},
                             {"Status", maybe_alarm(rng, "OK")}});
    for (std::size_t i = 0; i < share(0.20); ++i) {
        Record rec{{"Name", words(rng, 1) + ".exe"}, {"PID", std::to_string(rng.below(60000))}};
        rec.fields.emplace_back("Memory (MB)",
                                rng.below(50) ? Value{static_cast<double>(rng.below(400000)) / 100.0} : Value{});
        rec.fields.emplace_back("AI Status", maybe_alarm(rng, "Healthy"));
        r.processes.push_back(std::move(rec));
    }
    for (std::size_t i = 0; i < share(0.25); ++i)
        r.services.push_back({{"Name", words(rng, 1)},
                              {"Display Name", maybe_alarm(rng, words(rng, 3))},
                              {"Status", std::string(rng.below(3) ? "Running" : "Stopped")},
                              {"Start Type", std::string("Automatic")}});
    for (std::size_t i = 0; i < share(0.05); ++i)
        r.extensions.push_back({{"Browser", std::string(rng.below(2) ? "Chrome" : "Edge")},
                                {"Name", words(rng, 3)},
                                {"ID", std::string(32, static_cast<char>('a' + rng.below(16)))},
                                {"Version", std::string("1.0.") + std::to_string(rng.below(99))}});
    for (std::size_t i = 0; i < share(0.02); ++i)
        r.hardware_errors.push_back(
            {{"Time", std::string("20261214101500.000000+060")},
             {"Type", std::string(rng.below(3) ? "Warning" : "Critical")},
             {"Message", "A corrected hardware error has occurred. Component: " + words(rng, 1)}});
    return r;
}

struct NamedList {
    const char* name;
    const ResultList* list;
};

std::vector<NamedList> data_sheets(const ScanResults& r) {
    return {{"Security", &r.security},      {"Startup", &r.startup},
            {"Programs", &r.programs},      {"Drivers", &r.drivers},
            {"Processes", &r.processes},    {"Services", &r.services},
            {"Extensions", &r.extensions},  {"Hardware Errors", &r.hardware_errors},
            {"Crash Dumps", &r.crash_dumps}};
}

std::size_t data_rows(const ScanResults& r) {
    std::size_t n = 0;
    for (const auto& s : data_sheets(r)) n += s.list->size();
    return n;
}

// ---- The writers --------------------------------------------------------------

void write_ours(const ScanResults& r, const std::string& path) {
    kolvari::twin::FakePlatform fake;  // host paths pass through unchanged
    kolvari::twin::ScopedPlatform scoped(fake);
    kolvari::build_dashboard_workbook(r, path);
}

void write_bare(const ScanResults& r, const std::string& path, bool constant_memory) {
    lxw_workbook_options options{};
    options.constant_memory = constant_memory ? LXW_TRUE : LXW_FALSE;
    lxw_workbook* wb = workbook_new_opt(path.c_str(), &options);
    lxw_worksheet* summary = workbook_add_worksheet(wb, "Summary");
    std::vector<lxw_worksheet*> sheets;
    for (const auto& s : data_sheets(r)) sheets.push_back(workbook_add_worksheet(wb, s.name));

    worksheet_set_column(summary, 0, 0, 35, nullptr);
    worksheet_set_column(summary, 1, 1, 55, nullptr);
    worksheet_set_column(summary, 2, 2, 65, nullptr);
    worksheet_set_column(summary, 3, 3, 100, nullptr);
    worksheet_write_string(summary, 0, 0, ("Kolvari Diagnostic - " + r.computer_name).c_str(), nullptr);
    const std::vector<std::pair<int, std::string>> values{
        {1, *r.hardware.model}, {2, *r.hardware.bios}, {3, r.os_build},   {4, r.updates}, {5, *r.hardware.temp},
        {7, r.total_ram},       {8, r.c_space},        {10, r.benchmark}, {11, r.uptime}, {12, "Connected"},
        {14, r.bitlocker},      {15, r.restore_point}, {16, "No"}};
    std::string concerns;
    for (const auto& c : r.concerns) concerns += (concerns.empty() ? "\u2022 " : "\r\n\u2022 ") + c;
    for (const auto& [row, value] : values) {
        worksheet_write_string(summary, row, 0, "Label", nullptr);
        worksheet_write_string(summary, row, 1, value.c_str(), nullptr);
        worksheet_write_string(summary, row, 2, "Note", nullptr);
        if (row == 1) worksheet_write_string(summary, 1, 3, "CONCERNS", nullptr);
        if (row == 2) worksheet_write_string(summary, 2, 3, concerns.c_str(), nullptr);
    }

    const auto lists = data_sheets(r);
    for (std::size_t s = 0; s < lists.size(); ++s) {
        lxw_worksheet* ws = sheets[s];
        worksheet_set_column(ws, 0, 0, 35, nullptr);
        worksheet_set_column(ws, 1, 1, 55, nullptr);
        worksheet_set_column(ws, 2, 2, 65, nullptr);
        const ResultList& list = *lists[s].list;
        if (list.empty()) continue;
        const Record& first = list.front();
        for (lxw_col_t c = 0; c < first.fields.size(); ++c)
            worksheet_write_string(ws, 0, c, first.fields[c].first.c_str(), nullptr);
        lxw_row_t row = 1;
        for (const Record& rec : list) {
            for (lxw_col_t c = 0; c < rec.fields.size(); ++c) {
                const Value& v = rec.fields[c].second;
                if (const auto* t = std::get_if<std::string>(&v))
                    worksheet_write_string(ws, row, c, t->c_str(), nullptr);
                if (const auto* d = std::get_if<double>(&v)) worksheet_write_number(ws, row, c, *d, nullptr);
            }
            ++row;
        }
    }
    if (workbook_close(wb) != LXW_NO_ERROR) std::fprintf(stderr, "bare writer failed\n");
}

// ---- The scan as JSON for the openpyxl reference ------------------------------

void dump_scan(const ScanResults& r, const std::string& path) {
    using nlohmann::json;
    auto value = [](const Value& v) -> json {
        if (const auto* s = std::get_if<std::string>(&v)) return *s;
        if (const auto* d = std::get_if<double>(&v)) return *d;
        return nullptr;
    };
    json j;
    j["computer_name"] = r.computer_name;
    j["model"] = *r.hardware.model;
    j["bios"] = *r.hardware.bios;
    j["temp"] = *r.hardware.temp;
    j["os_build"] = r.os_build;
    j["updates"] = r.updates;
    j["total_ram"] = r.total_ram;
    j["c_space"] = r.c_space;
    j["benchmark"] = r.benchmark;
    j["uptime"] = r.uptime;
    j["bitlocker"] = r.bitlocker;
    j["restore_point"] = r.restore_point;
    j["crash_dumps_found"] = r.crash_dumps_found;
    j["concerns"] = r.concerns;
    j["sheets"] = json::array();
    for (const auto& s : data_sheets(r)) {
        json rows = json::array();
        for (const Record& rec : *s.list) {
            json row = json::array();
            for (const auto& [name, v] : rec.fields) row.push_back(json::array({name, value(v)}));
            rows.push_back(std::move(row));
        }
        j["sheets"].push_back({{"name", s.name}, {"rows", std::move(rows)}});
    }
    std::ofstream(path) << j.dump();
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
    const ScanResults r = synthetic_scan(rows);
    const long before = peak_kb();
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (impl == "ours")
        write_ours(r, out);
    else if (impl == "bare")
        write_bare(r, out, true);
    else if (impl == "bare-mem")
        write_bare(r, out, false);
    else if (impl == "dump")
        dump_scan(r, out);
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
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return {};
    }
    std::string out;
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Result r;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           std::sscanf(out.c_str(), "%lf %ld %ld %zu %lf", &r.seconds, &r.before_kb, &r.peak_kb, &r.rows, &r.cpu) == 5;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--child") return child(argv[2], std::stoul(argv[3]), argv[4]);

    std::size_t openpyxl_max = 25000;
    int repeat = 5;
    std::string python = "/usr/bin/python3";
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--openpyxl-max" && i + 1 < argc)
            openpyxl_max = std::stoul(argv[++i]);
        else if (a == "--repeat" && i + 1 < argc)
            repeat = std::max(1, std::stoi(argv[++i]));
        else if (a == "--python" && i + 1 < argc)
            python = argv[++i];
        else
            sizes.push_back(std::stoul(a));
    }
    if (sizes.empty()) sizes = {2500, 25000, 250000};

    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string script =
        (std::filesystem::path(__FILE__).parent_path().parent_path() / "workbook_openpyxl.py").string();
    const kolvari::twin::TempDir tmp;

    std::printf("%-8s %-9s %9s %9s %9s %10s %10s %12s\n", "rows", "writer", "best (s)", "median", "cpu (s)",
                "peak (MB)", "scan (MB)", "writing (MB)");
    for (const std::size_t size : sizes) {
        std::vector<std::string> impls{"ours", "bare", "bare-mem"};
        if (size <= openpyxl_max) {
            run({self, "--child", "dump", std::to_string(size), tmp.path() + "/scan.json"});
            impls.push_back("openpyxl");
        }
        std::map<std::string, std::vector<Result>> runs;
        for (int k = 0; k < repeat; ++k) {
            for (const std::string& impl : impls) {
                // Each writer starts without an earlier file: replacing one costs the
                // file system more than writing a new one, and only some writers replace.
                const std::string out = tmp.path() + "/" + impl + ".xlsx";
                std::filesystem::remove(out);
                Result r = impl == "openpyxl" ? run({python, script, tmp.path() + "/scan.json", out})
                                              : run({self, "--child", impl, std::to_string(size), out});
                if (r.ok) runs[impl].push_back(r);
            }
        }
        std::map<std::string, double> best, best_cpu;
        for (const std::string& impl : impls) {
            auto& rs = runs[impl];
            if (rs.empty()) {
                std::printf("%-8zu %-9s failed\n", size, impl.c_str());
                continue;
            }
            std::sort(rs.begin(), rs.end(), [](const Result& a, const Result& b) { return a.seconds < b.seconds; });
            long peak = 0, before = 0;
            double cpu = rs.front().cpu;
            for (const Result& r : rs) {
                cpu = std::min(cpu, r.cpu);
                peak = std::max(peak, r.peak_kb);
                before = std::max(before, r.before_kb);
            }
            best[impl] = rs.front().seconds;
            best_cpu[impl] = cpu;
            std::printf("%-8zu %-9s %9.3f %9.3f %9.3f %10.1f %10.1f %12.1f\n", rs.front().rows, impl.c_str(),
                        rs.front().seconds, rs[rs.size() / 2].seconds, cpu, peak / 1024.0, before / 1024.0,
                        (peak - before) / 1024.0);
        }
        if (best.count("ours") && best.count("bare"))
            std::printf("         ours / bare: %.2f (best time), %.2f (cpu)\n", best["ours"] / best["bare"],
                        best_cpu["ours"] / best_cpu["bare"]);
        if (best.count("ours") && best.count("openpyxl"))
            std::printf("         openpyxl / ours: %.1f (best time), %.1f (cpu)\n", best["openpyxl"] / best["ours"],
                        best_cpu["openpyxl"] / best_cpu["ours"]);
        std::fflush(stdout);
    }
    return 0;
}
