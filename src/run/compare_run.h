// kolvari.exe --compare OLD.json NEW.json (and kolvari-fleet --compare): what
// changed from one scan result of a computer to a later one.
#pragma once

#include <cstdint>

#include "run/options.h"
#include "run/unattended.h"

namespace kolvari {

// Prints one line per change (or, with --format json, the change list as
// JSON) to output.out, an error line to output.err. Returns kExitClean when nothing changed, kExitConcerns when something
// did, kExitFailed when a file cannot be used (the line says which and why):
// besides what cannot be read, what the roll-up does not believe by the clock
// `now_utc_micros` (UTC microseconds since 1970), and one file given twice,
// by two paths or one. Reaches the files through files(). Never throws.
int run_compare(const Options& options, const Output& output, std::int64_t now_utc_micros);

}  // namespace kolvari
