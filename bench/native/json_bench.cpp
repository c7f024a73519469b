// The JSON result against the dashboard workbook of the same synthetic scan,
// the events (one JSON object a line) against the JSON result, and version 2
// of the result against version 1 (bench/native/result_json_v1.h),
// interleaved, at the machine sizes the workbook benchmark uses (2,500 rows is
// about ten times a real PC, 25,000 a hundred times). Then --compare's work on
// two results of that size (the second with one row in a hundred changed)
// against reading the two files as the roll-up checks them, and against a
// plain parse of both into JSON values.
// Usage: bench_json_bench [rows...] (default 2500 25000)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_util.h"
#include "fake_platform.h"
#include "fleet/fast_sax.h"
#include "fleet/scan_file.h"
#include "report/changes.h"
#include "report/events.h"
#include "report/json_result.h"
#include "report/workbook.h"
#include "result_json_v1.h"
#include "synthetic_scan.h"

using namespace kolvari;

namespace {

// The synthetic scan with the column names the probes write, so that rows
// have the identities the comparison matches them by.
void rename(ResultList& rows, const char* from, const char* to) {
    for (Record& r : rows)
        for (auto& field : r.fields)
            if (field.first == from) field.first = to;
}

ScanResults with_probe_columns(ScanResults r) {
    rename(r.programs, "Name", "Program Name");
    rename(r.services, "Name", "Service Name");
    rename(r.startup, "Command", "Path");
    rename(r.extensions, "Name", "Extension Name");
    r.dns_host_name = "bench-pc.corp.example";
    return r;
}

// A week later: one row in a hundred of each compared sheet changed, removed or added.
ScanResults week_later(ScanResults r) {
    r.started = add_micros(r.started, 7 * kMicrosPerDay);
    for (std::size_t i = 0; i < r.services.size(); i += 100) r.services[i].fields.back().second = std::string("Manual");
    for (std::size_t i = 0; i < r.programs.size(); i += 100) r.programs[i].fields[0].second = std::string("New program");
    r.drivers.resize(r.drivers.size() - r.drivers.size() / 100);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<std::size_t>(std::strtoull(argv[i], nullptr, 10)));
    if (sizes.empty()) sizes = {2500, 25000};
    constexpr int kRuns = 7;

    twin::TempDir dir;
    twin::FakePlatform fake;  // host paths pass through unchanged
    fake.host_root = dir.path();
    twin::ScopedPlatform scoped(fake);
    bench::print_load("before");
    for (const std::size_t rows : sizes) {
        const ScanResults r = bench::synthetic_scan(rows);
        std::size_t bytes = 0, bytes_v1 = 0, bytes_events = 0;
        const auto times = bench::interleaved(kRuns, {
                                                         [&] { bytes = result_json(r).size(); },
                                                         [&] { bytes_v1 = bench::result_json_v1(r).size(); },
                                                         [&] { write_result_json(r, dir.path() + "/result.json"); },
                                                         [&] { build_dashboard_workbook(r, dir.path() + "/book.xlsx"); },
                                                         [&] { bytes_events = events_ndjson(r).size(); },
                                                     });
        std::printf("%zu rows, JSON %.2f MB (version 1: %.2f MB): text %.1f / %.1f ms (version 1: %.1f / %.1f ms, "
                    "version 2 takes %.2fx min, %.2fx median), file %.1f / %.1f ms; workbook %.1f / %.1f ms "
                    "(min / median of %d)\n",
                    rows, static_cast<double>(bytes) / 1e6, static_cast<double>(bytes_v1) / 1e6,
                    bench::minimum(times[0]), bench::median(times[0]), bench::minimum(times[1]),
                    bench::median(times[1]), bench::minimum(times[0]) / bench::minimum(times[1]),
                    bench::median(times[0]) / bench::median(times[1]), bench::minimum(times[2]),
                    bench::median(times[2]), bench::minimum(times[3]), bench::median(times[3]), kRuns);
        std::printf("%zu rows, events %.2f MB: text %.1f / %.1f ms, %.2fx the JSON result's min, %.2fx its median "
                    "(min / median of %d)\n",
                    rows, static_cast<double>(bytes_events) / 1e6, bench::minimum(times[4]), bench::median(times[4]),
                    bench::minimum(times[4]) / bench::minimum(times[0]), bench::median(times[4]) / bench::median(times[0]),
                    kRuns);
    }
    for (const std::size_t rows : sizes) {
        const ScanResults before = with_probe_columns(bench::synthetic_scan(rows));
        const std::string old_json = result_json(before), new_json = result_json(week_later(before));
        std::size_t changes = 0;
        const auto times = bench::interleaved(
            kRuns, {
                       [&] {
                           // Each in a workspace of its own, as --compare reads its two files.
                           SaxWorkspace for_old, for_new;
                           if (!read_result(for_old, old_json).facts || !read_result(for_new, new_json).facts)
                               std::abort();
                       },
                       [&] {
                           const ScanFileReading a = read_scan_file(old_json), b = read_scan_file(new_json);
                           if (!a.file || !b.file) std::abort();
                           changes = compare_scans(a.file->scan, b.file->scan).size();
                       },
                       [&] {
                           if (nlohmann::json::parse(old_json).size() + nlohmann::json::parse(new_json).size() == 0)
                               std::abort();
                       },
                   });
        std::printf("compare two results of %zu rows (%.1f MB each, %zu changes): checked read of both %.1f / %.1f "
                    "ms, compare %.1f / %.1f ms (%.2fx / %.2fx), plain parse of both %.1f / %.1f ms "
                    "(min / median of %d)\n",
                    rows, static_cast<double>(old_json.size()) / 1e6, changes, bench::minimum(times[0]),
                    bench::median(times[0]), bench::minimum(times[1]), bench::median(times[1]),
                    bench::minimum(times[1]) / bench::minimum(times[0]), bench::median(times[1]) / bench::median(times[0]),
                    bench::minimum(times[2]), bench::median(times[2]), kRuns);
    }
    bench::print_load("after");
    return 0;
}
