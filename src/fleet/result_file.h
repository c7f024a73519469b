// Reading scan result files (Kolvari_Result_*.json) back, for the fleet
// roll-up. A file is read in two steps so that no more than one file is held
// at a time: read_result() checks the whole file against the published shape
// and keeps only small facts, among them where in the file the lists lie that
// are copied later; read_records() then walks one such list in the same bytes.
// Each is given the caller's SaxWorkspace (fleet/fast_sax.h) to parse in.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/record.h"
#include "base/texts.h"
#include "report/changes.h"
#include "report/summary.h"
#include "scan/facts.h"
#include "scan/sheets.h"

namespace kolvari {

class SaxWorkspace;

// The data sheets whose rows the fleet workbook gathers, in workbook order.
inline constexpr std::array<const char*, 5> kGatheredSheets{sheet::kStartup, sheet::kPrograms, sheet::kExtensions,
                                                            sheet::kChecks, sheet::kAutostart};

// Where a JSON list lies in a file's bytes: from its '[' to its ']'.
struct ByteSpan {
    std::size_t offset = 0;
    std::size_t length = 0;
};

// The most columns a gathered sheet, and the most concern areas, a result may
// have; the program writes a handful of each.
inline constexpr std::size_t kMaxGatheredColumns = 64;
inline constexpr std::size_t kMaxConcernAreas = 64;

struct GatheredSheet {
    ByteSpan rows;
    std::size_t row_count = 0;
    std::vector<std::string> columns;  // in order of first appearance
};

// The typed values a Machines row shows, from a version-2 result's facts;
// absent in a version-1 result, whose Summary texts stand in for them.
struct MachineFigures {
    std::optional<std::string> os_caption, serial_number, machine_id, user, domain;
    std::optional<bool> part_of_domain;
    std::optional<std::vector<std::string>> ip_addresses;
    std::optional<std::string> boot_time;  // as written: ISO 8601 with its offset
    std::optional<double> uptime_seconds, ram_bytes, c_total_bytes, c_free_bytes, temperature_celsius;
    // Besides the temperature, what the fleet's own policy judges its
    // thresholds by: the dates as written, the benchmark in milliseconds.
    std::optional<std::string> bios_release_date, newest_restore_point;
    std::optional<double> benchmark_ms;
    std::optional<std::string> bitlocker_state, bitlocker_state_reason;
    std::optional<std::vector<AntivirusFact>> antivirus;
};

// How the scan's own policy stood to one of its concerns, as its result says:
// accepted, or named by an acceptance past its last day, with that one's words.
struct OwnAcceptance {
    bool accepted = false;
    bool expired = false;
    std::string reason, until;
};

// A rule broken on a computer: its area and, for a rule this program does
// not know (a newer program's), the text of its first concern.
struct RuleSeen {
    std::string area;
    std::string text;
};

struct ResultFacts {
    std::string computer_name;  // the network (NetBIOS) name
    int schema_version = 0;
    std::string dns_host_name;
    bool elevated = false;
    std::string scan_started;  // as written
    LocalTime started;         // local wall-clock time of the scan's start
    int utc_offset_minutes = 0;
    ByteSpan summary;  // the Summary's label/value pairs
    std::size_t concern_count = 0;
    std::map<std::string, std::size_t> concern_areas;  // concerns per area
    // The rules its concerns break, by id: a version-2 result names them, a
    // version-1 result's texts are traced back to them through the rule
    // catalogue (a text no rule words is left out).
    std::map<std::string, RuleSeen> rules;
    // Each concern, in order: its text, its rule (with the item it names when
    // the result keeps it) and how the scan's own policy stood to it.
    std::vector<std::string> concern_texts;
    std::vector<ConcernRule> concern_rules;
    std::vector<OwnAcceptance> concern_acceptances;
    std::optional<MachineFigures> figures;  // version 2 only
    ByteSpan concerns;
    std::array<GatheredSheet, kGatheredSheets.size()> sheets;
    // Every data sheet's rows, in sheet_catalogue() order, for the database.
    std::array<ByteSpan, kDataSheetCount> sheet_rows;

    // The scan's start as microseconds since 1970 in UTC: comparable across time zones.
    std::int64_t started_utc_micros() const {
        return utc_micros(started, utc_offset_minutes);
    }
};

// What one file holds: its facts, or why it is not a scan result this program can read.
struct ResultReading {
    std::optional<ResultFacts> facts;
    std::string problem;  // set when facts is not
};

// The oldest result version this program reads; the newest is kResultSchemaVersion.
inline constexpr int kOldestResultVersion = 1;

// Checks `bytes` against the published result shape of its schema version (1
// or 2): valid UTF-8 JSON, every required member of the right type (each fact
// of its kind), scan times in ISO 8601 with their offset. A result written for
// a newer schema version is refused as such, whatever else it holds.
// Given `compared`, fills it with the scan as the comparison takes it, in the
// same pass (it holds nothing when the result is refused).
ResultReading read_result(SaxWorkspace& workspace, std::string_view bytes, ComparedScan* compared = nullptr);

// The first bytes of a result file that read_result_head() is given: the
// members it looks for come first in every file the program writes.
inline constexpr std::size_t kResultHeadBytes = 4096;

// Which computer a result is of and when its scan started, from the top of its file.
struct ResultHead {
    std::string computer_name;
    std::string dns_host_name;
    std::string scan_started;  // as written
    LocalTime started;
    int utc_offset_minutes = 0;
    std::optional<std::string> machine_id;  // facts.machine_id, when the top holds it as a GUID
    std::optional<std::int64_t> boot_utc_micros;  // facts.boot_time, when the top holds it

    std::int64_t started_utc_micros() const {
        return utc_micros(started, utc_offset_minutes);
    }
};

// Reads "computer_name", "dns_host_name", "scan_started" and, where the
// facts come before the cut, "facts.machine_id" and "facts.boot_time" from the first bytes of a
// result (its first kResultHeadBytes), so that a scan's place among a
// computer's scans is known without reading the whole file. Nullopt when they are not
// found there as a result has them: such a file is then read in full, which
// says what is wrong with it. Nothing else of the file is checked.
std::optional<ResultHead> read_result_head(std::string_view head);

// Walks a list of flat objects that read_result() found in the same bytes
// (the summary, the concerns, or a gathered sheet's rows): `field` gets each member of
// each object in the file's order, and may take its value; `end_record` follows each object. Throws
// std::runtime_error when the span does not hold such a list.
void read_records(SaxWorkspace& workspace, std::string_view bytes, ByteSpan span,
                  const std::function<void(const std::string& name, Value& value)>& field,
                  const std::function<void()>& end_record);
// The same over the concerns, each of which may hold objects of its own (how
// a policy stood to it): `field` is not given their members.
void read_concerns(SaxWorkspace& workspace, std::string_view bytes, ByteSpan span,
                   const std::function<void(const std::string& name, Value& value)>& field,
                   const std::function<void()>& end_concern);

// The records of such a list, whole.
ResultList read_rows(SaxWorkspace& workspace, std::string_view bytes, ByteSpan span);

// Walks the Summary's label/value pairs that read_result() found in the same
// bytes, top to bottom; a null value is nullopt.
void read_summary(SaxWorkspace& workspace, std::string_view bytes, ByteSpan span,
                  const std::function<void(std::string label, std::optional<std::string> value)>& pair);

}  // namespace kolvari
