// The unattended scan's checks: each reads its values through the seam into
// the plain readings of check_rules.h, and the judges there decide. Every
// WMI walk has a deadline, so that a provider that hangs makes its check
// Unknown while the scan goes on; nothing here uses the network.
#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "base/deadline_call.h"
#include "base/diag_log.h"
#include "base/platform.h"
#include "scan/check_rules.h"
#include "scan/facts.h"
#include "scan/probes.h"
#include "scan/sheets.h"

namespace kolvari {
namespace {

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

// The checks' WMI connections, one per namespace, made when first wanted
// and kept for the reads after: a namespace that could not be connected to
// (Wine has no Defender or TPM namespace) is not tried again, its failure
// given to every read of it. A connection serves the thread that made it.
class CheckWmi {
public:
    explicit CheckWmi(Platform& p, std::chrono::milliseconds deadline) : platform_(p), deadline_(deadline) {}

    // Every instance of a class, each turned into a reading by `read`; a
    // failure anywhere (the namespace or class missing, access denied, a value
    // of the wrong type, the deadline) leaves the whole list unread, with the reason.
    template <typename T>
    WmiRead<T> read(const std::string& ns, const std::string& cls, const std::vector<std::string>& properties,
                    const std::function<T(const WmiObject&)>& read) {
        WmiRead<T> r;
        try {
            auto cursor = connection(ns).list(cls, properties);
            std::vector<T> items;
            WmiObject object;
            while (cursor->next(object)) items.push_back(read(object));
            r.items = std::move(items);
        } catch (const std::exception& e) {
            r.error = e.what();
        }
        return r;
    }

private:
    struct Namespace {
        std::unique_ptr<WmiConnection> connection;
        std::string error;  // the connection failed with this
    };

    WmiConnection& connection(const std::string& ns) {
        auto found = spaces_.find(ns);
        if (found == spaces_.end()) {
            Namespace space;
            try {
                space.connection = platform_.wmi_connect(ns);
                space.connection->set_deadline(deadline_);
            } catch (const std::exception& e) {
                space.connection.reset();
                space.error = e.what();
            }
            found = spaces_.emplace(ns, std::move(space)).first;
        }
        if (!found->second.connection) throw PlatformError(found->second.error);
        return *found->second.connection;
    }

    Platform& platform_;
    std::chrono::milliseconds deadline_;
    std::map<std::string, Namespace> spaces_;
};

std::optional<std::uint64_t> uint64_of(const WmiObject& o, const std::string& name) {
    return wmi_uint64(o.get(name), name);
}

DiskReadings read_disks(CheckWmi& wmi) {
    DiskReadings r;
    r.disks = wmi.read<PhysicalDiskReading>(kStorageNamespace, "MSFT_PhysicalDisk",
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
        const auto counters = wmi.read<PhysicalDiskReading>(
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
    r.predictions = wmi.read<FailurePredictReading>(kWmiNamespace, "MSStorageDriver_FailurePredictStatus",
                                                    {"InstanceName", "PredictFailure"}, [](const WmiObject& o) {
                                                        return FailurePredictReading{o.text("InstanceName"),
                                                                                     o.boolean("PredictFailure")};
                                                    });
    return r;
}

DefenderReading read_defender(CheckWmi& wmi) {
    DefenderReading r;
    const auto status = wmi.read<DefenderReading>(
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

// The update agent's history runs on a thread of its own (a COM apartment
// of its own), for the agent has no deadline of its own: one that never
// answers leaves its check Unknown while the scan goes on.
using HistoryCall = DeadlineCall<std::vector<UpdateHistoryEntry>>;

UpdateReadings read_updates(CheckWmi& wmi, HistoryCall& history, std::chrono::milliseconds deadline) {
    UpdateReadings r;
    try {
        r.history = history.wait();
        if (!r.history)
            r.history_error = "the update agent gave no answer within " + span_text(deadline) +
                              "; its history was not read";
    } catch (const std::exception& e) {
        r.history_error = e.what();
    }
    r.hotfix_dates = wmi.read<std::optional<std::string>>("", "Win32_QuickFixEngineering", {"InstalledOn"},
                                                          [](const WmiObject& o) { return o.text("InstalledOn"); });
    return r;
}

WmiRead<PnpDeviceReading> read_devices(CheckWmi& wmi) {
    return wmi.read<PnpDeviceReading>("", "Win32_PnPEntity", {"Name", "DeviceID", "ConfigManagerErrorCode"},
                                      [](const WmiObject& o) {
                                          return PnpDeviceReading{o.text("Name"), o.text("DeviceID"),
                                                                  o.uint32("ConfigManagerErrorCode")};
                                      });
}

FirmwareReadings read_firmware(CheckWmi& wmi) {
    FirmwareReadings r;
    r.firmware_type = machine_setting("SYSTEM\\CurrentControlSet\\Control", "PEFirmwareType");
    r.secure_boot = machine_setting("SYSTEM\\CurrentControlSet\\Control\\SecureBoot\\State", "UEFISecureBootEnabled");
    r.tpm = wmi.read<TpmReading>(kTpmNamespace, "Win32_Tpm",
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

BatteryReadings read_batteries(CheckWmi& wmi) {
    BatteryReadings r;
    r.present = wmi.read<std::optional<std::string>>("", "Win32_Battery", {"Name"},
                                                    [](const WmiObject& o) { return o.text("Name"); });
    if (r.present.items && r.present.items->empty()) return r;  // a desktop or a virtual machine
    r.batteries = wmi.read<BatteryReading>(kWmiNamespace, "BatteryStaticData", {"InstanceName", "DesignedCapacity"},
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
    auto figures = [&wmi](const char* cls, const char* property) {
        return wmi.read<Figure>(kWmiNamespace, cls, {"InstanceName", property}, [property](const WmiObject& o) {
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

ResultList get_checks(const CheckDeadlines& deadlines) {
    log_info("Starting checks...");
    Platform* const machine = &platform();
    // The two slowest reads, the update agent's history and the device list,
    // start first on threads of their own, each in a COM apartment of its
    // own, and are collected in their turn; the rest is read meanwhile.
    HistoryCall history(
        [machine] {
            const auto com = machine->com_apartment();
            return machine->update_history();
        },
        deadlines.update_history);
    DeadlineCall<WmiRead<PnpDeviceReading>> device_list(
        [machine, deadline = deadlines.wmi_query] {
            const auto com = machine->com_apartment();
            CheckWmi wmi(*machine, deadline);
            return read_devices(wmi);
        },
        deadlines.wmi_query);
    CheckWmi wmi(*machine, deadlines.wmi_query);
    CheckRows rows;
    auto add = [&rows](CheckRows more) {
        for (CheckRow& row : more) rows.push_back(std::move(row));
    };
    add(judge_disks(read_disks(wmi)));
    add(judge_defender(read_defender(wmi)));
    add(judge_restart(read_restart()));
    add(judge_updates(read_updates(wmi, history, deadlines.update_history), machine->now()));
    WmiRead<PnpDeviceReading> devices;
    try {
        if (auto listed = device_list.wait()) devices = std::move(*listed);
        else devices.error = "WMI gave no answer within " + span_text(deadlines.wmi_query);
    } catch (const std::exception& e) {
        devices.error = e.what();
    }
    add(judge_devices(devices));
    add(judge_firmware(read_firmware(wmi)));
    add(judge_firewall(read_firewall()));
    add(judge_hardening(read_hardening(), os_build()));
    add(judge_batteries(read_batteries(wmi)));
    ResultList out;
    out.reserve(rows.size());
    // The checks not read are told in one line with the summary: a log on a
    // share pays for every line, and a PC without several sources (no
    // Defender, no TPM) has many.
    std::string unknown;
    std::size_t unknowns = 0;
    for (const CheckRow& row : rows) {
        if (!row.concern.empty()) raise_text(*row.rule, row.concern);
        if (row.status == kCheckUnknown) {
            ++unknowns;
            unknown += "; '" + row.check + "': " + row.note;
        }
        out.push_back(record_of(row));
    }
    if (unknowns == 0) log_info("Checks complete.");
    else log_warning("Checks complete, " + std::to_string(unknowns) + " Unknown" + unknown);
    return out;
}

}  // namespace kolvari
