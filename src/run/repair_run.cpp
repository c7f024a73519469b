#include "run/repair_run.h"

#include <memory>
#include <stdexcept>

#include "base/diag_log.h"
#include "base/platform.h"
#include "run/repairs.h"

namespace kolvari {
namespace {

// How long a deadline is, for the line that says it passed.
std::string duration_text(std::chrono::milliseconds span) {
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(span).count();
    if (minutes >= 1) return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// What the run ended as: done (with a restart to finish it, or not), or why it failed.
struct Outcome {
    bool done = false;
    bool restart = false;
    std::string failure;
};

Outcome judge(const Repair& repair, const std::string& command, const StreamedRun& run,
              std::chrono::milliseconds deadline) {
    switch (run.end) {
        case StreamedRun::End::Stopped:
            return {false, false, "Command '" + command + "' was stopped (Ctrl+C), with everything it started."};
        case StreamedRun::End::TimedOut:
            return {false, false,
                    "Command '" + command + "' was still running after " + duration_text(deadline) +
                        ", so it was ended with everything it started."};
        case StreamedRun::End::Exited: break;
    }
    if (run.exit_code == 0 || run.exit_code == kRestartRequired)
        return {true, repair.restart_always || run.exit_code == kRestartRequired, {}};
    return {false, false, command_failure(command, run.exit_code)};
}

// The Desktop keeps the one log the window writes, repairs and all. In an
// --out folder, which scans may share, a repair keeps a log of its own for
// the computer, so that it never replaces a scan's.
std::string repair_log_path(const Options& options, const std::string& folder) {
    if (options.out.empty()) return join_path(folder, "kolvari_debug.log");
    std::string name = "kolvari_repair";
    try {
        name += "_" + platform().computer_name();
    } catch (...) {
        // Without the computer's name the log keeps the plain name.
    }
    return join_path(folder, name + ".log");
}

}  // namespace

int run_repair(const Options& options, const Output& output, std::optional<std::chrono::milliseconds> deadline) {
    Platform& p = platform();
    const Repair* found = find_repair(options.repair);
    if (found == nullptr) {
        output.err("ERROR: There is no repair named '" + options.repair + "'.");
        return kExitFailed;
    }
    const Repair& repair = *found;
    const std::chrono::milliseconds timeout = deadline.value_or(repair.deadline);
    auto say = [&](const std::string& line) {
        if (!options.quiet && !options.oneline) output.out(line);
    };
    // An error line; with --oneline the one line too, as a scan's.
    std::string last;  // the tool's last line
    // The error lines carry the system's words and an adapter's name: shown
    // as every line is, so that none of them breaks a line.
    auto one_line_of = [&](const std::string& outcome) {
        return first_characters(escape_controls(repair.name + ": " + outcome) + (last.empty() ? "" : ": " + last),
                                kOneLineMax);
    };
    auto fail = [&](const std::string& text) {
        output.err(escape_controls("ERROR: " + text));
        if (options.oneline) output.out(one_line_of("failed (" + text + ")"));
        return kExitFailed;
    };

    try {
        if (!p.is_elevated())
            return fail("--repair " + repair.name +
                        " needs administrator rights: run it from an elevated prompt or as SYSTEM. Nothing was run.");
    } catch (...) {
        return fail("Whether this program runs with administrator rights cannot be read: " + current_error());
    }

    // The log goes where a scan's would, but a missing Desktop (SYSTEM has
    // none) leaves the repair without a log rather than undone.
    std::string folder;
    if (!options.out.empty()) {
        if (const auto problem = make_out_folder(options.out, folder)) return fail(*problem);
    } else {
        try {
            folder = desktop_dir();
        } catch (...) {
            if (!options.quiet)
                output.err(escape_controls("WARNING: The diagnostic log could not be created: " + current_error()));
        }
    }
    if (!folder.empty()) open_diagnostic_log(repair_log_path(options, folder), options, output);

    log_info("Command line repair: " + repair.title + " (" +
             (repair.command_line.empty() ? "netsh, for the first enabled network adapter" : repair.command_line) +
             ")");
    say("Initiating " + repair.title + "...");
    auto line = [&](const std::string& text) {
        // A tool's text never breaks a line of ours, nor starts one of its own kind.
        last = escape_controls(text);
        say(last);
        log_info(repair.title + ": " + last);
    };
    std::string command = repair.command_line;
    StreamedRun run;
    try {
        if (repair.command_line.empty()) {
            // The DHCP reset finds its adapter as the button's worker does.
            const auto com = p.com_apartment();
            const auto connection = first_enabled_connection();
            if (!connection) {
                log_error("Command " + repair.title + " failed: no enabled network adapter was found.");
                return fail("No NIC found: no network adapter is enabled.");
            }
            if (!*connection) throw std::runtime_error("The first enabled network adapter has no connection name.");
            command = "netsh interface ip set address " + **connection + " dhcp";
            run = p.run_streamed(join_path(p.system_dir(), "netsh.exe"), netsh_dhcp_args(**connection), line,
                                 timeout);
        } else {
            run = p.run_shell_streamed(command, line, timeout);
        }
    } catch (...) {
        const std::string why = current_error();
        log_error("Command " + repair.title + " failed: " + why);
        return fail(repair.title + " could not be run: " + why);
    }

    const Outcome outcome = judge(repair, command, run, timeout);
    if (run.end == StreamedRun::End::Exited)
        log_info("Command " + repair.title + " ended with exit status " + std::to_string(run.exit_code) + ".");
    if (!outcome.done) {
        log_error("Command " + repair.title + " failed: " + outcome.failure);
        return fail(outcome.failure);
    }
    say("FINISHED: " + repair.title + " complete.");
    if (outcome.restart) {
        say("RESTART NEEDED: restart the computer to complete " + repair.title + ".");
        log_warning("Restart needed to complete " + repair.title + ".");
    }
    if (options.oneline) output.out(one_line_of(outcome.restart ? "done, restart needed" : "done"));
    return outcome.restart ? kExitConcerns : kExitClean;
}

}  // namespace kolvari
