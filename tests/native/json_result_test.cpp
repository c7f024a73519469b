// The machine-readable scan result: its content, its escaping and its file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "checkers.h"
#include "fake_platform.h"
#include "report/json_result.h"

namespace kolvari {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Every kind of text JSON has to escape, and some the system can hand over
// that are not valid UTF-8 at all.
const std::string kQuotes = "say \"hi\" to C:\\Temp\\";
const std::string kControls = std::string("tab\tcr\rlf\nnul") + '\0' + "bell\x07 esc\x1b" + "del\x7f";
const std::string kUnicode = "caf\xC3\xA9 \xE2\x80\xA2 \xF0\x9F\x92\xBE";  // é, bullet, a 4-byte character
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
    return r;
}

TEST(JsonResult, HoldsEverySheetSummaryAndConcernInOrder) {
    const auto doc = nlohmann::ordered_json::parse(result_json(sample()));  // keeps the file's member order
    EXPECT_EQ(doc["schema_version"], kResultSchemaVersion);
    EXPECT_EQ(doc["program"]["version"], "9.4");
    EXPECT_EQ(doc["computer_name"], "PC-01");
    EXPECT_EQ(doc["dns_host_name"], "pc-01.corp.example");
    EXPECT_EQ(doc["scan_started"], "2026-12-15T09:30:01.250-03:30");
    EXPECT_EQ(doc["scan_finished"], "2026-12-15T09:30:03.005-03:30");
    EXPECT_EQ(doc["elevated"], false);

    std::vector<std::string> labels;
    for (const auto& row : doc["summary"]) labels.push_back(row["label"]);
    EXPECT_EQ(labels, (std::vector<std::string>{"Model", "BIOS", "OS Build", "Updates", "Temperature", "Total RAM",
                                                "C: Space", "Benchmark Score", "Uptime", "Network", "Bitlocker",
                                                "Last Restore Point", "Recent BSOD Event"}));
    EXPECT_TRUE(doc["summary"][1]["value"].is_null()) << "an absent BIOS is null, as its cell is empty";
    EXPECT_EQ(doc["summary"][12]["value"], "No");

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

TEST(JsonResult, TextsSurviveEscapingAndBadBytesBecomeReplacementCharacters) {
    const std::string text = result_json(sample());
    const json doc = json::parse(text);  // strict parser: the text is valid UTF-8 JSON
    EXPECT_EQ(doc["summary"][0]["value"], "Contoso " + kQuotes);
    EXPECT_EQ(doc["sheets"]["Security"][0]["Name"], kUnicode);
    EXPECT_EQ(doc["sheets"]["Startup"][0]["Name"], kControls) << "control characters, NUL included, are kept";
    EXPECT_EQ(doc["sheets"]["Startup"][0]["Path"], "bad\xEF\xBF\xBD\xEF\xBF\xBD(");
    EXPECT_EQ(text.find('\r'), std::string::npos) << "control characters are escaped, never raw";
}

class JsonResultFile : public ::testing::Test {
protected:
    void SetUp() override { fake.host_root = dir.path(); }
    std::string target() const { return "C:\\out\\Kolvari_Result_PC-01.json"; }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path() + "/out")) names.push_back(e.path().filename().string());
        return names;
    }
    twin::TempDir dir;
    twin::FakePlatform fake;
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
    std::ofstream(fake.host_path(target()), std::ios::binary) << "previous";
    struct Case {
        const char* what;
        std::function<void(twin::FakePlatform&)> fault;
    };
    const std::vector<Case> cases = {
        {"disk full mid-write", [](twin::FakePlatform& f) { f.disk_room = 100; }},
        {"target locked", [](twin::FakePlatform& f) { f.replace_error = "Access is denied."; }},
        {"temporary file not creatable", [](twin::FakePlatform& f) { f.create_error = "Access is denied."; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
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
