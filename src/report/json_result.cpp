#include "report/json_result.h"

#include <nlohmann/json.hpp>

#include <vector>

#include "base/version.h"
#include "report/column_index.h"
#include "report/file_replace.h"
#include "report/summary.h"

namespace kolvari {
namespace {

using Json = nlohmann::ordered_json;

Json value_json(const Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* d = std::get_if<double>(&v)) return *d;  // a non-finite number is written as null
    return nullptr;
}

// One row per Record, keyed by the sheet's column headers; a column a record
// lacks is null, as its cell is empty.
Json rows_json(const ResultList& list) {
    ColumnIndex columns;
    for (const Record& r : list) {
        columns.begin_row();
        for (const auto& field : r.fields) static_cast<void>(columns.column_of(field.first));  // no limit here
    }
    Json rows = Json::array();
    std::vector<const Value*> cells;
    for (const Record& r : list) {
        // A column a record names twice shows its first value, as a lookup by name finds it.
        cells.assign(columns.size(), nullptr);
        columns.begin_row();
        for (const auto& [name, value] : r.fields) {
            const Value*& cell = cells[columns.column_of(name)];
            if (cell == nullptr) cell = &value;
        }
        Json row = Json::object();
        for (std::size_t c = 0; c < columns.size(); ++c)
            row[columns.name(c)] = cells[c] != nullptr ? value_json(*cells[c]) : Json(nullptr);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

std::string result_json(const ScanResults& r) {
    Json doc = Json::object();
    doc["schema_version"] = kResultSchemaVersion;
    doc["program"] = Json{{"name", kProgramName}, {"version", VERSION}};
    doc["computer_name"] = r.computer_name;
    doc["dns_host_name"] = r.dns_host_name;
    doc["scan_started"] = format_iso8601(r.started, r.utc_offset_minutes);
    doc["scan_finished"] = format_iso8601(r.finished, r.utc_offset_minutes);
    doc["elevated"] = r.elevated;

    Json summary = Json::array();
    for (const SummaryRow& row : summary_rows(r))
        summary.push_back(Json{{"label", row.label}, {"value", row.value ? Json(*row.value) : Json(nullptr)}});
    doc["summary"] = std::move(summary);

    Json concerns = Json::array();
    for (const std::string& c : r.concerns) concerns.push_back(Json{{"area", concern_area(c)}, {"text", c}});
    doc["concerns"] = std::move(concerns);

    Json sheets = Json::object();
    for (const DataSheet& sheet : data_sheets(r)) sheets[sheet.name] = rows_json(*sheet.list);
    doc["sheets"] = std::move(sheets);

    return doc.dump(1, '\t', false, Json::error_handler_t::replace) + "\n";
}

void write_result_json(const ScanResults& results, const std::string& path) {
    write_text_file(path, result_json(results));
}

}  // namespace kolvari
