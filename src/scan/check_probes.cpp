// The unattended scan's checks: each reads its values through the seam into
// the plain readings of check_rules.h, and the judges there decide. Every
// WMI walk has a deadline, so that a provider that hangs makes its check
// Unknown while the scan goes on; nothing here uses the network.
#include <chrono>
#include <functional>

#include "base/diag_log.h"
#include "base/platform.h"
#include "scan/check_rules.h"
#include "scan/facts.h"
#include "scan/probes.h"
#include "scan/sheets.h"

namespace kolvari {
namespace {

// How long one WMI query of a check may take. A healthy provider answers in
// well under a second; one stuck on a failing disk or a broken driver never does.
constexpr std::chrono::seconds kCheckWmiDeadline{20};

constexpr const char* kStorageNamespace = "root\\Microsoft\\Windows\\Storage";
constexpr const char* kDefenderNamespace = "root\\Microsoft\\Windows\\Defender";
constexpr const char* kTpmNamespace = "root\\CIMV2\\Security\\MicrosoftTpm";
constexpr const char* kWmiNamespace = "root\\WMI";

std::string hive_prefix(Hive hive) { return hive == Hive::LocalMachine ? "HKLM\\" : "HKCU\\"; }

SettingRead read_setting(Hive hive, const std::string& path, const std::string& name) {
    SettingRead r;
    r.where = hive_prefix(hive) + path + "\\" + name;
    try {
        r.setting = platform().reg_setting(hive, path, name);
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    return r;
}

SettingRead machine_setting(const std::string& path, const std::string& name) {
    return read_setting(Hive::LocalMachine, path, name);
}

KeyRead read_key(const std::string& path) {
    KeyRead r;
    r.where = "HKLM\\" + path;
    try {
        r.present = platform().reg_key_present(Hive::LocalMachine, path);
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    return r;
}

// Every instance of a class, each turned into a reading by `read`; a failure
// anywhere (the namespace or class missing, access denied, a value of the
// wrong type, the deadline) leaves the whole list unread, with the reason.
template <typename T>
WmiRead<T> read_wmi(const std::string& ns, const std::string& cls, const std::vector<std::string>& properties,
                    const std::function<T(const WmiObject&)>& read) {
    WmiRead<T> r;
    try {
        auto wmi = platform().wmi_connect(ns);
        wmi->set_deadline(kCheckWmiDeadline);
        auto cursor = wmi->list(cls, properties);
        std::vector<T> items;
        WmiObject object;
        while (cursor->next(object)) items.push_back(read(object));
        r.items = std::move(items);
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    return r;
}

std::optional<std::uint64_t> uint64_of(const WmiObject& o, const std::string& name) {
    return wmi_uint64(o.get(name), name);
}

DiskReadings read_disks() {
    DiskReadings r;
    r.disks = read_wmi<PhysicalDiskReading>(kStorageNamespace, "MSFT_PhysicalDisk",
                                            {"DeviceId", "FriendlyName", "HealthStatus", "OperationalStatus"},
                                            [](const WmiObject& o) {
                                                PhysicalDiskReading d;
                                                d.device_id = o.text("DeviceId").value_or("");
                                                d.name = o.text("FriendlyName");
                                                d.health = o.uint32("HealthStatus");
                                                d.operational = o.uint32_array("OperationalStatus");
                                                return d;
                                            });
    if (r.disks.items && !r.disks.items->empty()) {
        // Readable by an administrator only; without them the disks' health stands alone.
        const auto counters = read_wmi<PhysicalDiskReading>(
            kStorageNamespace, "MSFT_StorageReliabilityCounter",
            {"DeviceId", "Wear", "Temperature", "ReadErrorsUncorrected", "PowerOnHours"}, [](const WmiObject& o) {
                PhysicalDiskReading c;
                c.device_id = o.text("DeviceId").value_or("");
                c.wear = o.uint32("Wear");
                c.temperature = o.uint32("Temperature");
                c.read_errors_uncorrected = uint64_of(o, "ReadErrorsUncorrected");
                c.power_on_hours = o.uint32("PowerOnHours");
                return c;
            });
        if (!counters.items) r.counters_error = counters.error;
        for (PhysicalDiskReading& d : *r.disks.items)
            for (const PhysicalDiskReading& c : counters.items.value_or(std::vector<PhysicalDiskReading>{}))
                if (c.device_id == d.device_id) {
                    d.wear = c.wear;
                    d.temperature = c.temperature;
                    d.read_errors_uncorrected = c.read_errors_uncorrected;
                    d.power_on_hours = c.power_on_hours;
                }
        return r;
    }
    r.predictions = read_wmi<FailurePredictReading>(kWmiNamespace, "MSStorageDriver_FailurePredictStatus",
                                                    {"InstanceName", "PredictFailure"}, [](const WmiObject& o) {
                                                        return FailurePredictReading{o.text("InstanceName"),
                                                                                     o.boolean("PredictFailure")};
                                                    });
    return r;
}

DefenderReading read_defender() {
    DefenderReading r;
    const auto status = read_wmi<DefenderReading>(
        kDefenderNamespace, "MSFT_MpComputerStatus",
        {"RealTimeProtectionEnabled", "AntivirusSignatureAge", "AMRunningMode", "IsTamperProtected"},
        [](const WmiObject& o) {
            DefenderReading d;
            d.real_time = o.boolean("RealTimeProtectionEnabled");
            d.signature_age = o.uint32("AntivirusSignatureAge");
            d.running_mode = o.text("AMRunningMode");
            d.tamper_protected = o.boolean("IsTamperProtected");
            return d;
        });
    if (!status.items) r.error = status.error;
    else if (status.items->empty()) r.error = "it lists no status (Defender is not installed)";
    else r = status.items->front();
    if (scan_facts.antivirus) {
        r.antivirus_products.emplace();
        for (const AntivirusFact& av : *scan_facts.antivirus)
            if (av.name) r.antivirus_products->push_back(*av.name);
    }
    return r;
}

RestartReadings read_restart() {
    RestartReadings r;
    r.servicing = read_key("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\RebootPending");
    r.windows_update = read_key("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired");
    r.file_renames = machine_setting("SYSTEM\\CurrentControlSet\\Control\\Session Manager", "PendingFileRenameOperations");
    r.active_name = machine_setting("SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName", "ComputerName");
    r.pending_name = machine_setting("SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName");
    return r;
}

UpdateReadings read_updates() {
    UpdateReadings r;
    try {
        r.history = platform().update_history();
    } catch (const std::exception& e) {
        r.history_error = e.what();
    }
    r.hotfix_dates = read_wmi<std::optional<std::string>>("", "Win32_QuickFixEngineering", {"InstalledOn"},
                                                         [](const WmiObject& o) { return o.text("InstalledOn"); });
    return r;
}

WmiRead<PnpDeviceReading> read_devices() {
    return read_wmi<PnpDeviceReading>("", "Win32_PnPEntity", {"Name", "DeviceID", "ConfigManagerErrorCode"},
                                      [](const WmiObject& o) {
                                          return PnpDeviceReading{o.text("Name"), o.text("DeviceID"),
                                                                  o.uint32("ConfigManagerErrorCode")};
                                      });
}

FirmwareReadings read_firmware() {
    FirmwareReadings r;
    r.firmware_type = machine_setting("SYSTEM\\CurrentControlSet\\Control", "PEFirmwareType");
    r.secure_boot = machine_setting("SYSTEM\\CurrentControlSet\\Control\\SecureBoot\\State", "UEFISecureBootEnabled");
    r.tpm = read_wmi<TpmReading>(kTpmNamespace, "Win32_Tpm",
                                 {"IsEnabled_InitialValue", "IsActivated_InitialValue", "SpecVersion"},
                                 [](const WmiObject& o) {
                                     return TpmReading{o.boolean("IsEnabled_InitialValue"),
                                                       o.boolean("IsActivated_InitialValue"), o.text("SpecVersion")};
                                 });
    return r;
}

std::vector<FirewallProfileReading> read_firewall() {
    struct Profile {
        const char* name;
        const char* local_key;   // as the firewall service keeps it
        const char* policy_key;  // as Group Policy writes it
    };
    static constexpr Profile kProfiles[] = {
        {"Domain", "DomainProfile", "DomainProfile"},
        {"Private", "StandardProfile", "PrivateProfile"},
        {"Public", "PublicProfile", "PublicProfile"},
    };
    std::vector<FirewallProfileReading> out;
    for (const Profile& p : kProfiles)
        out.push_back({p.name,
                       machine_setting(std::string("SOFTWARE\\Policies\\Microsoft\\WindowsFirewall\\") + p.policy_key,
                                       "EnableFirewall"),
                       machine_setting(std::string("SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\"
                                                   "FirewallPolicy\\") +
                                           p.local_key,
                                       "EnableFirewall")});
    return out;
}

HardeningReadings read_hardening() {
    const std::string explorer = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
    const std::string terminal_policy = "SOFTWARE\\Policies\\Microsoft\\Windows NT\\Terminal Services";
    HardeningReadings r;
    r.smb1_server = machine_setting("SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Parameters", "SMB1");
    r.smb1_driver = read_key("SYSTEM\\CurrentControlSet\\Services\\mrxsmb10");
    r.smb1_client_start = machine_setting("SYSTEM\\CurrentControlSet\\Services\\mrxsmb10", "Start");
    r.llmnr = machine_setting("SOFTWARE\\Policies\\Microsoft\\Windows NT\\DNSClient", "EnableMulticast");
    r.uac = machine_setting("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", "EnableLUA");
    r.wdigest = machine_setting("SYSTEM\\CurrentControlSet\\Control\\SecurityProviders\\WDigest", "UseLogonCredential");
    r.lsa_protection = machine_setting("SYSTEM\\CurrentControlSet\\Control\\Lsa", "RunAsPPL");
    r.lm_compatibility = machine_setting("SYSTEM\\CurrentControlSet\\Control\\Lsa", "LmCompatibilityLevel");
    r.no_autorun = machine_setting(explorer, "NoAutorun");
    r.autorun_machine = machine_setting(explorer, "NoDriveTypeAutoRun");
    r.autorun_user = read_setting(Hive::CurrentUser, explorer, "NoDriveTypeAutoRun");
    r.rdp_deny_policy = machine_setting(terminal_policy, "fDenyTSConnections");
    r.rdp_deny = machine_setting("SYSTEM\\CurrentControlSet\\Control\\Terminal Server", "fDenyTSConnections");
    r.nla_policy = machine_setting(terminal_policy, "UserAuthentication");
    r.nla = machine_setting("SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp",
                            "UserAuthentication");
    return r;
}

BatteryReadings read_batteries() {
    BatteryReadings r;
    r.present = read_wmi<std::optional<std::string>>("", "Win32_Battery", {"Name"},
                                                    [](const WmiObject& o) { return o.text("Name"); });
    if (r.present.items && r.present.items->empty()) return r;  // a desktop or a virtual machine
    r.batteries = read_wmi<BatteryReading>(kWmiNamespace, "BatteryStaticData", {"InstanceName", "DesignedCapacity"},
                                           [](const WmiObject& o) {
                                               BatteryReading b;
                                               b.instance = o.text("InstanceName");
                                               b.design_capacity = o.uint32("DesignedCapacity");
                                               return b;
                                           });
    if (!r.batteries.items) return r;
    // The other two classes are matched on InstanceName; one that cannot be
    // read leaves its figure absent, which the judge reads as Unknown.
    using Figure = std::pair<std::optional<std::string>, std::optional<std::uint32_t>>;
    auto figures = [](const char* cls, const char* property) {
        return read_wmi<Figure>(kWmiNamespace, cls, {"InstanceName", property}, [property](const WmiObject& o) {
            return Figure{o.text("InstanceName"), o.uint32(property)};
        });
    };
    const auto full = figures("BatteryFullChargedCapacity", "FullChargedCapacity");
    const auto cycles = figures("BatteryCycleCount", "CycleCount");
    for (BatteryReading& b : *r.batteries.items) {
        for (const Figure& f : full.items.value_or(std::vector<Figure>{}))
            if (f.first == b.instance) b.full_charge_capacity = f.second;
        for (const Figure& f : cycles.items.value_or(std::vector<Figure>{}))
            if (f.first == b.instance) b.cycle_count = f.second;
    }
    return r;
}

std::uint32_t os_build() {
    try {
        return platform().os_version().build;
    } catch (const std::exception& e) {
        log_warning(std::string("Checks: the Windows build could not be read, so absent values are read as on "
                                "current Windows: ") +
                    e.what());
        return 0xFFFFFFFFu;
    }
}

Record record_of(const CheckRow& row) {
    using namespace column;
    return Record{{kCheck, row.check},   {kArea, row.area},     {kStatus, row.status}, {kValue, row.value},
                  {kExpected, row.expected}, {kSource, row.source}, {kNote, row.note}};
}

}  // namespace

ResultList get_checks() {
    log_info("Starting checks...");
    CheckRows rows;
    auto add = [&rows](CheckRows more) {
        for (CheckRow& row : more) rows.push_back(std::move(row));
    };
    add(judge_disks(read_disks()));
    add(judge_defender(read_defender()));
    add(judge_restart(read_restart()));
    add(judge_updates(read_updates(), platform().now()));
    add(judge_devices(read_devices()));
    add(judge_firmware(read_firmware()));
    add(judge_firewall(read_firewall()));
    add(judge_hardening(read_hardening(), os_build()));
    add(judge_batteries(read_batteries()));
    ResultList out;
    out.reserve(rows.size());
    for (const CheckRow& row : rows) {
        if (!row.concern.empty()) raise_text(*row.rule, row.concern);
        if (row.status == kCheckUnknown) log_warning("Check '" + row.check + "' is Unknown: " + row.note);
        out.push_back(record_of(row));
    }
    log_info("Checks complete.");
    return out;
}

}  // namespace kolvari
