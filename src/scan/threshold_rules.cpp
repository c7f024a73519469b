#include "scan/threshold_rules.h"

#include "scan/rule_catalogue.h"
#include "scan/security_rules.h"

namespace kolvari {

bool bios_is_outdated(LocalTime released, LocalTime now, const RuleSettings& settings) {
    return whole_days_between(released, now) > settings.value(rules::kBiosOutdated, "max_age_days");
}

// The limit applies to the reading itself: 85.04 shows as 85.0 and still counts as hot.
bool runs_hot(double celsius, const RuleSettings& settings) {
    return celsius > settings.value(rules::kRunningHot, "max_celsius");
}

bool restore_point_is_old(LocalTime created, LocalTime now, const RuleSettings& settings) {
    return restore_point_is_stale(created, now,
                                  static_cast<std::int64_t>(settings.value(rules::kRestorePointStale, "max_age_days")));
}

bool benchmark_is_slow(double ms, const RuleSettings& settings) {
    return ms > settings.value(rules::kSlowCpu, "max_ms");
}

bool dump_is_recent(LocalTime created, LocalTime now, const RuleSettings& settings) {
    return whole_days_between(created, now) <= settings.value(rules::kCrashDump, "window_days");
}

bool memory_is_high(double megabytes, const RuleSettings& settings) {
    return megabytes > settings.value(rules::kHighMemory, "max_mb");
}

std::string megabytes_shown(double megabytes) { return std::to_string(round_whole(megabytes)); }

std::optional<std::vector<RaisedConcern>> threshold_concerns(const Rule& rule, const ThresholdFacts& f,
                                                            const RuleSettings& settings) {
    std::vector<RaisedConcern> raised;
    auto once_if = [&](const std::optional<bool>& past) -> std::optional<std::vector<RaisedConcern>> {
        if (!past) return std::nullopt;
        if (*past) raised.push_back({rule_text(rule, {}), {}});
        return raised;
    };
    if (&rule == &rules::kBiosOutdated)
        return once_if(f.bios_release_date ? std::optional(bios_is_outdated(*f.bios_release_date, f.now, settings))
                                           : std::nullopt);
    if (&rule == &rules::kRunningHot)
        return once_if(f.temperature_celsius ? std::optional(runs_hot(*f.temperature_celsius, settings)) : std::nullopt);
    if (&rule == &rules::kRestorePointStale)
        return once_if(f.newest_restore_point
                           ? std::optional(restore_point_is_old(*f.newest_restore_point, f.now, settings))
                           : std::nullopt);
    if (&rule == &rules::kSlowCpu) {
        if (!f.benchmark_ms) return std::nullopt;
        if (benchmark_is_slow(*f.benchmark_ms, settings)) raised.push_back({rule_text(rule, {number_text(*f.benchmark_ms)}), {}});
        return raised;
    }
    if (&rule == &rules::kHighMemory) {
        if (!f.processes) return std::nullopt;
        for (const ProcessMemory& p : *f.processes)
            if (memory_is_high(p.megabytes, settings))
                raised.push_back({rule_text(rule, {p.name, megabytes_shown(p.megabytes)}), p.name});
        return raised;
    }
    if (&rule == &rules::kCrashDump) {
        if (!f.crash_dumps) return std::nullopt;
        for (const LocalTime created : *f.crash_dumps)
            if (dump_is_recent(created, f.now, settings))
                raised.push_back({rule_text(rule, {format_short_datetime(created)}), {}});
        return raised;
    }
    return std::nullopt;
}

}  // namespace kolvari
