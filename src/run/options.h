// The command line. With no arguments the program opens its window; with
// options it runs unattended and exits. Option names are case-insensitive and
// take the Windows and the GNU form alike: /scan, --scan, /out:X, --out=X,
// --out X.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "run/scan_run.h"

namespace kolvari {

enum class Mode { Window, Help, Version, Scan, Fleet };

struct Options {
    Mode mode = Mode::Window;
    std::string out;  // --out: the reports' folder (scan) or the workbook's file (fleet)
    ReportFormats formats;
    bool stamp = false;
    bool quiet = false;
    bool oneline = false;  // --oneline: one line of results on standard output
    std::string fleet_folder;  // --fleet
};

// What is wrong with a command line, in one sentence naming the option.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws UsageError for an unknown option, a missing or bad value, an option
// given twice with different values, or options that do not go together.
Options parse_options(const std::vector<std::string>& args);

// The --help text: options, exit codes and where the files go.
std::string usage_text();

// Exit codes of an unattended run.
enum ExitCode : int {
    kExitClean = 0,     // done, no concerns
    kExitConcerns = 1,  // done, concerns found
    kExitFailed = 2,    // the scan (or the fleet workbook) failed; no report is claimed
    kExitUsage = 3,     // the command line is wrong
};

}  // namespace kolvari
