// The checks against the twin: what they read through the seam, how each
// failing read (a missing class, access denied, a value of the wrong type or
// absurd size, a provider that hangs, the update agent missing) leaves its
// check Unknown while the others go on, and the concerns the alarms raise.
#include <gtest/gtest.h>

#include <map>

#include "checks_fixture.h"
#include "probe_fixture.h"
#include "scan/probes.h"
#include "scan/sheets.h"

namespace kolvari {
namespace {

using namespace checksfixture;

class ChecksProbe : public twin::ProbeFixture {
public:
    void SetUp() override {
        ProbeFixture::SetUp();
        seed_passing_checks(fake);
    }
    // Status by check name.
    std::map<std::string, std::string> statuses() {
        rows = get_checks();
        std::map<std::string, std::string> out;
        for (const Record& r : rows) out[r.text(column::kCheck)] = r.text(column::kStatus);
        return out;
    }
    std::string note_of(const std::string& check) const {
        for (const Record& r : rows)
            if (r.text(column::kCheck) == check) return r.text(column::kNote);
        return "(no row)";
    }
    ResultList rows;
};

TEST_F(ChecksProbe, APassingMachineHasEveryRowOkOrNotApplicableAndNoConcern) {
    const auto s = statuses();
    const std::vector<std::string> expected = {
        "Disk health: Samsung SSD 980 PRO 1TB", "Defender: real-time protection", "Defender: running mode",
        "Defender: signature age", "Defender: tamper protection", "Pending restart",
        "Windows Update: newest install", "Devices with a problem", "Secure Boot", "TPM",
        "Firewall: Domain profile", "Firewall: Private profile", "Firewall: Public profile",
        "Hardening: SMBv1 server", "Hardening: SMBv1 client", "Hardening: LLMNR", "Hardening: UAC",
        "Hardening: WDigest credential caching", "Hardening: LSA protection", "Hardening: NTLMv2 only",
        "Hardening: AutoRun", "Hardening: RDP network-level authentication", "Battery"};
    ASSERT_EQ(rows.size(), expected.size());
    const SheetSpec& catalogue_entry = sheet_catalogue()[sheet_index(sheet::kChecks)];
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        EXPECT_EQ(rows[i].text(column::kCheck), expected[i]) << "in the order the scan reads them";
        ASSERT_EQ(rows[i].fields.size(), catalogue_entry.columns.size());
        for (std::size_t c = 0; c < catalogue_entry.columns.size(); ++c) EXPECT_EQ(rows[i].fields[c].first, catalogue_entry.columns[c].name);
        const std::string status = rows[i].text(column::kStatus);
        EXPECT_TRUE(status == "OK" || status == "N/A") << status << ": " << rows[i].text(column::kNote);
    }
    EXPECT_EQ(s.at("Battery"), "N/A") << "a desktop";
    EXPECT_EQ(master_concerns.count(), 0u);
    for (const std::string& line : fake.wmi_lists) EXPECT_EQ(line.find("MSStorageDriver"), std::string::npos)
        << "the fallback is read only without the storage namespace";
}

TEST_F(ChecksProbe, AlarmsRaiseTheirRulesConcerns) {
    fake.wmi_class(kStorage, "MSFT_PhysicalDisk").instances[0].properties[2].second = WmiValue::of_i4(2);
    set_dword(fake, kFirewallPolicy + "PublicProfile", "EnableFirewall", 0);
    set_dword(fake, kSmbServerKey, "SMB1", 1);
    set_dword(fake, kUacKey, "EnableLUA", 0);
    set_dword(fake, kWdigestKey, "UseLogonCredential", 1);
    set_dword(fake, kLsa, "RunAsPPL", 0);
    set_dword(fake, kLsa, "LmCompatibilityLevel", 1);
    set_dword(fake, kSecureBootKey, "UEFISecureBootEnabled", 0);
    fake.registry[{Hive::LocalMachine, kServicingRebootKey}];
    fake.wmi_class(kCimv2, "Win32_PnPEntity").instances.push_back(twin::FakePlatform::object(
        {{"Name", WmiValue::of_text("Integrated Webcam")}, {"ConfigManagerErrorCode", WmiValue::of_i4(43)}}));
    statuses();
    std::vector<std::string> ids;
    for (const ConcernRule& rule : master_concerns.rules()) ids.push_back(rule.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"storage.disk_unhealthy", "system.restart_pending", "devices.problem",
                                             "firmware.secure_boot_off", "security.firewall_profile_off",
                                             "security.legacy_smb_server", "security.uac_off", "security.wdigest_on",
                                             "security.lsa_protection_off", "security.ntlm_legacy"}));
    EXPECT_EQ(master_concerns.entries()[4], "Security: Firewall Public profile is off.");
    EXPECT_EQ(master_concerns.entries()[2], "Devices: Integrated Webcam reports Code 43.");
}

// Where a namespace, a class or the rights are missing (Wine, an account
// that is not elevated), the check says why and the others are read as usual.
TEST_F(ChecksProbe, EachUnreadableSourceMakesItsCheckUnknownWithTheReason) {
    struct Case {
        const char* name;
        void (*fail)(twin::FakePlatform&);
        std::vector<std::string> unknown;  // the checks that become Unknown
        std::string reason;
    };
    const Case cases[] = {
        {"no storage namespace, no fallback",
         [](twin::FakePlatform& f) { f.wmi.erase(kStorage); },
         {"Disk health"}, "Invalid namespace (0x8004100E)"},
        {"no Defender namespace",
         [](twin::FakePlatform& f) { f.wmi.erase(kDefender); },
         {"Defender: real-time protection", "Defender: running mode", "Defender: signature age",
          "Defender: tamper protection"},
         "Invalid namespace (0x8004100E)"},
        {"Defender status of the wrong type",
         [](twin::FakePlatform& f) {
             f.wmi_class(kDefender, "MSFT_MpComputerStatus").instances[0].properties[1].second = WmiValue::of_bool(true);
         },
         {"Defender: real-time protection", "Defender: running mode", "Defender: signature age",
          "Defender: tamper protection"},
         "AntivirusSignatureAge"},
        {"TPM denied",
         [](twin::FakePlatform& f) { f.wmi_class(kTpm, "Win32_Tpm").list_error = "Access denied (0x80041003)"; },
         {"TPM"}, "Access denied (0x80041003)"},
        {"devices fail mid-walk",
         [](twin::FakePlatform& f) { f.wmi_class(kCimv2, "Win32_PnPEntity").fail_after = 0; },
         {"Devices with a problem"}, "WMI enumeration failed (0x80041001)"},
        {"update agent and hotfixes both gone",
         [](twin::FakePlatform& f) {
             f.update_error = "CoCreateInstance(Microsoft.Update.Session): Class not registered (0x80040154)";
             f.wmi[kCimv2].classes.erase("Win32_QuickFixEngineering");
         },
         {"Windows Update: newest install"}, "Class not registered (0x80040154)"},
        {"a hung provider",
         [](twin::FakePlatform& f) { f.wmi_class(kTpm, "Win32_Tpm").hangs = true; },
         {"TPM"}, "within 20 s (WBEM_S_TIMEDOUT)"},
        {"disk states of another type than an array",
         [](twin::FakePlatform& f) {
             f.wmi_class(kStorage, "MSFT_PhysicalDisk").instances[0].properties[3].second = WmiValue::of_i4(2);
         },
         {"Disk health"}, "OperationalStatus holds a 32-bit integer where an array of unsigned numbers was expected"},
        {"a disk state that is no number",
         [](twin::FakePlatform& f) {
             f.wmi_class(kStorage, "MSFT_PhysicalDisk").instances[0].properties[3].second =
                 WmiValue::of_array({WmiValue::of_i4(2), WmiValue::of_text("OK")});
         },
         {"Disk health"}, "OperationalStatus[1] holds text"},
        {"a key that cannot be opened",
         [](twin::FakePlatform& f) { f.registry[{Hive::LocalMachine, kLsa}].open_error = "Access is denied."; },
         {"Hardening: LSA protection", "Hardening: NTLMv2 only"}, "Access is denied."},
        {"a value of the wrong type",
         [](twin::FakePlatform& f) { set_text(f, kUacKey, "EnableLUA", "1"); },
         {"Hardening: UAC"}, "holds REG_SZ data, not a REG_DWORD"},
        {"a DWORD of absurd size",
         [](twin::FakePlatform& f) {
             twin::FakeRegValue huge = twin::FakePlatform::dword("UEFISecureBootEnabled", 1);
             huge.size = std::uint64_t{1} << 31;
             set_value(f, kSecureBootKey, huge);
         },
         {"Secure Boot"}, "2147483648 bytes"},
        {"the computer name unreadable",
         [](twin::FakePlatform& f) {
             f.registry[{Hive::LocalMachine, kActiveNameKey}].values[0].read_error = "Access is denied.";
         },
         {"Pending restart"}, "Access is denied."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        twin::FakePlatform machine;
        twin::ScopedPlatform installed(machine);
        seed_passing_checks(machine);
        c.fail(machine);
        master_concerns.clear();
        rows = get_checks();
        std::size_t unknown = 0;
        for (const Record& r : rows) {
            const std::string check = r.text(column::kCheck), status = r.text(column::kStatus);
            const bool expected = std::find(c.unknown.begin(), c.unknown.end(), check) != c.unknown.end();
            if (expected) {
                ++unknown;
                EXPECT_EQ(status, "Unknown") << check;
                EXPECT_NE(r.text(column::kNote).find(c.reason), std::string::npos) << check << ": " << r.text(column::kNote);
            } else {
                EXPECT_TRUE(status == "OK" || status == "N/A") << check << ": " << status << " " << r.text(column::kNote);
            }
        }
        EXPECT_EQ(unknown, c.unknown.size());
        EXPECT_EQ(master_concerns.count(), 0u) << "Unknown raises nothing";
    }
}

TEST_F(ChecksProbe, WithoutTheStorageNamespaceTheDisksOwnPredictionIsRead) {
    fake.wmi.erase(kStorage);
    fake.wmi_class(kRootWmi, "MSStorageDriver_FailurePredictStatus").instances = {
        twin::FakePlatform::object({{"InstanceName", WmiValue::of_text("SCSI\\Disk&Ven_WDC\\4&1_0")},
                                    {"PredictFailure", WmiValue::of_bool(true)}})};
    const auto s = statuses();
    EXPECT_EQ(s.at("Disk health: SCSI\\Disk&Ven_WDC\\4&1_0"), "ALERT: Failure predicted");
    EXPECT_NE(note_of("Disk health: SCSI\\Disk&Ven_WDC\\4&1_0").find("Invalid namespace"), std::string::npos);
    ASSERT_EQ(master_concerns.count(), 1u);
    EXPECT_EQ(master_concerns.rules()[0].id, "storage.disk_unhealthy");
}

// The update agent has no deadline of its own: its history is read on a
// thread of its own, in a COM apartment of its own, and given up at the
// checks' deadline for it while every other check is read as usual.
TEST_F(ChecksProbe, AnUpdateAgentThatNeverAnswersLeavesItsCheckUnknownAndTheChecksGoOn) {
    using namespace std::chrono_literals;
    statuses();
    EXPECT_EQ(fake.com_inits, 2) << "the update history and the device list each join an apartment of their own";
    EXPECT_EQ(fake.com_uninits, 2);

    fake.update_hangs = true;
    CheckDeadlines quick;
    quick.update_history = 50ms;
    rows = get_checks(quick);
    ASSERT_EQ(rows.size(), 23u);
    for (const Record& r : rows) {
        const std::string check = r.text(column::kCheck), status = r.text(column::kStatus);
        if (check != "Windows Update: newest install") {
            EXPECT_TRUE(status == "OK" || status == "N/A") << check << ": " << status;
            continue;
        }
        EXPECT_EQ(status, "OK") << "the hotfixes still tell";
        EXPECT_EQ(r.text(column::kValue), "2026-12-10 (5 days ago)");
        EXPECT_NE(r.text(column::kNote).find("the update agent gave no answer within 50 ms"), std::string::npos)
            << r.text(column::kNote);
    }

    fake.wmi[kCimv2].classes.erase("Win32_QuickFixEngineering");
    rows = get_checks(quick);
    for (const Record& r : rows)
        if (r.text(column::kCheck) == "Windows Update: newest install") {
            EXPECT_EQ(r.text(column::kStatus), "Unknown");
            EXPECT_NE(r.text(column::kNote).find("gave no answer within 50 ms"), std::string::npos)
                << r.text(column::kNote);
        }
    EXPECT_EQ(master_concerns.count(), 0u);
    // The log tells the checks not read in the one line that ends them.
    const auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("WARNING - Checks complete, 1 Unknown; 'Windows Update: newest install': ", 0), 0u)
        << lines.back();
    EXPECT_NE(lines.back().find("gave no answer within 50 ms"), std::string::npos) << lines.back();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO - Checks complete."), 2) << "the runs without an Unknown";

    // The calls given up answer at last, and leave their apartments.
    fake.answer_update_history();
    fake.wait_for_update_calls(3);
    EXPECT_EQ(fake.com_inits, fake.com_uninits);
}

TEST_F(ChecksProbe, EachNamespaceIsConnectedToOnceAndOneThatFailedIsNotTriedAgain) {
    auto connects = [&](const std::string& ns) {
        return std::count(fake.wmi_connects.begin(), fake.wmi_connects.end(), ns);
    };
    statuses();
    EXPECT_EQ(connects(kStorage), 1) << "the disks and their counters share one";
    EXPECT_EQ(connects(kCimv2), 2) << "the device list's thread has its own; the hotfixes and the battery share one";
    // Without the storage namespace and with a battery, root\WMI is wanted
    // four times (the disks' prediction and three battery classes); absent, it is tried once.
    fake.wmi.erase(kStorage);
    fake.wmi_class(kCimv2, "Win32_Battery").instances = {
        twin::FakePlatform::object({{"Name", WmiValue::of_text("DELL 7FJ9256")}})};
    fake.wmi_connects.clear();
    const auto s = statuses();
    EXPECT_EQ(connects(kRootWmi), 1);
    EXPECT_EQ(s.at("Battery"), "Unknown");
    EXPECT_NE(note_of("Battery").find("Invalid namespace (0x8004100E)"), std::string::npos) << note_of("Battery");
    EXPECT_NE(note_of("Disk health").find("Invalid namespace (0x8004100E)"), std::string::npos);
}

TEST_F(ChecksProbe, EveryStateOfTheDisksOperationalStatusIsJudged) {
    auto& disk = fake.wmi_class(kStorage, "MSFT_PhysicalDisk").instances[0].properties[3].second;
    disk = WmiValue::of_array({WmiValue::of_i4(2), WmiValue::of_i4(5)});
    auto s = statuses();
    EXPECT_EQ(s.at("Disk health: Samsung SSD 980 PRO 1TB"), "ALERT: Predictive Failure") << "OK first does not hide it";
    ASSERT_EQ(master_concerns.count(), 1u);
    EXPECT_EQ(master_concerns.entries()[0], "Storage: Disk Samsung SSD 980 PRO 1TB reports Predictive Failure.");
    EXPECT_EQ(master_concerns.rules()[0].id, "storage.disk_unhealthy");

    master_concerns.clear();
    disk = WmiValue::of_array({WmiValue::of_i4(2), WmiValue::of_i4(0xD00C)});
    s = statuses();
    EXPECT_EQ(s.at("Disk health: Samsung SSD 980 PRO 1TB"), "Unknown") << "a state outside the value map is never OK";
    EXPECT_NE(note_of("Disk health: Samsung SSD 980 PRO 1TB").find("OperationalStatus 53260"), std::string::npos);
    EXPECT_EQ(master_concerns.count(), 0u);
}

TEST_F(ChecksProbe, ReliabilityCountersAreJoinedOnDeviceIdAndTheirAbsenceIsNoted) {
    fake.wmi_class(kStorage, "MSFT_PhysicalDisk").instances.push_back(twin::FakePlatform::object(
        {{"DeviceId", WmiValue::of_text("1")}, {"FriendlyName", WmiValue::of_text("WDC HDD")},
         {"HealthStatus", WmiValue::of_i4(0)}}));
    fake.wmi_class(kStorage, "MSFT_StorageReliabilityCounter").instances.push_back(twin::FakePlatform::object(
        {{"DeviceId", WmiValue::of_text("1")}, {"Wear", WmiValue::of_int(WmiValue::Kind::UI1, 95)}}));
    auto s = statuses();
    EXPECT_EQ(s.at("Disk health: Samsung SSD 980 PRO 1TB"), "OK");
    EXPECT_EQ(s.at("Disk health: WDC HDD"), "ALERT: Worn (95%)");
    EXPECT_EQ(rows[0].text(column::kValue),
              "Healthy; operational status OK; wear 3%, temperature 38 \xC2\xB0" "C, uncorrected read errors 0, power-on hours 1234");

    master_concerns.clear();
    fake.wmi_class(kStorage, "MSFT_StorageReliabilityCounter").list_error = "Access denied (0x80041003)";
    s = statuses();
    EXPECT_EQ(s.at("Disk health: WDC HDD"), "OK") << "health still judged";
    EXPECT_NE(note_of("Disk health: WDC HDD").find("Access denied"), std::string::npos);
}

TEST_F(ChecksProbe, EveryWmiQueryHasADeadlineAndTheUpdateHistoryIsTheAgentsOwn) {
    for (auto& [ns, space] : fake.wmi)
        for (auto& [cls, instances] : space.classes) instances.hangs = true;
    rows = get_checks();
    EXPECT_EQ(fake.wmi_hung_without_deadline, std::vector<std::string>{});
    std::size_t timed_out = 0;
    for (const Record& r : rows)
        if (r.text(column::kNote).find("(WBEM_S_TIMEDOUT)") != std::string::npos) {
            ++timed_out;
            // The update agent's history is no WMI query: it still answers.
            const bool from_history = r.text(column::kCheck) == "Windows Update: newest install";
            EXPECT_EQ(r.text(column::kStatus), from_history ? "OK" : "Unknown") << r.text(column::kCheck);
        }
    EXPECT_EQ(timed_out, 9u) << "the disk, Defender's 4, update recency, devices, the TPM and the battery";
    fake.update_entries.push_back(UpdateHistoryEntry{twin::at(2026, 12, 14), 1, 4, "failed"});
    fake.update_entries.push_back(UpdateHistoryEntry{twin::at(2026, 12, 13), 2, 2, "removed"});
    twin::FakePlatform fresh;
    twin::ScopedPlatform installed(fresh);
    seed_passing_checks(fresh);
    fresh.update_entries = fake.update_entries;
    fresh.wmi[kCimv2].classes.erase("Win32_QuickFixEngineering");
    rows = get_checks();
    for (const Record& r : rows)
        if (r.text(column::kCheck) == "Windows Update: newest install") {
            EXPECT_EQ(r.text(column::kValue), "2026-12-12 (3 days ago)") << "the failed and the removed are not installs";
            EXPECT_NE(r.text(column::kNote).find("Win32_QuickFixEngineering not read"), std::string::npos);
        }
}

}  // namespace
}  // namespace kolvari
