// The judges of the Checks sheet, over plain readings: every check in each of
// its states (OK, each alarm, Unknown for each failing read, N/A) and what an
// absent registry value means on each Windows version.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "scan/check_rules.h"

namespace kolvari {
namespace {

SettingRead dword(std::uint64_t v) { return {"HKLM\\K\\V", RegSetting{4, 4, v, std::nullopt}, std::nullopt}; }
SettingRead absent() { return {"HKLM\\K\\V", std::nullopt, std::nullopt}; }
SettingRead failed(std::string why = "RegOpenKeyExW 'HKLM\\K': Access is denied.") {
    return {"HKLM\\K\\V", std::nullopt, std::move(why)};
}
SettingRead texts(std::vector<std::string> t, RegType type = RegType::MultiSz) {
    return {"HKLM\\K\\V", RegSetting{static_cast<std::uint32_t>(type), 64, std::nullopt, std::move(t)}, std::nullopt};
}
SettingRead raw(RegType type, std::uint64_t size) {
    return {"HKLM\\K\\V", RegSetting{static_cast<std::uint32_t>(type), size, std::nullopt, std::nullopt}, std::nullopt};
}
KeyRead key(bool present) { return {"HKLM\\K", present, ""}; }
KeyRead key_failed() { return {"HKLM\\K", std::nullopt, "RegOpenKeyExW 'HKLM\\K': Access is denied."}; }

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Every row's shape holds whatever it says: an alert carries its rule's
// concern and nothing else does; Unknown says why.
void expect_well_formed(const CheckRows& rows) {
    for (const CheckRow& row : rows) {
        SCOPED_TRACE(row.check + ": " + row.status);
        ASSERT_NE(row.rule, nullptr);
        EXPECT_EQ(row.area, std::string(rule_area(*row.rule)));
        const bool is_alert = starts_with(row.status, kCheckAlertPrefix);
        EXPECT_TRUE(is_alert || row.status == kCheckOk || row.status == kCheckUnknown ||
                    row.status == kCheckNotApplicable);
        EXPECT_EQ(!row.concern.empty(), is_alert);
        if (is_alert) {
            EXPECT_EQ(rule_of_text(row.concern), row.rule) << row.concern;
        }
        if (row.status == kCheckUnknown) {
            EXPECT_FALSE(row.note.empty()) << "Unknown says why";
        }
        EXPECT_FALSE(row.source.empty());
    }
}

CheckRow only(const CheckRows& rows) {
    expect_well_formed(rows);
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? CheckRow{} : rows.front();
}

// ---- Disks ------------------------------------------------------------------

TEST(DiskCheck, HealthWearAndTheFallbackEachDecide) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> health, wear;
        std::string status;
        const Rule* rule;
    };
    const Case cases[] = {
        {"healthy", 0, 3, "OK", &rules::kDiskUnhealthy},
        {"warning", 1, 3, "ALERT: Warning", &rules::kDiskUnhealthy},
        {"unhealthy", 2, 3, "ALERT: Unhealthy", &rules::kDiskUnhealthy},
        {"health unknown to the disk", 5, 3, "Unknown", &rules::kDiskUnhealthy},
        {"no health given", std::nullopt, 3, "Unknown", &rules::kDiskUnhealthy},
        {"worn just below", 0, 89, "OK", &rules::kDiskUnhealthy},
        {"worn", 0, 90, "ALERT: Worn (90%)", &rules::kDiskWorn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiskReadings r;
        r.disks.items = std::vector<PhysicalDiskReading>{{"0", "SSD", c.health, c.wear, 40, 0, 100, std::vector<std::uint32_t>{2}}};
        const CheckRow row = only(judge_disks(r));
        EXPECT_EQ(row.status, c.status);
        EXPECT_EQ(row.rule, c.rule);
        EXPECT_EQ(row.check, "Disk health: SSD");
    }
    DiskReadings r;
    r.disks.items = std::vector<PhysicalDiskReading>{{"0", "SSD", 2, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    r.counters_error = "Access denied (0x80041003)";
    CheckRow row = only(judge_disks(r));
    EXPECT_EQ(row.concern, "Storage: Disk SSD reports Unhealthy.");
    EXPECT_NE(row.note.find("Access denied (0x80041003)"), std::string::npos) << "counters not read, health still judged";

    DiskReadings fallback;
    fallback.disks.error = "Invalid namespace (0x8004100E)";
    fallback.predictions.items = std::vector<FailurePredictReading>{{"SCSI\\Disk\\0_0", true}, {"SCSI\\Disk\\1_0", false},
                                                                    {"SCSI\\Disk\\2_0", std::nullopt}};
    const CheckRows three = judge_disks(fallback);
    expect_well_formed(three);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0].status, "ALERT: Failure predicted");
    EXPECT_EQ(three[1].status, "OK");
    EXPECT_EQ(three[2].status, "Unknown");
    EXPECT_NE(three[1].note.find("Invalid namespace"), std::string::npos) << "says why the fallback was read";

    DiskReadings neither;
    neither.disks.error = "Invalid namespace (0x8004100E)";
    neither.predictions.error = "Access denied (0x80041003)";
    row = only(judge_disks(neither));
    EXPECT_EQ(row.status, "Unknown");
    EXPECT_NE(row.note.find("Invalid namespace"), std::string::npos);
    EXPECT_NE(row.note.find("Access denied"), std::string::npos);
}

// Microsoft's value map of OperationalStatus (MSFT_StorageFaultDomain, which
// MSFT_PhysicalDisk inherits it from), value by value.
TEST(DiskCheck, EachOperationalStateMeansWhatTheValueMapSays) {
    using M = DiskStateMeaning;
    struct Case {
        std::uint32_t value;
        M::Kind kind;
        const char* name;
    };
    const Case cases[] = {
        {0, M::NotKnown, "Unknown"},
        {1, M::NotKnown, "Other"},
        {2, M::Ok, "OK"},
        {3, M::Failing, "Degraded"},
        {4, M::Failing, "Stressed"},
        {5, M::Failing, "Predictive Failure"},
        {6, M::Failing, "Error"},
        {7, M::Failing, "Non-Recoverable Error"},
        {8, M::Passing, "Starting"},
        {9, M::Passing, "Stopping"},
        {10, M::Passing, "Stopped"},
        {11, M::Passing, "In Service"},
        {12, M::Failing, "No Contact"},
        {13, M::Failing, "Lost Communication"},
        {14, M::Failing, "Aborted"},
        {15, M::Passing, "Dormant"},
        {16, M::Passing, "Supporting Entity in Error"},
        {17, M::Passing, "Completed"},
        {18, M::Passing, "Power Mode"},
        {19, M::Passing, "Relocating"},
        {20, M::NotKnown, "OperationalStatus 20"},  // reserved
        {0xD003, M::NotKnown, "OperationalStatus 53251"},
        {0xD004, M::Failing, "Failed Media"},
        {0xD005, M::Failing, "Split"},
        {0xD006, M::Failing, "Stale Metadata"},
        {0xD007, M::Failing, "IO Error"},
        {0xD008, M::Failing, "Unrecognized Metadata"},
        {0xD009, M::NotKnown, "OperationalStatus 53257"},  // reserved
        {0xFFFF, M::NotKnown, "OperationalStatus 65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const DiskStateMeaning m = disk_state_meaning(c.value);
        EXPECT_EQ(m.kind, c.kind);
        EXPECT_EQ(m.name, c.name);
    }
    // The rule's condition names every failing state, as the judge reads them.
    const std::string condition(rules::kDiskUnhealthy.condition);
    for (const rules::DiskState& s : rules::kFailingDiskStates)
        EXPECT_NE(condition.find(std::string(s.name)), std::string::npos) << s.name;
}

TEST(DiskCheck, OperationalStatusAlarmsOnFailureAndIsNeverOkUnlessItSaysSo) {
    using States = std::optional<std::vector<std::uint32_t>>;
    struct Case {
        const char* name;
        std::optional<std::uint32_t> health;
        States states;
        std::string status;
        std::string value_part;  // what the Value column says of the states
        std::string note_part;   // in the note; "" for none expected
    };
    const Case cases[] = {
        {"OK", 0, States{{2}}, "OK", "operational status OK", ""},
        {"OK and completed", 0, States{{2, 17}}, "OK", "operational status OK, Completed", ""},
        {"not given", 0, std::nullopt, "OK", "operational status not given", ""},
        {"degraded", 0, States{{3}}, "ALERT: Degraded", "operational status Degraded", ""},
        {"predictive failure beside OK", 0, States{{2, 5}}, "ALERT: Predictive Failure",
         "operational status OK, Predictive Failure", ""},
        {"two failures", 0, States{{0xD007, 13}}, "ALERT: IO Error, Lost Communication",
         "operational status IO Error, Lost Communication", ""},
        {"failed media", 0, States{{0xD004}}, "ALERT: Failed Media", "Failed Media", ""},
        {"unhealthy wins", 2, States{{5}}, "ALERT: Unhealthy", "Predictive Failure", ""},
        {"unknown state", 0, States{{0}}, "Unknown", "operational status Unknown", "not known to mean it works: Unknown"},
        {"vendor state", 0, States{{1}}, "Unknown", "Other", "Other"},
        {"a value outside the map beside OK", 0, States{{2, 0xD00C}}, "Unknown", "OperationalStatus 53260",
         "OperationalStatus 53260"},
        {"in service only", 0, States{{11}}, "Unknown", "In Service", "says In Service, not OK"},
        {"an empty list", 0, States{std::vector<std::uint32_t>{}}, "Unknown", "operational status ",
         "lists no operational status"},
        {"a failure outweighs an unknown state", 0, States{{0, 6}}, "ALERT: Error", "Unknown, Error", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiskReadings r;
        PhysicalDiskReading d{"0", "SSD", c.health, 3, 40, 0, 100, c.states};
        r.disks.items = std::vector<PhysicalDiskReading>{d};
        const CheckRow row = only(judge_disks(r));
        EXPECT_EQ(row.status, c.status);
        EXPECT_NE(row.value.find(c.value_part), std::string::npos) << row.value;
        if (!c.note_part.empty()) {
            EXPECT_NE(row.note.find(c.note_part), std::string::npos) << row.note;
        }
        EXPECT_EQ(row.concern.empty(), row.status.rfind("ALERT: ", 0) != 0);
        if (!row.concern.empty()) {
            EXPECT_EQ(row.rule, &rules::kDiskUnhealthy);
        }
    }
    DiskReadings r;
    r.disks.items = std::vector<PhysicalDiskReading>{{"0", "SSD", 0, 3, 40, 0, 100, std::vector<std::uint32_t>{5}}};
    EXPECT_EQ(only(judge_disks(r)).concern, "Storage: Disk SSD reports Predictive Failure.");
}

// ---- Defender -----------------------------------------------------------

TEST(DefenderCheck, AlarmsOnlyWhenDefenderIsTheOnlyAntivirus) {
    DefenderReading good{true, 1, "Normal", true, "", std::vector<std::string>{"Windows Defender"}};
    CheckRows rows = judge_defender(good);
    expect_well_formed(rows);
    ASSERT_EQ(rows.size(), 4u);
    for (const CheckRow& row : rows) EXPECT_EQ(row.status, "OK") << row.check;

    struct Case {
        const char* name;
        DefenderReading reading;
        std::size_t row;
        std::string status;
    };
    const auto only_defender = std::vector<std::string>{"Windows Defender"};
    const auto with_other = std::vector<std::string>{"Windows Defender", "Contoso Antivirus"};
    const Case cases[] = {
        {"real-time off", {false, 1, "Normal", true, "", only_defender}, 0, "ALERT: Real-time protection off"},
        {"real-time off, another AV", {false, 1, "Normal", true, "", with_other}, 0, "N/A"},
        {"real-time off, Security Center unread", {false, 1, "Normal", true, "", std::nullopt}, 0,
         "ALERT: Real-time protection off"},
        {"passive", {true, 1, "Passive Mode", true, "", only_defender}, 1, "ALERT: Passive Mode"},
        {"passive beside another AV", {true, 1, "Passive Mode", true, "", with_other}, 1, "N/A"},
        {"EDR block mode", {true, 1, "EDR Block Mode", true, "", only_defender}, 1, "ALERT: EDR Block Mode"},
        {"no running mode (old Defender)", {true, 1, std::nullopt, true, "", only_defender}, 1, "Unknown"},
        {"signatures 7 days", {true, 7, "Normal", true, "", only_defender}, 2, "OK"},
        {"signatures 8 days", {true, 8, "Normal", true, "", only_defender}, 2, "ALERT: 8 days old"},
        {"tamper off", {true, 1, "Normal", false, "", only_defender}, 3, "ALERT: Tamper protection off"},
        {"null real-time", {std::nullopt, 1, "Normal", true, "", only_defender}, 0, "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rows = judge_defender(c.reading);
        expect_well_formed(rows);
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(rows[c.row].status, c.status);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i == c.row) continue;
            EXPECT_EQ(rows[i].status, "OK") << rows[i].check;
        }
    }
    EXPECT_EQ(judge_defender(cases[8].reading)[2].concern, "Security: Defender signatures are 8 days old.");
    EXPECT_NE(judge_defender(cases[1].reading)[0].note.find("Contoso Antivirus"), std::string::npos);

    DefenderReading unread;
    unread.error = "Invalid namespace (0x8004100E)";
    rows = judge_defender(unread);
    expect_well_formed(rows);
    for (const CheckRow& row : rows) {
        EXPECT_EQ(row.status, "Unknown") << "never OK when Defender cannot be read";
        EXPECT_NE(row.note.find("Invalid namespace"), std::string::npos);
    }
}

// ---- Pending restart ----------------------------------------------------

RestartReadings no_restart() {
    return {key(false), key(false), absent(), texts({"PC-01"}, RegType::Sz), texts({"PC-01"}, RegType::Sz)};
}

TEST(RestartCheck, EachSourceIsNamedAndAnUnreadSourceIsNeverANo) {
    EXPECT_EQ(only(judge_restart(no_restart())).status, "OK");
    struct Case {
        const char* name;
        void (*change)(RestartReadings&);
        std::string status;
    };
    const Case cases[] = {
        {"servicing", [](RestartReadings& r) { r.servicing = key(true); },
         "ALERT: Restart pending (Component Based Servicing)"},
        {"windows update", [](RestartReadings& r) { r.windows_update = key(true); },
         "ALERT: Restart pending (Windows Update)"},
        {"file renames", [](RestartReadings& r) { r.file_renames = texts({"\\??\\C:\\a.tmp", "", "\\??\\C:\\b", "\\??\\C:\\c"}); },
         "ALERT: Restart pending (file renames)"},
        {"renames too long to read", [](RestartReadings& r) { r.file_renames = raw(RegType::MultiSz, 2u << 20); },
         "ALERT: Restart pending (file renames)"},
        {"an empty rename list", [](RestartReadings& r) { r.file_renames = texts({}); }, "OK"},
        {"rename", [](RestartReadings& r) { r.pending_name = texts({"PC-02"}, RegType::Sz); },
         "ALERT: Restart pending (computer rename)"},
        {"names differing only in case", [](RestartReadings& r) { r.pending_name = texts({"pc-01"}, RegType::Sz); }, "OK"},
        {"two sources", [](RestartReadings& r) { r.servicing = key(true); r.pending_name = texts({"PC-02"}, RegType::Sz); },
         "ALERT: Restart pending (Component Based Servicing, computer rename)"},
        {"servicing unreadable", [](RestartReadings& r) { r.servicing = key_failed(); }, "Unknown"},
        {"renames of the wrong type", [](RestartReadings& r) { r.file_renames = texts({"x"}, RegType::Sz); }, "Unknown"},
        {"renames unreadable", [](RestartReadings& r) { r.file_renames = failed(); }, "Unknown"},
        {"name absent", [](RestartReadings& r) { r.active_name = absent(); }, "Unknown"},
        {"unreadable, but pending elsewhere", [](RestartReadings& r) { r.servicing = key_failed(); r.windows_update = key(true); },
         "ALERT: Restart pending (Windows Update)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RestartReadings r = no_restart();
        c.change(r);
        const CheckRow row = only(judge_restart(r));
        EXPECT_EQ(row.status, c.status);
    }
    RestartReadings r = no_restart();
    r.file_renames = texts({"\\??\\C:\\a.tmp", "", "\\??\\C:\\b", "\\??\\C:\\c"});
    const CheckRow row = only(judge_restart(r));
    EXPECT_EQ(row.concern, "System: A restart is pending (file renames).");
    EXPECT_NE(row.value.find("3 paths named"), std::string::npos) << row.value;
}

// ---- Windows Update recency -----------------------------------------------

TEST(UpdateCheck, TheNewerSourceWinsAndIsNamed) {
    const LocalTime now = twin::at(2026, 12, 15, 9, 30);
    auto installed = [](LocalTime when, std::uint32_t op = 1, std::uint32_t result = 2) {
        return UpdateHistoryEntry{when, op, result, "KB"};
    };
    struct Case {
        const char* name;
        UpdateReadings r;
        std::string status, source_begins;
    };
    using Dates = std::vector<std::optional<std::string>>;
    const Case cases[] = {
        {"history newer", {std::vector{installed(twin::at(2026, 12, 1))}, "", {Dates{"11/2/2026"}, ""}}, "OK",
         "Microsoft.Update.Session"},
        {"hotfix newer", {std::vector{installed(twin::at(2026, 10, 1))}, "", {Dates{"12/1/2026"}, ""}}, "OK",
         "Win32_QuickFixEngineering"},
        {"35 days", {std::vector{installed(twin::at(2026, 11, 10, 9, 30))}, "", {Dates{}, ""}}, "OK",
         "Microsoft.Update.Session"},
        {"36 days", {std::vector{installed(twin::at(2026, 11, 9, 9, 30))}, "", {Dates{}, ""}},
         "ALERT: 36 days since the last update", "Microsoft.Update.Session"},
        {"failed and removed updates do not count",
         {std::vector{installed(twin::at(2026, 12, 14), 1, 4), installed(twin::at(2026, 12, 14), 2, 2)}, "",
          {Dates{"10/1/2026"}, ""}},
         "ALERT: 75 days since the last update", "Win32_QuickFixEngineering"},
        {"agent missing, hotfixes read",
         {std::nullopt, "CoCreateInstance(Microsoft.Update.Session): Class not registered", {Dates{"12/1/2026", std::nullopt, "garbage"}, ""}},
         "OK", "Win32_QuickFixEngineering"},
        {"both unreadable",
         {std::nullopt, "CoCreateInstance(Microsoft.Update.Session): Class not registered", {std::nullopt, "Invalid class (0x80041010)"}},
         "Unknown", "Microsoft.Update.Session"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CheckRow row = only(judge_updates(c.r, now));
        EXPECT_EQ(row.status, c.status);
        EXPECT_TRUE(starts_with(row.source, c.source_begins)) << row.source;
    }
    const CheckRow both = only(judge_updates(cases[6].r, now));
    EXPECT_NE(both.note.find("Class not registered"), std::string::npos);
    EXPECT_NE(both.note.find("Invalid class"), std::string::npos);
    EXPECT_NE(only(judge_updates(cases[5].r, now)).note.find("Class not registered"), std::string::npos)
        << "the fallback says why it was needed";
    EXPECT_EQ(only(judge_updates(cases[3].r, now)).concern, "Updates: No update installed for 36 days.");
}

TEST(UpdateCheck, HotfixDatesAreReadInTheirTwoWrittenForms) {
    EXPECT_EQ(parse_hotfix_date("12/1/2026"), twin::at(2026, 12, 1));
    EXPECT_EQ(parse_hotfix_date("1/31/2025"), twin::at(2025, 1, 31));
    EXPECT_EQ(parse_hotfix_date("20261201"), twin::at(2026, 12, 1));
    for (const char* bad : {"", "13/1/2026", "2/30/2026", "12/1/26", "01cb2d3e4f5a6b7c", "12-1-2026", "1/1/2026x", "/1/2026"})
        EXPECT_EQ(parse_hotfix_date(bad), std::nullopt) << bad;
}

// ---- Devices --------------------------------------------------------------

TEST(DeviceCheck, AProblemCodeIsShownWithWindowsTextAndDisabledOrAbsentIsNoAlarm) {
    WmiRead<PnpDeviceReading> r;
    r.items = std::vector<PnpDeviceReading>{{"Webcam", "USB\\VID_1", 43},
                                            {"Old printer", "USB\\VID_2", 45},
                                            {"Spare NIC", "PCI\\VEN_3", 22},
                                            {"Keyboard", "HID\\1", 0},
                                            {"Mystery", "ROOT\\1", 99},
                                            {std::nullopt, "ROOT\\2", std::nullopt}};
    const CheckRows rows = judge_devices(r);
    expect_well_formed(rows);
    ASSERT_EQ(rows.size(), 4u) << "only the devices with a code";
    EXPECT_EQ(rows[0].status, "ALERT: Code 43: Windows has stopped this device because it has reported problems.");
    EXPECT_EQ(rows[0].concern, "Devices: Webcam reports Code 43.");
    EXPECT_EQ(rows[1].status, "N/A");
    EXPECT_EQ(rows[1].value, "Code 45: Currently, this hardware device is not connected to the computer.");
    EXPECT_EQ(rows[2].status, "N/A");
    EXPECT_EQ(rows[3].status, "ALERT: Code 99") << "a code without a text is still a problem";

    r.items = std::vector<PnpDeviceReading>{{"Keyboard", "HID\\1", 0}};
    EXPECT_EQ(only(judge_devices(r)).status, "OK");
    r.items.reset();
    r.error = "Access denied (0x80041003)";
    EXPECT_EQ(only(judge_devices(r)).status, "Unknown");
}

// ---- Secure Boot and the TPM -----------------------------------------------

TEST(FirmwareCheck, SecureBootAndTheTpmInEachState) {
    auto firmware = [](SettingRead type, SettingRead state) {
        FirmwareReadings r{std::move(type), std::move(state), {}};
        r.tpm.items = std::vector<TpmReading>{{true, true, "2.0, 0, 1.38"}};
        return r;
    };
    struct Case {
        const char* name;
        FirmwareReadings r;
        std::string boot;
    };
    const Case cases[] = {
        {"on", firmware(dword(2), dword(1)), "OK"},
        {"off", firmware(dword(2), dword(0)), "ALERT: Secure Boot off"},
        {"legacy BIOS", firmware(dword(1), absent()), "N/A"},
        {"absent on UEFI", firmware(dword(2), absent()), "Unknown"},
        {"wrong type", firmware(dword(2), texts({"1"}, RegType::Sz)), "Unknown"},
        {"a DWORD of 2 bytes", firmware(dword(2), raw(RegType::Dword, 2)), "Unknown"},
        {"unreadable", firmware(dword(2), failed()), "Unknown"},
        {"absurd value", firmware(dword(2), dword(7)), "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CheckRows rows = judge_firmware(c.r);
        expect_well_formed(rows);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].status, c.boot);
        EXPECT_EQ(rows[1].status, "OK");
        EXPECT_EQ(rows[1].value, "version 2.0, enabled, activated");
    }
    FirmwareReadings r = firmware(dword(2), dword(1));
    r.tpm.items = std::vector<TpmReading>{};
    EXPECT_EQ(judge_firmware(r)[1].rule, &rules::kTpmMissing);
    EXPECT_EQ(judge_firmware(r)[1].status, "ALERT: No TPM");
    r.tpm.items = std::vector<TpmReading>{{false, true, "1.2, 2, 3"}};
    EXPECT_EQ(judge_firmware(r)[1].concern, "Firmware: TPM is disabled.");
    r.tpm.items = std::vector<TpmReading>{{true, std::nullopt, "2.0"}};
    EXPECT_EQ(judge_firmware(r)[1].status, "Unknown");
    r.tpm.items.reset();
    r.tpm.error = "Access denied (0x80041003)";
    EXPECT_EQ(judge_firmware(r)[1].status, "Unknown") << "not elevated: never a pass";
}

// ---- Firewall -------------------------------------------------------------

TEST(FirewallCheck, ThePolicyWinsOverTheLocalSetting) {
    struct Case {
        const char* name;
        SettingRead policy, local;
        std::string status;
    };
    const Case cases[] = {
        {"on", absent(), dword(1), "OK"},
        {"off", absent(), dword(0), "ALERT: Firewall Public profile is off."},
        {"policy off over local on", dword(0), dword(1), "ALERT: Firewall Public profile is off."},
        {"policy on over local off", dword(1), dword(0), "OK"},
        {"neither recorded", absent(), absent(), "OK"},
        {"policy unreadable", failed(), dword(1), "Unknown"},
        {"local of the wrong type", absent(), texts({"1"}, RegType::Sz), "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CheckRow row = only(judge_firewall({{"Public", c.policy, c.local}}));
        EXPECT_EQ(row.status, c.status);
        EXPECT_EQ(row.check, "Firewall: Public profile");
    }
    const CheckRow off = only(judge_firewall({{"Private", dword(0), dword(1)}}));
    EXPECT_EQ(off.concern, "Security: Firewall Private profile is off.");
    EXPECT_NE(off.note.find("policy"), std::string::npos);
}

// ---- Hardening -------------------------------------------------------------

HardeningReadings hardened() {
    HardeningReadings r;
    r.smb1_server = dword(0);
    r.smb1_driver = key(false);
    r.smb1_client_start = absent();
    r.llmnr = dword(0);
    r.uac = dword(1);
    r.wdigest = dword(0);
    r.lsa_protection = dword(1);
    r.lm_compatibility = dword(5);
    r.no_autorun = absent();
    r.autorun_machine = dword(255);
    r.autorun_user = absent();
    r.rdp_deny_policy = absent();
    r.rdp_deny = dword(1);
    r.nla_policy = absent();
    r.nla = absent();
    return r;
}

std::string status_of(const CheckRows& rows, const std::string& check) {
    for (const CheckRow& row : rows)
        if (row.check == check) return row.status;
    return "(no row)";
}

TEST(HardeningCheck, EachSettingAndWhatItsAbsenceMeansOnEachVersion) {
    constexpr std::uint32_t kWin7 = 7601, kWin10_1607 = 14393, kWin11 = 22631;
    const CheckRows good = judge_hardening(hardened(), kWin11);
    expect_well_formed(good);
    ASSERT_EQ(good.size(), 9u);
    for (const CheckRow& row : good)
        EXPECT_TRUE(row.status == "OK" || row.status == "N/A") << row.check << ": " << row.status;

    struct Case {
        const char* name;
        void (*change)(HardeningReadings&);
        std::uint32_t build;
        const char* check;
        std::string status;
    };
    const Case cases[] = {
        {"SMB1 server on", [](HardeningReadings& r) { r.smb1_server = dword(1); }, kWin11, "Hardening: SMBv1 server", "ALERT: SMBv1 server is on."},
        {"SMB1 absent on Windows 7", [](HardeningReadings& r) { r.smb1_server = absent(); }, kWin7, "Hardening: SMBv1 server", "ALERT: SMBv1 server is on."},
        {"SMB1 absent on 1607", [](HardeningReadings& r) { r.smb1_server = absent(); }, kWin10_1607, "Hardening: SMBv1 server", "ALERT: SMBv1 server is on."},
        {"SMB1 absent, feature removed", [](HardeningReadings& r) { r.smb1_server = absent(); }, kWin11, "Hardening: SMBv1 server", "OK"},
        {"SMB1 absent, feature installed", [](HardeningReadings& r) { r.smb1_server = absent(); r.smb1_driver = key(true); r.smb1_client_start = dword(4); }, kWin11, "Hardening: SMBv1 server", "ALERT: SMBv1 server is on."},
        {"SMB1 absent, feature unreadable", [](HardeningReadings& r) { r.smb1_server = absent(); r.smb1_driver = key_failed(); }, kWin11, "Hardening: SMBv1 server", "Unknown"},
        {"SMB1 client on", [](HardeningReadings& r) { r.smb1_driver = key(true); r.smb1_client_start = dword(3); }, kWin11, "Hardening: SMBv1 client", "ALERT: SMBv1 client is on."},
        {"SMB1 client disabled", [](HardeningReadings& r) { r.smb1_driver = key(true); r.smb1_client_start = dword(4); }, kWin11, "Hardening: SMBv1 client", "OK"},
        {"LLMNR absent", [](HardeningReadings& r) { r.llmnr = absent(); }, kWin11, "Hardening: LLMNR", "ALERT: LLMNR is on."},
        {"UAC off", [](HardeningReadings& r) { r.uac = dword(0); }, kWin11, "Hardening: UAC", "ALERT: UAC is off."},
        {"UAC absent", [](HardeningReadings& r) { r.uac = absent(); }, kWin11, "Hardening: UAC", "OK"},
        {"UAC of the wrong type", [](HardeningReadings& r) { r.uac = texts({"1"}, RegType::Sz); }, kWin11, "Hardening: UAC", "Unknown"},
        {"WDigest on", [](HardeningReadings& r) { r.wdigest = dword(1); }, kWin11, "Hardening: WDigest credential caching", "ALERT: WDigest keeps logon credentials in memory."},
        {"WDigest absent on Windows 7", [](HardeningReadings& r) { r.wdigest = absent(); }, kWin7, "Hardening: WDigest credential caching", "ALERT: WDigest keeps logon credentials in memory."},
        {"WDigest absent on Windows 11", [](HardeningReadings& r) { r.wdigest = absent(); }, kWin11, "Hardening: WDigest credential caching", "OK"},
        {"LSA protection off", [](HardeningReadings& r) { r.lsa_protection = dword(0); }, kWin11, "Hardening: LSA protection", "ALERT: LSA protection is off."},
        {"LSA protection absent", [](HardeningReadings& r) { r.lsa_protection = absent(); }, kWin11, "Hardening: LSA protection", "ALERT: LSA protection is off."},
        {"LSA protection 2 (UEFI lock)", [](HardeningReadings& r) { r.lsa_protection = dword(2); }, kWin11, "Hardening: LSA protection", "OK"},
        {"LSA protection unreadable", [](HardeningReadings& r) { r.lsa_protection = failed(); }, kWin11, "Hardening: LSA protection", "Unknown"},
        {"LM level 2", [](HardeningReadings& r) { r.lm_compatibility = dword(2); }, kWin11, "Hardening: NTLMv2 only", "ALERT: LM or NTLMv1 responses are allowed (LmCompatibilityLevel 2)."},
        {"LM level 3", [](HardeningReadings& r) { r.lm_compatibility = dword(3); }, kWin11, "Hardening: NTLMv2 only", "OK"},
        {"LM level absent", [](HardeningReadings& r) { r.lm_compatibility = absent(); }, kWin11, "Hardening: NTLMv2 only", "OK"},
        {"AutoRun default", [](HardeningReadings& r) { r.autorun_machine = absent(); }, kWin11, "Hardening: AutoRun", "ALERT: AutoRun is not off for all drives."},
        {"AutoRun by the user's policy", [](HardeningReadings& r) { r.autorun_machine = absent(); r.autorun_user = dword(255); }, kWin11, "Hardening: AutoRun", "OK"},
        {"AutoRun machine wins over user", [](HardeningReadings& r) { r.autorun_machine = dword(0x91); r.autorun_user = dword(255); }, kWin11, "Hardening: AutoRun", "ALERT: AutoRun is not off for all drives."},
        {"NoAutorun", [](HardeningReadings& r) { r.autorun_machine = absent(); r.no_autorun = dword(1); }, kWin11, "Hardening: AutoRun", "OK"},
        {"RDP on without NLA", [](HardeningReadings& r) { r.rdp_deny = dword(0); r.nla = dword(0); }, kWin11, "Hardening: RDP network-level authentication", "ALERT: Remote Desktop is on without network-level authentication."},
        {"RDP on with NLA", [](HardeningReadings& r) { r.rdp_deny = dword(0); r.nla = dword(1); }, kWin11, "Hardening: RDP network-level authentication", "OK"},
        {"RDP on, NLA absent on Windows 7", [](HardeningReadings& r) { r.rdp_deny = dword(0); }, kWin7, "Hardening: RDP network-level authentication", "ALERT: Remote Desktop is on without network-level authentication."},
        {"RDP on, NLA absent on Windows 11", [](HardeningReadings& r) { r.rdp_deny = dword(0); }, kWin11, "Hardening: RDP network-level authentication", "OK"},
        {"RDP on, policy requires NLA", [](HardeningReadings& r) { r.rdp_deny = dword(0); r.nla = dword(0); r.nla_policy = dword(1); }, kWin11, "Hardening: RDP network-level authentication", "OK"},
        {"RDP off by policy", [](HardeningReadings& r) { r.rdp_deny = dword(0); r.nla = dword(0); r.rdp_deny_policy = dword(1); }, kWin11, "Hardening: RDP network-level authentication", "N/A"},
        {"RDP deny absent", [](HardeningReadings& r) { r.rdp_deny = absent(); }, kWin11, "Hardening: RDP network-level authentication", "N/A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HardeningReadings r = hardened();
        c.change(r);
        const CheckRows rows = judge_hardening(r, c.build);
        expect_well_formed(rows);
        EXPECT_EQ(status_of(rows, c.check), c.status);
        const bool smb = std::string(c.name).rfind("SMB1", 0) == 0;  // one feature behind both SMB rows
        for (const CheckRow& row : rows) {
            if (row.check == c.check || (smb && row.check.rfind("Hardening: SMBv1", 0) == 0)) continue;
            EXPECT_TRUE(row.status == "OK" || row.status == "N/A") << "only " << c.check << " changes: " << row.check;
        }
    }
}

// ---- Battery -----------------------------------------------------------------

TEST(BatteryCheck, WearFromTheTwoCapacitiesAndNoBatteryIsNotApplicable) {
    BatteryReadings desktop;
    desktop.present.items = std::vector<std::optional<std::string>>{};
    EXPECT_EQ(only(judge_batteries(desktop)).status, "N/A");
    EXPECT_EQ(only(judge_batteries(desktop)).value, "No battery");

    auto laptop = [](std::optional<std::uint32_t> design, std::optional<std::uint32_t> full) {
        BatteryReadings r;
        r.present.items = std::vector<std::optional<std::string>>{"DELL 7FHNG"};
        r.batteries.items = std::vector<BatteryReading>{{"ACPI\\PNP0C0A\\1_0", design, full, 212}};
        return r;
    };
    struct Case {
        const char* name;
        BatteryReadings r;
        std::string status;
    };
    const Case cases[] = {
        {"new", laptop(50000, 49000), "OK"},
        {"39% worn", laptop(50000, 30500), "OK"},
        {"40% worn", laptop(50000, 30000), "ALERT: 40% worn"},
        {"more than designed", laptop(50000, 52000), "OK"},
        {"no design capacity", laptop(0, 30000), "Unknown"},
        {"no full charge", laptop(50000, std::nullopt), "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(only(judge_batteries(c.r)).status, c.status);
    }
    EXPECT_EQ(only(judge_batteries(cases[2].r)).concern, "Hardware: Battery ACPI\\PNP0C0A\\1_0 is 40% worn.");
    EXPECT_NE(only(judge_batteries(cases[0].r)).value.find("cycles 212"), std::string::npos);

    BatteryReadings unread = laptop(1, 1);
    unread.batteries.items.reset();
    unread.batteries.error = "Not supported (0x8004100C)";
    const CheckRow row = only(judge_batteries(unread));
    EXPECT_EQ(row.status, "Unknown");
    EXPECT_NE(row.note.find("Not supported"), std::string::npos);
}

}  // namespace
}  // namespace kolvari
