#include "run/fleet_run.h"

#include "base/files.h"
#include "base/paths.h"
#include "base/texts.h"
#include "fleet/fleet.h"
#include "fleet/fleet_db.h"
#include "fleet/fleet_workbook.h"
#include "report/file_replace.h"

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

// The full path of a file the roll-up writes, its folder made when missing.
std::string output_path(Files& fs, const std::string& given) {
    const std::string path = fs.full_path(given);
    const std::size_t slash = path.find_last_of("\\/");
    if (slash != std::string::npos) fs.create_directories(path.substr(0, slash));
    return path;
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
    std::string db_path;
    // The database is written in the workbook's reading of the results and
    // closed before the workbook is moved into place; it is moved after it.
    // So a failure in either leaves both files as they were, but for a
    // database held open by another program: the workbook is new then.
    bool workbook_written = false;
    try {
        path = options.out.empty() ? join_path(folder, kFleetWorkbookName) : output_path(fs, options.out);
        if (options.db_file.empty()) {
            written = write_fleet_workbook(selection, folder, path);
        } else {
            db_path = output_path(fs, options.db_file);
            if (ascii_lower(db_path) == ascii_lower(path))
                throw PlatformError("the database and the workbook cannot be one file ('" + path + "').");
            write_then_replace(db_path, [&](const std::string& temp) {
                FleetDb db(fs.utf8_path(temp), db_path, selection,
                           FleetDbRun{folder, now_utc_micros, options.since_days, options.stale_after_days});
                written = write_fleet_workbook(selection, folder, path, &db);
                workbook_written = true;
            });
        }
    } catch (const std::exception& e) {
        if (workbook_written) {
            print("ERROR: The fleet database could not be written: " + std::string(e.what()) +
                  " The workbook was written: " + fs.full_path(path));
        } else {
            print("ERROR: The fleet workbook could not be written: " + std::string(e.what()));
        }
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
    if (!db_path.empty()) say("REPORT: " + db_path);
    return attention ? kExitConcerns : kExitClean;
}

}  // namespace kolvari
