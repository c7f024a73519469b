#include "run/fleet_run.h"

#include "base/files.h"
#include "base/paths.h"
#include "fleet/fleet.h"
#include "fleet/fleet_workbook.h"

namespace kolvari {

int run_fleet(const Options& options, const Output& output) {
    auto say = [&](const std::string& line) {
        if (!options.quiet) output.out(line);
    };
    const Print& print = output.err;
    Files& fs = files();
    std::string folder, path;
    FleetSelection selection;
    try {
        folder = fs.full_path(options.fleet_folder);
        selection = select_fleet(folder);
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

    bool concerns = false;
    for (const FleetLine& m : written.machines) {
        say(m.computer + ": " + std::to_string(m.concerns) + (m.concerns == 1 ? " concern" : " concerns"));
        concerns = concerns || m.concerns > 0;
    }
    say("REPORT: " + fs.full_path(path));
    return concerns ? kExitConcerns : kExitClean;
}

}  // namespace kolvari
