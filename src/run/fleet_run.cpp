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
    if (!options.expect_file.empty()) {
        try {
            request.expected = expected_names(fs.read_file(fs.full_path(options.expect_file)));
        } catch (const std::exception& e) {
            print("ERROR: The list of expected computers '" + options.expect_file + "' cannot be read: " + e.what());
            return kExitFailed;
        }
    }
    try {
        folder = fs.full_path(options.fleet_folder);
        selection = select_fleet(folder, request);
    } catch (const std::exception& e) {
        print("ERROR: The folder '" + (folder.empty() ? options.fleet_folder : folder) +
              "' cannot be read: " + e.what());
        return kExitFailed;
    }
    if (selection.machines.empty()) {
        print("ERROR: No usable scan results in '" + folder + "'; the fleet workbook was not written.");
        for (const FleetSkip& s : selection.skipped) print("SKIPPED: " + s.file + ": " + s.reason);
        return kExitFailed;
    }

    FleetWritten written;
    try {
        path = options.out.empty() ? join_path(folder, kFleetWorkbookName) : fs.full_path(options.out);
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
            (m.changes ? std::to_string(*m.changes) + (*m.changes == 1 ? " change" : " changes") : "no earlier scan"));
        attention = attention || m.concerns > 0;
    }
    for (const NotReporting& n : selection.not_reporting)
        say("NOT REPORTING: " + escape_controls(n.computer) + ": " + n.reason);
    say("REPORT: " + fs.full_path(path));
    return attention ? kExitConcerns : kExitClean;
}

}  // namespace kolvari
