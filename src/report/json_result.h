// The machine-readable result of one scan: "Kolvari_Result_{computer}.json".
// Its shape is published as schema/kolvari-result.schema.json; a reader checks
// "schema_version" first and refuses a newer one.
#pragma once

#include <string>
#include <vector>

#include "report/scan_results.h"

namespace kolvari {

inline constexpr int kResultSchemaVersion = 1;

// The result as UTF-8 JSON text. Bytes that are not well-formed UTF-8 become
// U+FFFD; every other character, control characters included, is kept.
std::string result_json(const ScanResults& results);

// A scan result as a change list names it.
struct ScanRef {
    std::string file;  // its file name
    std::string dns_host_name;
    std::string scan_started;  // as written
};

// The change list of --compare --format json: both scans and the changes, as
// schema/kolvari-changes.schema.json publishes it.
std::string change_list_json(const ScanRef& before, const ScanRef& after, const std::vector<Change>& changes);

// Writes the result to `path` (temporary file, then replaced in one step).
void write_result_json(const ScanResults& results, const std::string& path);

}  // namespace kolvari
