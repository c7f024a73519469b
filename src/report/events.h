// The scan as events, one JSON object a line: "Kolvari_Events_{computer}.ndjson",
// for the forwarders that ship a file into a log or analytics engine. Field
// names follow the Elastic Common Schema where it has them; the rest are under
// "kolvari". Every field has one JSON type in every event of every scan, so an
// engine that maps a field by its first value never rejects a later one; the
// fields and their types are published as schema/kolvari-events.schema.json.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "report/scan_results.h"
#include "scan/sheets.h"

namespace kolvari {

// No line is longer, its newline included: a longer text is cut to fit, ends
// in kCutMarker and the number of bytes it had, and the event is tagged kCutTag.
inline constexpr std::size_t kEventLineMax = std::size_t{1} << 20;
inline constexpr const char* kCutMarker = "\xE2\x80\xA6[cut: ";  // "…[cut: 2097152 bytes in all]"
inline constexpr const char* kCutTag = "cut";

// A column as a field of its sheet's row events: its path ("package.name",
// "kolvari.startup.ai_status") and the kind of value it holds there (a time is
// ISO 8601 text, a number a JSON number; a cell that is not of its column's
// kind is carried as text in `path` + "_text" instead).
struct RowField {
    const SheetColumn* column;
    std::string path;
};

// "kolvari." and the sheet's name as a field ("kolvari.hardware_errors").
std::string event_dataset(const SheetSpec& sheet);

// The fields of a sheet's row events, in the sheet's column order.
std::vector<RowField> row_fields(const SheetSpec& sheet);

// Every event of the scan, each line ending in "\n": the scan, its concerns,
// each row of each data sheet, and each change since its baseline when it
// was compared.
std::string events_ndjson(const ScanResults& results);

// Writes them to `path` (temporary file, then replaced in one step).
void write_events_ndjson(const ScanResults& results, const std::string& path);

}  // namespace kolvari
