#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/concerns.h"
#include "base/diag_log.h"
#include "checkers.h"
#include "fake_platform.h"
#include "run/scan_run.h"
#include "scan/facts.h"
#include "scan/host_figures.h"
#include "scan/probes.h"

namespace kolvari {
namespace {

namespace fs = std::filesystem;
using twin::at;

TEST(HostFigures, TextsFollowTheNumberRules) {
    const LocalTime now = at(2026, 12, 15, 12, 0, 0);
    EXPECT_EQ(uptime_text(at(2026, 12, 14, 16, 0, 0), now), "0 Days");  // 20 hours
    EXPECT_EQ(uptime_text(at(2026, 12, 14, 6, 0, 0), now), "1 Days");   // 30 hours
    EXPECT_EQ(uptime_text(at(2026, 12, 12, 11, 0, 0), now), "3 Days");
    EXPECT_EQ(total_ram_text(17179869184ULL), "16.0 GB");
    EXPECT_EQ(total_ram_text(17029623808ULL), "15.86 GB");
    EXPECT_EQ(disk_space_text(DiskSpace{511ULL << 30, 3ULL << 29}), "1.5 GB Free / 511.0 GB Total");
    EXPECT_EQ(disk_space_text(DiskSpace{0, 0}), "0.0 GB Free / 0.0 GB Total");
    EXPECT_EQ(os_build_text(OsVersion{10, 0, 22631}), "10.0.22631");
}

TEST(HostFigures, NetworkTextFromTheNetworkList) {
    EXPECT_EQ(network_text(NetworkConnectivity{true, true}), "Connected");
    EXPECT_EQ(network_text(NetworkConnectivity{true, false}), "Connected");
    EXPECT_EQ(network_text(NetworkConnectivity{false, true}), "Local network only");
    EXPECT_EQ(network_text(NetworkConnectivity{false, false}), "No network");
}

class ScanRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake.host_root = dir.path();
        fake.profile = "C:\\Users\\tech";
        fs::create_directories(desktop());
        ASSERT_FALSE(diag_log().open(desktop_log_path()));
    }
    void TearDown() override { diag_log().close(); }

    std::string desktop() const { return dir.path() + "/Users/tech/Desktop"; }
    std::string target() const { return desktop() + "/Kolvari_Dashboard_PC-01.xlsx"; }
    std::string log_text() const { return checkers::read_host_file(desktop() + "/kolvari_debug.log"); }
    std::vector<std::string> desktop_files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(desktop())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    void run() {
        export_to_excel([this](const std::string& line) { console.push_back(line); });
    }

    twin::TempDir dir;
    twin::FakePlatform fake;
    twin::ScopedPlatform scoped{fake};
    std::vector<std::string> console;
};

TEST_F(ScanRunTest, WritesTheDashboardAndCallsEveryProbeInOrder) {
    master_concerns.add("Security: left over from an earlier scan");
    run();
    EXPECT_EQ(console, (std::vector<std::string>{"Running Full Inventory...", "SUCCESS: Report saved to Desktop."}));
    EXPECT_EQ(fake.com_inits, 1);
    EXPECT_EQ(fake.com_uninits, 1);
    EXPECT_TRUE(fs::exists(target()));
    EXPECT_EQ(desktop_files(), (std::vector<std::string>{"Kolvari_Dashboard_PC-01.xlsx", "kolvari_debug.log"}));
    for (const auto& c : master_concerns.entries()) EXPECT_NE(c, "Security: left over from an earlier scan");

    const std::vector<std::string> expected = {
        "INFO - === STARTING FULL EXCEL EXPORT ===",
        "INFO - Getting Model/BIOS/Temp info...",
        "INFO - Starting Security Suite scan...",
        "INFO - Checking BitLocker status...",
        "INFO - Retrieving last System Restore Point...",
        "INFO - Running CPU Benchmark...",
        "INFO - Checking WHEA logs for hardware stability...",
        "INFO - Checking for recent crash dumps...",
        "INFO - Starting Startup Registry scan...",
        "INFO - Scanning installed programs...",
        "INFO - Scanning PNP Drivers...",
        "INFO - Scanning running processes...",
        "INFO - Scanning Windows services...",
        "INFO - Scanning browser extensions...",
        "INFO - Excel export finished successfully.",
    };
    const std::string log = log_text();
    std::size_t pos = 0;
    for (const auto& line : expected) {
        const auto found = log.find(line + "\r\n", pos);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
        pos = found;
    }
}

// The Summary's Network value in the scan's result, for each state of the
// network list and for a list that cannot be read.
TEST_F(ScanRunTest, TheNetworkValueIsWhatTheNetworkListSays) {
    struct Case {
        NetworkConnectivity connectivity;
        twin::Error error;
        std::string value;
    };
    const std::vector<Case> cases = {
        {{true, true}, {}, "Connected"},
        {{false, true}, {}, "Local network only"},
        {{false, false}, {}, "No network"},
        {{true, true},
         "CoCreateInstance(NetworkListManager): Class not registered (0x80040154)",
         "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_FALSE(diag_log().open(desktop_log_path()));
        fake.connectivity = c.connectivity;
        fake.connectivity_error = c.error;
        ScanRequest request;
        request.formats = ReportFormats{false, true};
        const ScanOutcome outcome = run_scan(request, [](const std::string&) {});
        ASSERT_EQ(outcome.written.size(), 1u);
        const auto result = nlohmann::json::parse(checkers::read_host_file(desktop() + "/Kolvari_Result_PC-01.json"));
        std::vector<std::string> network;
        for (const auto& row : result["summary"])
            if (row["label"] == "Network") network.push_back(row["value"]);
        EXPECT_EQ(network, std::vector<std::string>{c.value});
        const std::string unreadable = "ERROR - Network status unavailable: ";
        EXPECT_EQ(log_text().find(unreadable + (c.error ? *c.error : "")) != std::string::npos, c.error.has_value())
            << log_text();
    }
}

// A machine that answers every read the facts come from.
void answer_every_fact(twin::FakePlatform& f) {
    using twin::FakePlatform;
    const auto text = [](const char* s) { return WmiValue::of_text(s); };
    f.wmi_class("root\\cimv2", "Win32_OperatingSystem").instances = {FakePlatform::object(
        {{"Caption", text("Microsoft Windows 11 Pro")}, {"OSArchitecture", text("64-bit")}})};
    f.registry[{Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"}].values = {
        {"EditionID", static_cast<std::uint32_t>(RegType::Sz), "Professional", {}}};
    f.registry[{Hive::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography"}].values = {
        {"MachineGuid", static_cast<std::uint32_t>(RegType::Sz), "3F2504E0-4F89-11D3-9A0C-0305E82C3301", {}}};
    f.wmi_class("root\\cimv2", "Win32_ComputerSystem").instances = {FakePlatform::object(
        {{"Manufacturer", text("Contoso")}, {"Model", text("Desk 5")}, {"Domain", text("corp.example")},
         {"PartOfDomain", WmiValue::of_bool(true)}, {"UserName", text("CORP\\ana")}})};
    f.wmi_class("root\\cimv2", "Win32_BIOS").instances = {FakePlatform::object(
        {{"SMBIOSBIOSVersion", text("1.2.3")}, {"ReleaseDate", text("20260101000000.000000+000")},
         {"SerialNumber", text("SN-4711")}})};
    f.wmi_class("root\\wmi", "MSAcpi_ThermalZoneTemperature").instances = {
        FakePlatform::object({{"CurrentTemperature", WmiValue::of_i4(3132)}})};
    f.wmi_class("root\\SecurityCenter2", "AntivirusProduct").instances = {FakePlatform::object(
        {{"displayName", text("Defender")}, {"productState", WmiValue::of_i4(397568)}})};
    f.wmi_class("root\\SecurityCenter2", "FirewallProduct").instances = {
        FakePlatform::object({{"displayName", text("Contoso Firewall")}})};
    f.wmi_class("root\\default", "SystemRestore").instances = {FakePlatform::object(
        {{"CreationTime", text("20261210093000.000000+000")}, {"Description", text("Weekly")}})};
    f.programs["C:\\Windows\\System32\\manage-bde.exe"] = {0, "Protection On", {}};
}

// Every fact from a machine that answers each read; then each read failing
// in turn: the scan completes, the facts of that read are null and the others
// stay, the Summary is what the dashboard shows for it, and an independent
// reader finds the facts and the Summary of each result in agreement.
TEST_F(ScanRunTest, EachFactIsNullWhenItsReadFailsAndTheScanCompletes) {
    using nlohmann::json;
    const std::string result = desktop() + "/Kolvari_Result_PC-01.json";
    auto scan = [&](twin::FakePlatform& machine) {
        machine.host_root = fake.host_root;
        twin::ScopedPlatform use(machine);
        ScanRequest request;
        request.formats = ReportFormats{false, true};
        run_scan(request, [](const std::string&) {});
        EXPECT_EQ(checkers::schema_problems({result}), "");
        EXPECT_EQ(checkers::fact_problems({result}), "");
        return json::parse(checkers::read_host_file(result));
    };
    twin::FakePlatform healthy;
    answer_every_fact(healthy);
    const json all = scan(healthy);
    for (const auto& [name, value] : all["facts"].items())
        if (name != "bitlocker_state_reason") EXPECT_FALSE(value.is_null()) << name;
    EXPECT_TRUE(all["facts"]["bitlocker_state_reason"].is_null()) << "a state that is known needs no reason";
    EXPECT_EQ(all["facts"]["serial_number"], "SN-4711");
    EXPECT_EQ(all["facts"]["user"], "CORP\\ana");
    EXPECT_EQ(all["facts"]["ip_addresses"], json::array({"192.168.1.20", "fe80::1c2d:3e4f:5a6b:7c8d"}));
    EXPECT_EQ(all["facts"]["uptime_seconds"], 86400);
    EXPECT_EQ(all["facts"]["machine_id"], "3f2504e0-4f89-11d3-9a0c-0305e82c3301") << "in lower case";

    using Names = std::vector<std::string>;
    const WmiValue denied = WmiValue::failed("IWbemClassObject::Get: Access denied (0x80041003)");
    struct Case {
        const char* read;
        std::function<void(twin::FakePlatform&)> fail;
        Names null;
        bool same_summary;  // the read is the facts' own: the dashboard does not show it
        // (a failed model or BIOS read ends the hardware probe before the temperature, as it always has)
        Names told;  // facts that say the read failed rather than being null
    };
    const std::vector<Case> cases = {
        {"operating system", [](auto& f) { f.wmi_class("root\\cimv2", "Win32_OperatingSystem").list_error = "Invalid class"; },
         {"os_caption", "os_architecture"}, true},
        {"edition", [](auto& f) { f.registry.erase({Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"}); },
         {"os_edition"}, true},
        {"machine guid", [](auto& f) { f.registry.erase({Hive::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography"}); },
         {"machine_id"}, true},
        {"serial number",
         [&](auto& f) { f.wmi_class("root\\cimv2", "Win32_BIOS").instances[0].properties[2].second = denied; },
         {"serial_number"}, true},
        {"domain and user",
         [&](auto& f) { f.wmi_class("root\\cimv2", "Win32_ComputerSystem").instances[0].properties[4].second = denied; },
         {"domain", "user"}, true},
        {"domain membership",
         [&](auto& f) { f.wmi_class("root\\cimv2", "Win32_ComputerSystem").instances[0].properties[3].second = denied; },
         {"part_of_domain"}, true},
        {"ip addresses", [](auto& f) { f.addresses_error = "GetAdaptersAddresses: Access is denied."; },
         {"ip_addresses"}, true},
        {"thermal sensor", [](auto& f) { f.wmi["root\\wmi"].connect_error = "Access denied (0x80041003)"; },
         {"temperature_celsius"}, false},
        {"security center", [](auto& f) { f.wmi["root\\SecurityCenter2"].connect_error = "Invalid namespace"; },
         {"antivirus", "firewalls"}, false},
        {"firewall list", [](auto& f) { f.wmi_class("root\\SecurityCenter2", "FirewallProduct").fail_after = 0; },
         {"antivirus", "firewalls"}, false},
        {"manage-bde", [](auto& f) { f.programs.clear(); }, {"bitlocker"}, false,
         {"bitlocker_state", "bitlocker_state_reason"}},
        {"restore points", [](auto& f) { f.wmi_class("root\\default", "SystemRestore").list_error = "Access denied"; },
         {"newest_restore_point"}, false},
        {"bios", [](auto& f) { f.wmi_class("root\\cimv2", "Win32_BIOS").fail_after = 0; },
         {"bios_version", "bios_release_date", "serial_number", "temperature_celsius"}, false},
        {"computer system", [](auto& f) { f.wmi_class("root\\cimv2", "Win32_ComputerSystem").fail_after = 0; },
         {"manufacturer", "model", "bios_version", "bios_release_date", "domain", "part_of_domain", "user",
          "temperature_celsius"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.read);
        twin::FakePlatform machine;
        answer_every_fact(machine);
        c.fail(machine);
        const json doc = scan(machine);
        for (const auto& [name, value] : doc["facts"].items()) {
            const bool unread = std::find(c.null.begin(), c.null.end(), name) != c.null.end();
            if (unread) {
                EXPECT_TRUE(value.is_null()) << name << " = " << value;
            } else if (std::find(c.told.begin(), c.told.end(), name) != c.told.end()) {
                EXPECT_FALSE(value.is_null()) << name;
                EXPECT_NE(value, all["facts"][name]) << name;
            } else {
                EXPECT_EQ(value, all["facts"][name]) << name;
            }
        }
        if (c.same_summary) {
            EXPECT_EQ(doc["summary"], all["summary"]);
        }
    }
}

// A machine GUID is a machine id only when it is one: missing, empty, of
// another type or malformed, the scan has none (and says why in the log),
// never a made-up or partial one.
TEST_F(ScanRunTest, AMachineGuidThatIsNoGuidGivesNoMachineId) {
    struct Case {
        const char* what;
        std::optional<twin::FakeRegValue> value;  // nullopt: no such value
        std::optional<std::string> id;
    };
    const auto sz = [](const char* text) { return twin::FakeRegValue{"MachineGuid", static_cast<std::uint32_t>(RegType::Sz), text, {}}; };
    const std::vector<Case> cases = {
        {"lower case", sz("3f2504e0-4f89-11d3-9a0c-0305e82c3301"), "3f2504e0-4f89-11d3-9a0c-0305e82c3301"},
        {"missing", std::nullopt, std::nullopt},
        {"empty", sz(""), std::nullopt},
        {"in braces", sz("{3f2504e0-4f89-11d3-9a0c-0305e82c3301}"), std::nullopt},
        {"one digit short", sz("3f2504e0-4f89-11d3-9a0c-0305e82c330"), std::nullopt},
        {"not hex", sz("3f2504e0-4f89-11d3-9a0c-0305e82c330g"), std::nullopt},
        {"dashes misplaced", sz("3f2504e04-f89-11d3-9a0c-0305e82c3301"), std::nullopt},
        {"a control character", sz("3f2504e0-4f89-11d3-9a0c-0305e82c330\n"), std::nullopt},
        {"a number", twin::FakeRegValue{"MachineGuid", static_cast<std::uint32_t>(RegType::Dword), "", {}}, std::nullopt},
        {"unreadable", twin::FakeRegValue{"MachineGuid", static_cast<std::uint32_t>(RegType::Sz),
                                          "3f2504e0-4f89-11d3-9a0c-0305e82c3301", std::string("Access is denied.")},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanFacts facts;
        fake.registry[{Hive::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography"}].values.clear();
        if (c.value) fake.registry[{Hive::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography"}].values = {*c.value};
        read_host_facts(facts);
        EXPECT_EQ(facts.machine_id, c.id);
        if (c.value && !c.id && c.value->type == static_cast<std::uint32_t>(RegType::Sz) && !c.value->read_error) {
            EXPECT_NE(log_text().find("is not a GUID, so the scan has no machine id."), std::string::npos) << log_text();
        }
    }
}

// The writer's streaming and packaging files: "tmp." and ten random characters.
std::size_t scratch_count(const std::vector<std::string>& names) {
    return static_cast<std::size_t>(std::count_if(names.begin(), names.end(), [](const std::string& n) {
        return n.size() == 14 && n.rfind("tmp.", 0) == 0;
    }));
}

// What appears beside the dashboard while a scan runs: the dashboard and its
// temporary copy ("~Kolvari_Dashboard_PC-01.xlsx.{random}.tmp") only.
void expect_only_the_report_appears(const std::vector<std::string>& created) {
    for (const std::string& n : created)
        EXPECT_TRUE(n == "Kolvari_Dashboard_PC-01.xlsx" || n.rfind("~Kolvari_Dashboard_PC-01.xlsx.", 0) == 0) << n;
}

TEST_F(ScanRunTest, ScratchFilesGoToTheTempFolderAndLeaveNothingBehind) {
    fake.temp = "C:\\Users\\tech\\AppData\\Local\\Temp";
    const std::string temp = dir.path() + "/Users/tech/AppData/Local/Temp";
    fs::create_directories(temp);
    std::vector<std::string> in_temp;
    const std::vector<std::string> on_desktop = checkers::names_created_in(desktop(), [&] {
        in_temp = checkers::names_created_in(temp, [&] { run(); });
    });
    expect_only_the_report_appears(on_desktop);
    EXPECT_GE(scratch_count(in_temp), 10u) << "at least one streaming file per sheet";
    EXPECT_TRUE(fs::is_empty(temp));
    EXPECT_EQ(desktop_files(), (std::vector<std::string>{"Kolvari_Dashboard_PC-01.xlsx", "kolvari_debug.log"}));
}

// A temp folder the writer cannot use: the streaming files go beside the
// report, the scan succeeds, and nothing is left anywhere.
TEST_F(ScanRunTest, AnUnusableTempFolderFallsBackToTheReportsFolder) {
    const std::string temp = dir.path() + "/Users/tech/AppData/Local/Temp";
    const struct {
        const char* name;
        std::function<void()> spoil;
    } cases[] = {
        {"removed", [&] { fs::remove_all(temp); }},
        {"full", [&] { fake.full_folders = {fake.temp}; }},
        // The kernel's own folder: not even root can make a file there.
        {"read-only",
         [&] {
             fs::remove_all(temp);
             fs::create_directory_symlink("/proc", temp);
         }},
        {"not named", [&] { fake.temp_error = "GetTempPathW: The system cannot find the path specified."; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.full_folders.clear();
        fake.temp_error.reset();
        fs::remove_all(temp);  // a link is removed, not what it points to
        fs::create_directories(temp);
        c.spoil();
        console.clear();
        const std::vector<std::string> on_desktop = checkers::names_created_in(desktop(), [&] { run(); });
        EXPECT_EQ(console, (std::vector<std::string>{"Running Full Inventory...", "SUCCESS: Report saved to Desktop."}));
        EXPECT_GE(scratch_count(on_desktop), 10u);
        EXPECT_EQ(desktop_files(), (std::vector<std::string>{"Kolvari_Dashboard_PC-01.xlsx", "kolvari_debug.log"}));
        if (fs::is_directory(fs::symlink_status(temp))) {
            EXPECT_TRUE(fs::is_empty(temp));
        }
    }
}

TEST_F(ScanRunTest, SecondScanReplacesTheFileAndStartsWithAnEmptyRegister) {
    run();
    const auto first = fs::last_write_time(target());
    master_concerns.add("Process: from between the scans");
    run();
    EXPECT_GE(fs::last_write_time(target()), first);
    for (const auto& c : master_concerns.entries()) EXPECT_NE(c, "Process: from between the scans");
    EXPECT_EQ(fake.com_inits, 2);
    EXPECT_EQ(fake.com_uninits, 2);
}

TEST_F(ScanRunTest, ComFailureEndsTheRunWithNothingToRelease) {
    fake.com_error = "CoInitializeEx: Not enough memory resources are available. (0x8007000E)";
    try {
        run();
        FAIL() << "the COM failure must reach the caller";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "CoInitializeEx: Not enough memory resources are available. (0x8007000E)");
    }
    EXPECT_EQ(fake.com_uninits, 0);
    EXPECT_TRUE(console.empty());
    EXPECT_FALSE(fs::exists(target()));
}

// Each failing step after COM: the failure reaches the caller unchanged, COM is
// released, no success line, and a workbook from before stays as it was.
TEST_F(ScanRunTest, FailingStepsPassTheirErrorOnAndKeepThePreviousWorkbook) {
    struct Case {
        const char* name;
        std::function<void(twin::FakePlatform&)> break_it;
        const char* error;
        bool inventory_printed;
    } cases[] = {
        {"computer name", [](auto& f) { f.computer_error = "GetComputerNameW: Access is denied."; },
         "GetComputerNameW: Access is denied.", false},
        {"process walk", [](auto& f) { f.processes_error = "CreateToolhelp32Snapshot: Access is denied."; },
         "CreateToolhelp32Snapshot: Access is denied.", true},
        {"extension folder",
         [](auto& f) {
             f.dirs["C:\\Users\\tech\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Extensions"].list_error =
                 "FindFirstFileExW: Access is denied.";
         },
         "FindFirstFileExW: Access is denied.", true},
        {"boot time", [](auto& f) { f.boot_error = "boot time unreadable"; }, "boot time unreadable", true},
        {"memory", [](auto& f) { f.memory_error = "GlobalMemoryStatusEx: failed"; }, "GlobalMemoryStatusEx: failed",
         true},
        {"disk", [](auto& f) { f.disks.clear(); }, "The system cannot find the path specified.", true},
        {"os version", [](auto& f) { f.os_error = "RtlGetVersion failed"; }, "RtlGetVersion failed", true},
        {"locked target",
         [](auto& f) {
             f.replace_error =
                 "MoveFileExW 'C:\\Users\\tech\\Desktop\\Kolvari_Dashboard_PC-01.xlsx': The process "
                 "cannot access the file because it is being used by another process.";
         },
         "MoveFileExW 'C:\\Users\\tech\\Desktop\\Kolvari_Dashboard_PC-01.xlsx': The process cannot access the file "
         "because it is being used by another process.",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        twin::FakePlatform broken;
        broken.host_root = fake.host_root;
        broken.profile = fake.profile;
        if (std::string(c.name) == "extension folder")
            broken.add_dir("C:\\Users\\tech\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Extensions");
        c.break_it(broken);
        twin::ScopedPlatform use(broken);
        { std::ofstream(target(), std::ios::binary) << "previous workbook"; }
        console.clear();
        try {
            run();
            ADD_FAILURE() << "the failure must reach the caller";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        EXPECT_EQ(broken.com_inits, 1);
        EXPECT_EQ(broken.com_uninits, 1);
        EXPECT_EQ(console, c.inventory_printed ? std::vector<std::string>{"Running Full Inventory..."}
                                               : std::vector<std::string>{});
        EXPECT_EQ(checkers::read_host_file(target()), "previous workbook");
        EXPECT_EQ(desktop_files(), (std::vector<std::string>{"Kolvari_Dashboard_PC-01.xlsx", "kolvari_debug.log"}));
        EXPECT_EQ(log_text().find("Excel export finished successfully."), std::string::npos);
    }
}

TEST_F(ScanRunTest, AMissingDesktopFailsAfterTheProbesAndReleasesCom) {
    diag_log().close();
    fs::remove_all(desktop());
    try {
        run();
        FAIL() << "writing into a missing folder must fail the scan";
    } catch (const UnwritableFolderError& e) {
        // The sentence names the folder that is gone; the log's text names the workbook.
        EXPECT_EQ(e.why(), UnwritableFolderError::Why::Missing);
        EXPECT_EQ(std::string(e.what()), "The folder '" + e.folder() + "' does not exist. Create it and try again.");
        EXPECT_NE(e.system_text().find("Kolvari_Dashboard_PC-01.xlsx"), std::string::npos) << e.system_text();
    }
    EXPECT_EQ(console, std::vector<std::string>{"Running Full Inventory..."});
    EXPECT_EQ(fake.com_uninits, 1);
    EXPECT_FALSE(fs::exists(desktop()));
}

}  // namespace
}  // namespace kolvari
