// A result file read in full for comparing it with another scan of its
// computer: every check the roll-up makes, then every list it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fleet/result_file.h"
#include "report/changes.h"

namespace kolvari {

struct ScanFile {
    ResultFacts facts;
    ComparedScan scan;
};

// What a file's bytes hold for comparing, or why they cannot be used.
struct ScanFileReading {
    std::optional<ScanFile> file;
    std::string problem;  // set when file is not
};

ScanFileReading read_scan_file(std::string_view bytes);

// Reads a result file through files() for comparing, believing of it what
// the roll-up believes (trust.h) by the clock `now_utc_micros`: a hidden file
// is not read, and a result that its file's name or its scan time belies is
// refused with the roll-up's reason. A file that cannot be read, or is over
// the size a result may have, is told as such.
ScanFileReading load_scan_file(const std::string& path, std::int64_t now_utc_micros);

// Whether two results are of one computer: the same DNS host name, in any case.
bool same_computer(const ResultFacts& a, const ResultFacts& b);

}  // namespace kolvari
