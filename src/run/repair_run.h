// kolvari.exe --repair NAME: one of the window's repairs for a script, with
// the tool's output captured and its outcome as the exit code.
#pragma once

#include <chrono>
#include <optional>

#include "run/options.h"
#include "run/unattended.h"

namespace kolvari {

// Runs the repair options.repair names through platform(): without
// administrator rights it refuses before anything runs. The tool's lines go to
// output.out as they come (none with --quiet; with --oneline only the outcome
// and the last of them) and to the diagnostic log. Returns kExitClean when it
// is done, kExitConcerns when it is done and a restart is needed (status 3010,
// or a repair that always needs one), kExitFailed when it failed, could not
// start, outlived `deadline` (the repair's own when not given) or was stopped
// (stop_commands, as Ctrl+C does). Never throws.
int run_repair(const Options& options, const Output& output,
               std::optional<std::chrono::milliseconds> deadline = std::nullopt);

}  // namespace kolvari
