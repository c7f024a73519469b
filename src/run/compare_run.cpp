#include "run/compare_run.h"

#include <sstream>

#include "base/files.h"
#include "base/paths.h"
#include "base/texts.h"
#include "fleet/scan_file.h"
#include "report/json_result.h"

namespace kolvari {
namespace {

ScanRef ref_of(const std::string& path, const ResultFacts& facts) {
    return ScanRef{file_name_of(path), facts.dns_host_name, facts.scan_started};
}

}  // namespace

int run_compare(const Options& options, const Output& output, std::int64_t now_utc_micros) {
    auto say = [&](const std::string& line) {
        if (!options.quiet) output.out(line);
    };
    try {
        Files& fs = files();
        const std::string before_path = fs.full_path(options.compare_before);
        const std::string after_path = fs.full_path(options.compare_after);
        auto refuse = [&](const std::string& why) {
            output.err("ERROR: " + escape_controls(why));
            return static_cast<int>(kExitFailed);
        };
        // By identity: a link to the file, or another spelling of its name, is the same file given twice.
        if (same_file(fs, before_path, after_path))
            return refuse(same_path(before_path, after_path)
                              ? "'" + before_path + "' is given twice: compare two different results."
                              : "'" + before_path + "' and '" + after_path +
                                    "' are one file given twice: compare two different results.");
        const ScanFileReading before = load_scan_file(before_path, now_utc_micros);
        if (!before.file) return refuse("'" + before_path + "' cannot be used: " + before.problem);
        const ScanFileReading after = load_scan_file(after_path, now_utc_micros);
        if (!after.file) return refuse("'" + after_path + "' cannot be used: " + after.problem);
        if (!same_computer(before.file->facts, after.file->facts))
            return refuse("'" + before_path + "' and '" + after_path + "' are results of two different computers (" +
                          before.file->facts.dns_host_name + ", " + after.file->facts.dns_host_name + ").");

        const std::vector<Change> changes = compare_scans(before.file->scan, after.file->scan);
        if (options.json_output) {
            std::istringstream json(change_list_json(ref_of(before_path, before.file->facts),
                                                     ref_of(after_path, after.file->facts), changes));
            for (std::string line; std::getline(json, line);) say(line);
        } else {
            for (const Change& c : changes) say(change_line(c));
        }
        return changes.empty() ? kExitClean : kExitConcerns;
    } catch (const std::exception& e) {
        output.err(escape_controls(std::string("ERROR: ") + e.what()));
        return kExitFailed;
    }
}

}  // namespace kolvari
