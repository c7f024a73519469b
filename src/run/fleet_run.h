// The fleet roll-up as a command runs it: kolvari.exe --fleet FOLDER on
// Windows, kolvari-fleet FOLDER on a Linux file server. Both reach the files
// through files() and print through `output`.
#pragma once

#include <cstdint>

#include "run/options.h"
#include "run/unattended.h"

namespace kolvari {

// Reads the results in options.fleet_folder and writes the fleet workbook to
// options.out (default: Kolvari_Fleet.xlsx in that folder). Prints one line
// per computer with its concern and change counts, most concerns first, one
// line per computer not reporting, then the workbook's path; errors go to
// output.err. `now_utc_micros` is when it runs (the scans' age is counted to
// it). Returns kExitClean, kExitConcerns (concerns, or a computer not
// reporting) or kExitFailed (the folder or the --expect file cannot be read,
// the folder holds no usable result, or the workbook cannot be written).
// Never throws.
int run_fleet(const Options& options, const Output& output, std::int64_t now_utc_micros);

}  // namespace kolvari
