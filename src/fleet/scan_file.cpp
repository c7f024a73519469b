#include "fleet/scan_file.h"

#include <stdexcept>

#include "base/files.h"
#include "base/paths.h"
#include "fleet/fast_sax.h"
#include "fleet/fleet.h"
#include "fleet/trust.h"

namespace kolvari {

ScanFileReading read_scan_file(std::string_view bytes) {
    ScanFileReading out;
    std::optional<ResultFacts> facts;
    ComparedScan scan;
    SaxWorkspace workspace;  // one file at a time: nothing to reuse
    if (auto problem = judge_result(workspace, bytes, facts, &scan)) {
        out.problem = std::move(*problem);
        return out;
    }
    out.file = ScanFile{std::move(*facts), std::move(scan)};
    return out;
}

ScanFileReading load_scan_file(const std::string& path, std::int64_t now_utc_micros) {
    const std::string name = file_name_of(path);
    if (auto hidden = hidden_file(name)) return ScanFileReading{std::nullopt, std::move(*hidden)};
    std::string bytes;
    try {
        bytes = files().read_file_limited(path, kMaxResultBytes + 1);
    } catch (const std::exception& e) {
        return ScanFileReading{std::nullopt, std::string("cannot be read: ") + e.what()};
    }
    if (bytes.size() > kMaxResultBytes) return ScanFileReading{std::nullopt, too_large(std::nullopt)};
    ScanFileReading reading = read_scan_file(bytes);
    if (reading.file)
        if (auto problem = distrust(name, claim_of(reading.file->facts), now_utc_micros))
            return ScanFileReading{std::nullopt, std::move(*problem)};
    return reading;
}

bool same_computer(const ResultFacts& a, const ResultFacts& b) {
    return ascii_lower(a.dns_host_name) == ascii_lower(b.dns_host_name);
}

}  // namespace kolvari
