#include "fleet/scan_file.h"

#include <stdexcept>

#include "base/files.h"
#include "fleet/fleet.h"

namespace kolvari {

ComparedScan compared_scan_of(std::string_view bytes, const ResultFacts& facts) {
    ComparedScan scan;
    read_summary(bytes, facts.summary, [&](std::string label, std::optional<std::string> value) {
        scan.summary.emplace_back(std::move(label), std::move(value));
    });
    std::string text;
    read_records(
        bytes, facts.concerns,
        [&](const std::string& name, const Value& v) {
            if (const auto* s = std::get_if<std::string>(&v); s != nullptr && name == "text") text = *s;
        },
        [&] {
            scan.concerns.push_back(std::move(text));
            text.clear();
        });
    for (std::size_t i = 0; i < kDataSheetCount; ++i)
        if (sheet_identities()[i].compared_at_all) scan.sheets[i] = read_rows(bytes, facts.sheet_rows[i]);
    return scan;
}

ScanFileReading read_scan_file(std::string_view bytes) {
    ScanFileReading out;
    std::optional<ResultFacts> facts;
    if (auto problem = judge_result(bytes, facts)) {
        out.problem = std::move(*problem);
        return out;
    }
    try {
        ComparedScan scan = compared_scan_of(bytes, *facts);
        out.file = ScanFile{std::move(*facts), std::move(scan)};
    } catch (const std::runtime_error& e) {
        out.problem = std::string("not a scan result: ") + e.what();
    }
    return out;
}

ScanFileReading load_scan_file(const std::string& path) {
    std::string bytes;
    try {
        bytes = files().read_file_limited(path, kMaxResultBytes + 1);
    } catch (const std::exception& e) {
        return ScanFileReading{std::nullopt, std::string("cannot be read: ") + e.what()};
    }
    if (bytes.size() > kMaxResultBytes) return ScanFileReading{std::nullopt, too_large(std::nullopt)};
    return read_scan_file(bytes);
}

bool same_computer(const ResultFacts& a, const ResultFacts& b) {
    return ascii_lower(a.dns_host_name) == ascii_lower(b.dns_host_name);
}

}  // namespace kolvari
