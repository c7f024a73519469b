// The fleet roll-up as a command runs it: kolvari.exe --fleet FOLDER on
// Windows, kolvari-fleet FOLDER on a Linux file server. Both reach the files
// through files() and print through `output`.
#pragma once

#include "run/options.h"
#include "run/unattended.h"

namespace kolvari {

// Reads the results in options.fleet_folder and writes the fleet workbook to
// options.out (default: Kolvari_Fleet.xlsx in that folder). Prints one line
// per computer with its concern count, most first, then the workbook's path;
// errors go to output.err. Returns kExitClean, kExitConcerns or kExitFailed
// (the folder cannot be read, it holds no usable result, or the workbook
// cannot be written). Never throws.
int run_fleet(const Options& options, const Output& output);

}  // namespace kolvari
