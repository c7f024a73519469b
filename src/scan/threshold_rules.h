// The rules whose thresholds a policy moves, judged from plain facts. The
// scan's probes judge what they read by these functions, and the fleet
// judges a result's facts by its own policy with the same ones, so a
// threshold means one thing wherever it is applied.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/texts.h"
#include "scan/rule_settings.h"

namespace kolvari {

bool bios_is_outdated(LocalTime released, LocalTime now, const RuleSettings& settings);
bool runs_hot(double celsius, const RuleSettings& settings);
bool restore_point_is_old(LocalTime created, LocalTime now, const RuleSettings& settings);
bool benchmark_is_slow(double ms, const RuleSettings& settings);
// A dump dated ahead of the clock counts as recent.
bool dump_is_recent(LocalTime created, LocalTime now, const RuleSettings& settings);
bool memory_is_high(double megabytes, const RuleSettings& settings);

// A process's working set as its concern shows it: whole megabytes.
std::string megabytes_shown(double megabytes);

struct ProcessMemory {
    std::string name;
    double megabytes = 0;
};

// What a scan's result holds of what the threshold rules judge; a member left
// absent is not held (not read, or not in that result).
struct ThresholdFacts {
    LocalTime now;  // when the scan judged: its start
    std::optional<LocalTime> bios_release_date, newest_restore_point;
    std::optional<double> temperature_celsius, benchmark_ms;
    std::optional<std::vector<ProcessMemory>> processes;  // the Processes sheet
    // The dumps the scan listed: only those within its own window, so a wider
    // window cannot find the older ones it left out.
    std::optional<std::vector<LocalTime>> crash_dumps;
};

struct RaisedConcern {
    std::string text;
    std::string item;  // the item it names, when its rule names one
};

// The concerns `rule` raises from `facts` by `settings`, worded as the scan
// words them; nullopt when the rule has no threshold or the facts lack what
// it judges.
std::optional<std::vector<RaisedConcern>> threshold_concerns(const Rule& rule, const ThresholdFacts& facts,
                                                            const RuleSettings& settings);

}  // namespace kolvari
