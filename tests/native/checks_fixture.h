// A twin that passes every check of the Checks sheet: a healthy disk with its
// reliability counters, Defender on and current, no restart pending, an update
// three days old, every device working, Secure Boot on, a ready TPM 2.0, every
// firewall profile on, the hardening settings as the baselines want them and
// no battery (a desktop). Classes, properties and encodings are those of
// Microsoft's documentation: MSFT_PhysicalDisk HealthStatus 0 Healthy (uint16,
// sent as VT_I4), OperationalStatus {2} OK (uint16[], sent as VT_ARRAY|VT_I4),
// MSFT_StorageReliabilityCounter Wear and Temperature uint8
// (VT_UI1), ReadErrorsUncorrected uint64 (decimal text), MSFT_MpComputerStatus
// AntivirusSignatureAge uint32 (VT_I4), AMRunningMode a text, Win32_Tpm
// SpecVersion "2.0, 0, 1.38".
#pragma once

#include <string>

#include "fake_platform.h"

namespace kolvari::checksfixture {

inline const std::string kStorage = "root\\Microsoft\\Windows\\Storage";
inline const std::string kDefender = "root\\Microsoft\\Windows\\Defender";
inline const std::string kTpm = "root\\CIMV2\\Security\\MicrosoftTpm";
inline const std::string kRootWmi = "root\\WMI";
inline const std::string kCimv2 = "root\\cimv2";

inline const std::string kLsa = "SYSTEM\\CurrentControlSet\\Control\\Lsa";
inline const std::string kUacKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
inline const std::string kWdigestKey = "SYSTEM\\CurrentControlSet\\Control\\SecurityProviders\\WDigest";
inline const std::string kSmbServerKey = "SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Parameters";
inline const std::string kSmbClientKey = "SYSTEM\\CurrentControlSet\\Services\\mrxsmb10";
inline const std::string kDnsClientKey = "SOFTWARE\\Policies\\Microsoft\\Windows NT\\DNSClient";
inline const std::string kExplorerKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
inline const std::string kTerminalKey = "SYSTEM\\CurrentControlSet\\Control\\Terminal Server";
inline const std::string kRdpTcpKey = "SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp";
inline const std::string kControlKey = "SYSTEM\\CurrentControlSet\\Control";
inline const std::string kSecureBootKey = "SYSTEM\\CurrentControlSet\\Control\\SecureBoot\\State";
inline const std::string kSessionManagerKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
inline const std::string kActiveNameKey = "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName";
inline const std::string kPendingNameKey = "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";
inline const std::string kServicingRebootKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\RebootPending";
inline const std::string kUpdateRebootKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired";
inline const std::string kFirewallLocal = "SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\";
inline const std::string kFirewallPolicy = "SOFTWARE\\Policies\\Microsoft\\WindowsFirewall\\";

// Sets one value of a key of HKLM (the key made when missing), replacing one of that name.
inline void set_value(twin::FakePlatform& fake, const std::string& key, twin::FakeRegValue value,
                      Hive hive = Hive::LocalMachine) {
    auto& values = fake.registry[{hive, key}].values;
    for (auto& v : values)
        if (v.name == value.name) {
            v = std::move(value);
            return;
        }
    values.push_back(std::move(value));
}

inline void set_dword(twin::FakePlatform& fake, const std::string& key, const std::string& name, std::uint64_t v,
                      Hive hive = Hive::LocalMachine) {
    set_value(fake, key, twin::FakePlatform::dword(name, v), hive);
}

inline void set_text(twin::FakePlatform& fake, const std::string& key, const std::string& name,
                     const std::string& text) {
    set_value(fake, key, twin::FakeRegValue{name, static_cast<std::uint32_t>(RegType::Sz), text, std::nullopt});
}

inline void remove_value(twin::FakePlatform& fake, const std::string& key, const std::string& name) {
    auto& values = fake.registry[{Hive::LocalMachine, key}].values;
    for (auto it = values.begin(); it != values.end(); ++it)
        if (it->name == name) {
            values.erase(it);
            return;
        }
}

inline void seed_passing_checks(twin::FakePlatform& fake) {
    using twin::FakePlatform;
    fake.wmi_class(kStorage, "MSFT_PhysicalDisk").instances = {
        FakePlatform::object({{"DeviceId", WmiValue::of_text("0")},
                              {"FriendlyName", WmiValue::of_text("Samsung SSD 980 PRO 1TB")},
                              {"HealthStatus", WmiValue::of_i4(0)},
                              {"OperationalStatus", WmiValue::of_array({WmiValue::of_i4(2)})}})};
    fake.wmi_class(kStorage, "MSFT_StorageReliabilityCounter").instances = {
        FakePlatform::object({{"DeviceId", WmiValue::of_text("0")},
                              {"Wear", WmiValue::of_int(WmiValue::Kind::UI1, 3)},
                              {"Temperature", WmiValue::of_int(WmiValue::Kind::UI1, 38)},
                              {"ReadErrorsUncorrected", WmiValue::of_text("0")},
                              {"PowerOnHours", WmiValue::of_i4(1234)}})};
    fake.wmi_class(kDefender, "MSFT_MpComputerStatus").instances = {
        FakePlatform::object({{"RealTimeProtectionEnabled", WmiValue::of_bool(true)},
                              {"AntivirusSignatureAge", WmiValue::of_i4(0)},
                              {"AMRunningMode", WmiValue::of_text("Normal")},
                              {"IsTamperProtected", WmiValue::of_bool(true)}})};
    fake.update_entries = {UpdateHistoryEntry{twin::at(2026, 12, 12, 3, 0), 1, 2,
                                              "2026-12 Cumulative Update for Windows 11 (KB5048685)"}};
    fake.wmi_class(kCimv2, "Win32_QuickFixEngineering").instances = {
        FakePlatform::object({{"InstalledOn", WmiValue::of_text("12/10/2026")}})};
    fake.wmi_class(kCimv2, "Win32_PnPEntity").instances = {
        FakePlatform::object({{"Name", WmiValue::of_text("USB Root Hub (USB 3.0)")},
                              {"DeviceID", WmiValue::of_text("USB\\ROOT_HUB30\\4&1A2B3C4D&0&0")},
                              {"ConfigManagerErrorCode", WmiValue::of_i4(0)}})};
    fake.wmi_class(kTpm, "Win32_Tpm").instances = {
        FakePlatform::object({{"IsEnabled_InitialValue", WmiValue::of_bool(true)},
                              {"IsActivated_InitialValue", WmiValue::of_bool(true)},
                              {"SpecVersion", WmiValue::of_text("2.0, 0, 1.38")}})};
    fake.wmi_class(kCimv2, "Win32_Battery");  // a desktop: the class lists nothing

    set_dword(fake, kControlKey, "PEFirmwareType", 2);
    set_dword(fake, kSecureBootKey, "UEFISecureBootEnabled", 1);
    for (const char* profile : {"DomainProfile", "StandardProfile", "PublicProfile"})
        set_dword(fake, kFirewallLocal + profile, "EnableFirewall", 1);
    set_dword(fake, kSmbServerKey, "SMB1", 0);
    set_dword(fake, kDnsClientKey, "EnableMulticast", 0);
    set_dword(fake, kUacKey, "EnableLUA", 1);
    set_dword(fake, kWdigestKey, "UseLogonCredential", 0);
    set_dword(fake, kLsa, "RunAsPPL", 1);
    set_dword(fake, kLsa, "LmCompatibilityLevel", 5);
    set_dword(fake, kExplorerKey, "NoDriveTypeAutoRun", 255);
    set_dword(fake, kTerminalKey, "fDenyTSConnections", 1);
    set_text(fake, kActiveNameKey, "ComputerName", "PC-01");
    set_text(fake, kPendingNameKey, "ComputerName", "PC-01");
    fake.registry[{Hive::LocalMachine, kSessionManagerKey}];
}

}  // namespace kolvari::checksfixture
