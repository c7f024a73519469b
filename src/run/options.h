// The command line. With no arguments the program opens its window; with
// options it runs unattended and exits. Option names are case-insensitive and
// take the Windows and the GNU form alike: /scan, --scan, /out:X, --out=X,
// --out X.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "run/scan_run.h"

namespace kolvari {

enum class Mode { Window, Help, Version, Scan, Fleet, Compare, Repair };

struct Options {
    Mode mode = Mode::Window;
    std::string out;  // --out: the reports' folder (scan) or the workbook's file (fleet)
    ReportFormats formats;
    bool stamp = false;
    bool quiet = false;
    bool oneline = false;  // --oneline: one line of results on standard output
    std::string fleet_folder;  // --fleet
    std::string baseline;      // --baseline: the result a scan is compared with instead of its previous one
    // --compare OLD NEW, and whether its change list is written as JSON (--format json)
    std::string compare_before, compare_after;
    bool json_output = false;
    // The fleet's Changes against the newest scan at least this many days older (--since)
    std::optional<int> since_days;
    int stale_after_days = 7;  // --stale-after: a newest scan older than this is stale
    std::string expect_file;   // --expect: the computers that should report, one a line
    std::string db_file;       // --db: the fleet database, beside the workbook
    std::string repair;        // --repair: the repair's name, as repairs() has it
    std::string policy_file;   // --policy: what counts, for the scan or the whole fleet
};

// The two programs: the window's, which scans unattended when given options,
// and its console twin, which holds the prompt and never opens the window.
inline constexpr const char* kWindowProgram = "kolvari.exe";
inline constexpr const char* kConsoleProgram = "kolvaric.exe";

// What is wrong with a command line, in one sentence naming the option.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws UsageError for an unknown option, a missing or bad value, an option
// given twice with different values, or options that do not go together.
// `program` is the file name the lines say to run.
Options parse_options(const std::vector<std::string>& args, const std::string& program = kWindowProgram);

// The --help text of `program`: options, exit codes and where the files go.
std::string usage_text(const std::string& program = kWindowProgram);

// Exit codes of an unattended run.
enum ExitCode : int {
    kExitClean = 0,     // done, no concerns
    kExitConcerns = 1,  // done, concerns found (--compare: changes found; --repair: a restart is needed)
    kExitFailed = 2,    // the scan (or the fleet workbook, or the repair) failed; no report is claimed
    kExitUsage = 3,     // the command line is wrong
};

}  // namespace kolvari
