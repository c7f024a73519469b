// The result JSON as version 1 wrote it (schema/kolvari-result-v1.schema.json),
// kept for the benchmarks that compare version 2 with it on the same scan:
// the Summary's pairs, concerns without rules, every sheet's rows as the
// workbook shows them (a placeholder as its row), no facts, no notes.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "base/version.h"
#include "report/column_index.h"
#include "report/scan_results.h"
#include "report/summary.h"

namespace kolvari::bench {

inline std::string result_json_v1(const ScanResults& r) {
    using Json = nlohmann::ordered_json;
    auto value_json = [](const Value& v) -> Json {
        if (const auto* s = std::get_if<std::string>(&v)) return *s;
        if (const auto* d = std::get_if<double>(&v)) return *d;
        return nullptr;
    };
    auto rows_json = [&](const ResultList& list) {
        ColumnIndex columns;
        for (const Record& rec : list) {
            columns.begin_row();
            for (const auto& field : rec.fields) static_cast<void>(columns.column_of(field.first));
        }
        Json rows = Json::array();
        std::vector<const Value*> cells;
        for (const Record& rec : list) {
            cells.assign(columns.size(), nullptr);
            columns.begin_row();
            for (const auto& [name, value] : rec.fields) {
                const Value*& cell = cells[columns.column_of(name)];
                if (cell == nullptr) cell = &value;
            }
            Json row = Json::object();
            for (std::size_t c = 0; c < columns.size(); ++c)
                row[columns.name(c)] = cells[c] != nullptr ? value_json(*cells[c]) : Json(nullptr);
            rows.push_back(std::move(row));
        }
        return rows;
    };

    Json doc = Json::object();
    doc["schema_version"] = 1;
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
    for (const DataSheet& sheet : data_sheets(r))
        if (sheet.list != nullptr) sheets[sheet.name] = rows_json(*sheet.list);
    doc["sheets"] = std::move(sheets);
    return doc.dump(1, '\t', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace kolvari::bench
