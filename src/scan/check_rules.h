// The unattended scan's checks, apart from how their values are read: each
// check's readings as plain values (or why they could not be read), and a
// pure function that judges them into rows of the Checks sheet. A reading
// that failed makes its check Unknown with the reason; it never passes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/platform.h"
#include "scan/rule_catalogue.h"

namespace kolvari {

// ---- One row of the Checks sheet ----------------------------------------

inline constexpr const char* kCheckOk = "OK";
inline constexpr const char* kCheckUnknown = "Unknown";
inline constexpr const char* kCheckNotApplicable = "N/A";
inline constexpr const char* kCheckAlertPrefix = "ALERT: ";

struct CheckRow {
    std::string check;   // "Firewall: Public profile"
    std::string area;    // the area of the check's rule ("Security")
    std::string status;  // kCheckOk, "ALERT: ...", kCheckUnknown or kCheckNotApplicable
    std::string value;   // what was read, as read
    std::string expected;
    std::string source;  // the WMI class, registry value or API it came from
    std::string note;    // what an absent value meant, why it is Unknown, ...
    const Rule* rule = nullptr;  // the rule the check judges by (of its alarm)
    std::string concern;         // for an alert, the concern's text; empty otherwise
};

using CheckRows = std::vector<CheckRow>;

// ---- Readings -----------------------------------------------------------

// One registry value as read: absent (neither field set), read, or failed.
struct SettingRead {
    std::string where;  // "HKLM\...\Key\Value", for the Source column
    std::optional<RegSetting> setting;
    std::optional<std::string> error;  // could not be read (access denied)
};

// Whether a registry key exists, or why that could not be told.
struct KeyRead {
    std::string where;
    std::optional<bool> present;
    std::string error;
};

// A WMI list read whole, or the reason it was not.
template <typename T>
struct WmiRead {
    std::optional<std::vector<T>> items;
    std::string error;
};

struct PhysicalDiskReading {
    std::string device_id;
    std::optional<std::string> name;        // FriendlyName
    std::optional<std::uint32_t> health;    // HealthStatus: 0 Healthy, 1 Warning, 2 Unhealthy, 5 Unknown
    std::optional<std::uint32_t> wear;      // MSFT_StorageReliabilityCounter, percent
    std::optional<std::uint32_t> temperature;  // °C
    std::optional<std::uint64_t> read_errors_uncorrected;
    std::optional<std::uint32_t> power_on_hours;
    // OperationalStatus, in the order the disk lists its states; absent when not given.
    std::optional<std::vector<std::uint32_t>> operational;
};

struct FailurePredictReading {
    std::optional<std::string> instance;  // InstanceName
    std::optional<bool> predict_failure;
};

struct DiskReadings {
    WmiRead<PhysicalDiskReading> disks;           // MSFT_PhysicalDisk with its counters joined on DeviceId
    std::string counters_error;                   // the reliability counters could not be read (not elevated)
    WmiRead<FailurePredictReading> predictions;  // the fallback
};

struct DefenderReading {
    std::optional<bool> real_time;             // RealTimeProtectionEnabled
    std::optional<std::uint32_t> signature_age;  // AntivirusSignatureAge, days
    std::optional<std::string> running_mode;   // AMRunningMode: "Normal", "Passive Mode", "SxS Passive Mode", "EDR Block Mode"
    std::optional<bool> tamper_protected;      // IsTamperProtected
    std::string error;                         // MSFT_MpComputerStatus could not be read: every row Unknown
    // The antivirus products Security Center lists; absent when it could not be read.
    std::optional<std::vector<std::string>> antivirus_products;
};

struct RestartReadings {
    KeyRead servicing;       // Component Based Servicing\RebootPending
    KeyRead windows_update;  // WindowsUpdate\Auto Update\RebootRequired
    SettingRead file_renames;  // Session Manager\PendingFileRenameOperations
    SettingRead active_name;   // ComputerName\ActiveComputerName\ComputerName
    SettingRead pending_name;  // ComputerName\ComputerName\ComputerName
};

struct UpdateReadings {
    std::optional<std::vector<UpdateHistoryEntry>> history;  // the update agent's
    std::string history_error;
    WmiRead<std::optional<std::string>> hotfix_dates;  // Win32_QuickFixEngineering InstalledOn, as written
};

struct PnpDeviceReading {
    std::optional<std::string> name, device_id;
    std::optional<std::uint32_t> error_code;  // ConfigManagerErrorCode
};

struct TpmReading {
    std::optional<bool> enabled, activated;  // IsEnabled_InitialValue, IsActivated_InitialValue
    std::optional<std::string> spec_version;  // SpecVersion: "2.0, 0, 1.38"
};

struct FirmwareReadings {
    SettingRead firmware_type;  // Control\PEFirmwareType: 1 BIOS, 2 UEFI
    SettingRead secure_boot;    // SecureBoot\State\UEFISecureBootEnabled
    WmiRead<TpmReading> tpm;
};

struct FirewallProfileReading {
    std::string profile;  // "Domain", "Private", "Public"
    SettingRead policy;   // SOFTWARE\Policies\Microsoft\WindowsFirewall\...\EnableFirewall
    SettingRead local;    // SharedAccess\Parameters\FirewallPolicy\...\EnableFirewall
};

struct HardeningReadings {
    SettingRead smb1_server;        // LanmanServer\Parameters\SMB1
    KeyRead smb1_driver;            // Services\mrxsmb10
    SettingRead smb1_client_start;  // Services\mrxsmb10\Start
    SettingRead llmnr;              // Policies\...\DNSClient\EnableMulticast
    SettingRead uac;                // Policies\System\EnableLUA
    SettingRead wdigest;            // WDigest\UseLogonCredential
    SettingRead lsa_protection;     // Lsa\RunAsPPL
    SettingRead lm_compatibility;   // Lsa\LmCompatibilityLevel
    SettingRead no_autorun;         // HKLM Policies\Explorer\NoAutorun
    SettingRead autorun_machine;    // HKLM Policies\Explorer\NoDriveTypeAutoRun
    SettingRead autorun_user;       // HKCU Policies\Explorer\NoDriveTypeAutoRun
    SettingRead rdp_deny_policy, rdp_deny;  // fDenyTSConnections (policy, local)
    SettingRead nla_policy, nla;            // UserAuthentication (policy, RDP-Tcp)
};

struct BatteryReading {
    std::optional<std::string> instance;  // InstanceName
    std::optional<std::uint32_t> design_capacity;       // BatteryStaticData DesignedCapacity
    std::optional<std::uint32_t> full_charge_capacity;  // BatteryFullChargedCapacity FullChargedCapacity
    std::optional<std::uint32_t> cycle_count;           // BatteryCycleCount CycleCount
};

struct BatteryReadings {
    WmiRead<std::optional<std::string>> present;  // Win32_Battery: the batteries' names
    WmiRead<BatteryReading> batteries;            // root\WMI, joined on InstanceName
};

// ---- Judging --------------------------------------------------------------

// What a registry reading says as a number: `absent`, the number, or (in
// `problem`) why it is no number: the read failed, or the value holds another
// type or size than a REG_DWORD's.
struct SettingNumber {
    bool absent = false;
    std::optional<std::uint64_t> number;
    std::string problem;
};
SettingNumber setting_number(const SettingRead& read);

// A row's fixed parts; the judges fill in the rest.
CheckRow check_row(std::string check, const Rule& rule, std::string source);
// Marks a row as broken by its rule, with the concern's text.
void alert(CheckRow& row, const std::string& why, const std::vector<std::string>& values = {});
// Marks a row Unknown, with the reason in its note.
void unknown(CheckRow& row, const std::string& why);

inline constexpr std::uint32_t kWornDiskPercent = 90;
inline constexpr std::uint32_t kOldSignatureDays = 7;
inline constexpr std::int64_t kStaleUpdateDays = 35;
inline constexpr std::uint32_t kWornBatteryPercent = 40;

CheckRows judge_disks(const DiskReadings& r);
CheckRows judge_defender(const DefenderReading& r);
CheckRows judge_restart(const RestartReadings& r);
CheckRows judge_updates(const UpdateReadings& r, LocalTime now);
CheckRows judge_devices(const WmiRead<PnpDeviceReading>& r);
CheckRows judge_firmware(const FirmwareReadings& r);
CheckRows judge_firewall(const std::vector<FirewallProfileReading>& profiles);
// `build` is the Windows build number, which decides what an absent value means.
CheckRows judge_hardening(const HardeningReadings& r, std::uint32_t build);
CheckRows judge_batteries(const BatteryReadings& r);

// What one value of a disk's OperationalStatus says, by Microsoft's value map:
// the disk works (OK), fails or is degraded (rules::kFailingDiskStates), is
// in a passing state that says neither (Starting, In Service, Dormant, ...),
// or is not known (Unknown, Other, and any value outside the map).
struct DiskStateMeaning {
    enum Kind { Ok, Failing, Passing, NotKnown } kind;
    std::string name;  // "Predictive Failure"; "OperationalStatus 53249" for a value outside the map
};
DiskStateMeaning disk_state_meaning(std::uint32_t value);

// Device Manager's text for a problem code ("Windows has stopped this device
// because it has reported problems." for 43), or "" for a code it has none for.
std::string device_problem_text(std::uint32_t code);

// A Win32_QuickFixEngineering InstalledOn text as a local date: "M/D/YYYY"
// (how Windows writes it in every language) or "YYYYMMDD"; nullopt for anything else.
std::optional<LocalTime> parse_hotfix_date(std::string_view text);

}  // namespace kolvari
