// Processes, services, drivers, installed programs and browser extensions,
// judged on the in-memory machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "base/concerns.h"
#include "base/diag_log.h"
#include "fake_platform.h"
#include "probe_fixture.h"
#include "scan/rule_catalogue.h"
#include "scan/extension_manifest.h"
#include "scan/inventory_rules.h"
#include "scan/probes.h"

namespace kolvari {
namespace {

using Strings = std::vector<std::string>;

constexpr std::uint64_t kMiB = 1048576;
const std::string kLocal = "C:\\Users\\tech\\AppData\\Local";
const std::string kChrome = kLocal + "\\Google\\Chrome\\User Data\\Default\\Extensions";
const std::string kEdge = kLocal + "\\Microsoft\\Edge\\User Data\\Default\\Extensions";
const std::string kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::string kUninstall32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Every test here starts with one concern already in the shared list, which the concerns() helper
// then leaves out. Tests that clear the list cannot use that helper.
class InventoryTest : public twin::ProbeFixture {
protected:
    // The base fixture has to be set up first, and the seed entry added after it, so that the seed
    // is the first entry when a probe runs.
    void SetUp() override {
        twin::ProbeFixture::SetUp();
        master_concerns.add("Earlier: kept");  // probes only ever append
    }

    // Drops the seed by position and returns what the probe appended, in order. It needs at least
    // one entry: on an empty list begin() + 1 would be out of range.
    Strings concerns() const {
        const auto& all = master_concerns.entries();
        return Strings(all.begin() + 1, all.end());
    }
};

// The expected row for one process. The status is turned into a std::string explicitly because
// record values hold more than one type, here text and a double.
Record process_row(const std::string& name, double mb, const char* status) {
    return Record{{"Process Name", name}, {"Memory (MB)", mb}, {"AI Status", std::string(status)}};
}

// ---- Processes ----

TEST_F(InventoryTest, APolicysMemoryLimitMovesTheLine) {
    rule_settings().set(rules::kHighMemory.id, "max_mb", 100);
    fake.processes = {{"at.exe", 100 * kMiB}, {"over.exe", 100 * kMiB + 1}, {"big.exe", 2400 * kMiB}};
    get_processes();
    EXPECT_EQ(concerns(), (Strings{"Process: over.exe High RAM usage (100MB).", "Process: big.exe High RAM usage (2400MB)."}));
    EXPECT_EQ(master_concerns.rules()[1].item, "over.exe") << "the process is the concern's item";
}

TEST_F(InventoryTest, ProcessesAreJudgedAgainstTheMemoryLimit) {
    // The limit is 2500 MB and must be exceeded, not just reached. The sizes sit on both sides of
    // it and on rounding ties. kMiB is 64 bits wide, so 2500 * kMiB (2621440000) does not overflow
    // an int.
    fake.processes = {
        {"System Idle Process", std::nullopt},  // memory not readable: skipped
        {"explorer.exe", 123456789},            // 117.7375... MB
        {"limit.exe", 2500 * kMiB},             // exactly at the limit
        {"just-over.exe", 2500 * kMiB + 1},     // over by one byte
        {"even.exe", 2600 * kMiB + kMiB / 2},   // 2600.5: tie goes to 2600
        {"odd.exe", 2601 * kMiB + kMiB / 2},    // 2601.5: tie goes to 2602
        {"caf\xC3\xA9.exe", 0},
        {"gone.exe", std::nullopt},
    };
    // Memory is shown rounded to two decimals, but the verdict uses the unrounded size:
    // just-over.exe shows 2500.0, the same as limit.exe, and still raises the alert. Zero bytes is
    // a valid reading and gives a row, unlike an unreadable one.
    const ResultList rows = get_processes();
    EXPECT_EQ(rows, (ResultList{
                        process_row("explorer.exe", 117.74, "Healthy"),
                        process_row("limit.exe", 2500.0, "Healthy"),
                        process_row("just-over.exe", 2500.0, "ALERT: High Memory"),
                        process_row("even.exe", 2600.5, "ALERT: High Memory"),
                        process_row("odd.exe", 2601.5, "ALERT: High Memory"),
                        process_row("caf\xC3\xA9.exe", 0.0, "Healthy"),
                    }));
    // The concern text rounds to whole megabytes with ties going to the even number, so 2600.5
    // becomes 2600 and 2601.5 becomes 2602, while the rows keep the half.
    EXPECT_EQ(concerns(), (Strings{
                              "Process: just-over.exe High RAM usage (2500MB).",
                              "Process: even.exe High RAM usage (2600MB).",
                              "Process: odd.exe High RAM usage (2602MB).",
                          }));
    EXPECT_EQ(log_lines(), Strings{"INFO - Scanning running processes..."});
}

// Unlike the service and driver scans, which catch a failed enumeration and log it, this probe
// lets the PlatformError reach its caller with its message unchanged.
TEST_F(InventoryTest, ProcessEnumerationFailureEscapes) {
    fake.processes_error = "CreateToolhelp32Snapshot: Access is denied.";
    try {
        get_processes();
        // Reached only if nothing was thrown. Without it, a probe that swallowed the error would
        // pass the try block unnoticed.
        FAIL() << "the failure did not escape";
    } catch (const PlatformError& e) {
        EXPECT_STREQ(e.what(), "CreateToolhelp32Snapshot: Access is denied.");
    }
    // The opening line is written before the enumeration starts, so it is in the log even when the
    // scan fails. The probe adds no error line of its own.
    EXPECT_EQ(log_lines(), Strings{"INFO - Scanning running processes..."});
    EXPECT_TRUE(concerns().empty());
}

// ---- Services ----

ServiceEntry service(std::optional<std::string> name, std::optional<std::string> display,
                     std::optional<std::uint32_t> state, std::optional<std::uint32_t> start) {
    // An empty optional stands for a property that could not be read, which is different from an
    // empty text or a zero code.
    return ServiceEntry{std::move(name), std::move(display), state, start};
}

Record service_row(const std::string& label, const char* status, const char* start, const char* verdict) {
    return Record{{"Service Name", label},
                  {"Status", std::string(status)},
                  {"Start Type", std::string(start)},
                  {"AI Status", std::string(verdict)}};
}

// Codes outside the known range must give "unknown" rather than fail. Zero differs between the two
// tables: it is no valid state, but as a start type it means "boot".
TEST(ServiceWords, EveryCodeHasOneLowerCaseWord) {
    const std::vector<std::pair<std::uint32_t, const char*>> states = {
        {1, "stopped"},       {2, "start_pending"}, {3, "stop_pending"}, {4, "running"}, {5, "continue_pending"},
        {6, "pause_pending"}, {7, "paused"},        {0, "unknown"},      {8, "unknown"}, {0xFFFFFFFFu, "unknown"},
    };
    for (const auto& [code, word] : states) EXPECT_EQ(service_state_word(code), word) << "state " << code;
    const std::vector<std::pair<std::uint32_t, const char*>> starts = {
        {0, "boot"},     {1, "system"},  {2, "automatic"},         {3, "manual"},
        {4, "disabled"}, {5, "unknown"}, {0xFFFFFFFFu, "unknown"},
    };
    for (const auto& [code, word] : starts) EXPECT_EQ(service_start_word(code), word) << "start type " << code;
}

TEST_F(InventoryTest, StoppedAutomaticServicesAreFlaggedUnlessTheyBelongToTheIdleVendors) {
    // An alert needs a stopped state (1) together with an automatic start (2). The first four
    // entries meet both yet stay healthy, and their mixed-case labels show that the vendor match
    // ignores case. The later entries vary one condition at a time, then one failed read at a
    // time.
    fake.services = {
        service("gupdate", "Google Update Service (gupdate)", 1, 2),
        service("GoogleChromeElevationService", "GOOGLE CHROME Elevation", 1, 2),
        service("MapsBroker", "Downloaded mAPS Manager", 1, 2),
        service("edgeupdate", "Microsoft EDGE Update Service", 1, 2),
        service("Spooler", "", 1, 2),  // no display name: its service name stands in
        service("wuauserv", "Windows Update", 1, 2),
        service("Dhcp", "DHCP Client", 4, 2),
        service("Fax", "Fax", 1, 3),
        service("RemoteRegistry", "Remote Registry", 1, 4),
        service("disk", "Disk Driver", 4, 0),
        service("Odd", "Odd State", 9, 2),  // unknown state: not "stopped"
        service("Pending", "Pending Start", 2, 7),
        service(std::nullopt, "No Name", 1, 2),  // any failed read: skipped
        service("NoDisplay", std::nullopt, 1, 2),
        service("NoState", "No State", std::nullopt, 2),
        service("NoStart", "No Start", 1, std::nullopt),
    };
    // An empty display name falls back to the service name, as for Spooler, but a display name
    // that could not be read drops the service, as for NoDisplay. Twelve of the sixteen entries
    // therefore give rows, in enumeration order.
    const ResultList rows = get_services();
    EXPECT_EQ(rows, (ResultList{
                        service_row("Google Update Service (gupdate)", "stopped", "automatic", "Healthy"),
                        service_row("GOOGLE CHROME Elevation", "stopped", "automatic", "Healthy"),
                        service_row("Downloaded mAPS Manager", "stopped", "automatic", "Healthy"),
                        service_row("Microsoft EDGE Update Service", "stopped", "automatic", "Healthy"),
                        service_row("Spooler", "stopped", "automatic", "ALERT: Auto-Service Stopped"),
                        service_row("Windows Update", "stopped", "automatic", "ALERT: Auto-Service Stopped"),
                        service_row("DHCP Client", "running", "automatic", "Healthy"),
                        service_row("Fax", "stopped", "manual", "Healthy"),
                        service_row("Remote Registry", "stopped", "disabled", "Healthy"),
                        service_row("Disk Driver", "running", "boot", "Healthy"),
                        service_row("Odd State", "unknown", "automatic", "Healthy"),
                        service_row("Pending Start", "start_pending", "unknown", "Healthy"),
                    }));
    // Concerns carry the same label as the row, so the fallback name shows up here as well.
    EXPECT_EQ(concerns(),
              (Strings{"Service: Stopped Auto-Service (Spooler)", "Service: Stopped Auto-Service (Windows Update)"}));
    EXPECT_EQ(log_lines(), Strings{"INFO - Scanning Windows services..."});
}

TEST_F(InventoryTest, AFailedServiceEnumerationKeepsTheRowsAlreadyRead) {
    fake.services = {service("A", "Alpha", 4, 2), service("B", "Beta", 1, 2), service("C", "Gamma", 4, 3)};
    // The enumeration breaks off after Alpha and Beta, so Gamma is never seen. Beta's alert and
    // concern must survive the failure.
    fake.services_fail_after = 2;
    EXPECT_EQ(get_services(), (ResultList{service_row("Alpha", "running", "automatic", "Healthy"),
                                          service_row("Beta", "stopped", "automatic", "ALERT: Auto-Service Stopped")}));
    EXPECT_EQ(concerns(), Strings{"Service: Stopped Auto-Service (Beta)"});

    // Now the failure comes before the first service, so there are no rows. The log is checked
    // once for both calls, which is why it holds two pairs of lines.
    fake.services_error = "OpenSCManagerW: Access is denied.";
    EXPECT_TRUE(get_services().empty());
    EXPECT_EQ(log_lines(),
              (Strings{"INFO - Scanning Windows services...", "ERROR - Service scan failed: The handle is invalid.",
                       "INFO - Scanning Windows services...",
                       "ERROR - Service scan failed: OpenSCManagerW: Access is denied."}));
}

// ---- Drivers ----

WmiObject driver(WmiValue name, WmiValue version) {
    // Takes raw WMI values so that a test can pass null or failed properties. The text overload
    // below wraps plain strings and forwards to this one.
    return twin::FakePlatform::object({{"DeviceName", std::move(name)}, {"DriverVersion", std::move(version)}});
}
WmiObject driver(const std::string& name, const std::string& version) {
    return driver(WmiValue::of_text(name), WmiValue::of_text(version));
}

// The version is the one the probe reports, which for a missing version is the substitute "0.0.0"
// and not what WMI returned.
Record driver_row(const std::string& device, const std::string& version, const char* verdict) {
    return Record{{"Device", device}, {"Version", version}, {"AI Status", std::string(verdict)}};
}

TEST_F(InventoryTest, DriversWithVersionsBeginningZeroOrOneAreFlagged) {
    // 45 characters; the 30th is a two-byte letter, so a cut by bytes would split it.
    const std::string long_name = "Realtek PCIe GbE Family Contr\xC3\xA9ller with Wake-on-LAN";
    // The first 30 characters take 31 bytes, because the last one is two bytes long. This is the
    // form expected in the concern, while the row keeps the full name.
    const std::string cut = "Realtek PCIe GbE Family Contr\xC3\xA9";
    auto& cls = fake.wmi_class("root\\cimv2", "Win32_PnPSignedDriver");
    cls.instances = {
        driver("Intel(R) Ethernet Connection", "10.0.1.5"),
        driver("Old Camera", "1.2.3.4"),
        driver(WmiValue::of_text("No Version"), WmiValue::null()),
        driver("Empty Version", ""),
        driver("Beta Sensor", "0.9"),
        driver("Eleven", "11.0.0.1"),
        driver(long_name, "1.0"),
        driver(WmiValue::null(), WmiValue::of_text("1.0")),  // no device name: skipped
        driver("", "1.0"),
    };
    // A null or empty version is replaced by "0.0.0", which then falls under the outdated rule by
    // itself. A null or empty device name drops the driver, even though its version "1.0" would
    // have been flagged.
    EXPECT_EQ(get_drivers(), (ResultList{
                                 driver_row("Intel(R) Ethernet Connection", "10.0.1.5", "OK"),
                                 driver_row("Old Camera", "1.2.3.4", "ALERT: Potentially Outdated"),
                                 driver_row("No Version", "0.0.0", "ALERT: Potentially Outdated"),
                                 driver_row("Empty Version", "0.0.0", "ALERT: Potentially Outdated"),
                                 driver_row("Beta Sensor", "0.9", "ALERT: Potentially Outdated"),
                                 driver_row("Eleven", "11.0.0.1", "OK"),
                                 driver_row(long_name, "1.0", "ALERT: Potentially Outdated"),
                             }));
    EXPECT_EQ(concerns(), (Strings{
                              "Drivers: Potentially outdated (Old Camera)",
                              "Drivers: Potentially outdated (No Version)",
                              "Drivers: Potentially outdated (Empty Version)",
                              "Drivers: Potentially outdated (Beta Sensor)",
                              "Drivers: Potentially outdated (" + cut + ")",
                          }));
    // One listing is expected, asking for just the two properties the probe uses.
    EXPECT_EQ(fake.wmi_lists, Strings{"root\\cimv2:Win32_PnPSignedDriver:DeviceName,DriverVersion"});
    EXPECT_EQ(log_lines(), Strings{"INFO - Scanning PNP Drivers..."});
}

TEST_F(InventoryTest, ADriverListThatFailsKeepsItsRowsAndReportsPermissionDenied) {
    // One way for the listing to break. The rows field is how many rows must survive, and an empty
    // error means that only the start of the logged line is compared.
    struct Case {
        const char* what;
        std::function<void(twin::FakePlatform&)> arrange;
        std::size_t rows;
        std::string error;
    };
    // The failures strike at different points: midway through the list, at the listing itself, at
    // the connection, and while reading a property. All must end in the same concern, with
    // whatever rows were read before.
    const std::vector<Case> cases = {
        {"fails after two",
         [](twin::FakePlatform& f) { f.wmi_class("root\\cimv2", "Win32_PnPSignedDriver").fail_after = 2; }, 2,
         "WMI enumeration failed (0x80041001)"},
        {"listing refused",
         [](twin::FakePlatform& f) {
             f.wmi_class("root\\cimv2", "Win32_PnPSignedDriver").list_error = "Access denied (0x80041003)";
         },
         0, "Access denied (0x80041003)"},
        {"no connection", [](twin::FakePlatform& f) { f.wmi["root\\cimv2"].connect_error = "RPC server unavailable"; },
         0, "RPC server unavailable"},
        {"unreadable property",
         [](twin::FakePlatform& f) {
             // A property that fails to read is not treated like a null one. A null name skips its
             // driver and the scan goes on, while a failed name ends the scan, leaving Alpha and
             // Beta.
             f.wmi_class("root\\cimv2", "Win32_PnPSignedDriver").instances[2] =
                 driver(WmiValue::failed("Not found (0x80041002)"), WmiValue::of_text("1.0"));
         },
         2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh machine, so one arranged failure cannot leak into the next.
        // Sharing the fixture's host root keeps the log where log_lines() looks for it.
        twin::FakePlatform local;
        local.host_root = dir.path();
        local.wmi_class("root\\cimv2", "Win32_PnPSignedDriver").instances = {
            driver("Alpha", "10.1"), driver("Beta", "1.1"), driver("Gamma", "2.0")};
        // Must follow the filling of the instances, since one of the cases overwrites the third of
        // them.
        c.arrange(local);
        // Declared after the machine it points to, so it is destroyed first and the machine
        // outlives its use as the current platform.
        twin::ScopedPlatform use(local);
        // The log is opened anew for each case. The check for exactly two lines below depends on
        // nothing from the previous case being left in it.
        ASSERT_FALSE(diag_log().open(desktop_log_path()));
        // This also removes the fixture's seed entry, so the checks below read the list directly
        // instead of going through concerns().
        master_concerns.clear();
        const ResultList rows = get_drivers();
        const ResultList first_two = {driver_row("Alpha", "10.1", "OK"),
                                      driver_row("Beta", "1.1", "ALERT: Potentially Outdated")};
        // Compares with the first c.rows expected rows: both when the scan broke after Beta, none
        // when it never got started.
        EXPECT_EQ(rows, ResultList(first_two.begin(), first_two.begin() + c.rows));
        // The wording is the same whatever went wrong, even for an unavailable RPC server. The
        // real cause is found in the log line.
        EXPECT_EQ(master_concerns.entries().back(), "Drivers: Permission Denied during scan.");
        // With two rows there is also Beta's outdated concern in front of the closing one, making
        // 2. With no rows the closing one stands alone.
        EXPECT_EQ(master_concerns.count(), c.rows == 2 ? 2u : 1u);
        const Strings lines = log_lines();  // the same Desktop folder as the fixture's
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "INFO - Scanning PNP Drivers...");
        if (!c.error.empty())
            EXPECT_EQ(lines[1], "ERROR - Driver scan failed: " + c.error);
        else
            EXPECT_EQ(lines[1].rfind("ERROR - Driver scan failed: ", 0), 0u) << lines[1];
        diag_log().close();
    }
}

// ---- Installed programs ----

twin::FakeRegKey program(const std::string& display_name) {
    // An uninstall key with a plain text DisplayName, the ordinary case. Tests copy it and then
    // set errors on the key or on its value.
    twin::FakeRegKey k;
    k.values.push_back(twin::FakeRegValue{"DisplayName", static_cast<std::uint32_t>(RegType::Sz), display_name, {}});
    return k;
}

Record program_row(const std::string& name) {
    return Record{{"Program Name", name}, {"AI Status", std::string("Healthy")}};
}

TEST_F(InventoryTest, UninstallEntriesOfBothHivesInOrderWithoutDisplayNameSkipped) {
    twin::FakeRegKey machine;
    twin::FakeRegKey no_name;
    // The key exists and has a value, but no DisplayName, so it must be left out of the list.
    no_name.values.push_back({"UninstallString", static_cast<std::uint32_t>(RegType::Sz), "msiexec /x", {}});
    twin::FakeRegKey wrong_type;
    // A DisplayName of the wrong registry type counts as having none. Its number must not be
    // turned into text.
    wrong_type.values.push_back({"DisplayName", static_cast<std::uint32_t>(RegType::Dword), "", {}});
    twin::FakeRegKey locked = program("Locked");
    locked.open_error = "Access is denied.";
    twin::FakeRegKey unreadable = program("Unreadable");
    // Here the key opens but its value cannot be read, whereas the locked key above fails on
    // opening. Each costs just its own row and the entries after it are still read.
    unreadable.values[0].read_error = "Access is denied.";
    twin::FakeRegKey expand;
    expand.values.push_back({"DisplayName", static_cast<std::uint32_t>(RegType::ExpandSz), "%ProgramFiles% Tool", {}});
    // Control characters, Japanese text and a character outside the Basic Multilingual Plane must
    // come through unchanged, with nothing stripped or replaced.
    const std::string odd = "Tab\there\x01\x1F \xE6\x97\xA5\xE6\x9C\xAC Program \xF0\x9F\x98\x80";
    machine.subkeys = {
        {"7-Zip", program("7-Zip 23.01 (x64)")},
        {"KB5034441", no_name},
        {"Dword", wrong_type},
        {"Locked", locked},
        {"Unreadable", unreadable},
        {"Ctrl\x01Key \xC3\xA9", program(odd)},
        {"Expand", expand},
        {"Empty", program("")},
    };
    twin::FakeRegKey user;
    user.subkeys = {{"7-Zip", program("7-Zip 23.01 (x64)")}, {"Zoom", program("Zoom")}};
    fake.registry[{Hive::LocalMachine, kUninstall}] = machine;
    fake.registry[{Hive::CurrentUser, kUninstall}] = user;

    // Machine entries come before user entries, and a program found in both hives is listed twice.
    // An empty DisplayName still gives a row, since the value is present, and an expandable string
    // keeps its %ProgramFiles% unexpanded.
    EXPECT_EQ(get_installed_programs(), (ResultList{
                                            program_row("7-Zip 23.01 (x64)"),
                                            program_row(odd),
                                            program_row("%ProgramFiles% Tool"),
                                            program_row(""),
                                            program_row("7-Zip 23.01 (x64)"),
                                            program_row("Zoom"),
                                        }));
    EXPECT_TRUE(concerns().empty());
    // The four skipped entries leave no trace in the log.
    EXPECT_EQ(log_lines(), Strings{"INFO - Scanning installed programs..."});
}

// Three ways for a hive to be unusable: the key is absent, its subkeys cannot be counted, or it
// cannot be opened. Each is passed over without a concern or log line, and the other hive is still
// read.
TEST_F(InventoryTest, AnUnreadableHiveIsPassedOverQuietly) {
    twin::FakeRegKey user;
    user.subkeys = {{"Zoom", program("Zoom")}};
    twin::FakeRegKey uncountable;
    uncountable.count_error = "Access is denied.";
    // The subkeys are there on purpose: if the probe went on after the failed count, Zoom would be
    // listed twice.
    uncountable.subkeys = user.subkeys;

    fake.registry[{Hive::CurrentUser, kUninstall}] = user;  // no HKLM key at all
    EXPECT_EQ(get_installed_programs(), ResultList{program_row("Zoom")});

    fake.registry[{Hive::LocalMachine, kUninstall}] = uncountable;
    EXPECT_EQ(get_installed_programs(), ResultList{program_row("Zoom")});

    // With both hives failing, the result is an empty list and not an exception.
    fake.registry[{Hive::CurrentUser, kUninstall}].open_error = "Access is denied.";
    EXPECT_TRUE(get_installed_programs().empty());
    EXPECT_EQ(log_lines(), Strings(3, "INFO - Scanning installed programs..."));
}

TEST_F(InventoryTest, The32BitProgramsComeAfterTheOtherTwoKeysAndFailAlike) {
    twin::FakeRegKey machine, user, machine32;
    machine.subkeys = {{"7-Zip", program("7-Zip 23.01 (x64)")}};
    user.subkeys = {{"Zoom", program("Zoom")}};
    twin::FakeRegKey update;  // a 32-bit update without a name of its own
    update.values.push_back({"ParentKeyName", static_cast<std::uint32_t>(RegType::Sz), "Office", {}});
    machine32.subkeys = {{"TeamViewer", program("TeamViewer")}, {"KB123", update}, {"Notepad++", program("Notepad++ (32-bit x86)")}};
    fake.registry[{Hive::LocalMachine, kUninstall}] = machine;
    fake.registry[{Hive::CurrentUser, kUninstall}] = user;
    fake.registry[{Hive::LocalMachine, kUninstall32}] = machine32;
    EXPECT_EQ(get_installed_programs(), (ResultList{program_row("7-Zip 23.01 (x64)"), program_row("Zoom"),
                                                    program_row("TeamViewer"), program_row("Notepad++ (32-bit x86)")}));

    fake.registry[{Hive::LocalMachine, kUninstall32}].count_error = "Access is denied.";
    EXPECT_EQ(get_installed_programs(), (ResultList{program_row("7-Zip 23.01 (x64)"), program_row("Zoom")}));
    fake.registry[{Hive::LocalMachine, kUninstall32}].open_error = "Access is denied.";
    EXPECT_EQ(get_installed_programs(), (ResultList{program_row("7-Zip 23.01 (x64)"), program_row("Zoom")}));
    EXPECT_TRUE(concerns().empty());
}

// ---- Browser extensions ----

DirEntry folder(const std::string& name) { return DirEntry{name, true, {}}; }
DirEntry file(const std::string& name) { return DirEntry{name, false, {}}; }

Record extension_row(const char* browser, const std::string& name, const std::string& id) {
    return Record{
        {"Browser", std::string(browser)}, {"Extension Name", name}, {"ID", id}, {"AI Status", std::string("Healthy")}};
}

class ExtensionTest : public InventoryTest {
protected:
    // An ID folder holding one version folder with this manifest.
    void add_extension(const std::string& root, const std::string& id, const std::string& manifest) {
        // Builds the folders from the ID downwards but does not list the ID in the browser's own
        // folder. A test has to do that itself with add_dir on the root, and that listing also
        // sets the order of the rows.
        fake.add_dir(root + "\\" + id, {folder("1.0_0")});
        fake.add_dir(root + "\\" + id + "\\1.0_0", {file("manifest.json")});
        fake.add_file(root + "\\" + id + "\\1.0_0\\manifest.json", manifest);
    }
};

TEST_F(ExtensionTest, GoodManifestsGiveRowsAndEachBadOneAWarning) {
    add_extension(kChrome, "good", R"({"name": "Good One", "version": "1.0"})");
    // The nlohmann parser skips a UTF-8 byte-order mark by itself, so the rejection expected here
    // depends on a separate check before parsing.
    add_extension(kChrome, "bom", "\xEF\xBB\xBF{\"name\": \"Marked\"}");
    add_extension(kChrome, "notjson", "{name: 'x'}");
    add_extension(kChrome, "array", R"([{"name": "In An Array"}])");
    // Without a top-level name the extension ID stands in, and no warning is logged. The nested
    // name must not be picked up.
    add_extension(kChrome, "noname", R"({"version": "2", "nested": {"name": "not top-level"}})");
    add_extension(kChrome, "number", R"({"name": 42})");
    add_extension(kChrome, "object", R"({"name": {"z": [true, null, 1.5], "a": "\u00e9"}})");
    add_extension(kChrome, "msg", R"({"name": "__MSG_appName__"})");
    fake.add_dir(kChrome + "\\empty", {});
    // The first entry in the ID folder is taken as the version folder. Here that is a file, so the
    // extension is given up even though a real version folder follows.
    fake.add_dir(kChrome + "\\filefirst", {file("readme.txt"), folder("1.0_0")});
    fake.add_dir(kChrome + "\\nomanifest", {folder("1.0_0")});
    fake.add_dir(kChrome + "\\nomanifest\\1.0_0", {});
    // Temp is a plain file among the ID folders. It is ignored without a warning, unlike a folder
    // that turns out to be broken.
    fake.add_dir(kChrome, {folder("good"), folder("bom"), file("Temp"), folder("notjson"), folder("array"),
                           folder("noname"), folder("number"), folder("object"), folder("msg"), folder("empty"),
                           folder("filefirst"), folder("nomanifest")});
    add_extension(kEdge, "edgeone", R"({"name": "Edge Helper"})");
    fake.add_dir(kEdge, {folder("edgeone")});

    EXPECT_EQ(get_browser_extensions(),
              (ResultList{
                  extension_row("Chrome", "Good One", "good"),
                  extension_row("Chrome", "noname", "noname"),
                  extension_row("Chrome", "42", "number"),
                  extension_row("Chrome", "{\"a\":\"\xC3\xA9\",\"z\":[true,null,1.5]}", "object"),
                  extension_row("Chrome", "__MSG_appName__", "msg"),
                  extension_row("Edge", "Edge Helper", "edgeone"),
              }));
    const Strings lines = log_lines();
    // The opening line plus one warning for each of bom, notjson, array, empty, filefirst and
    // nomanifest, in listing order.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "INFO - Scanning browser extensions...");
    EXPECT_EQ(lines[1], "WARNING - Could not parse extension bom: the manifest begins with a byte-order mark");
    // Only the start is compared, because the rest of the message is the JSON library's own
    // wording.
    EXPECT_EQ(lines[2].rfind("WARNING - Could not parse extension notjson: [json.exception.parse_error.101]", 0), 0u)
        << lines[2];
    EXPECT_EQ(lines[3], "WARNING - Could not parse extension array: the manifest's top level is not a JSON object");
    EXPECT_EQ(lines[4], "WARNING - Could not parse extension empty: '" + kChrome + "\\empty' holds no version folder");
    EXPECT_EQ(lines[5], "WARNING - Could not parse extension filefirst: '" + kChrome +
                            "\\filefirst\\readme.txt' is not a folder");
    EXPECT_EQ(lines[6], "WARNING - Could not parse extension nomanifest: The system cannot find the file specified.");
    EXPECT_TRUE(concerns().empty());
}

// A browser that is not installed is a normal state, so a missing folder gives neither a warning
// nor an error. Chrome is absent from the start, and Edge is removed for the second call.
TEST_F(ExtensionTest, MissingBrowserFoldersGiveNothing) {
    add_extension(kEdge, "only", R"({"name": "Only Edge"})");
    fake.add_dir(kEdge, {folder("only")});
    EXPECT_EQ(get_browser_extensions(), ResultList{extension_row("Edge", "Only Edge", "only")});
    fake.dirs.erase(kEdge);
    EXPECT_TRUE(get_browser_extensions().empty());
    EXPECT_EQ(log_lines(), Strings(2, "INFO - Scanning browser extensions..."));
}

// A browser folder that exists but cannot be listed is treated differently from a missing one: the
// error goes to the caller, and the Chrome row already gathered is lost with it because the
// function never returns.
TEST_F(ExtensionTest, AnUnlistableBrowserFolderEscapesAfterEarlierRows) {
    add_extension(kChrome, "good", R"({"name": "Good One"})");
    fake.add_dir(kChrome, {folder("good")});
    fake.add_dir(kEdge, {});
    fake.dirs[kEdge].list_error = "FindFirstFileExW: Access is denied.";
    EXPECT_THROW(get_browser_extensions(), PlatformError);

    fake.dirs[kChrome].list_error = "FindFirstFileExW: Access is denied.";
    // With Edge working again, the exception below can come only from the Chrome folder.
    fake.dirs[kEdge].list_error.reset();
    try {
        get_browser_extensions();
        FAIL() << "the failure did not escape";
    } catch (const PlatformError& e) {
        EXPECT_STREQ(e.what(), "FindFirstFileExW: Access is denied.");
    }
    EXPECT_EQ(log_lines(), Strings(2, "INFO - Scanning browser extensions..."));
}

TEST_F(ExtensionTest, HostileManifestsAreWarnedAboutNotFatal) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string deep_name = "{\"name\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    std::string huge = "{\"name\":\"Huge\",\"blob\":[";
    huge.reserve(50u << 20);
    while (huge.size() < (50u << 20)) huge += "0,1,2,3,4,5,6,7,8,9,";
    huge += "0]}";
    add_extension(kChrome, "deep", deep);
    add_extension(kChrome, "deepname", deep_name);
    add_extension(kChrome, "huge", huge);
    add_extension(kChrome, "badutf8", "{\"name\":\"caf\xE9\"}");
    add_extension(kChrome, "surrogate", "{\"name\":\"\xED\xA0\x80\"}");
    add_extension(kChrome, "escaped", R"({"name":"\ud800"})");
    add_extension(kChrome, "ctrl",
                  "{\"name\":\"a\x01"
                  "b\"}");
    add_extension(kChrome, "trailing", R"({"name":"x"} {})");
    add_extension(kChrome, "emptyfile", "");
    fake.add_dir(kChrome, {folder("deep"), folder("deepname"), folder("huge"), folder("badutf8"), folder("surrogate"),
                           folder("escaped"), folder("ctrl"), folder("trailing"), folder("emptyfile")});

    EXPECT_EQ(get_browser_extensions(), ResultList{extension_row("Chrome", "Huge", "huge")});
    const Strings lines = log_lines();
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[1], "WARNING - Could not parse extension deep: nested deeper than 512 levels");
    EXPECT_EQ(lines[2], "WARNING - Could not parse extension deepname: nested deeper than 512 levels");
    const Strings ids = {"badutf8", "surrogate", "escaped", "ctrl", "trailing", "emptyfile"};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string& line = lines[3 + i];
        EXPECT_EQ(line.rfind("WARNING - Could not parse extension " + ids[i] + ": [json.exception.parse_error.", 0), 0u)
            << line;
        EXPECT_EQ(line, escape_controls(line)) << "the log line must be well-formed UTF-8, shown as it is";
    }
}

TEST(ManifestName, NestingUpToTheLimitIsRead) {
    // Builds a manifest of exactly the given depth: 3 gives {"name":"N","x":[[]]}. It needs at
    // least 2, since 1 leaves "x" without a value and 0 would wrap around in levels - 1.
    const auto nested = [](std::size_t levels) {
        // The top-level object is the first level.
        return "{\"name\":\"N\",\"x\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    // The limit itself is still allowed and one level more is refused. The name stands before the
    // deep part, so having found it must not end the depth check early.
    EXPECT_EQ(manifest_extension_name(nested(kManifestMaxDepth), "id"), "N");
    EXPECT_THROW(manifest_extension_name(nested(kManifestMaxDepth + 1), "id"), ManifestError);
    // A bracket inside a text is not nesting.
    EXPECT_EQ(manifest_extension_name("{\"name\":\"" + std::string(2000, '[') + "\"}", "id"), std::string(2000, '['));
}

TEST(ManifestName, TheLastTopLevelNameWinsAndInnerNamesAreIgnored) {
    // The ID is used only when no top-level name exists: null gives "null" and an empty text stays
    // empty. The number below the 64-bit signed range is held as a double and loses digits, while
    // 18446744073709551615 just fits an unsigned 64-bit integer and stays exact.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"name":"first","name":"second"})", "second"},
        {R"({"a":{"name":"inner"},"b":[{"name":"in array"}]})", "id"},
        {R"({"a":{"name":"inner"},"name":"outer"})", "outer"},
        {R"({"name":["x",{"name":"y","k":[1,{"q":null}]}],"after":1})", R"(["x",{"k":[1,{"q":null}],"name":"y"}])"},
        {R"({"name":{"name":{"name":"z"}}})", R"({"name":{"name":"z"}})"},
        {R"({"name":false})", "false"},
        {R"({"name":null})", "null"},
        {R"({"name":-12345678901234567890})", "-1.2345678901234567e+19"},
        {R"({"name":18446744073709551615})", "18446744073709551615"},
        {R"({"name":"tab\tand \"quote\" \u65e5"})", "tab\tand \"quote\" \xE6\x97\xA5"},
        {R"({"name":""})", ""},
        {"  {\"name\":\"spaced\"}\r\n", "spaced"},
    };
    for (const auto& [manifest, expected] : cases)
        EXPECT_EQ(manifest_extension_name(manifest, "id"), expected) << manifest;
    // Broken JSON and valid JSON that is not an object must raise the same exception type, so a
    // caller needs a single handler to turn either into a warning.
    for (const char* bad : {"", "\"text\"", "42", "null", "[]", "{", "{\"name\":\"x\",}", "{} x"})
        EXPECT_THROW(manifest_extension_name(bad, "id"), ManifestError) << bad;
}

}  // namespace
}  // namespace kolvari
