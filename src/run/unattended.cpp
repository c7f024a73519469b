#include "run/unattended.h"

#include "base/diag_log.h"
#include "base/platform.h"
#include "base/version.h"
#include "report/changes.h"
#include "run/compare_run.h"
#include "run/fleet_run.h"
#include "run/folder_failure.h"
#include "run/repair_run.h"
#include "run/policy_file.h"

namespace kolvari {
namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";  // U+2026, one character

// What a failed scan says on standard error and in the log. A failure the
// technician can put right is said in the command line's terms (another
// --out folder, --stamp); the log has the same sentence and the system's own
// words after it.
struct ScanFailure {
    std::string text, log;
};

// The machine's clock in UTC, which the roll-up and --compare judge scan times by.
std::int64_t now_utc_micros() {
    Platform& p = platform();
    return utc_micros(p.now(), p.utc_offset_minutes());
}

constexpr const char* kAnotherFolder = "choose another folder with --out FOLDER";

ScanFailure describe_scan_failure() {
    std::string text, system_text;
    try {
        throw;
    } catch (const FolderInTheWayError& e) {
        text = "'" + e.path() +
               "' is a folder, so the report cannot be saved there; remove or rename it, or use --stamp or another "
               "--out folder.";
        system_text = e.system_text();
    } catch (const UnwritableFolderError& e) {
        // The error line has the system's words after the sentence; the log its whole text.
        const std::string account = files().writing_account(e.folder());
        const std::string sentence = folder_failure_text(e, account, kAnotherFolder, false);
        return {folder_failure_text(e, account, kAnotherFolder), sentence + " (" + e.system_text() + ")"};
    } catch (const ActionableError& e) {
        text = e.what();
        system_text = e.system_text();
    } catch (...) {
        text = current_error();
    }
    return {text, system_text.empty() ? text : text + " (" + system_text + ")"};
}

}  // namespace

std::optional<std::string> make_out_folder(const std::string& out, std::string& folder) {
    Platform& p = platform();
    try {
        folder = p.full_path(out);
        if (p.file_exists(folder)) return "'" + folder + "' is a file, not a folder.";
        p.create_directories(folder);
    } catch (const SystemError& e) {
        // A part of the path that is missing could not be made: the system's words say which.
        const auto unwritable = unwritable_folder(folder, e);
        if (unwritable && unwritable->why() != UnwritableFolderError::Why::Missing)
            return folder_failure_text(*unwritable, p.writing_account(folder), kAnotherFolder);
        return "The folder for the reports could not be made ready: " + std::string(e.what());
    } catch (...) {
        return "The folder for the reports could not be made ready: " + current_error();
    }
    return std::nullopt;
}

void open_diagnostic_log(const std::string& path, const Options& options, const Output& output) {
    if (const auto problem = diag_log().open(path); problem && !options.quiet)
        output.err(escape_controls("WARNING: The diagnostic log could not be created: " + *problem));
}

std::string one_line(const std::vector<std::string>& concerns) {
    if (concerns.empty()) return "no concerns";
    std::string line = std::to_string(concerns.size()) + (concerns.size() == 1 ? " concern: " : " concerns: ");
    for (std::size_t i = 0; i < concerns.size(); ++i) {
        if (i > 0) line += "; ";
        line += concerns[i];
        if (line.size() > 4 * kOneLineMax) break;  // far beyond the cut already
    }
    const std::string kept = first_characters(line, kOneLineMax);
    if (kept.size() == line.size()) return line;
    return first_characters(kept, kOneLineMax - 1) + kEllipsis;
}

int run_unattended_scan(const Options& options, const Output& output) {
    Platform& p = platform();
    // A policy is checked whole before anything runs: a wrong one is a wrong command line.
    std::optional<Policy> policy;
    if (!options.policy_file.empty()) policy = read_policy_file(files(), options.policy_file);
    // Concerns, paths and reasons carry the machine's texts and the files':
    // each line is shown as escape_controls shows it, so that none of them can
    // break a line (and start a CHANGE: line of its own), turn it around or
    // hide part of it.
    auto say = [&](const std::string& line) {
        if (!options.quiet && !options.oneline) output.out(escape_controls(line));
    };
    // A failure is an error line; with --oneline it is the one line too, so
    // that a detection script that keeps only that line still sees it.
    auto fail = [&](const std::string& line) {
        const std::string shown = escape_controls(line);
        output.err(shown);
        if (options.oneline) output.out(first_characters(shown, kOneLineMax));
        return kExitFailed;
    };

    // The reports' folder: the Desktop unless --out names another. A missing
    // Desktop is not made up: an account without one (SYSTEM) needs --out.
    std::string folder;
    if (options.out.empty()) {
        try {
            folder = desktop_dir();
            if (!p.dir_exists(folder))
                return fail("ERROR: The Desktop folder '" + folder +
                            "' does not exist (an account such as SYSTEM has none). Choose a folder with --out FOLDER.");
        } catch (...) {
            return fail("ERROR: The folder for the reports could not be made ready: " + current_error());
        }
    } else if (const auto problem = make_out_folder(options.out, folder)) {
        return fail("ERROR: " + *problem);
    }

    // The Desktop keeps the one log the window writes. Into a folder of its
    // own the scan names its log as it names its reports, so PCs that share
    // an --out folder, and scans of one second, each keep their own.
    bool log_named = false;
    auto open_log = [&](const std::string& path) {
        log_named = true;
        open_diagnostic_log(path, options, output);
    };
    if (options.out.empty()) open_log(join_path(folder, "kolvari_debug.log"));

    ScanRequest request;
    request.folder = options.out.empty() ? std::string() : folder;
    request.formats = options.formats;
    request.checks = true;
    request.software = true;
    request.autostart = true;
    request.stamp = options.stamp;
    request.baseline = options.baseline;
    request.policy = policy ? &*policy : nullptr;
    ScanOutcome outcome;
    try {
        outcome = run_scan(request, say, open_log);
    } catch (...) {
        const ScanFailure failure = describe_scan_failure();
        // A scan that failed before it had names (its computer's name cannot
        // be read, or every name it may take is another computer's) logs
        // under a name that is no computer's.
        if (!log_named) open_log(join_path(folder, "kolvari_debug.log"));
        log_critical("Global Scan Failure: " + failure.log);
        return fail("SCAN ERROR: " + failure.text);
    }
    for (std::size_t i = 0; i < outcome.concerns.size(); ++i)
        say("CONCERN: " + outcome.concerns[i] +
            (outcome.concern_notes[i].empty() ? std::string() : " (" + outcome.concern_notes[i] + ")"));
    for (const std::string& accepted : outcome.accepted) say("ACCEPTED: " + accepted);
    if (const auto& c = outcome.comparison) {
        if (c->baseline_file) {
            say("CHANGES: " + std::to_string(c->changes.size()) + " since " + *c->baseline_file + " (scan started " +
                c->baseline_started.value_or("") + ")");
            for (const Change& change : c->changes) say("CHANGE: " + change_line(change));
        } else {
            say("CHANGES: not known: " + c->missing);
        }
    }
    for (const std::string& path : outcome.written) say("REPORT: " + path);
    if (options.oneline) output.out(one_line(outcome.concerns));
    return outcome.concerns.empty() ? kExitClean : kExitConcerns;
}

int run_command_line(const std::vector<std::string>& args, const Output& output, const std::string& program) {
    try {
        const Options options = parse_options(args, program);
        switch (options.mode) {
            case Mode::Help: output.out(usage_text(program)); return kExitClean;
            case Mode::Version: output.out(std::string(kProgramName) + " " + VERSION); return kExitClean;
            case Mode::Scan: return run_unattended_scan(options, output);
            case Mode::Fleet: return run_fleet(options, output, now_utc_micros());
            case Mode::Compare: return run_compare(options, output, now_utc_micros());
            case Mode::Repair: return run_repair(options, output);
            case Mode::Window: break;
        }
        // The window's program opens the window without options; its console twin has none to open.
        throw UsageError("Say what to do: --scan, --fleet FOLDER, --compare OLD NEW or --repair NAME.");
    } catch (const UsageError& e) {
        output.err(escape_controls(std::string("ERROR: ") + e.what() + " See " + program + " --help."));
        output.err("Usage: " + program + " --scan [--out FOLDER] [--format xlsx|json|ndjson|LIST] [--stamp] [--quiet] [--oneline] [--policy FILE]");
        output.err("       " + program + " --fleet FOLDER [--out FILE] [--since DAYS] [--stale-after DAYS] [--expect FILE] [--db FILE] [--policy FILE]");
        output.err("       " + program + " --compare OLD.json NEW.json [--format text|json] | --help | --version");
        output.err("       " + program + " --repair NAME [--out FOLDER] [--quiet] [--oneline]");
        return kExitUsage;
    } catch (...) {
        output.err(escape_controls("ERROR: " + current_error()));
        return kExitFailed;
    }
}

}  // namespace kolvari
