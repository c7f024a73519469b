#include "run/fleet_run.h"

#include "base/files.h"
#include "base/paths.h"
#include "base/texts.h"
#include "fleet/fleet.h"
#include "fleet/fleet_workbook.h"

namespace kolvari {

namespace {

// The names in an --expect file: one a line; blank lines and a byte order mark are left out.
std::vector<std::string> expected_names(const std::string& text) {
    std::vector<std::string> names;
    std::size_t from = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    while (from <= text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(from, end - from);
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos) names.push_back(line.substr(first, line.find_last_not_of(" \t\r") - first + 1));
        from = end + 1;
    }
    return names;
}

// Why the workbook may not go to `path` (a full path), or nullopt: the
// roll-up never writes over a file it reads, nor over one that is not a
// workbook (a previous fleet workbook is replaced, as the default one is).
std::optional<std::string> refused_out(Files& fs, const std::string& path, const std::string& folder,
                                       const std::string& expect_path) {
    if (!expect_path.empty() && same_path(path, expect_path)) return "is the --expect file";
    const std::string name = file_name_of(path);
    if (is_result_name(name) && same_path(path, join_path(folder, name)))
        return "names a result file in the folder that the roll-up reads";
    const bool xlsx = name.size() > 5 && ascii_lower(name.substr(name.size() - 5)) == ".xlsx";
    if (!xlsx && fs.file_exists(path)) return "is an existing file that is not a workbook (.xlsx)";
    return std::nullopt;
}

}  // namespace

int run_fleet(const Options& options, const Output& output, std::int64_t now_utc_micros) {
    auto say = [&](const std::string& line) {
        if (!options.quiet) output.out(line);
    };
    const Print& print = output.err;
    Files& fs = files();
    std::string folder, path;
    FleetSelection selection;
    FleetRequest request;
    request.now_utc_micros = now_utc_micros;
    request.since_days = options.since_days;
    request.stale_after_days = options.stale_after_days;
    try {
        folder = fs.full_path(options.fleet_folder);
        path = options.out.empty() ? join_path(folder, kFleetWorkbookName) : fs.full_path(options.out);
        const std::string expect_path = options.expect_file.empty() ? "" : fs.full_path(options.expect_file);
        if (const auto why = refused_out(fs, path, folder, expect_path)) {
            print("ERROR: --out '" + path + "' " + *why + "; choose another --out.");
            return kExitUsage;
        }
    } catch (const std::exception& e) {
        print("ERROR: The folder '" + options.fleet_folder + "' cannot be read: " + e.what());
        return kExitFailed;
    }
    if (!options.expect_file.empty()) {
        try {
            request.expected = expected_names(fs.read_file(fs.full_path(options.expect_file)));
        } catch (const std::exception& e) {
            print("ERROR: The list of expected computers '" + options.expect_file + "' cannot be read: " + e.what());
            return kExitFailed;
        }
    }
    try {
        selection = select_fleet(folder, request);
    } catch (const std::exception& e) {
        print("ERROR: The folder '" + folder + "' cannot be read: " + e.what());
        return kExitFailed;
    }
    if (selection.machines.empty()) {
        print("ERROR: No usable scan results in '" + folder + "'; the fleet workbook was not written.");
        for (const FleetSkip& s : selection.skipped) print("SKIPPED: " + s.file + ": " + s.reason);
        return kExitFailed;
    }

    FleetWritten written;
    try {
        const std::size_t slash = path.find_last_of("\\/");
        if (!options.out.empty() && slash != std::string::npos) fs.create_directories(path.substr(0, slash));
        written = write_fleet_workbook(selection, folder, path);
    } catch (const std::exception& e) {
        print("ERROR: The fleet workbook could not be written: " + std::string(e.what()));
        return kExitFailed;
    }
    if (written.machines.empty()) {
        print("ERROR: Every result in '" + folder + "' changed while the fleet workbook was written; run it again.");
        return kExitFailed;
    }

    bool attention = !selection.not_reporting.empty();
    for (const FleetLine& m : written.machines) {
        say(m.computer + ": " + std::to_string(m.concerns) + (m.concerns == 1 ? " concern" : " concerns") + ", " +
            (m.changes ? std::to_string(*m.changes) + (*m.changes == 1 ? " change" : " changes") : "no earlier scan") +
            (m.flag.empty() ? "" : "; FLAG: " + escape_controls(m.network_name) + ": " + escape_controls(m.flag)));
        attention = attention || m.concerns > 0 || !m.flag.empty();
    }
    for (const NotReporting& n : selection.not_reporting)
        say("NOT REPORTING: " + escape_controls(n.computer) + ": " + n.reason);
    say("REPORT: " + fs.full_path(path));
    return attention ? kExitConcerns : kExitClean;
}

}  // namespace kolvari
