// The command-line front end: what kolvari.exe does when it is given options.
// It reaches the machine through platform() and prints through `print`, so it
// runs the same against Windows and against the twin.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "run/options.h"

namespace kolvari {

// Takes one line of UTF-8 text, without its line end.
using Print = std::function<void(const std::string&)>;

// Where a run's lines go: its results to standard output, its error lines (a
// wrong command line with its usage, a failed scan, an unusable folder) to
// standard error, so that a script reading the results never reads an error.
struct Output {
    Print out;
    Print err;
};

// The most characters the --oneline line holds.
inline constexpr std::size_t kOneLineMax = 2048;

// The --oneline line: "no concerns", or "3 concerns: Security: ...; Firmware:
// ..." cut to kOneLineMax characters, the last of them "…" when cut.
std::string one_line(const std::vector<std::string>& concerns);

// Parses the arguments (the program's name excluded) and runs what they ask
// for; returns the process's exit code. Never throws. `program` is the file
// name its lines say to run. Without arguments it is a wrong command line:
// kolvari.exe opens its window instead, and its console twin has none.
int run_command_line(const std::vector<std::string>& args, const Output& output,
                     const std::string& program = kWindowProgram);

// One unattended scan as the options say; returns its exit code.
int run_unattended_scan(const Options& options, const Output& output);

// Makes --out's folder ready; `folder` is its full path. Returns the error
// error (without "ERROR: ") when it names a file or cannot be made.
std::optional<std::string> make_out_folder(const std::string& out, std::string& folder);
// Opens the diagnostic log; a log that cannot be made is a warning on
// standard error (none with --quiet), and the run goes on without it.
void open_diagnostic_log(const std::string& path, const Options& options, const Output& output);

}  // namespace kolvari
