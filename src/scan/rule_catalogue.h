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
#include <vector>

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
    compose("a command in the HKLM (64-bit or 32-bit view) or HKCU Run key names ", either_of<text_format::Verbatim, kRemoteAccessTools>());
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

// The unattended scan's checks (the Checks sheet).

// The states of MSFT_PhysicalDisk OperationalStatus (a uint16[] it inherits
// from MSFT_StorageFaultDomain) that mean the disk fails or is degraded, with
// the names and values of Microsoft's value map.
struct DiskState {
    std::uint32_t value;
    std::string_view name;
};
struct DiskStateName {  // how the rule's condition writes a DiskState
    static constexpr std::size_t length(const DiskState& s) { return s.name.size(); }
    static constexpr char* write(const DiskState& s, char* out) { return text_format::Verbatim::write(s.name, out); }
};
inline constexpr std::array<DiskState, 13> kFailingDiskStates = {{
    {3, "Degraded"},
    {4, "Stressed"},
    {5, "Predictive Failure"},
    {6, "Error"},
    {7, "Non-Recoverable Error"},
    {12, "No Contact"},
    {13, "Lost Communication"},
    {14, "Aborted"},
    {0xD004, "Failed Media"},
    {0xD005, "Split"},
    {0xD006, "Stale Metadata"},
    {0xD007, "IO Error"},
    {0xD008, "Unrecognized Metadata"},
}};
inline constexpr auto kDiskUnhealthyCondition =
    compose("a physical disk's MSFT_PhysicalDisk HealthStatus is Warning (1) or Unhealthy (2), its OperationalStatus "
            "holds ",
            either_of<DiskStateName, kFailingDiskStates>(),
            ", or MSStorageDriver_FailurePredictStatus predicts its failure");
inline constexpr Rule kDiskUnhealthy{"storage.disk_unhealthy", kDiskUnhealthyCondition,
                                     "Storage: Disk {disk} reports {state}."};
inline constexpr Rule kDiskWorn{"storage.disk_worn", "a physical disk's MSFT_StorageReliabilityCounter Wear is 90% or more",
                                "Storage: Disk {disk} is {wear}% worn."};
inline constexpr Rule kDefenderRealtimeOff{
    "security.defender_realtime_off",
    "MSFT_MpComputerStatus RealTimeProtectionEnabled is false and Security Center lists no other antivirus",
    "Security: Defender real-time protection is off."};
inline constexpr Rule kDefenderPassive{
    "security.defender_passive",
    "MSFT_MpComputerStatus AMRunningMode is not Normal (passive, SxS passive, EDR block) and Security Center lists no "
    "other antivirus",
    "Security: Defender runs in {mode}."};
inline constexpr Rule kDefenderSignaturesOld{
    "security.defender_signatures_old",
    "MSFT_MpComputerStatus AntivirusSignatureAge is more than 7 days and Security Center lists no other antivirus",
    "Security: Defender signatures are {days} days old."};
inline constexpr Rule kDefenderTamperOff{
    "security.defender_tamper_off",
    "MSFT_MpComputerStatus IsTamperProtected is false and Security Center lists no other antivirus",
    "Security: Defender tamper protection is off."};
inline constexpr Rule kRestartPending{
    "system.restart_pending",
    "Component Based Servicing\\RebootPending or WindowsUpdate\\Auto Update\\RebootRequired exists, Session "
    "Manager's PendingFileRenameOperations lists a file, or the computer's new name is not yet its active name",
    "System: A restart is pending ({sources})."};
inline constexpr Rule kUpdatesStale{
    "updates.stale",
    "the newest successful installation in the update agent's history and in Win32_QuickFixEngineering is more than "
    "35 whole days old",
    "Updates: No update installed for {days} days."};
inline constexpr Rule kDeviceProblem{
    "devices.problem",
    "a Win32_PnPEntity ConfigManagerErrorCode is not 0, 22 (disabled) or 45 (not connected)",
    "Devices: {device} reports Code {code}."};
inline constexpr Rule kSecureBootOff{"firmware.secure_boot_off",
                                     "UEFISecureBootEnabled under SecureBoot\\State is 0 on a UEFI PC",
                                     "Firmware: Secure Boot is off."};
inline constexpr Rule kTpmMissing{"firmware.tpm_missing", "Win32_Tpm lists no TPM", "Firmware: No TPM found."};
inline constexpr Rule kTpmNotReady{"firmware.tpm_not_ready",
                                   "Win32_Tpm IsEnabled_InitialValue or IsActivated_InitialValue is false",
                                   "Firmware: TPM is {state}."};
inline constexpr Rule kFirewallProfileOff{
    "security.firewall_profile_off",
    "a firewall profile's EnableFirewall is 0, the policy value winning over the local one",
    "Security: Firewall {profile} profile is off."};
inline constexpr Rule kSmb1Server{
    "security.legacy_smb_server",
    "LanmanServer\\Parameters SMB1 is not 0 (absent: on before Windows 10 1709, or where the SMB 1.0 driver "
    "mrxsmb10 is installed)",
    "Security: SMBv1 server is on."};
inline constexpr Rule kSmb1Client{"security.legacy_smb_client",
                                  "the SMB 1.0 client driver mrxsmb10 is installed and its Start is not 4 (disabled)",
                                  "Security: SMBv1 client is on."};
inline constexpr Rule kLlmnrOn{"security.llmnr_on", "the DNSClient policy EnableMulticast is not 0 (absent: on)",
                               "Security: LLMNR is on."};
inline constexpr Rule kUacOff{"security.uac_off", "EnableLUA is 0 (absent: on)", "Security: UAC is off."};
inline constexpr Rule kWdigestOn{"security.wdigest_on",
                                 "WDigest UseLogonCredential is not 0 (absent: on before Windows 8.1)",
                                 "Security: WDigest keeps logon credentials in memory."};
inline constexpr Rule kLsaProtectionOff{"security.lsa_protection_off", "Lsa RunAsPPL is not 1 or 2 (absent: off)",
                                        "Security: LSA protection is off."};
inline constexpr Rule kNtlmLegacy{"security.ntlm_legacy",
                                  "Lsa LmCompatibilityLevel is below 3 (absent: 3, NTLMv2 only)",
                                  "Security: LM or NTLMv1 responses are allowed (LmCompatibilityLevel {level})."};
inline constexpr Rule kAutorunOn{
    "security.autorun_on",
    "NoDriveTypeAutoRun (the machine's policy, else the user's) is not 255 (absent: 0x91), and NoAutorun is not 1",
    "Security: AutoRun is not off for all drives."};
inline constexpr Rule kRdpWithoutNla{
    "security.rdp_without_nla",
    "fDenyTSConnections is 0 and UserAuthentication is 0, the policy values winning (absent: RDP off; NLA required "
    "from Windows 8)",
    "Security: Remote Desktop is on without network-level authentication."};
inline constexpr Rule kBatteryWorn{"hardware.battery_worn",
                                   "a battery's full-charge capacity is 60% or less of its design capacity (wear of "
                                   "40% or more)",
                                   "Hardware: Battery {battery} is {wear}% worn."};
inline constexpr auto kAutostartRemoteAccessCondition =
    compose("an autostart entry other than the Run keys above (RunOnce, another user's hive, a Startup folder, "
            "Winlogon, AppInit, a debugger, a scheduled task, a service) names ",
            either_of<text_format::Verbatim, kRemoteAccessTools>(), " (unattended scans)");
inline constexpr Rule kAutostartRemoteAccess{"security.remote_access_autostart", kAutostartRemoteAccessCondition,
                                             "Security: Remote-access tool starts automatically ({location}: {entry})"};
inline constexpr Rule kAutostartUnsignedWritable{
    "security.unsigned_writable_autostart",
    "an autostart entry's image is unsigned and a non-administrator may replace it (the file or its folder grants "
    "them write) (unattended scans)",
    "Security: Unsigned autostart in a user-writable place ({image})"};
}  // namespace rules

// Every rule, in the order the scan meets them.
inline constexpr std::array<const Rule*, 40> kRuleCatalogue{
    &rules::kAntivirusUnhealthy, &rules::kAntivirusUnreadable, &rules::kBitLockerSuspended,
    &rules::kNoRestorePoint,     &rules::kRestorePointStale,   &rules::kSlowCpu,
    &rules::kBiosOutdated,       &rules::kRunningHot,          &rules::kCorrectedErrors,
    &rules::kCrashDump,          &rules::kRemoteAccessStartup, &rules::kDriverOutdated,
    &rules::kDriversUnreadable,  &rules::kHighMemory,          &rules::kAutoServiceStopped,
    &rules::kDiskUnhealthy,      &rules::kDiskWorn,            &rules::kDefenderRealtimeOff,
    &rules::kDefenderPassive,    &rules::kDefenderSignaturesOld, &rules::kDefenderTamperOff,
    &rules::kRestartPending,     &rules::kUpdatesStale,        &rules::kDeviceProblem,
    &rules::kSecureBootOff,      &rules::kTpmMissing,          &rules::kTpmNotReady,
    &rules::kFirewallProfileOff, &rules::kSmb1Server,          &rules::kSmb1Client,
    &rules::kLlmnrOn,            &rules::kUacOff,              &rules::kWdigestOn,
    &rules::kLsaProtectionOff,   &rules::kNtlmLegacy,          &rules::kAutorunOn,
    &rules::kRdpWithoutNla,      &rules::kBatteryWorn,
    &rules::kAutostartRemoteAccess, &rules::kAutostartUnsignedWritable,
};

// A number a rule judges by that a policy may move: its name, the value the
// rule uses unless told otherwise, the range a policy may give it, and whether
// it counts whole units.
struct RuleThreshold {
    const Rule* rule;
    std::string_view name;
    double default_value;
    double minimum;
    double maximum;
    bool whole;
};

// Every threshold of the catalogue, by rule; a policy knows these names and no others.
inline constexpr std::array<RuleThreshold, 6> kRuleThresholds{{
    {&rules::kBiosOutdated, "max_age_days", rules::kBiosAgeLimitDays, 1, 36500, true},
    {&rules::kRunningHot, "max_celsius", rules::kHotLimitCelsius, 20, 150, false},
    {&rules::kHighMemory, "max_mb", rules::kMemoryLimitMegabytes, 1, 16777216, true},
    {&rules::kRestorePointStale, "max_age_days", rules::kRestorePointStaleDays, 1, 36500, true},
    {&rules::kSlowCpu, "max_ms", rules::kBenchmarkLimitMs, 1, 3600000, true},
    {&rules::kCrashDump, "window_days", rules::kCrashWindowDays, 0, 36500, true},
}};

// The threshold `name` of `rule`, or nullptr when the rule has none of that name.
const RuleThreshold* rule_threshold(std::string_view rule_id, std::string_view name);

// Whether a rule's concerns name an item (a tool, a service, a process, a
// device, a product): the value of its text's first placeholder then.
bool rule_names_item(const Rule& rule);
// The item a concern's text of `rule` names, read back from the text (for a
// result that does not keep it); empty when the rule names none or the text
// is not the rule's.
std::string item_of_text(const Rule& rule, std::string_view concern);

// The rule's text with its placeholders filled in order.
std::string rule_text(const Rule& rule, std::initializer_list<std::string_view> values);

// The same, with the values in a list made at run time.
std::string rule_text(const Rule& rule, const std::vector<std::string>& values);

// Adds the concern of `rule` to master_concerns.
void raise(const Rule& rule, std::initializer_list<std::string_view> values = {});
// Adds a concern of `rule` whose text is already filled in (rule_text).
void raise_text(const Rule& rule, const std::string& text);

// The rule whose text a concern's text is, or nullptr when no rule words it so:
// for a result written before concerns carried their rule.
const Rule* rule_of_text(std::string_view concern);
// The rule of an id, or nullptr.
const Rule* rule_by_id(std::string_view id);

// The catalogue as the README's Markdown table, one line per rule.
std::string rule_table_markdown();

}  // namespace kolvari
