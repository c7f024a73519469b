#include "run/scan_changes.h"

#include "base/diag_log.h"
#include "base/files.h"
#include "base/paths.h"
#include "fleet/fleet.h"
#include "fleet/scan_file.h"
#include "report/changes.h"

namespace kolvari {
namespace {

// Also a marker: compare_with_earlier recognises this text as a normal outcome and logs no warning
// for it.
constexpr const char* kFirstScan = "first scan";

// The scan's start in UTC: the clock an earlier result is believed by.
std::int64_t started_utc(const ScanResults& r) {
    return utc_micros(r.started, r.utc_offset_minutes);
}

// The newest stamped result of this computer in the folder that started
// before this scan, other than the one it writes (its name is claimed by
// now): only the top of each candidate is read. "Before" and "newest" are
// the roll-up's, so that the scan and the roll-up compare one result with the
// same earlier one: this computer is the same DNS host name and network name,
// starts are compared as the files write them (to the millisecond, so a scan
// of the same moment is the same scan), and of scans that started together
// the later name stands.
std::optional<std::string> newest_earlier_stamped(const ScanResults& r, const std::string& json_path) {
    Files& fs = files();
    const std::size_t slash = json_path.find_last_of("\\/");
    const std::string folder = json_path.substr(0, slash == std::string::npos ? 0 : slash);
    const std::string prefix = ascii_lower("Kolvari_Result_" + r.computer_name + "_");
    int offset = 0;
    const LocalTime written = parse_iso8601(format_iso8601(r.started, r.utc_offset_minutes), offset);
    const std::int64_t started = utc_micros(written, offset);
    std::optional<std::string> best;
    std::string best_name;
    std::int64_t best_started = 0;
    for (const DirEntry& e : fs.list_dir(folder)) {
        const std::string name = ascii_lower(e.name);
        if (e.is_dir || name.rfind(prefix, 0) != 0 || name.size() < 5 || name.substr(name.size() - 5) != ".json" ||
            same_path(e.name, file_name_of(json_path)))
            continue;
        std::optional<ResultHead> head;
        try {
            head = read_result_head(fs.read_file_head(join_path(folder, e.name), kResultHeadBytes));
        } catch (const std::exception& error) {
            log_warning("An earlier result '" + e.name + "' could not be read: " + error.what());
        }
        if (!head || ascii_lower(head->dns_host_name) != ascii_lower(r.dns_host_name) ||
            ascii_lower(head->computer_name) != ascii_lower(r.computer_name))
            continue;
        const std::int64_t at = head->started_utc_micros();
        if (at < started && (!best || newer_scan(at, e.name, best_started, best_name))) {
            best = join_path(folder, e.name);
            best_name = e.name;
            best_started = at;
        }
    }
    return best;
}

ScanComparison compare_with(const ScanResults& r, const std::string& path, const char* what) {
    ScanComparison out;
    const ScanFileReading earlier = load_scan_file(path, started_utc(r));
    if (!earlier.file) {
        out.missing = std::string(what) + " '" + path + "' cannot be used: " + earlier.problem;
        return out;
    }
    if (ascii_lower(earlier.file->facts.dns_host_name) != ascii_lower(r.dns_host_name)) {
        out.missing = std::string(what) + " '" + path + "' is a result of another computer (" +
                      earlier.file->facts.dns_host_name + ")";
        return out;
    }
    out.baseline_file = file_name_of(path);
    out.baseline_started = earlier.file->facts.scan_started;
    out.changes = compare_scans(earlier.file->scan, compared_scan(r));
    return out;
}

}  // namespace

ScanComparison compare_with_earlier(const ScanResults& r, const EarlierResult& where) {
    ScanComparison out;
    try {
        Files& fs = files();
        if (!where.baseline.empty()) {
            const std::string path = fs.full_path(where.baseline);
            if (same_file(fs, path, where.json_path)) {
                out.missing = "the baseline '" + path + "' is the result this scan writes";
            } else {
                out = compare_with(r, path, "the baseline");
            }
        } else if (!where.stamp) {
            if (fs.file_exists(where.json_path))
                out = compare_with(r, where.json_path, "the earlier result");
            else
                out.missing = kFirstScan;
        } else if (const auto earlier = newest_earlier_stamped(r, where.json_path)) {
            out = compare_with(r, *earlier, "the earlier result");
        } else {
            out.missing = kFirstScan;
        }
    } catch (...) {
        out = ScanComparison{};
        out.missing = "the comparison failed: " + current_error();
    }
    if (!out.baseline_file && out.missing != kFirstScan) log_warning("No change list: " + out.missing);
    return out;
}

}  // namespace kolvari
