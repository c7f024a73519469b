#include "run/unattended.h"

#include "base/diag_log.h"
#include "base/platform.h"
#include "base/version.h"
#include "report/changes.h"
#include "run/compare_run.h"
#include "run/fleet_run.h"

namespace kolvari {

int run_unattended_scan(const Options& options, const Print& print) {
    Platform& p = platform();
    auto say = [&](const std::string& line) {
        if (!options.quiet) print(line);
    };

    // The reports' folder: the Desktop unless --out names another. A missing
    // Desktop is not made up: an account without one (SYSTEM) needs --out.
    std::string folder;
    try {
        if (options.out.empty()) {
            folder = desktop_dir();
            if (!p.dir_exists(folder)) {
                print("ERROR: The Desktop folder '" + folder +
                      "' does not exist (an account such as SYSTEM has none). Choose a folder with --out FOLDER.");
                return kExitFailed;
            }
        } else {
            folder = p.full_path(options.out);
            p.create_directories(folder);
        }
    } catch (...) {
        const std::string error = current_error();
        print("ERROR: The folder for the reports could not be made ready: " + error);
        return kExitFailed;
    }

    if (const auto problem = diag_log().open(join_path(folder, "kolvari_debug.log")))
        say("WARNING: The diagnostic log could not be created: " + *problem);

    ScanRequest request;
    request.folder = options.out.empty() ? std::string() : folder;
    request.formats = options.formats;
    request.stamp = options.stamp;
    request.baseline = options.baseline;
    ScanOutcome outcome;
    try {
        outcome = run_scan(request, say);
    } catch (...) {
        const std::string error = current_error();
        print("SCAN ERROR: " + error);
        log_critical("Global Scan Failure: " + error);
        return kExitFailed;
    }
    // A machine's text shows its line breaks escaped: it cannot start a CHANGE: line of its own.
    for (const std::string& concern : outcome.concerns) say("CONCERN: " + escape_controls(concern));
    if (const auto& c = outcome.comparison) {
        if (c->baseline_file) {
            say("CHANGES: " + std::to_string(c->changes.size()) + " since " + escape_controls(*c->baseline_file) +
                " (scan started " + c->baseline_started.value_or("") + ")");
            for (const Change& change : c->changes) say("CHANGE: " + change_line(change));
        } else {
            say("CHANGES: not known: " + escape_controls(c->missing));
        }
    }
    for (const std::string& path : outcome.written) say("REPORT: " + path);
    return outcome.concerns.empty() ? kExitClean : kExitConcerns;
}

int run_command_line(const std::vector<std::string>& args, const Print& print) {
    try {
        const Options options = parse_options(args);
        switch (options.mode) {
            case Mode::Help: print(usage_text()); return kExitClean;
            case Mode::Version: print(std::string(kProgramName) + " " + VERSION); return kExitClean;
            case Mode::Scan: return run_unattended_scan(options, print);
            case Mode::Fleet: {
                Platform& p = platform();
                return run_fleet(options, print,
                                 p.now().micros - std::int64_t{p.utc_offset_minutes()} * 60 * kMicrosPerSecond);
            }
            case Mode::Compare: return run_compare(options, print);
            case Mode::Window: break;
        }
        throw UsageError("Say what to do: --scan or --fleet FOLDER, or --compare OLD NEW.");
    } catch (const UsageError& e) {
        print(std::string("ERROR: ") + e.what() + " See kolvari.exe --help.");
        print("Usage: kolvari.exe --scan [--out FOLDER] [--format xlsx|json|xlsx,json] [--stamp] [--quiet]");
        print("       kolvari.exe --fleet FOLDER [--out FILE] [--since DAYS] [--stale-after DAYS] [--expect FILE]");
        print("       kolvari.exe --compare OLD.json NEW.json [--format text|json] | --help | --version");
        return kExitUsage;
    } catch (...) {
        print("ERROR: " + current_error());
        return kExitFailed;
    }
}

}  // namespace kolvari
