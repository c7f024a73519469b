// The machine-readable result of one scan: "Kolvari_Result_{computer}.json".
// Its shape is published as schema/kolvari-result.schema.json; a reader checks
// "schema_version" first and refuses a newer one.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "report/scan_results.h"

namespace kolvari {

inline constexpr int kResultSchemaVersion = 2;

// The kinds of value a member of "facts" holds; any of them may be null.
enum class FactKind {
    Text,
    Whole,      // a whole number
    Number,     // any number
    Bool,
    Date,       // "2026-12-15"
    Time,       // ISO 8601 with the offset, as scan_started
    Texts,      // a list of texts
    Antivirus,  // a list of {name, product_state, healthy}
    Firewalls,  // a list of {name}
};

struct FactMember {
    const char* name;
    FactKind kind;
    // Added after version 2 was published: a version-2 result without it is
    // read as one whose value is null.
    bool later = false;
};

// The members of "facts", in the order they are written.
inline constexpr std::array<FactMember, 28> kFactMembers{{
    {"os_caption", FactKind::Text},
    {"os_edition", FactKind::Text},
    {"os_version", FactKind::Text},
    {"os_build", FactKind::Whole},
    {"os_architecture", FactKind::Text},
    {"manufacturer", FactKind::Text},
    {"model", FactKind::Text},
    {"serial_number", FactKind::Text},
    {"machine_id", FactKind::Text, true},
    {"bios_version", FactKind::Text},
    {"bios_release_date", FactKind::Date},
    {"domain", FactKind::Text},
    {"part_of_domain", FactKind::Bool},
    {"user", FactKind::Text},
    {"ip_addresses", FactKind::Texts},
    {"boot_time", FactKind::Time},
    {"uptime_seconds", FactKind::Whole},
    {"ram_bytes", FactKind::Whole},
    {"c_total_bytes", FactKind::Whole},
    {"c_free_bytes", FactKind::Whole},
    {"temperature_celsius", FactKind::Number},
    {"benchmark_ms", FactKind::Number},
    {"bitlocker", FactKind::Text},
    {"bitlocker_state", FactKind::Text, true},
    {"bitlocker_state_reason", FactKind::Text, true},
    {"newest_restore_point", FactKind::Time},
    {"antivirus", FactKind::Antivirus},
    {"firewalls", FactKind::Firewalls},
}};

// The result as UTF-8 JSON text. Bytes that are not well-formed UTF-8 become
// U+FFFD; every other character, control characters included, is kept.
std::string result_json(const ScanResults& results);

// The result's "facts" member as JSON text, without the facts that were not
// read (and members of a list's entries that were not): for the events,
// where a field that has no value is left out.
std::string facts_json_text(const ScanFacts& facts, int utc_offset_minutes);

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
