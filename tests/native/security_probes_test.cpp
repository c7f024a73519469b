// The four security probes on the in-memory machine: rows, status words,
// concerns, log lines and fallbacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "base/concerns.h"
#include "base/diag_log.h"
#include "fake_platform.h"
#include "probe_fixture.h"
#include "scan/facts.h"
#include "scan/rule_catalogue.h"
#include "scan/probes.h"
#include "scan/security_rules.h"

namespace kolvari {
namespace {

using twin::at;
using Concerns = std::vector<std::string>;
using Lines = std::vector<std::string>;

const std::string kSecurityCenter = "root\\SecurityCenter2";
const std::string kMachineRun = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kUserRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kMachineRun32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
// The fake machine finds a program by this full path, and the last recorded call is compared with
// it, so the probe has to start manage-bde by its absolute path rather than by name.
const std::string kManageBde = "C:\\Windows\\System32\\manage-bde.exe";

WmiValue text(const std::string& s) { return WmiValue::of_text(s); }

// The name is a Value rather than a string so that a product without a name can be expected as an
// absent value, which differs from an empty text.
Record row(const std::string& type, Value name, const std::string& status) {
    return Record{{"Type", type}, {"Name", std::move(name)}, {"Status", status}};
}

// Startup rows use other keys than the security suite rows: the verdict sits under "AI Status",
// not "Status". Rows are compared whole, so a renamed key fails each test that expects a row.
Record run_row(const std::string& name, const std::string& path, const std::string& status) {
    return Record{{"Name", name}, {"Path", path}, {"AI Status", status}};
}

// The type is stored as a plain number, which lets a test plant a type that has no RegType name.
// No read error is planted here; a test that wants one sets read_error on the value afterwards.
twin::FakeRegValue reg_text(const std::string& name, const std::string& data, RegType type = RegType::Sz) {
    return twin::FakeRegValue{name, static_cast<std::uint32_t>(type), data, std::nullopt};
}

// The data stays empty because the expected warning quotes only the value's name and type, never
// its contents.
twin::FakeRegValue reg_other(const std::string& name, RegType type) {
    return twin::FakeRegValue{name, static_cast<std::uint32_t>(type), "", std::nullopt};
}

// The probes report through the global concern list and the global log as well as by their return
// value. The fixture is built once for each TEST_F, not for each row of a case table, so every
// table loop has to reset what its rows share before it runs the probe again.
class SecurityProbesTest : public twin::ProbeFixture {
public:  // the case tables arrange the machine through these
    const Concerns& concerns() { return master_concerns.entries(); }

    // Calling one of these accessors is enough to make the namespace and class exist with no
    // instances. Tests use that on purpose: a class that exists but is empty means "nothing
    // found", while one never touched makes the probe fail with "Invalid class" or "Invalid
    // namespace".
    twin::FakeWmiClass& antivirus() { return fake.wmi_class(kSecurityCenter, "AntivirusProduct"); }
    twin::FakeWmiClass& firewall() { return fake.wmi_class(kSecurityCenter, "FirewallProduct"); }
    twin::FakeWmiClass& restore_points() { return fake.wmi_class("root\\default", "SystemRestore"); }

    // Both arguments are WmiValue so that a case can pass a null, a value of the wrong type or a
    // failed read as easily as a good one.
    void add_antivirus(WmiValue name, WmiValue state) {
        antivirus().instances.push_back(twin::FakePlatform::object({{"displayName", name}, {"productState", state}}));
    }
    // Points are listed in the order they are added, which matters because the probe reports the
    // last one.
    void add_restore_point(WmiValue created, WmiValue description) {
        restore_points().instances.push_back(
            twin::FakePlatform::object({{"CreationTime", created}, {"Description", description}}));
    }
};

// ---- get_security_suite ---------------------------------------------------

TEST_F(SecurityProbesTest, AntivirusStatesOnlyTheThreeHealthyValuesPass) {
    struct Case {
        WmiValue state;
        bool healthy;
    };
    // In hexadecimal the healthy states are 0x41000, 0x61000 and 0x61100. The rejected ones
    // include near misses: 0x40000, 0x60100, and 397584, which is 0x61110 and only 16 above a
    // healthy value. A null state counts as unhealthy, not as a failed scan.
    const std::vector<Case> cases = {
        {WmiValue::of_i4(266240), true},  {WmiValue::of_i4(397312), true},  {WmiValue::of_i4(397568), true},
        {WmiValue::of_i4(0), false},      {WmiValue::of_i4(262144), false}, {WmiValue::of_i4(393472), false},
        {WmiValue::of_i4(397584), false}, {WmiValue::of_i4(-1), false},     {WmiValue::null(), false},
    };
    for (const auto& c : cases) {
        // A null state has no number worth printing, so it is named in words.
        SCOPED_TRACE(c.state.is_null() ? std::string("null") : std::to_string(c.state.integer));
        antivirus().instances.clear();
        // The firewall class must exist even though it is empty. Without it the scan would end in
        // the failure path and add the "Could not verify" concern to every row of this table.
        firewall();
        master_concerns.clear();
        add_antivirus(text("Defender"), c.state);
        const ResultList rows = get_security_suite();
        EXPECT_EQ(
            rows,
            (ResultList{row("Antivirus", std::string("Defender"), c.healthy ? "Healthy" : "ALERT: Check Status")}));
        EXPECT_EQ(concerns(),
                  c.healthy ? Concerns{} : Concerns{"Security: AV (Defender) may be disabled or outdated."});
    }
}

TEST_F(SecurityProbesTest, ProductsAndFirewallsInOrderWithOnlyTheNamedPropertiesAsked) {
    add_antivirus(text("Defender"), WmiValue::of_i4(397568));
    // A null name together with an unhealthy state shows both treatments of a missing name: the
    // row keeps it absent, while the concern, which needs a word, says "Unknown".
    add_antivirus(WmiValue::null(), WmiValue::of_i4(393472));
    // A null state on a named product gives the same alert as a bad number, and the walk goes on
    // to the firewalls.
    add_antivirus(text("Avast"), WmiValue::null());
    firewall().instances.push_back(twin::FakePlatform::object({{"displayName", text("Comodo Firewall")}}));
    // A firewall is reported as "Active" because it is listed; no state is asked for, so even a
    // nameless one gets that status.
    firewall().instances.push_back(twin::FakePlatform::object({{"displayName", WmiValue::null()}}));

    const ResultList rows = get_security_suite();
    EXPECT_EQ(rows, (ResultList{
                        row("Antivirus", std::string("Defender"), "Healthy"),
                        row("Antivirus", Value(), "ALERT: Check Status"),  // absent name stays absent
                        row("Antivirus", std::string("Avast"), "ALERT: Check Status"),
                        row("Firewall", std::string("Comodo Firewall"), "Active"),
                        row("Firewall", Value(), "Active"),
                    }));
    // Concerns follow the listing order, and the healthy first product adds none.
    EXPECT_EQ(concerns(), (Concerns{"Security: AV (Unknown) may be disabled or outdated.",
                                    "Security: AV (Avast) may be disabled or outdated."}));
    EXPECT_EQ(log_lines(), (Lines{"INFO - Starting Security Suite scan...", "INFO - Security Suite scan complete."}));
    // Each entry reads namespace, class, then the requested properties. Comparing the whole list
    // fixes the order of the two queries and catches any extra property or repeated listing.
    EXPECT_EQ(fake.wmi_lists, (std::vector<std::string>{kSecurityCenter + ":AntivirusProduct:displayName,productState",
                                                        kSecurityCenter + ":FirewallProduct:displayName"}));
}

TEST_F(SecurityProbesTest, NoProductsGiveThePlaceholderWithoutConcern) {
    // Both classes are created empty, so the scan succeeds and finds nothing. The placeholder then
    // comes without a concern, unlike the same placeholder after a failure.
    antivirus();
    firewall();
    EXPECT_EQ(get_security_suite(), (ResultList{row("Security", std::string("Windows Defender"), "Unknown")}));
    EXPECT_EQ(concerns(), Concerns{});
    EXPECT_EQ(log_lines(), (Lines{"INFO - Starting Security Suite scan...", "INFO - Security Suite scan complete."}));
}

// Whatever goes wrong, the probe returns the rows it had finished, or the placeholder if there
// were none, adds one fixed concern and writes an ERROR line in place of the completion line. The
// concern appears even when a healthy product was already read.
TEST_F(SecurityProbesTest, AFailureKeepsTheRowsReadBeforeIt) {
    const Record defender = row("Antivirus", std::string("Defender"), "Healthy");
    const Record placeholder = row("Security", std::string("Windows Defender"), "Unknown");
    struct Case {
        std::string name;
        std::function<void(SecurityProbesTest&)> arrange;
        ResultList rows;
        std::string error;
    };
    // Each error is the text that follows "Security Suite failed: " in the log. A missing firewall
    // class fails the scan too, but only after the antivirus rows are stored, so Defender's row
    // survives it.
    const std::vector<Case> cases = {
        {"namespace missing", [](SecurityProbesTest&) {}, {placeholder}, "Invalid namespace (0x8004100E)"},
        {"connect refused",
         [](SecurityProbesTest& t) { t.fake.wmi[kSecurityCenter].connect_error = "Access denied (0x80041003)"; },
         {placeholder},
         "Access denied (0x80041003)"},
        {"listing fails before the first product",
         [](SecurityProbesTest& t) {
             t.add_antivirus(text("Defender"), WmiValue::of_i4(397568));
             // With fail_after at 0 the walk breaks before it hands over any instance, so the
             // Defender entry just added is never seen and the placeholder is returned.
             t.antivirus().fail_after = 0;
         },
         {placeholder},
         "WMI enumeration failed (0x80041001)"},
        {"listing fails after the first product",
         [](SecurityProbesTest& t) {
             t.add_antivirus(text("Defender"), WmiValue::of_i4(397568));
             t.add_antivirus(text("Other"), WmiValue::of_i4(397568));
             // With fail_after at 1 the first instance is delivered and the next step fails:
             // Defender keeps its row and "Other" gets none.
             t.antivirus().fail_after = 1;
         },
         {defender},
         "WMI enumeration failed (0x80041001)"},
        {"no firewall class",
         [](SecurityProbesTest& t) { t.add_antivirus(text("Defender"), WmiValue::of_i4(397568)); },
         {defender},
         "Invalid class (0x80041010)"},
        {"a number where the name should be",
         [](SecurityProbesTest& t) {
             // The good product goes first so that the result can show a row being kept. The
             // second product's name is a number, which is an error and not treated like a null
             // name, so that product leaves no row.
             t.add_antivirus(text("Defender"), WmiValue::of_i4(397568));
             t.add_antivirus(WmiValue::of_i4(7), WmiValue::of_i4(397568));
         },
         {defender},
         "WMI property displayName holds a 32-bit integer where text was expected"},
        {"a word where the state should be",
         [](SecurityProbesTest& t) {
             t.add_antivirus(text("Defender"), WmiValue::of_i4(397568));
             // The name is readable but the state is text, and still no row appears for "Broken":
             // a product is reported whole or not at all.
             t.add_antivirus(text("Broken"), text("on"));
         },
         {defender},
         "WMI property productState holds text where an unsigned 32-bit number was expected"},
        {"a failed property read",
         [](SecurityProbesTest& t) {
             // The value itself carries a read error, whose message must reach the log unchanged.
             t.add_antivirus(text("Defender"), WmiValue::failed("IWbemClassObject::Get 'displayName': Not found"));
         },
         {placeholder},
         "IWbemClassObject::Get 'displayName': Not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.wmi.clear();
        master_concerns.clear();
        // Opening the log again gives each row an empty file, so log_lines() holds only the lines
        // of this run. The call yields an error on failure, hence ASSERT_FALSE.
        ASSERT_FALSE(diag_log().open(desktop_log_path()));
        // Touching the class would create the namespace, so the one case that needs it missing
        // must skip this call. The clear() above has removed whatever the previous row set up.
        if (c.name != "namespace missing") antivirus();
        c.arrange(*this);
        EXPECT_EQ(get_security_suite(), c.rows);
        EXPECT_EQ(concerns(), Concerns{"Security: Could not verify Antivirus status via WMI."});
        EXPECT_EQ(log_lines(),
                  (Lines{"INFO - Starting Security Suite scan...", "ERROR - Security Suite failed: " + c.error}));
    }
}

// ---- get_startup_registry -------------------------------------------------

TEST_F(SecurityProbesTest, RemoteAccessToolsInAnyLetterCaseAreFlagged) {
    struct Case {
        std::string data;
        bool flagged;
    };
    // The tool's name may stand anywhere in the command, in a folder or a file name, quoted or
    // followed by arguments, and in any letter case. An empty command is still listed, as
    // "Healthy".
    const std::vector<Case> cases = {
        {"\"C:\\Program Files\\TeamViewer\\TeamViewer.exe\" --minimize", true},
        {"c:\\program files\\teamviewer\\teamviewer.exe", true},
        {"C:\\PROGRAM FILES\\TEAMVIEWER\\TEAMVIEWER.EXE", true},
        {"C:\\Tools\\tEaMvIeWeR_Service.exe", true},
        {"C:\\Program Files (x86)\\AnyDesk\\AnyDesk.exe --tray", true},
        {"C:\\LogMeIn\\x64\\LogMeInSystray.exe", true},
        {"C:\\Program Files\\ScreenConnect Client (abc)\\ScreenConnect.WindowsClient.exe", true},
        {"%ProgramFiles%\\Team Viewer\\tv.exe", false},  // the word split in two is not the word
        {"C:\\Windows\\System32\\SecurityHealthSystray.exe", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        master_concerns.clear();
        fake.registry.clear();
        // The value is called "Helper" in every row, so only its data can cause the alert.
        fake.registry[{Hive::LocalMachine, kMachineRun}].values = {reg_text("Helper", c.data)};
        // Naming the key creates it without values. It then counts as present and empty, whereas a
        // missing key would log a warning.
        fake.registry[{Hive::CurrentUser, kUserRun}];
        const std::string status = c.flagged ? "ALERT: Unauthorized Startup" : "Healthy";
        EXPECT_EQ(get_startup_registry(), (ResultList{run_row("Helper", c.data, status)}));
        EXPECT_EQ(concerns(),
                  c.flagged ? Concerns{"Security: Unauthorized tool in Startup Registry (Helper)"} : Concerns{});
    }
}

TEST_F(SecurityProbesTest, BothRunKeysInOrderWithNamesAndDataAsStored) {
    fake.registry[{Hive::LocalMachine, kMachineRun}].values = {
        reg_text("SecurityHealth", "%windir%\\system32\\SecurityHealthSystray.exe", RegType::ExpandSz),
        reg_text("", "C:\\unnamed.exe"),
    };
    fake.registry[{Hive::CurrentUser, kUserRun}].values = {
        reg_text("Caf\xC3\xA9 \xE2\x82\xAC", "C:\\Users\\J\xC3\xBCrgen\\AnyDesk.exe"),
        reg_text("OneDrive", "C:\\Users\\tech\\OneDrive.exe /background"),
    };
    fake.registry[{Hive::LocalMachine, kMachineRun32}];
    EXPECT_EQ(
        get_startup_registry(),
        (ResultList{
            run_row("SecurityHealth", "%windir%\\system32\\SecurityHealthSystray.exe", "Healthy"),
            run_row("", "C:\\unnamed.exe", "Healthy"),
            run_row("Caf\xC3\xA9 \xE2\x82\xAC", "C:\\Users\\J\xC3\xBCrgen\\AnyDesk.exe", "ALERT: Unauthorized Startup"),
            run_row("OneDrive", "C:\\Users\\tech\\OneDrive.exe /background", "Healthy"),
        }));
    EXPECT_EQ(concerns(), Concerns{"Security: Unauthorized tool in Startup Registry (Caf\xC3\xA9 \xE2\x82\xAC)"});
    EXPECT_EQ(log_lines(),
              (Lines{"INFO - Starting Startup Registry scan...", "INFO - Startup Registry scan complete."}));
}

TEST_F(SecurityProbesTest, AValueThatIsNotOneTextEndsTheWalkOfItsKeyOnly) {
    struct Case {
        RegType type;
        std::string name;
    };
    const std::vector<Case> cases = {
        {RegType::Binary, "REG_BINARY"},    {RegType::Dword, "REG_DWORD"}, {RegType::Qword, "REG_QWORD"},
        {RegType::MultiSz, "REG_MULTI_SZ"}, {RegType::None, "REG_NONE"},   {static_cast<RegType>(42), "type 42"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        master_concerns.clear();
        ASSERT_FALSE(diag_log().open(desktop_log_path()));
        fake.registry.clear();
        fake.registry[{Hive::LocalMachine, kMachineRun}].values = {
            reg_text("Before", "C:\\before.exe"),
            reg_other("Odd", c.type),
            reg_text("After", "C:\\AnyDesk\\after.exe"),
        };
        fake.registry[{Hive::CurrentUser, kUserRun}].values = {reg_text("User", "C:\\user.exe")};
        fake.registry[{Hive::LocalMachine, kMachineRun32}];
        EXPECT_EQ(get_startup_registry(), (ResultList{run_row("Before", "C:\\before.exe", "Healthy"),
                                                      run_row("User", "C:\\user.exe", "Healthy")}));
        EXPECT_EQ(concerns(), Concerns{}) << "the value after the failure is never judged";
        EXPECT_EQ(log_lines(), (Lines{"INFO - Starting Startup Registry scan...",
                                      "WARNING - Could not read registry path " + kMachineRun +
                                          ": the value 'Odd' holds " + c.name + " data, not a single text",
                                      "INFO - Startup Registry scan complete."}));
    }
}

TEST_F(SecurityProbesTest, KeysThatCannotBeReadAreSkippedWithTheirPath) {
    // HKLM's key cannot be opened; HKCU's fails on its second value.
    fake.registry[{Hive::LocalMachine, kMachineRun}].open_error = "Access is denied.";
    auto& user = fake.registry[{Hive::CurrentUser, kUserRun}];
    user.values = {reg_text("First", "C:\\first.exe"), reg_text("Second", "C:\\second.exe")};
    user.values[1].read_error = "RegEnumValueW: More data is available.";
    fake.registry[{Hive::LocalMachine, kMachineRun32}];
    EXPECT_EQ(get_startup_registry(), (ResultList{run_row("First", "C:\\first.exe", "Healthy")}));
    EXPECT_EQ(log_lines(),
              (Lines{"INFO - Starting Startup Registry scan...",
                     "WARNING - Could not read registry path " + kMachineRun + ": Access is denied.",
                     "WARNING - Could not read registry path " + kUserRun + ": RegEnumValueW: More data is available.",
                     "INFO - Startup Registry scan complete."}));

    // No key present at all: an empty list, one line for each of the three.
    fake.registry.clear();
    ASSERT_FALSE(diag_log().open(desktop_log_path()));
    EXPECT_EQ(get_startup_registry(), ResultList{});
    EXPECT_EQ(log_lines().size(), 5u);
}

TEST_F(SecurityProbesTest, The32BitRunKeyIsReadAfterTheOtherTwoAndJudgedAlike) {
    fake.registry[{Hive::LocalMachine, kMachineRun}].values = {reg_text("Machine", "C:\\machine.exe")};
    fake.registry[{Hive::CurrentUser, kUserRun}].values = {reg_text("User", "C:\\user.exe")};
    fake.registry[{Hive::LocalMachine, kMachineRun32}].values = {
        reg_text("AnyDesk", "\"C:\\Program Files (x86)\\AnyDesk\\AnyDesk.exe\" --control"),
        reg_text("Updater", "C:\\Program Files (x86)\\Vendor\\update.exe"),
    };
    EXPECT_EQ(get_startup_registry(),
              (ResultList{run_row("Machine", "C:\\machine.exe", "Healthy"), run_row("User", "C:\\user.exe", "Healthy"),
                          run_row("AnyDesk", "\"C:\\Program Files (x86)\\AnyDesk\\AnyDesk.exe\" --control",
                                  "ALERT: Unauthorized Startup"),
                          run_row("Updater", "C:\\Program Files (x86)\\Vendor\\update.exe", "Healthy")}));
    EXPECT_EQ(concerns(), Concerns{"Security: Unauthorized tool in Startup Registry (AnyDesk)"});

    // The 32-bit key fails as the others do: its path in one line, the rows before it kept.
    master_concerns.clear();
    ASSERT_FALSE(diag_log().open(desktop_log_path()));
    fake.registry[{Hive::LocalMachine, kMachineRun32}].values[1].read_error = "Access is denied.";
    fake.registry[{Hive::LocalMachine, kMachineRun32}].values[0].text = "C:\\Vendor\\tool.exe";
    EXPECT_EQ(get_startup_registry(),
              (ResultList{run_row("Machine", "C:\\machine.exe", "Healthy"), run_row("User", "C:\\user.exe", "Healthy"),
                          run_row("AnyDesk", "C:\\Vendor\\tool.exe", "Healthy")}));
    EXPECT_EQ(log_lines(), (Lines{"INFO - Starting Startup Registry scan...",
                                  "WARNING - Could not read registry path " + kMachineRun32 + ": Access is denied.",
                                  "INFO - Startup Registry scan complete."}));
}

TEST_F(SecurityProbesTest, VeryLongStartupCommandsAreKeptWhole) {
    // The tool's name comes after 40,000 filler characters. A read cut short by a fixed buffer
    // would both change the reported path and miss the name, turning the alert into "Healthy".
    const std::string long_path = "C:\\" + std::string(40000, 'a') + "\\teamviewer.exe";
    fake.registry[{Hive::LocalMachine, kMachineRun}].values = {reg_text("Long", long_path)};
    fake.registry[{Hive::CurrentUser, kUserRun}];
    EXPECT_EQ(get_startup_registry(), (ResultList{run_row("Long", long_path, "ALERT: Unauthorized Startup")}));
}

// ---- get_last_restore_point ------------------------------------------------

TEST_F(SecurityProbesTest, RestorePointAgeAgainstTheThirtyDayLine) {
    // The clock stands at 2026-12-15 09:30:00.
    struct Case {
        std::string created;
        std::string result;
        bool stale;
    };
    // The times are in the WMI form: fourteen digits, then an optional fraction and an offset from
    // UTC in minutes. The offset plays no part in the result: 09:30 is shown as 09:30 whether it
    // is followed by -300, +060 or +000. Age counts in whole days, so 30 days and 23:59:59 is
    // still 30 and passes.
    const std::vector<Case> cases = {
        {"20261115093000.000000-300", "2026-11-15 09:30 (Weekly)", false},  // exactly 30 days
        {"20261114093001.000000+060", "2026-11-14 09:30 (Weekly)", false},  // a second short of 31
        {"20261114093000.000000+000", "2026-11-14 09:30 (Weekly)", true},   // exactly 31 days
        {"20250101000000.000000+000", "2025-01-01 00:00 (Weekly)", true},
        {"20261215093000.000000+000", "2026-12-15 09:30 (Weekly)", false},
        {"20261216000000", "2026-12-16 00:00 (Weekly)", false},  // in the future; no fraction
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.created);
        master_concerns.clear();
        // Only the instances are dropped, so the class stays in place. A point left over from the
        // previous row would still be in the list.
        restore_points().instances.clear();
        add_restore_point(text(c.created), text("Weekly"));
        EXPECT_EQ(get_last_restore_point(), c.result);
        EXPECT_EQ(concerns(),
                  c.stale ? Concerns{"System: Last Restore Point is stale (over 30 days old)."} : Concerns{});
    }
    // The log of listings grows with each row, so only its last entry is checked.
    EXPECT_EQ(fake.wmi_lists.back(), "root\\default:SystemRestore:CreationTime,Description");
}

TEST_F(SecurityProbesTest, APolicysRestorePointAgeMovesTheLine) {
    rule_settings().set(rules::kRestorePointStale.id, "max_age_days", 10);
    for (const auto& [created, stale] : {std::pair{"20261205093000.000000+000", false},  // exactly 10 days
                                         std::pair{"20261204093000.000000+000", true}}) {
        SCOPED_TRACE(created);
        master_concerns.clear();
        restore_points().instances.clear();
        add_restore_point(text(created), text("Weekly"));
        get_last_restore_point();
        EXPECT_EQ(concerns().size(), stale ? 1u : 0u);
    }
}

TEST_F(SecurityProbesTest, TheLastListedRestorePointIsTheNewest) {
    add_restore_point(text("20240101000000.000000+000"), text("Old"));
    // The first point is years old and would be stale if it were judged, so the empty concern list
    // confirms that only the last one counts. A null description is shown as "Unknown" and is not
    // an error.
    add_restore_point(text("20261201120000.000000+000"), WmiValue::null());
    EXPECT_EQ(get_last_restore_point(), "2026-12-01 12:00 (Unknown)");
    EXPECT_EQ(concerns(), Concerns{});
    // This probe writes no completion line; a successful run leaves just the start line.
    EXPECT_EQ(log_lines(), Lines{"INFO - Retrieving last System Restore Point..."});
}

TEST_F(SecurityProbesTest, NoRestorePointsIsAConcernNotAFailure) {
    // The class exists and is empty, which is a real answer: there is nothing to restore from.
    // That earns a concern and no ERROR line.
    restore_points();
    EXPECT_EQ(get_last_restore_point(), "NONE FOUND");
    EXPECT_EQ(concerns(), Concerns{"Security: No System Restore points found. Recovery may be difficult."});
    EXPECT_EQ(log_lines(), Lines{"INFO - Retrieving last System Restore Point..."});
}

// Not being able to look is kept apart from finding nothing: the result says access was denied,
// the reason goes to the log, and no concern is raised.
TEST_F(SecurityProbesTest, UnreadableRestorePointsGiveAccessDeniedWithoutConcern) {
    struct Case {
        std::string name;
        std::function<void(SecurityProbesTest&)> arrange;
        std::string error;
    };
    // Text of the wrong shape is quoted whole, while digits of the right shape but out of range,
    // here month 13, day 32 and hour 25, are quoted as fourteen digits. The last case is old
    // enough to be stale, so its empty concern list shows that the description is read before any
    // concern is added.
    const std::vector<Case> cases = {
        {"namespace unreadable", [](SecurityProbesTest&) {}, "Invalid namespace (0x8004100E)"},
        {"listing denied", [](SecurityProbesTest& t) { t.restore_points().list_error = "Access denied (0x80041003)"; },
         "Access denied (0x80041003)"},
        {"walk fails",
         [](SecurityProbesTest& t) {
             t.add_restore_point(text("20261201120000.000000+000"), text("A"));
             // The walk breaks after delivering its only point. That point might not have been the
             // last one, so the probe fails instead of reporting it.
             t.restore_points().fail_after = 1;
         },
         "WMI enumeration failed (0x80041001)"},
        {"null creation time", [](SecurityProbesTest& t) { t.add_restore_point(WmiValue::null(), WmiValue::null()); },
         "the newest restore point has no CreationTime"},
        {"creation time not a date",
         [](SecurityProbesTest& t) { t.add_restore_point(text("2026-12-01 12:00"), text("A")); },
         "not a date-time: '2026-12-01 12:00'"},
        {"creation time out of range",
         [](SecurityProbesTest& t) { t.add_restore_point(text("20261332250000.000000+000"), text("A")); },
         "not a valid date-time: '20261332250000'"},
        {"creation time too short", [](SecurityProbesTest& t) { t.add_restore_point(text("2026"), text("A")); },
         "not a date-time: '2026'"},
        {"a number where the time should be",
         [](SecurityProbesTest& t) { t.add_restore_point(WmiValue::of_i4(20261201), text("A")); },
         "WMI property CreationTime holds a 32-bit integer where text was expected"},
        {"a number where the description should be, on a stale point",
         [](SecurityProbesTest& t) { t.add_restore_point(text("20200101000000.000000+000"), WmiValue::of_i4(3)); },
         "WMI property Description holds a 32-bit integer where text was expected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.wmi.clear();
        master_concerns.clear();
        ASSERT_FALSE(diag_log().open(desktop_log_path()));
        // As in the security suite table, the accessor would create the namespace that this one
        // case needs to be missing.
        if (c.name != "namespace unreadable") restore_points();
        c.arrange(*this);
        EXPECT_EQ(get_last_restore_point(), "Access Denied / Disabled");
        EXPECT_EQ(concerns(), Concerns{});
        EXPECT_EQ(log_lines(), (Lines{"INFO - Retrieving last System Restore Point...",
                                      "ERROR - Restore point retrieval failed: " + c.error}));
    }
}

// ---- get_bitlocker ----------------------------------------------------------

const char* const kBanner =
    "BitLocker Drive Encryption: Configuration Tool version 10.0.19041\r\n"
    "Copyright (C) 2013 Microsoft Corporation. All rights reserved.\r\n\r\n";

// What manage-bde prints and how it exits, and what the probe makes of it.
struct BitLockerCase {
    std::string output;
    // The status is signed, so a Windows error code appears as a negative number: 0x80070005 is
    // -2147024891.
    int exit_code;
    std::string result;
    std::string error;  // the ERROR line's text, when one is written
};

// Runs the probe against manage-bde as `c` has it: its value, its concern and its log lines.
void expect_bitlocker(SecurityProbesTest& t, const BitLockerCase& c) {
    master_concerns.clear();
    // A failed ASSERT returns only from this helper; the calling test would go on with its next
    // row.
    ASSERT_FALSE(diag_log().open(desktop_log_path()));
    // The fields are the exit status, the output and an error on starting. The further flag for a
    // program that hangs is left at its default.
    t.fake.programs[kManageBde] = twin::FakeProgram{c.exit_code, c.output, std::nullopt};
    EXPECT_EQ(get_bitlocker(), c.result);
    // The expected concern follows from the result, so each row that ends in "Protected" or "N/A"
    // also checks that none was raised.
    EXPECT_EQ(t.concerns(), c.result == "SUSPENDED (Risk!)" ? Concerns{"Security: BitLocker is SUSPENDED on C: drive."}
                                                          : Concerns{});
    Lines expected{"INFO - Checking BitLocker status..."};
    // An empty error in the table means that no ERROR line may appear at all.
    if (!c.error.empty()) expected.push_back("ERROR - BitLocker status unavailable: " + c.error);
    EXPECT_EQ(t.log_lines(), expected);
}

TEST_F(SecurityProbesTest, BitLockerVerdictFromOutputAndExitStatus) {
    using Case = BitLockerCase;
    const std::string off = std::string(kBanner) + "Volume C: [OS]\r\n    Protection Status:    Protection Off\r\n";
    const std::string on = std::string(kBanner) + "Volume C: [OS]\r\n    Protection Status:    Protection On\r\n";
    // The banner comes first, as in real output, so the log line must step over it to reach the
    // error. Of the two lines after the banner only the first is quoted.
    const std::string denied = std::string(kBanner) +
                               "ERROR: An attempt to access a required resource was denied.\r\n"
                               "Check that you have administrative rights on the computer.\r\n";
    // "Protection Off" anywhere in the output decides at once, whatever the status. Otherwise
    // status 0 means protected, and status 1 means suspended unless the output says protection is
    // on. Anything else gives "N/A" with an ERROR line. The quoted line is the first after the
    // banner, or the banner's own first line when nothing follows it. A negative status is also
    // given in hexadecimal.
    const std::vector<Case> cases = {
        {off, 0, "SUSPENDED (Risk!)", ""},
        {off, 1, "SUSPENDED (Risk!)", ""},
        {"Protection Off", -2147024891, "SUSPENDED (Risk!)", ""},
        {"xxProtection Offxx", 0, "SUSPENDED (Risk!)", ""},
        {on, 0, "Protected", ""},
        {"", 0, "Protected", ""},
        {"protection off", 0, "Protected", ""},  // the words are matched in their exact case
        {denied, -2147024891, "N/A",
         "manage-bde exited with status -2147024891 (0x80070005): "
         "ERROR: An attempt to access a required resource was denied."},
        {"Volume C: not found\r\n", 2, "N/A", "manage-bde exited with status 2: Volume C: not found"},
        // English words that contradict the exit status prove nothing.
        {on, 1, "N/A", "manage-bde exited with status 1: Volume C: [OS]"},
        {"", 5, "N/A", "manage-bde exited with status 5 and printed nothing"},
        // Without the English words, the exit status alone answers.
        {"", 1, "SUSPENDED (Risk!)", ""},
        {std::string(kBanner) + "Volume C: [OS]\r\n", 1, "SUSPENDED (Risk!)", ""},
        {"Volume C: [OS]\r\n", 2, "N/A", "manage-bde exited with status 2: Volume C: [OS]"},
        {std::string(kBanner), 3, "N/A",
         "manage-bde exited with status 3: BitLocker Drive Encryption: Configuration Tool version 10.0.19041"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output + " / " + std::to_string(c.exit_code));
        expect_bitlocker(*this, c);
    }
    // The check guards back(), which is undefined on an empty list.
    ASSERT_FALSE(fake.program_calls.empty());
    EXPECT_EQ(fake.program_calls.back().program, kManageBde);
    // -ProtectionAsErrorLevel makes manage-bde report the protection state in its exit status, and
    // the verdict in other display languages depends on that.
    EXPECT_EQ(fake.program_calls.back().args, (std::vector<std::string>{"-status", "C:", "-ProtectionAsErrorLevel"}));
}

// manage-bde in four display languages, as the real one words it: the verdict
// comes from the exit status alone, and a failure's log line quotes the
// localised error as written.
TEST_F(SecurityProbesTest, BitLockerInAnyDisplayLanguage) {
    struct Language {
        std::string name, banner, off, on, error;
    };
    // The German and French banners have two lines of text, the Russian and Chinese ones a single
    // line, so the quoted error cannot be found by skipping a fixed number of lines. The French
    // texts put a no-break space before the colon, which must come through to the log unchanged.
    const std::vector<Language> languages = {
        {"German",
         "BitLocker-Laufwerkverschlüsselung: Konfigurationstool, Version 10.0.19041\r\n"
         "Copyright (C) 2013 Microsoft Corporation. Alle Rechte vorbehalten.\r\n\r\n",
         "Volume \"C:\" [OS]\r\n    Schutzstatus:    Der Schutz ist deaktiviert.\r\n",
         "Volume \"C:\" [OS]\r\n    Schutzstatus:    Der Schutz ist aktiviert.\r\n",
         "FEHLER: Ein Versuch, auf eine erforderliche Ressource zuzugreifen, wurde verweigert."},
        {"French",
         "Chiffrement de lecteur BitLocker\u00a0: outil de configuration version 10.0.19041\r\n"
         "Copyright (C) 2013 Microsoft Corporation. Tous droits réservés.\r\n\r\n",
         "Volume C: [OS]\r\n    État de la protection\u00a0:    La protection est désactivée.\r\n",
         "Volume C: [OS]\r\n    État de la protection\u00a0:    La protection est activée.\r\n",
         "ERREUR\u00a0: Une tentative d'accès à une ressource requise a été refusée."},
        {"Russian",
         "Шифрование диска BitLocker: средство настройки, версия 10.0.19041\r\n\r\n",
         "Том C: [OS]\r\n    Состояние защиты: Защита отключена\r\n",
         "Том C: [OS]\r\n    Состояние защиты: Защита включена\r\n",
         "ОШИБКА: Отказано в доступе."},
        {"Chinese",
         "BitLocker 驱动器加密: 配置工具版本 10.0.19041\r\n\r\n",
         "卷 C: [OS]\r\n    保护状态: 保护关闭\r\n",
         "卷 C: [OS]\r\n    保护状态: 保护打开\r\n",
         "错误: 拒绝访问。"},
    };
    for (const Language& l : languages) {
        // None of these outputs contains the English words, so status 1 alone must give the
        // suspended verdict and status 0 the protected one.
        const std::vector<BitLockerCase> cases = {
            {l.banner + l.off, 1, "SUSPENDED (Risk!)", ""},
            {l.banner + l.on, 0, "Protected", ""},
            {l.banner + l.error + "\r\n", -2147024891, "N/A",
             "manage-bde exited with status -2147024891 (0x80070005): " + l.error},
        };
        for (const BitLockerCase& c : cases) {
            SCOPED_TRACE(l.name + " / " + std::to_string(c.exit_code));
            expect_bitlocker(*this, c);
        }
    }
}

TEST_F(SecurityProbesTest, BitLockerThatHangsIsStoppedAndUnavailableWhateverItPrinted) {
    // The last field makes the program hang. Its output would mean suspended and its status of 0
    // protected, so "N/A" shows that neither is used once the time has run out.
    fake.programs[kManageBde] = twin::FakeProgram{0, "Protection Off", std::nullopt, true};
    EXPECT_EQ(get_bitlocker(), "N/A");
    EXPECT_EQ(concerns(), Concerns{});
    EXPECT_EQ(log_lines(), (Lines{"INFO - Checking BitLocker status...",
                                  "ERROR - BitLocker status unavailable: manage-bde did not finish within 30 s and was "
                                  "stopped"}));
    ASSERT_EQ(fake.program_calls.size(), 1u);
    // The limit is compared through the shared constant, but the log text above spells it out as
    // 30 s, so a change of the constant affects both expectations.
    EXPECT_EQ(fake.program_calls[0].timeout, kManageBdeTimeout);
}

TEST_F(SecurityProbesTest, BitLockerWithoutManageBdeIsNotApplicableAndQuiet) {
    EXPECT_EQ(get_bitlocker(), "N/A");  // not installed
    // The third field is the error on starting. The output and status beside it belong to a run
    // that never happens and must not influence the answer.
    fake.programs[kManageBde] = twin::FakeProgram{0, "Protection Off", std::string("Access is denied.")};
    EXPECT_EQ(get_bitlocker(), "N/A");  // cannot be started
    EXPECT_EQ(concerns(), Concerns{});
    // Two runs give two start lines and nothing else. A missing or unstartable manage-bde is
    // therefore silent, unlike the other ways to reach "N/A", which log an ERROR line.
    EXPECT_EQ(log_lines(), (Lines{"INFO - Checking BitLocker status...", "INFO - Checking BitLocker status..."}));
}

// manage-bde -status as it answers for C: in each state, in two display
// languages: the typed state comes from the exit status and the one
// percentage, never from the words, while the dashboard's text and concern
// stay the verdict's (a drive never encrypted reads SUSPENDED there).
TEST_F(SecurityProbesTest, BitLockerStateTellsOffFromSuspendedByThePercentageEncrypted) {
    auto english = [](const char* conversion, const char* percentage, const char* protection) {
        return std::string(kBanner) + "Volume C: [OS]\r\n[OS Volume]\r\n\r\n    Size:                 237.84 GB\r\n" +
               "    Conversion Status:    " + conversion + "\r\n    Percentage Encrypted: " + percentage +
               "\r\n    Protection Status:    " + protection + "\r\n";
    };
    auto french = [](const char* percentage, const char* protection) {
        return std::string("Chiffrement de lecteur BitLocker\u00a0: outil de configuration version 10.0.19041\r\n\r\n") +
               "Volume C: [OS]\r\n    Taille\u00a0:    237,84\u00a0Go\r\n    Pourcentage chiffré\u00a0:    " + percentage +
               "\r\n    État de la protection\u00a0:    " + protection + "\r\n";
    };
    struct Case {
        const char* what;
        std::string output;
        int exit_code;
        std::string result;  // the dashboard's text, as before
        const char* state;
        std::optional<std::string> reason;
    };
    const std::vector<Case> cases = {
        {"on", english("Fully Encrypted", "100.0%", "Protection On"), 0, "Protected", "protected", std::nullopt},
        {"suspended", english("Fully Encrypted", "100.0%", "Protection Off"), 1, "SUSPENDED (Risk!)", "suspended",
         std::nullopt},
        {"never encrypted", english("Fully Decrypted", "0.0%", "Protection Off"), 1, "SUSPENDED (Risk!)", "off",
         std::nullopt},
        {"decrypting", english("Decryption in Progress", "37.5%", "Protection Off"), 1, "SUSPENDED (Risk!)", "suspended",
         std::nullopt},
        {"French, suspended", french("100,0\u00a0%", "La protection est désactivée."), 1, "SUSPENDED (Risk!)",
         "suspended", std::nullopt},
        {"French, never encrypted", french("0,0\u202f%", "La protection est désactivée."), 1, "SUSPENDED (Risk!)", "off",
         std::nullopt},
        {"French, on", french("100,0\u00a0%", "La protection est activée."), 0, "Protected", "protected", std::nullopt},
        {"protection off without a percentage", std::string(kBanner) + "Volume C: [OS]\r\n", 1, "SUSPENDED (Risk!)",
         "unknown", "manage-bde reports protection off on C: but not how much of it is encrypted"},
        {"a failure", std::string(kBanner) + "ERROR: An attempt to access a required resource was denied.\r\n",
         -2147024891, "N/A", "unknown",
         "manage-bde exited with status -2147024891 (0x80070005): ERROR: An attempt to access a required resource was "
         "denied."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scan_facts = ScanFacts{};
        fake.programs[kManageBde] = twin::FakeProgram{c.exit_code, c.output, std::nullopt};
        EXPECT_EQ(get_bitlocker(), c.result);
        EXPECT_EQ(scan_facts.bitlocker_state, std::optional<std::string>(c.state));
        EXPECT_EQ(scan_facts.bitlocker_state_reason, c.reason);
    }
    fake.programs.erase(kManageBde);
    EXPECT_EQ(get_bitlocker(), "N/A");
    EXPECT_EQ(scan_facts.bitlocker_state, std::optional<std::string>("unknown")) << "not installed";
    EXPECT_EQ(scan_facts.bitlocker_state_reason.value_or("").rfind("manage-bde could not be started: ", 0), 0u)
        << scan_facts.bitlocker_state_reason.value_or("");
    EXPECT_EQ(bitlocker_state_name(BitLockerState::Off), std::string("off"));
}

TEST(SecurityRules, ThePercentageEncryptedIsTheFigureBeforeThePercentSign) {
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"Percentage Encrypted: 0.0%", 0.0},
        {"Percentage Encrypted: 100.0%", 100.0},
        {"Verschl\u00fcsselt (Prozent): 37,5 %", 37.5},
        {"Pourcentage chiffr\u00e9\u00a0: 100,0\u00a0%", 100.0},
        {"Pourcentage chiffr\u00e9\u00a0: 0,0\u202f%", 0.0},
        {"\u52a0\u5bc6\u7684\u767e\u5206\u6bd4: 12%", 12.0},
        {"no figure: %\r\nthen 5.0%", 5.0},
        {"1.2.3%", std::nullopt},
        {"Protection Off", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, percent] : cases) EXPECT_EQ(encrypted_percentage(text), percent) << text;
}

// ---- The rules on their own ----------------------------------------------------

TEST(SecurityRules, HealthyAntivirusStatesAreExactlyThree) {
    int healthy = 0;
    // Each true adds one. The loop tries all 196,608 states from 0x40000 to 0x6FFFF, so a rule
    // that tested only some of the bits would accept more than three and be caught; the lines
    // below then name the three.
    for (std::uint32_t s = 0x40000; s < 0x70000; ++s) healthy += is_healthy_antivirus_state(s);
    EXPECT_EQ(healthy, 3);
    EXPECT_TRUE(is_healthy_antivirus_state(0x41000));
    EXPECT_TRUE(is_healthy_antivirus_state(0x61000));
    EXPECT_TRUE(is_healthy_antivirus_state(0x61100));
    // An absent state is unhealthy, which is what turns a null productState into an alert.
    EXPECT_FALSE(is_healthy_antivirus_state(std::nullopt));
}

TEST(SecurityRules, StaleMeansMoreThanTheThresholdInWholeDays) {
    const LocalTime now = at(2026, 3, 31, 12, 0, 0);
    EXPECT_FALSE(restore_point_is_stale(at(2026, 3, 1, 12, 0, 0), now, 30));
    EXPECT_FALSE(restore_point_is_stale(at(2026, 2, 28, 12, 0, 1), now, 30));
    EXPECT_TRUE(restore_point_is_stale(at(2026, 2, 28, 12, 0, 0), now, 30));
    EXPECT_FALSE(restore_point_is_stale(at(2027, 1, 1), now, 30));
    EXPECT_FALSE(restore_point_is_stale(at(2026, 3, 21, 12, 0, 0), now, 10));
    EXPECT_TRUE(restore_point_is_stale(at(2026, 3, 20, 12, 0, 0), now, 10));
}

}  // namespace
}  // namespace kolvari
