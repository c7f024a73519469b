// The threshold rules judged from plain facts, as the fleet's policy judges a
// result: each rule either side of a moved line, worded as the scan words
// it, and nothing judged where the facts lack what the rule judges.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "scan/rule_catalogue.h"
#include "scan/threshold_rules.h"

namespace kolvari {
namespace {

using Texts = std::vector<std::string>;

// The texts raised, or "not held" when the facts lack what the rule judges.
Texts raised(const Rule& rule, const ThresholdFacts& facts, const RuleSettings& settings) {
    const auto found = threshold_concerns(rule, facts, settings);
    if (!found) return {"not held"};
    Texts texts;
    for (const RaisedConcern& c : *found) texts.push_back(c.text + (c.item.empty() ? "" : " [" + c.item + "]"));
    return texts;
}

TEST(ThresholdRules, EachRuleIsJudgedAcrossItsMovedLineFromTheFactsItJudges) {
    const LocalTime now = twin::at(2026, 12, 15, 9, 30, 0);
    struct Case {
        const char* name;
        const Rule* rule;
        const char* threshold;
        double value;
        void (*facts)(ThresholdFacts&, LocalTime now);
        Texts want;
    };
    const Case cases[] = {
        {"BIOS 1460 days old of 1460", &rules::kBiosOutdated, "max_age_days", 1460,
         [](ThresholdFacts& f, LocalTime) { f.bios_release_date = twin::at(2022, 12, 16, 0, 0, 0); }, {}},
        {"BIOS 1461 days old of 1460", &rules::kBiosOutdated, "max_age_days", 1460,
         [](ThresholdFacts& f, LocalTime) { f.bios_release_date = twin::at(2022, 12, 15, 0, 0, 0); },
         {"Firmware: BIOS is outdated (older than 2 years)."}},
        {"no BIOS date", &rules::kBiosOutdated, "max_age_days", 1460, [](ThresholdFacts&, LocalTime) {}, {"not held"}},
        {"60.0 of 60", &rules::kRunningHot, "max_celsius", 60,
         [](ThresholdFacts& f, LocalTime) { f.temperature_celsius = 60.0; }, {}},
        {"60.05 of 60", &rules::kRunningHot, "max_celsius", 60,
         [](ThresholdFacts& f, LocalTime) { f.temperature_celsius = 60.05; }, {"Hardware: System running hot."}},
        {"restore point 60 days of 60", &rules::kRestorePointStale, "max_age_days", 60,
         [](ThresholdFacts& f, LocalTime n) { f.newest_restore_point = add_micros(n, -60 * kMicrosPerDay); }, {}},
        {"restore point 61 days of 60", &rules::kRestorePointStale, "max_age_days", 60,
         [](ThresholdFacts& f, LocalTime n) { f.newest_restore_point = add_micros(n, -61 * kMicrosPerDay); },
         {"System: Last Restore Point is stale (over 30 days old)."}},
        {"benchmark 100 of 100", &rules::kSlowCpu, "max_ms", 100,
         [](ThresholdFacts& f, LocalTime) { f.benchmark_ms = 100.0; }, {}},
        {"benchmark 100.01 of 100", &rules::kSlowCpu, "max_ms", 100,
         [](ThresholdFacts& f, LocalTime) { f.benchmark_ms = 100.01; },
         {"Performance: CPU Benchmark took 100.01ms (Slow)."}},
        {"processes around 1500 MB", &rules::kHighMemory, "max_mb", 1500,
         [](ThresholdFacts& f, LocalTime) {
             f.processes = std::vector<ProcessMemory>{{"edge.exe", 1500.0}, {"code.exe", 1500.5}, {"sql.exe", 4000.49}};
         },
         {"Process: code.exe High RAM usage (1500MB). [code.exe]", "Process: sql.exe High RAM usage (4000MB). [sql.exe]"}},
        {"no Processes sheet", &rules::kHighMemory, "max_mb", 1500, [](ThresholdFacts&, LocalTime) {}, {"not held"}},
        {"dumps of 1 and 2 days in a window of 1", &rules::kCrashDump, "window_days", 1,
         [](ThresholdFacts& f, LocalTime n) {
             f.crash_dumps = std::vector<LocalTime>{add_micros(n, -2 * kMicrosPerDay + 1), add_micros(n, -2 * kMicrosPerDay),
                                                    add_micros(n, kMicrosPerDay)};
         },
         {"System Crash: BSOD MiniDump found from 2026-12-13 09:30", "System Crash: BSOD MiniDump found from 2026-12-16 09:30"}},
        {"no Crash Dumps sheet", &rules::kCrashDump, "window_days", 1, [](ThresholdFacts&, LocalTime) {}, {"not held"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RuleSettings settings;
        settings.set(c.rule->id, c.threshold, c.value);
        ThresholdFacts facts;
        facts.now = now;
        c.facts(facts, now);
        EXPECT_EQ(raised(*c.rule, facts, settings), c.want);
    }
}

TEST(ThresholdRules, ARuleWithoutAThresholdIsNotJudgedFromFacts) {
    ThresholdFacts facts;
    facts.benchmark_ms = 500.0;
    EXPECT_EQ(threshold_concerns(rules::kBitLockerSuspended, facts, RuleSettings{}), std::nullopt);
    EXPECT_EQ(raised(rules::kSlowCpu, facts, RuleSettings{}), Texts{"Performance: CPU Benchmark took 500.0ms (Slow)."})
        << "the catalogue's default where the settings move nothing";
}

}  // namespace
}  // namespace kolvari
