// The rules a scan judges a PC by: one catalogue of every concern the probes
// can raise, with its stable id, its area, what breaks it and its text. The
// probes raise concerns only through it, so a concern's text always comes
// from its rule, and a text (from a result written before rules had ids) can
// be traced back to its rule. The README's rule table is checked against it.
#pragma once

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kolvari {

struct Rule {
    std::string_view id;         // "area.name", never changed once published
    std::string_view condition;  // what breaks it, with its threshold
    // The concern's text; each "{...}" stands for a value read from the PC.
    std::string_view text;
};

// The area of a rule: its text's, as concern_area() says.
std::string_view rule_area(const Rule& rule);

namespace rules {
inline constexpr Rule kAntivirusUnhealthy{
    "security.antivirus_unhealthy",
    "an antivirus product's Security Center productState is not 0x41000, 0x61000 or 0x61100 (on and up to date)",
    "Security: AV ({product}) may be disabled or outdated."};
inline constexpr Rule kAntivirusUnreadable{"security.antivirus_unreadable",
                                           "Security Center (root\\SecurityCenter2) cannot be read through WMI",
                                           "Security: Could not verify Antivirus status via WMI."};
inline constexpr Rule kRemoteAccessStartup{
    "security.remote_access_startup",
    "a command in the HKLM or HKCU Run key names AnyDesk, TeamViewer, LogMeIn or ScreenConnect",
    "Security: Unauthorized tool in Startup Registry ({value})"};
inline constexpr Rule kNoRestorePoint{"security.no_restore_point", "System Restore lists no restore point",
                                      "Security: No System Restore points found. Recovery may be difficult."};
inline constexpr Rule kRestorePointStale{"system.restore_point_stale",
                                         "the newest restore point is more than 30 whole days old",
                                         "System: Last Restore Point is stale (over 30 days old)."};
inline constexpr Rule kBitLockerSuspended{
    "security.bitlocker_suspended", "manage-bde reports protection off on C: (exit status 1, or \"Protection Off\")",
    "Security: BitLocker is SUSPENDED on C: drive."};
inline constexpr Rule kBiosOutdated{"firmware.bios_outdated",
                                    "the BIOS release date is more than 730 days before the scan",
                                    "Firmware: BIOS is outdated (older than 2 years)."};
inline constexpr Rule kRunningHot{"hardware.running_hot", "the first ACPI thermal zone reads above 85.0 \xC2\xB0" "C",
                                  "Hardware: System running hot."};
inline constexpr Rule kCorrectedErrors{
    "hardware.corrected_errors",
    "at least one WHEA-Logger event of the last 24 hours in the System log whose message says \"corrected\"",
    "Hardware: {count} corrected PCIe/Hardware errors detected in 24h."};
inline constexpr Rule kCrashDump{"system_crash.minidump",
                                 "a .dmp file in C:\\Windows\\Minidump created at most 7 whole days ago",
                                 "System Crash: BSOD MiniDump found from {date}"};
inline constexpr Rule kSlowCpu{"performance.slow_cpu", "the fixed prime benchmark takes more than 80 ms",
                               "Performance: CPU Benchmark took {ms}ms (Slow)."};
inline constexpr Rule kHighMemory{"process.high_memory", "a process's working set is above 2,500 MB",
                                  "Process: {name} High RAM usage ({mb}MB)."};
inline constexpr Rule kAutoServiceStopped{
    "service.auto_service_stopped",
    "a service set to start automatically is stopped (services of Edge, Google and Maps excepted)",
    "Service: Stopped Auto-Service ({name})"};
inline constexpr Rule kDriverOutdated{"drivers.potentially_outdated",
                                      "a signed driver's version begins with \"0.\" or \"1.\"",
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
