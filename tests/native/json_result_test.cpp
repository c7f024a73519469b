// The machine-readable scan result: its content, its escaping and its file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "checkers.h"
#include "fake_platform.h"
#include "report/json_result.h"
#include "scan/facts.h"

namespace kolvari {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Every kind of text JSON has to escape, and some the system can hand over
// that are not valid UTF-8 at all.
const std::string kQuotes = "say \"hi\" to C:\\Temp\\";
// The NUL is appended as a char because a literal passed to std::string ends at its first NUL.
// "del" stands in a literal of its own because \x1b would otherwise take the following "de" as
// more hex digits.
const std::string kControls = std::string("tab\tcr\rlf\nnul") + '\0' + "bell\x07 esc\x1b" + "del\x7f";
const std::string kUnicode = "caf\xC3\xA9 \xE2\x80\xA2 \xF0\x9F\x92\xBE";  // é, bullet, a 4-byte character
// 0xFF cannot occur in UTF-8, and 0xC3 opens a two-byte character that '(' cannot complete. That
// makes two separate faults followed by an ordinary character that has to survive.
const std::string kInvalid = "bad\xFF\xC3(";

ScanResults sample() {
    ScanResults r;
    r.computer_name = "PC-01";
    r.dns_host_name = "pc-01.corp.example";
    r.started = twin::at(2026, 12, 15, 9, 30, 1, 250000);
    r.finished = twin::at(2026, 12, 15, 9, 30, 3, 5000);
    r.utc_offset_minutes = -210;
    r.elevated = false;
    r.hardware.model = "Contoso " + kQuotes;
    r.hardware.bios = std::nullopt;
    r.security = {{{"Type", std::string("Antivirus")}, {"Name", kUnicode}, {"Status", std::string("Healthy")}}};
    r.bitlocker = "Protected";
    r.restore_point = "NONE FOUND";
    r.benchmark = "12.5 ms (Healthy)";
    r.hardware_errors = {{{"Status", std::string("No recent event logged.")}}};
    r.crash_dumps = {{{"Status", std::string("No recent event logged.")}}};
    r.startup = {{{"Name", kControls}, {"Path", kInvalid}, {"AI Status", std::string("Healthy")}}};
    r.processes = {{{"Process Name", std::string("a.exe")}, {"Memory (MB)", 2600.5}, {"AI Status", std::string("x")}},
                   {{"Process Name", std::string("b.exe")}, {"Memory (MB)", Value{}}, {"AI Status", std::string("y")}}};
    r.os_build = "10.0.19045";
    r.total_ram = "16.0 GB";
    r.c_space = "1.5 GB Free / 511.0 GB Total";
    r.uptime = "3 Days";
    r.concerns = {"Security: No System Restore points found. Recovery may be difficult.",
                  "Process: a.exe High RAM usage (2600MB)."};
    // The rules they were raised by.
    r.concern_rules = {{"security.no_restore_point", "Security"}, {"process.high_memory", "Process"}};
    return r;
}

TEST(JsonResult, HoldsEverySheetSummaryAndConcernInOrder) {
    const auto doc = nlohmann::ordered_json::parse(result_json(sample()));  // keeps the file's member order
    EXPECT_EQ(doc["schema_version"], kResultSchemaVersion);
    EXPECT_EQ(doc["program"]["version"], "9.4");
    EXPECT_EQ(doc["computer_name"], "PC-01");
    EXPECT_EQ(doc["dns_host_name"], "pc-01.corp.example");
    // The microseconds are cut to three padded digits: 250000 gives .250 here, and 5000 gives .005
    // for the end of the scan.
    EXPECT_EQ(doc["scan_started"], "2026-12-15T09:30:01.250-03:30");
    EXPECT_EQ(doc["scan_finished"], "2026-12-15T09:30:03.005-03:30");
    EXPECT_EQ(doc["elevated"], false);

    std::vector<std::string> labels;
    for (const auto& row : doc["summary"]) labels.push_back(row["label"]);
    EXPECT_EQ(labels, (std::vector<std::string>{"Model", "BIOS", "OS Build", "Updates", "Temperature", "Total RAM",
                                                "C: Space", "Benchmark Score", "Uptime", "Network", "Bitlocker",
                                                "Last Restore Point", "Recent BSOD Event"}));
    EXPECT_TRUE(doc["summary"][1]["value"].is_null()) << "an absent BIOS is null, as its cell is empty";
    // Entry 12 is "Recent BSOD Event". The sample's crash dump sheet holds just its placeholder
    // row, which must not count as an event.
    EXPECT_EQ(doc["summary"][12]["value"], "No");

    // This has to be an ASSERT: indexing a const JSON list past its end is undefined behaviour, so
    // the lines below may run only once the size is known.
    ASSERT_EQ(doc["concerns"].size(), 2u);
    EXPECT_EQ(doc["concerns"][0]["area"], "Security");
    EXPECT_EQ(doc["concerns"][1]["area"], "Process");
    EXPECT_EQ(doc["concerns"][1]["text"], "Process: a.exe High RAM usage (2600MB).");

    std::vector<std::string> sheets;
    for (const auto& [name, rows] : doc["sheets"].items()) sheets.push_back(name);
    EXPECT_EQ(sheets, (std::vector<std::string>{"Security", "Startup", "Programs", "Drivers", "Processes", "Services",
                                                "Extensions", "Hardware Errors", "Crash Dumps"}));
    const auto& processes = doc["sheets"]["Processes"];
    ASSERT_EQ(processes.size(), 2u);
    EXPECT_TRUE(processes[0]["Memory (MB)"].is_number());
    EXPECT_EQ(processes[0]["Memory (MB)"], 2600.5);
    EXPECT_TRUE(processes[1]["Memory (MB)"].is_null());
    EXPECT_TRUE(doc["sheets"]["Programs"].empty());
}

// Facts are typed, an unread one is null; each concern names its rule; a
// placeholder sheet has no rows and its text as a note; times in rows are ISO 8601.
TEST(JsonResult, FactsAreTypedRulesNamedAndPlaceholdersAreNotes) {
    ScanResults r = sample();
    r.facts.os_caption = "Microsoft Windows 11 Pro";
    r.facts.os_build = 22631;
    r.facts.part_of_domain = true;
    r.facts.ip_addresses = std::vector<std::string>{"10.0.0.7", "fe80::1"};
    r.facts.bios_release_date = twin::at(2025, 3, 1);
    r.facts.boot_time = twin::at(2026, 12, 14, 8, 0, 0);
    r.facts.uptime_seconds = 91800;
    r.facts.c_free_bytes = 1610612736;
    r.facts.temperature_celsius = 40.05000000000001;
    r.facts.antivirus = std::vector<AntivirusFact>{{std::string("Defender"), 397568u, true}, {std::nullopt, std::nullopt, false}};
    r.facts.firewalls = std::vector<FirewallFact>{};
    r.crash_dumps = {{{"Crash Date", std::string("2026-12-14 08:05")}, {"File", std::string("a.dmp")}}};
    r.hardware_errors = {{{"Time", std::string("20261215083000")}, {"Type", std::string("Corrected")}}};
    const std::string text = result_json(r);
    const json doc = json::parse(text);

    const auto& f = doc["facts"];
    std::vector<std::string> names;
    const auto in_order = nlohmann::ordered_json::parse(text);
    for (const auto& [name, v] : in_order["facts"].items()) names.push_back(name);
    std::vector<std::string> members;
    for (const FactMember& m : kFactMembers) members.push_back(m.name);
    EXPECT_EQ(names, members) << "written in the order the reader and the schema know";
    EXPECT_EQ(f["os_caption"], "Microsoft Windows 11 Pro");
    EXPECT_TRUE(f["os_build"].is_number_unsigned());
    EXPECT_EQ(f["part_of_domain"], true);
    EXPECT_EQ(f["ip_addresses"], json::array({"10.0.0.7", "fe80::1"}));
    EXPECT_EQ(f["bios_release_date"], "2025-03-01");
    EXPECT_EQ(f["boot_time"], "2026-12-14T08:00:00.000-03:30");
    EXPECT_EQ(f["uptime_seconds"], 91800);
    EXPECT_EQ(f["c_free_bytes"], 1610612736u);
    EXPECT_EQ(f["temperature_celsius"], 40.05000000000001);
    EXPECT_EQ(f["antivirus"][0]["product_state"], 397568);
    EXPECT_TRUE(f["antivirus"][1]["name"].is_null());
    EXPECT_EQ(f["firewalls"], json::array());
    for (const char* unread : {"serial_number", "user", "ram_bytes", "c_total_bytes", "bitlocker", "newest_restore_point"})
        EXPECT_TRUE(f[unread].is_null()) << unread << ": unread is null, never 0 or a word";

    EXPECT_EQ(doc["concerns"][0]["rule"], "security.no_restore_point");
    EXPECT_EQ(doc["concerns"][1]["rule"], "process.high_memory");
    ScanResults unruled = sample();
    unruled.concerns.push_back("Service: worded as a rule words it, raised by none");
    const json last = json::parse(result_json(unruled))["concerns"][2];
    EXPECT_TRUE(last["rule"].is_null()) << "the rule is the one raised by, never one matched by its words";
    EXPECT_EQ(last["area"], "Service");

    EXPECT_EQ(doc["sheets"]["Crash Dumps"][0]["Crash Date"], "2026-12-14T08:05:00.000-03:30");
    EXPECT_EQ(doc["sheets"]["Hardware Errors"][0]["Time"], "2026-12-15T08:30:00.000-03:30");
    EXPECT_EQ(doc["notes"], json::object()) << "no sheet shows a placeholder";
    const json placeholders = json::parse(result_json(sample()));
    EXPECT_EQ(placeholders["sheets"]["Hardware Errors"], json::array());
    EXPECT_EQ(placeholders["sheets"]["Crash Dumps"], json::array());
    EXPECT_EQ(placeholders["notes"],
              (json{{"Hardware Errors", "No recent event logged."}, {"Crash Dumps", "No recent event logged."}}));
}

TEST(JsonResult, TextsSurviveEscapingAndBadBytesBecomeReplacementCharacters) {
    const std::string text = result_json(sample());
    const json doc = json::parse(text);  // strict parser: the text is valid UTF-8 JSON
    EXPECT_EQ(doc["summary"][0]["value"], "Contoso " + kQuotes);
    EXPECT_EQ(doc["sheets"]["Security"][0]["Name"], kUnicode);
    EXPECT_EQ(doc["sheets"]["Startup"][0]["Name"], kControls) << "control characters, NUL included, are kept";
    // Each of the two faults becomes one U+FFFD, whose bytes are EF BF BD, and the '(' after the
    // broken sequence is kept.
    EXPECT_EQ(doc["sheets"]["Startup"][0]["Path"], "bad\xEF\xBF\xBD\xEF\xBF\xBD(");
    // The search is for CR and not LF, because the indented layout has line feeds of its own
    // between members.
    EXPECT_EQ(text.find('\r'), std::string::npos) << "control characters are escaped, never raw";
}

class JsonResultFile : public ::testing::Test {
protected:
    // The fake maps Windows paths to places under this folder, so it must be set before a test
    // writes or calls host_path().
    void SetUp() override { fake.host_root = dir.path(); }
    std::string target() const { return "C:\\out\\Kolvari_Result_PC-01.json"; }
    // The "out" folder must exist before this is called, since directory_iterator throws on a
    // missing one. Tests use the listing to prove that no second file lies beside the result.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path() + "/out")) names.push_back(e.path().filename().string());
        return names;
    }
    twin::TempDir dir;
    twin::FakePlatform fake;
    // Declared after fake because it is built from it. Members are destroyed in reverse order, so
    // it goes first, while the fake still exists.
    twin::ScopedPlatform scoped{fake};
};

TEST_F(JsonResultFile, WrittenFileValidatesAgainstThePublishedSchema) {
    fs::create_directories(dir.path() + "/out");
    write_result_json(sample(), target());
    EXPECT_EQ(files(), std::vector<std::string>{"Kolvari_Result_PC-01.json"});
    EXPECT_EQ(checkers::schema_problems({fake.host_path(target())}), "");
}

TEST_F(JsonResultFile, FullDiskOrLockedTargetLeavesThePreviousFileWhole) {
    fs::create_directories(dir.path() + "/out");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the writer tries to replace it.
    std::ofstream(fake.host_path(target()), std::ios::binary) << "previous";
    struct Case {
        const char* what;
        std::function<void(twin::FakePlatform&)> fault;
    };
    // Each case stops the writer at another step: while creating the temporary file, while filling
    // it (100 bytes cannot hold the result), and while putting it in the target's place.
    const std::vector<Case> cases = {
        {"disk full mid-write", [](twin::FakePlatform& f) { f.disk_room = 100; }},
        {"target locked", [](twin::FakePlatform& f) { f.replace_error = "Access is denied."; }},
        {"temporary file not creatable", [](twin::FakePlatform& f) { f.create_error = "Access is denied."; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same fake serves all the cases, so the faults of the previous round are cleared
        // first. Otherwise a later case could fail for an earlier case's reason.
        fake.disk_room.reset();
        fake.replace_error.reset();
        fake.create_error.reset();
        c.fault(fake);
        EXPECT_THROW(write_result_json(sample(), target()), std::exception);
        EXPECT_EQ(checkers::read_host_file(fake.host_path(target())), "previous");
        EXPECT_EQ(files(), std::vector<std::string>{"Kolvari_Result_PC-01.json"}) << "no temporary file is left";
    }
}

}  // namespace
}  // namespace kolvari
