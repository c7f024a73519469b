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

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json changes_json(const std::vector<Change>& changes) {
    Json list = Json::array();
    for (const Change& c : changes)
        list.push_back(Json{{"sheet", c.sheet},
                            {"change", change_word(c.kind)},
                            {"item", c.item},
                            {"field", c.field.empty() ? Json(nullptr) : Json(c.field)},
                            {"before", optional_text(c.before)},
                            {"after", optional_text(c.after)}});
    return list;
}

// The result's "changes" member: what the scan was compared with and what
// changed, or why it was not compared, so that no list reads as "nothing
// changed" when there was nothing to compare with.
Json comparison_json(const ScanComparison& c) {
    if (!c.baseline_file) return Json{{"baseline", nullptr}, {"reason", c.missing}};
    return Json{{"baseline", Json{{"file", *c.baseline_file}, {"scan_started", c.baseline_started.value_or("")}}},
                {"list", changes_json(c.changes)}};
}

std::string dumped(const Json& doc) { return doc.dump(1, '\t', false, Json::error_handler_t::replace) + "\n"; }

}  // namespace

std::string change_list_json(const ScanRef& before, const ScanRef& after, const std::vector<Change>& changes) {
    auto ref = [](const ScanRef& r) {
        return Json{{"file", r.file}, {"dns_host_name", r.dns_host_name}, {"scan_started", r.scan_started}};
    };
    Json doc = Json::object();
    doc["before"] = ref(before);
    doc["after"] = ref(after);
    doc["changes"] = changes_json(changes);
    return dumped(doc);
}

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
    if (r.comparison) doc["changes"] = comparison_json(*r.comparison);

    return dumped(doc);
}

void write_result_json(const ScanResults& results, const std::string& path) {
    write_text_file(path, result_json(results));
}

}  // namespace kolvari
