// The fleet roll-up: which scan result in a folder stands for which computer.
// Every "*.json" file directly in the folder is read through files(): the top
// of each, and in full the newest result of each computer and its baseline,
// checked whole. What is kept of a newest result is small (what orders it,
// where its lists lie), so memory does not grow with the rows of the files.
// The rows themselves, the Machines row among them, are read from the files
// again, a few at a time, when the workbook is written. Files are read on as
// many threads as the request says; what is found is what one thread finds.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fleet/result_file.h"
#include "fleet/trust.h"
#include "report/change.h"
#include "report/column_index.h"
#include "scan/policy.h"

namespace kolvari {

// A result larger than this is not read: the program writes a few hundred
// kilobytes for a PC, and a few megabytes for one with a hundred times the
// usual programs, services and processes.
inline constexpr std::uint64_t kMaxResultBytes = 64ull << 20;

// The most concern areas the Machines sheet gives a column each.
inline constexpr std::size_t kMaxFleetAreas = 1000;

// Why a file of `bytes` is not read: "too large for a scan result (80.0 MB; ...)";
// without a size, of a file found over the limit as it was read.
std::string too_large(std::optional<std::uint64_t> bytes);

// The order of one computer's scans, newest first: the later start, and of
// scans that started together the later file name (a stamped name with a
// counter follows the one without). The roll-up takes a computer's newest
// scan and its baseline in this order, and so does a scan that looks for its
// earlier result.
bool newer_scan(std::int64_t a_started_utc, const std::string& a_file, std::int64_t b_started_utc,
                const std::string& b_file);

// Whether a file in the folder is taken for a result: its name ends in
// ".json", in any case.
bool is_result_name(const std::string& name);

// A gathered sheet of one machine: where its rows lie, and its columns (an
// index into FleetSelection::column_lists, which machines share).
struct MachineSheet {
    ByteSpan rows;
    std::size_t row_count = 0;
    std::size_t columns = 0;
};

// How the roll-up stands to one concern of a machine: it counts (an
// acceptance past its last day says so beside it), it is accepted, its rule
// is turned off by the fleet's policy, or the fleet's policy moved the rule's
// threshold and the result's facts are no longer past it. Only the first two
// are listed on the Concerns sheet.
struct FleetStanding {
    enum class State : std::uint8_t { Counts, Accepted, Off, Cleared } state = State::Counts;
    std::string acceptance;  // as the Concerns sheet shows it: the reason, "expired 2027-06-30: ..."; or empty
    bool listed() const { return state == State::Counts || state == State::Accepted; }
};

// A concern the fleet's policy raises from a result's facts, by a threshold
// it moved, that the result does not hold.
struct FleetConcern {
    std::string area, rule, text;
    FleetStanding standing;
};

// One computer, as its newest usable result shows it. Only what orders and
// finds its rows is kept; the rows are read from its file when written. What
// changed since its baseline scan is kept whole: a handful of rows, as a rule.
struct FleetMachine {
    std::string computer;  // the DNS host name as that result writes it
    std::string network_name;  // its computer_name
    std::string file;      // its file name in the folder
    LocalTime started;     // its scan's start, local wall-clock time
    int utc_offset_minutes = 0;
    std::uint64_t file_size = 0;
    std::uint64_t file_hash = 0;  // to notice the file changing before its rows are copied
    std::size_t earlier_scans = 0;
    bool elevated = false;
    std::size_t concerns = 0;  // those that count: none its policy accepts or turns off
    std::size_t accepted = 0;  // those its policy accepts
    std::vector<FleetStanding> standings;  // of its result's concerns, in their order
    std::vector<FleetConcern> raised;      // after them
    // The areas of the concerns listed, each with how many of them count.
    std::map<std::string, std::size_t> concern_areas;
    std::map<std::string, RuleSeen> rules;  // the rules its concerns break, by id
    std::set<std::string> accepted_rules;   // those of them whose every concern is accepted
    std::optional<MachineFigures> figures;  // from a version-2 result
    ByteSpan summary;
    ByteSpan concern_list;
    std::array<MachineSheet, kGatheredSheets.size()> sheets;
    std::array<ByteSpan, kDataSheetCount> sheet_rows;  // every data sheet's rows, in sheet_catalogue() order

    // The earlier scan its changes are counted from, when it has a usable one.
    std::optional<std::string> baseline_file;
    LocalTime baseline_started;
    int baseline_utc_offset_minutes = 0;
    std::vector<Change> changes;
    double days_since_scan = 0;  // from its newest scan to the roll-up
    bool stale = false;          // its newest scan is older than the roll-up allows
    // Why the row needs a second look (it was renamed, its machine id is on
    // another computer too, another computer claims its DNS host name), or
    // empty.
    std::string flag;
};

// What the roll-up asks besides the folder.
struct FleetRequest {
    // When the roll-up runs: the scans' age is counted to it, and a scan that
    // started more than kFutureSlackMicros after it is not believed.
    std::int64_t now_utc_micros = 0;
    // Baseline: the newest scan at least this many days older, less half a
    // day (a weekly job that starts a little earlier still finds last week's);
    // else the one before.
    std::optional<int> since_days;
    int stale_after_days = 7;
    std::vector<std::string> expected;  // DNS or network names, any case
    unsigned threads = 0;  // how many read the results; 0: one per processor
    // The fleet's own policy, which re-judges every result's concerns by rule
    // id, and by the thresholds it moves where a result holds what they judge
    // (fleet/central_policy.h); without it each result's own acceptances stand.
    const Policy* policy = nullptr;
};

// A computer that should report and does not: an expected one without a
// usable result, or one whose newest scan is stale.
struct NotReporting {
    std::string computer;
    std::string reason;
    std::optional<std::size_t> machine;  // in FleetSelection::machines, when it has a usable scan
};

// A rule broken somewhere in the fleet, for the Rules sheet.
struct FleetRule {
    std::string id;
    std::string area;
    std::string text;  // the catalogue's, or for a rule this program does not know, a concern's
    std::size_t computers = 0;
    std::size_t accepted = 0;  // of those, the computers where it is accepted
    bool off = false;          // the fleet's policy turns it off: it counts nowhere
};

// A file that was not used, and why.
struct FleetSkip {
    std::string file;
    std::string reason;
};

struct FleetSelection {
    std::vector<FleetMachine> machines;  // most concerns first, then by name
    std::vector<FleetSkip> skipped;      // by file name
    std::vector<std::string> areas;      // every concern area of the machines, sorted
    std::vector<FleetRule> rules;        // most computers first, then by id
    // Per gathered sheet: the union of the machines' columns, in machine order,
    // as many as a sheet holds beside the computer.
    std::array<ColumnIndex, kGatheredSheets.size()> columns;
    // The distinct column lists of the machines' gathered sheets.
    std::vector<std::vector<std::string>> column_lists;
    std::vector<NotReporting> not_reporting;  // expected ones first, in the order given; then the stale
};

// Reads the results in `folder` (not its subfolders). Of each computer's
// results only the newest usable one, and the baseline its changes are
// counted from, are read in full; of the others only their first bytes
// (read_result_head), which say whose scan of when they are. A computer is
// its DNS host name and network name, in any case, and its machine id where
// results carry one (fleet/identity.h): a computer renamed between scans is
// one, shown by its newest name and flagged with the ones before, its
// changes counted from its scan before, whichever name that had; a machine
// id on two computers at once flags each. Results of one DNS host name with
// different network names are two computers, each flagged. A result is not
// believed, and listed under Skipped, when its name is that of a result of
// another computer (Kolvari_Result_{computer}...json), when its scan started
// in the future of the request's clock, or when its name is hidden (starts
// with '.'). No file is read beyond kMaxResultBytes + 1 bytes. Throws
// PlatformError when the folder cannot be listed; every file that cannot be
// used is listed in `skipped` instead.
FleetSelection select_fleet(const std::string& folder, const FleetRequest& request);

// Why a file's bytes cannot stand for a computer, or nullopt when they can,
// parsed in the calling thread's `workspace`.
// On success `facts` holds what they say, and `compared`, when given, the
// scan as the comparison takes it.
std::optional<std::string> judge_result(SaxWorkspace& workspace, std::string_view bytes,
                                        std::optional<ResultFacts>& facts, ComparedScan* compared = nullptr);

// The fingerprint of a file's bytes that select_fleet() keeps.
std::uint64_t fingerprint(std::string_view bytes);

}  // namespace kolvari
