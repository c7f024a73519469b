// The rules a scan judges a PC by: one catalogue of every concern the probes
// can raise, with its stable id, its area, what breaks it and its text. The
// probes raise concerns only through it, so a concern's text always comes
// from its rule, and a text (from a result written before rules had ids) can
// be traced back to its rule. The README's rule table is checked against it.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/static_text.h"

namespace kolvari {

struct Rule {
    std::string_view id;         // "area.name", never changed once published
    std::string_view condition;  // what breaks it, with its threshold
    // The concern's text; each "{...}" stands for a value read from the PC.
    std::string_view text;
};

// The area of a rule: its text's, as concern_area() says.
std::string_view rule_area(const Rule& rule);

// A rule's thresholds sit beside it, and the words that describe the rule are
// made from them, so its code and its wording cannot disagree.
namespace rules {

// Security Center's productState of an antivirus product that is on and up to date.
inline constexpr std::array<std::uint32_t, 3> kHealthyAntivirusStates = {0x41000, 0x61000, 0x61100};
inline constexpr auto kAntivirusUnhealthyCondition =
    compose("an antivirus product's Security Center productState is not ",
            either_of<text_format::Hex, kHealthyAntivirusStates>(), " (on and up to date)");
inline constexpr Rule kAntivirusUnhealthy{"security.antivirus_unhealthy", kAntivirusUnhealthyCondition,
                                          "Security: AV ({product}) may be disabled or outdated."};

inline constexpr Rule kAntivirusUnreadable{"security.antivirus_unreadable",
                                           "Security Center (root\\SecurityCenter2) cannot be read through WMI",
                                           "Security: Could not verify Antivirus status via WMI."};

// Remote-access tools, as their makers write them; a start-up command names
// one in any letter case.
inline constexpr std::array<std::string_view, 4> kRemoteAccessTools = {"AnyDesk", "TeamViewer", "LogMeIn",
                                                                       "ScreenConnect"};
inline constexpr auto kRemoteAccessStartupCondition =
    compose("a command in the HKLM or HKCU Run key names ", either_of<text_format::Verbatim, kRemoteAccessTools>());
inline constexpr Rule kRemoteAccessStartup{"security.remote_access_startup", kRemoteAccessStartupCondition,
                                           "Security: Unauthorized tool in Startup Registry ({value})"};

inline constexpr Rule kNoRestorePoint{"security.no_restore_point", "System Restore lists no restore point",
                                      "Security: No System Restore points found. Recovery may be difficult."};

inline constexpr std::int64_t kRestorePointStaleDays = 30;
inline constexpr auto kRestorePointStaleCondition =
    compose("the newest restore point is more than ", written<text_format::Decimal, kRestorePointStaleDays>(),
            " whole days old");
inline constexpr auto kRestorePointStaleText =
    compose("System: Last Restore Point is stale (over ", written<text_format::Decimal, kRestorePointStaleDays>(),
            " days old).");
inline constexpr Rule kRestorePointStale{"system.restore_point_stale", kRestorePointStaleCondition,
                                         kRestorePointStaleText};

inline constexpr Rule kBitLockerSuspended{
    "security.bitlocker_suspended", "manage-bde reports protection off on C: (exit status 1, or \"Protection Off\")",
    "Security: BitLocker is SUSPENDED on C: drive."};

// A BIOS released more than this many years of 365 days before the scan.
inline constexpr std::int64_t kBiosAgeLimitYears = 2;
inline constexpr std::int64_t kBiosAgeLimitDays = 365 * kBiosAgeLimitYears;
inline constexpr auto kBiosOutdatedCondition = compose(
    "the BIOS release date is more than ", written<text_format::Decimal, kBiosAgeLimitDays>(), " days before the scan");
inline constexpr auto kBiosOutdatedText =
    compose("Firmware: BIOS is outdated (older than ", written<text_format::Decimal, kBiosAgeLimitYears>(), " years).");
inline constexpr Rule kBiosOutdated{"firmware.bios_outdated", kBiosOutdatedCondition, kBiosOutdatedText};

inline constexpr double kHotLimitCelsius = 85.0;
inline constexpr auto kRunningHotCondition =
    compose("the first ACPI thermal zone reads above ", written<text_format::Fixed<1>, kHotLimitCelsius>(),
            " \xC2\xB0"
            "C");
inline constexpr Rule kRunningHot{"hardware.running_hot", kRunningHotCondition, "Hardware: System running hot."};

// The hardware errors counted are those of the last this many hours.
inline constexpr std::int64_t kCorrectedErrorsWindowHours = 24;
inline constexpr auto kCorrectedErrorsCondition =
    compose("at least one WHEA-Logger event of the last ", written<text_format::Decimal, kCorrectedErrorsWindowHours>(),
            " hours in the System log whose message says \"corrected\"");
inline constexpr auto kCorrectedErrorsText =
    compose("Hardware: {count} corrected PCIe/Hardware errors detected in ",
            written<text_format::Decimal, kCorrectedErrorsWindowHours>(), "h.");
inline constexpr Rule kCorrectedErrors{"hardware.corrected_errors", kCorrectedErrorsCondition, kCorrectedErrorsText};

inline constexpr std::string_view kMinidumpDir = "C:\\Windows\\Minidump";
inline constexpr std::int64_t kCrashWindowDays = 7;
inline constexpr auto kCrashDumpCondition =
    compose("a .dmp file in ", written<text_format::Verbatim, kMinidumpDir>(), " created at most ",
            written<text_format::Decimal, kCrashWindowDays>(), " whole days ago");
inline constexpr Rule kCrashDump{"system_crash.minidump", kCrashDumpCondition,
                                 "System Crash: BSOD MiniDump found from {date}"};

inline constexpr std::int64_t kBenchmarkLimitMs = 80;
inline constexpr auto kSlowCpuCondition =
    compose("the fixed prime benchmark takes more than ", written<text_format::Decimal, kBenchmarkLimitMs>(), " ms");
inline constexpr Rule kSlowCpu{"performance.slow_cpu", kSlowCpuCondition,
                               "Performance: CPU Benchmark took {ms}ms (Slow)."};

inline constexpr std::int64_t kMemoryLimitMegabytes = 2500;
inline constexpr auto kHighMemoryCondition =
    compose("a process's working set is above ", written<text_format::Grouped, kMemoryLimitMegabytes>(), " MB");
inline constexpr Rule kHighMemory{"process.high_memory", kHighMemoryCondition,
                                  "Process: {name} High RAM usage ({mb}MB)."};

// The makers whose updaters' services are meant to sit stopped until needed:
// a service whose name holds one, in any letter case, may.
inline constexpr std::array<std::string_view, 3> kIdleServiceMakers = {"Edge", "Google", "Maps"};
inline constexpr auto kAutoServiceStoppedCondition =
    compose("a service set to start automatically is stopped (services of ",
            all_of<text_format::Verbatim, kIdleServiceMakers>(), " excepted)");
inline constexpr Rule kAutoServiceStopped{"service.auto_service_stopped", kAutoServiceStoppedCondition,
                                          "Service: Stopped Auto-Service ({name})"};

// A signed driver's version that begins so is likely a first release.
inline constexpr std::array<std::string_view, 2> kOutdatedDriverVersions = {"0.", "1."};
inline constexpr auto kDriverOutdatedCondition =
    compose("a signed driver's version begins with ", either_of<text_format::Quoted, kOutdatedDriverVersions>());
inline constexpr Rule kDriverOutdated{"drivers.potentially_outdated", kDriverOutdatedCondition,
                                      "Drivers: Potentially outdated ({device})"};

inline constexpr Rule kDriversUnreadable{"drivers.permission_denied",
                                         "the signed drivers (Win32_PnPSignedDriver) cannot be read",
                                         "Drivers: Permission Denied during scan."};
}  // namespace rules

// Every rule, in the order the scan meets them.
inline constexpr std::array<const Rule*, 15> kRuleCatalogue{
    &rules::kAntivirusUnhealthy, &rules::kAntivirusUnreadable, &rules::kBitLockerSuspended,
    &rules::kNoRestorePoint,     &rules::kRestorePointStale,   &rules::kSlowCpu,
    &rules::kBiosOutdated,       &rules::kRunningHot,          &rules::kCorrectedErrors,
    &rules::kCrashDump,          &rules::kRemoteAccessStartup, &rules::kDriverOutdated,
    &rules::kDriversUnreadable,  &rules::kHighMemory,          &rules::kAutoServiceStopped,
};

// The rule's text with its placeholders filled in order.
std::string rule_text(const Rule& rule, std::initializer_list<std::string_view> values);

// Adds the concern of `rule` to master_concerns.
void raise(const Rule& rule, std::initializer_list<std::string_view> values = {});

// The rule whose text a concern's text is, or nullptr when no rule words it so:
// for a result written before concerns carried their rule.
const Rule* rule_of_text(std::string_view concern);
// The rule of an id, or nullptr.
const Rule* rule_by_id(std::string_view id);

// The catalogue as the README's Markdown table, one line per rule.
std::string rule_table_markdown();

}  // namespace kolvari
