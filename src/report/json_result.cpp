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

// A time cell in ISO 8601 (the sheet's local times with the scan's offset);
// a text that is no such time stays as it is.
Json time_json(const Value& v, const SheetColumn& column, int utc_offset_minutes) {
    if (const auto* s = std::get_if<std::string>(&v))
        if (const auto t = cell_instant(*s, column.written, utc_offset_minutes))
            return format_iso8601(t->local, t->utc_offset_minutes);
    return value_json(v);
}

// One row per Record, keyed by the sheet's column headers; a column a record
// lacks is null, as its cell is empty.
Json rows_json(const SheetSpec& sheet, const ResultList& list, int utc_offset_minutes) {
    ColumnIndex columns;
    for (const Record& r : list) {
        columns.begin_row();
        for (const auto& field : r.fields) static_cast<void>(columns.column_of(field.first));  // no limit here
    }
    std::vector<const SheetColumn*> times(columns.size(), nullptr);
    for (const SheetColumn& t : sheet.columns) {
        const std::size_t col = columns.find(t.name);
        if (t.kind == ColumnKind::Time && col != ColumnIndex::kNone) times[col] = &t;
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
        for (std::size_t c = 0; c < columns.size(); ++c) {
            Json& out = row[columns.name(c)];
            if (cells[c] == nullptr)
                out = nullptr;
            else
                out = times[c] != nullptr ? time_json(*cells[c], *times[c], utc_offset_minutes) : value_json(*cells[c]);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

template <class T>
Json optional_json(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

Json time_fact(const std::optional<LocalTime>& t, int utc_offset_minutes) {
    return t ? Json(format_iso8601(*t, utc_offset_minutes)) : Json(nullptr);
}

Json facts_json(const ScanFacts& f, int offset) {
    Json antivirus = nullptr;
    if (f.antivirus) {
        antivirus = Json::array();
        for (const AntivirusFact& a : *f.antivirus)
            antivirus.push_back(
                Json{{"name", optional_json(a.name)}, {"product_state", optional_json(a.product_state)}, {"healthy", a.healthy}});
    }
    Json firewalls = nullptr;
    if (f.firewalls) {
        firewalls = Json::array();
        for (const FirewallFact& w : *f.firewalls) firewalls.push_back(Json{{"name", optional_json(w.name)}});
    }
    // In the order of kFactMembers, which the fleet reader and the schema follow.
    Json facts = Json::object();
    facts["os_caption"] = optional_json(f.os_caption);
    facts["os_edition"] = optional_json(f.os_edition);
    facts["os_version"] = optional_json(f.os_version);
    facts["os_build"] = optional_json(f.os_build);
    facts["os_architecture"] = optional_json(f.os_architecture);
    facts["manufacturer"] = optional_json(f.manufacturer);
    facts["model"] = optional_json(f.model);
    facts["serial_number"] = optional_json(f.serial_number);
    facts["machine_id"] = optional_json(f.machine_id);
    facts["bios_version"] = optional_json(f.bios_version);
    facts["bios_release_date"] = f.bios_release_date ? Json(format_date(*f.bios_release_date)) : Json(nullptr);
    facts["domain"] = optional_json(f.domain);
    facts["part_of_domain"] = optional_json(f.part_of_domain);
    facts["user"] = optional_json(f.user);
    facts["ip_addresses"] = optional_json(f.ip_addresses);
    facts["boot_time"] = time_fact(f.boot_time, offset);
    facts["uptime_seconds"] = optional_json(f.uptime_seconds);
    facts["ram_bytes"] = optional_json(f.ram_bytes);
    facts["c_total_bytes"] = optional_json(f.c_total_bytes);
    facts["c_free_bytes"] = optional_json(f.c_free_bytes);
    facts["temperature_celsius"] = optional_json(f.temperature_celsius);
    facts["benchmark_ms"] = optional_json(f.benchmark_ms);
    facts["bitlocker"] = optional_json(f.bitlocker);
    facts["bitlocker_state"] = optional_json(f.bitlocker_state);
    facts["bitlocker_state_reason"] = optional_json(f.bitlocker_state_reason);
    facts["newest_restore_point"] = time_fact(f.newest_restore_point, offset);
    facts["antivirus"] = std::move(antivirus);
    facts["firewalls"] = std::move(firewalls);
    return facts;
}

Json changes_json(const std::vector<Change>& changes) {
    Json list = Json::array();
    for (const Change& c : changes)
        list.push_back(Json{{"sheet", c.sheet},
                            {"change", change_word(c.kind)},
                            {"item", c.item},
                            {"field", c.field.empty() ? Json(nullptr) : Json(c.field)},
                            {"before", optional_json(c.before)},
                            {"after", optional_json(c.after)}});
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

Json acceptance_json(const Acceptance& a, const Policy& policy) {
    return Json{{"reason", a.reason},
                {"until", a.until.empty() ? Json(nullptr) : Json(a.until)},
                {"policy", policy.name},
                {"policy_version", policy.version.empty() ? Json(nullptr) : Json(policy.version)}};
}

// The policy that shaped the result: its rules turned off (not judged at all)
// and each threshold it judged by, moved or not, so a reader sees both.
Json policy_json(const Policy& policy) {
    Json thresholds = Json::object();
    const RuleSettings settings = settings_of(policy);
    for (const RuleThreshold& t : kRuleThresholds)
        if (!settings.is_off(*t.rule)) thresholds[std::string(t.rule->id)][std::string(t.name)] = settings.value(*t.rule, t.name);
    Json off = Json::array();
    for (const Rule* rule : kRuleCatalogue)
        if (settings.is_off(*rule)) off.push_back(rule->id);
    return Json{{"name", policy.name},
                {"version", policy.version.empty() ? Json(nullptr) : Json(policy.version)},
                {"rules_off", std::move(off)},
                {"thresholds", std::move(thresholds)}};
}

std::string dumped(const Json& doc) { return doc.dump(1, '\t', false, Json::error_handler_t::replace) + "\n"; }

// The value without its null members, at any depth.
void drop_nulls(Json& value) {
    if (value.is_array()) {
        for (Json& v : value) drop_nulls(v);
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end();) {
            if (it->is_null()) {
                it = value.erase(it);
            } else {
                drop_nulls(*it);
                ++it;
            }
        }
    }
}

}  // namespace

std::string facts_json_text(const ScanFacts& facts, int utc_offset_minutes) {
    Json f = facts_json(facts, utc_offset_minutes);
    drop_nulls(f);
    return f.dump(-1, ' ', false, Json::error_handler_t::replace);
}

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
    doc["facts"] = facts_json(r.facts, r.utc_offset_minutes);

    Json summary = Json::array();
    for (const SummaryRow& row : summary_rows(r))
        summary.push_back(Json{{"label", row.label}, {"value", row.value ? Json(*row.value) : Json(nullptr)}});
    doc["summary"] = std::move(summary);

    Json concerns = Json::array();
    for (std::size_t i = 0; i < r.concerns.size(); ++i) {
        const std::string& text = r.concerns[i];
        const ConcernRule* rule = i < r.concern_rules.size() ? &r.concern_rules[i] : nullptr;
        Json concern{{"area", rule != nullptr ? rule->area : std::string(concern_area(text))},
                     {"rule", rule != nullptr && !rule->id.empty() ? Json(rule->id) : Json(nullptr)},
                     {"text", text}};
        if (rule != nullptr && !rule->item.empty()) concern["item"] = escape_controls(rule->item);
        if (r.policy != nullptr && i < r.standings.size() && r.standings[i].acceptance != nullptr)
            concern[r.standings[i].counts() ? "acceptance_expired" : "accepted"] =
                acceptance_json(*r.standings[i].acceptance, *r.policy);
        concerns.push_back(std::move(concern));
    }
    doc["concerns"] = std::move(concerns);
    if (r.policy != nullptr) doc["policy"] = policy_json(*r.policy);

    // A sheet the workbook fills with a placeholder has no rows here, and the
    // placeholder's text as its note: counting rows counts items.
    Json sheets = Json::object();
    Json notes = Json::object();
    for (const DataSheet& sheet : data_sheets(r)) {
        if (sheet.list == nullptr) continue;  // not run: no member, never an empty list that reads as "all fine"
        if (const char* placeholder = sheet.catalogue_entry->placeholder ? placeholder_text(*sheet.list) : nullptr) {
            sheets[sheet.name] = Json::array();
            notes[sheet.name] = placeholder;
        } else {
            sheets[sheet.name] = rows_json(*sheet.catalogue_entry, *sheet.list, r.utc_offset_minutes);
        }
    }
    doc["sheets"] = std::move(sheets);
    doc["notes"] = std::move(notes);
    if (r.comparison) doc["changes"] = comparison_json(*r.comparison);

    return dumped(doc);
}

void write_result_json(const ScanResults& results, const std::string& path) {
    write_text_file(path, result_json(results));
}

}  // namespace kolvari
