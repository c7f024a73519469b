// The scan as events, one JSON object a line: the published schema against
// the sheet catalogue, twin scans read back by an independent checker
// (tests/check_events.py), hostile texts and a line that would be too long.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/diag_log.h"
#include "checkers.h"
#include "fake_platform.h"
#include "report/events.h"
#include "report/json_result.h"
#include "run/unattended.h"

namespace kolvari {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

json events_schema() { return json::parse(checkers::read_host_file(checkers::source_file("schema/kolvari-events.schema.json"))); }

// What the checker says of event files; empty when they pass.
std::string event_problems(const std::vector<std::string>& args) {
    std::string output;
    const int status = checkers::run_python("tests/check_events.py", args, output, true);
    return status == 0 ? std::string() : output.empty() ? "the checker failed" : output;
}

std::vector<json> lines_of(const std::string& text) {
    std::vector<json> events;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) events.push_back(json::parse(line));
    return events;
}

// A new sheet of the catalogue is in the published schema, each column under
// the field its events carry it in, with its kind: the schema is what the
// writer writes, and a sheet added without it fails here.
TEST(EventsSchema, NamesEverySheetsFieldsAsTheCatalogueDoes) {
    const json schema = events_schema();
    const json& datasets = schema["x-kolvari-datasets"];
    const json& props = schema["properties"];
    EXPECT_EQ(datasets.size(), sheet_catalogue().size()) << "one dataset per sheet, no other";
    std::vector<std::string> enumerated = props["event"]["properties"]["dataset"]["enum"];
    for (const SheetSpec& sheet : sheet_catalogue()) {
        SCOPED_TRACE(sheet.name);
        const std::string dataset = event_dataset(sheet);
        EXPECT_NE(std::find(enumerated.begin(), enumerated.end(), dataset), enumerated.end());
        ASSERT_TRUE(datasets.contains(dataset));
        const json& d = datasets[dataset];
        EXPECT_EQ(d["sheet"], sheet.name);
        EXPECT_EQ(d["category"], sheet.ecs_category);
        const json& categories = props["event"]["properties"]["category"]["items"]["enum"];
        EXPECT_NE(std::find(categories.begin(), categories.end(), sheet.ecs_category), categories.end())
            << "an ECS category";
        ASSERT_EQ(d["columns"].size(), sheet.columns.size());
        for (const RowField& f : row_fields(sheet)) {
            SCOPED_TRACE(f.column->name);
            const char* kind = f.column->kind == ColumnKind::Number ? "number"
                               : f.column->kind == ColumnKind::Time ? "time"
                                                                    : "text";
            EXPECT_EQ(d["columns"][f.column->name], (json{{"field", f.path}, {"kind", kind}}));
            // The field itself, where the schema's objects put it.
            const json* at = &schema;
            std::string path = f.path;
            for (std::size_t dot; (dot = path.find('.')) != std::string::npos; path = path.substr(dot + 1)) {
                at = &(*at)["properties"][path.substr(0, dot)];
                ASSERT_EQ((*at)["type"], "object") << f.path;
            }
            ASSERT_TRUE((*at)["properties"].contains(path)) << f.path;
            const json& field = (*at)["properties"][path];
            if (f.column->kind == ColumnKind::Time) {
                EXPECT_EQ(field["$ref"], "#/$defs/time");
            } else {
                EXPECT_EQ(field["type"], f.column->kind == ColumnKind::Number ? "number" : "string");
            }
            if (f.column->kind != ColumnKind::Text && f.column->ecs_field == nullptr)
                EXPECT_EQ((*at)["properties"][path + "_text"]["type"], "string") << "a cell not of its kind";
        }
    }
    std::vector<std::string> facts, members;
    for (const auto& [name, v] : props["kolvari"]["properties"]["facts"]["properties"].items()) facts.push_back(name);
    for (const FactMember& m : kFactMembers) members.push_back(m.name);
    std::sort(members.begin(), members.end());
    EXPECT_EQ(facts, members) << "the scan event's facts are the result's";
}

class EventsScan : public ::testing::Test {
protected:
    void SetUp() override {
        fake.host_root = dir.path();
        fake.add_dir("C:\\Users\\tech\\Desktop");
        run_key().values = {{"Helper", static_cast<std::uint32_t>(RegType::Sz), "C:\\Tools\\AnyDesk.exe", {}}};
        fake.registry[{Hive::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography"}].values = {
            {"MachineGuid", static_cast<std::uint32_t>(RegType::Sz), kGuid, {}}};
    }
    static constexpr const char* kGuid = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
    void TearDown() override { diag_log().close(); }
    twin::FakeRegKey& run_key() { return fake.registry[{Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"}]; }

    int run(const std::vector<std::string>& args) {
        printed.clear();
        return run_command_line(args, {[this](const std::string& line) { printed.push_back(line); },
                                       [](const std::string&) {}});
    }
    std::vector<std::string> host_files(const std::string& folder, const std::string& prefix = "") const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path() + folder))
            if (e.path().filename().string().rfind(prefix, 0) == 0) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    twin::TempDir dir;
    twin::FakePlatform fake;
    twin::ScopedPlatform scoped{fake};
    std::vector<std::string> printed;
};

// Two stamped scans with a change between them: each line of both files
// fits the schema with one type per field across them, each file rebuilds
// its JSON result, and the second's change events are what --compare says.
TEST_F(EventsScan, TwoScansRebuildTheirResultsAndTheirChangesAreCompares) {
    const std::vector<std::string> args{"--scan", "--out", "C:\\r", "--format", "xlsx,json,ndjson", "--stamp"};
    ASSERT_EQ(run(args), kExitConcerns);
    EXPECT_EQ(printed.back(), "REPORT: C:\\r\\Kolvari_Events_PC-01_20261215-093000.ndjson");
    run_key().values.push_back({"Backup", static_cast<std::uint32_t>(RegType::Sz), "C:\\Tools\\backup.exe", {}});
    fake.clock = add_micros(fake.clock, 7 * kMicrosPerDay);
    ASSERT_EQ(run(args), kExitConcerns);
    EXPECT_NE(std::find(printed.begin(), printed.end(), "CHANGE: ADDED Startup: Backup (C:\\Tools\\backup.exe)"),
              printed.end());

    const std::vector<std::string> events = host_files("/r", "Kolvari_Events_"), results = host_files("/r", "Kolvari_Result_");
    ASSERT_EQ(events.size(), 2u);
    ASSERT_EQ(results.size(), 2u);
    ASSERT_EQ(run({"--compare", "C:\\r\\" + results[0], "C:\\r\\" + results[1], "--format", "json"}), kExitConcerns);
    std::string compare;
    for (const std::string& line : printed) compare += line + "\n";
    std::ofstream(dir.path() + "/compare.json", std::ios::binary) << compare;

    const std::string a = dir.path() + "/r/" + events[0], b = dir.path() + "/r/" + events[1];
    EXPECT_EQ(event_problems({a, b, "--result", a + "=" + dir.path() + "/r/" + results[0], "--result",
                              b + "=" + dir.path() + "/r/" + results[1], "--changes", b + "=" + dir.path() + "/compare.json"}),
              "");
    const std::vector<json> first = lines_of(checkers::read_host_file(a));
    EXPECT_EQ(first[0]["kolvari"]["comparison"]["not_compared"], "first scan");
    const std::vector<json> second = lines_of(checkers::read_host_file(b));
    const auto change = std::find_if(second.begin(), second.end(),
                                     [](const json& e) { return e["event"]["dataset"] == "kolvari.change"; });
    ASSERT_NE(change, second.end());
    EXPECT_EQ((*change)["event"]["kind"], "event");
    EXPECT_EQ((*change)["event"]["action"], "added");
    EXPECT_EQ((*change)["kolvari"]["change"]["baseline_file"], results[0]);
    const auto startup = std::find_if(second.begin(), second.end(),
                                      [](const json& e) { return e["event"]["dataset"] == "kolvari.startup"; });
    ASSERT_NE(startup, second.end());
    EXPECT_EQ((*startup)["event"]["kind"], "state");
    EXPECT_EQ((*startup)["file"]["path"], "C:\\Tools\\AnyDesk.exe") << "the ECS field, not a name of its own";
    EXPECT_FALSE((*startup)["kolvari"]["startup"].contains("path"));
    for (const json& e : second) EXPECT_EQ(e["host"]["id"], kGuid) << "every event names its machine";
}

// A scan with a policy: each concern event says whether it is accepted, and
// names the acceptance in force or expired, as the JSON result does; a
// concern no acceptance names is not accepted and has none.
TEST_F(EventsScan, ConcernEventsSayHowThePolicyStandsToThem) {
    std::ofstream(dir.path() + "/policy.json") << R"({"name": "Lab", "version": "7", "accept": [
        {"rule": "security.remote_access_startup", "item": "help*", "reason": "our own remote tool"},
        {"rule": "drivers.permission_denied", "reason": "known", "until": "2026-12-14"}]})";
    ASSERT_EQ(run({"--scan", "--out", "C:\\r", "--format", "json,ndjson", "--policy", "C:\\policy.json"}),
              kExitConcerns);
    const std::string events = dir.path() + "/r/Kolvari_Events_PC-01.ndjson";
    EXPECT_EQ(event_problems({events, "--result", events + "=" + dir.path() + "/r/Kolvari_Result_PC-01.json"}), "");
    std::map<std::string, json> by_rule;
    for (const json& e : lines_of(checkers::read_host_file(events)))
        if (e["event"]["dataset"] == "kolvari.concern") by_rule[e["rule"]["id"]] = e["kolvari"]["concern"];
    ASSERT_TRUE(by_rule.count("security.remote_access_startup") && by_rule.count("drivers.permission_denied"));
    EXPECT_EQ(by_rule["security.remote_access_startup"],
              (json{{"area", "Security"}, {"accepted", true},
                    {"acceptance", {{"reason", "our own remote tool"}, {"policy", "Lab"}, {"policy_version", "7"},
                                    {"expired", false}}}}));
    EXPECT_EQ(by_rule["drivers.permission_denied"]["accepted"], false);
    EXPECT_EQ(by_rule["drivers.permission_denied"]["acceptance"]["until"], "2026-12-14");
    EXPECT_EQ(by_rule["drivers.permission_denied"]["acceptance"]["expired"], true);
    for (const auto& [rule, concern] : by_rule)
        if (rule != "security.remote_access_startup" && rule != "drivers.permission_denied")
            EXPECT_EQ(concern, (json{{"area", concern["area"]}, {"accepted", false}})) << rule;
}

// The events alone are compared with the result already in the folder, and
// a stamped name of the events that is taken moves every report on.
TEST_F(EventsScan, EventsAloneAreComparedAndTheirTakenNameMovesTheReportsOn) {
    ASSERT_EQ(run({"--scan", "--out", "C:\\r", "--format", "json", "--quiet"}), kExitConcerns);
    ASSERT_EQ(run({"--scan", "--out", "C:\\r", "--format", "ndjson", "--quiet"}), kExitConcerns);
    const std::vector<json> events = lines_of(checkers::read_host_file(dir.path() + "/r/Kolvari_Events_PC-01.ndjson"));
    EXPECT_EQ(events[0]["kolvari"]["comparison"]["baseline_file"], "Kolvari_Result_PC-01.json");
    EXPECT_EQ(events[0]["kolvari"]["counts"]["changes"], 0);

    fs::create_directories(dir.path() + "/s");
    std::ofstream(dir.path() + "/s/Kolvari_Events_PC-01_20261215-093000.ndjson") << "another scan's";
    ASSERT_EQ(run({"--scan", "--out", "C:\\s", "--format", "xlsx,json,ndjson", "--stamp", "--quiet"}), kExitConcerns);
    EXPECT_EQ(host_files("/s"), (std::vector<std::string>{"Kolvari_Dashboard_PC-01_20261215-093000_2.xlsx",
                                                          "Kolvari_Events_PC-01_20261215-093000.ndjson",
                                                          "Kolvari_Events_PC-01_20261215-093000_2.ndjson",
                                                          "Kolvari_Result_PC-01_20261215-093000_2.json",
                                                          "kolvari_debug_PC-01_20261215-093000_2.log"}));
    EXPECT_EQ(checkers::read_host_file(dir.path() + "/s/Kolvari_Events_PC-01_20261215-093000.ndjson"), "another scan's");
}

// Three PCs' events loaded into a real PostgreSQL: the README's queries say
// which have AnyDesk and what changed in each one's last scan, as the files do.
TEST_F(EventsScan, ThreePcsLoadedIntoPostgresqlAnswerTheReadmesQueries) {
    std::vector<std::string> files;
    auto scan = [&](const char* computer, bool anydesk) {
        fake.computer = computer;
        fake.dns_name = ascii_lower(computer) + ".corp.example";
        run_key().values.clear();
        if (anydesk) run_key().values.push_back({"Remote", static_cast<std::uint32_t>(RegType::Sz), "C:\\AnyDesk\\AnyDesk.exe", {}});
        ASSERT_EQ(run({"--scan", "--out", "C:\\r", "--format", "json,ndjson", "--stamp", "--quiet"}), kExitConcerns);
    };
    scan("PC-01", false);
    fake.clock = add_micros(fake.clock, kMicrosPerDay);
    scan("PC-01", true);  // AnyDesk since: a change of its last scan
    scan("PC-02", false);
    scan("PC-03", true);
    for (const std::string& name : host_files("/r", "Kolvari_Events_")) files.push_back(dir.path() + "/r/" + name);
    ASSERT_EQ(files.size(), 4u);
    std::string output;
    const int status = checkers::run_python("tests/check_events_pg.py", files, output, true);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("anydesk: [[\"pc-01.corp.example\"], [\"pc-03.corp.example\"]]"), std::string::npos) << output;
    EXPECT_NE(output.find("[\"pc-01.corp.example\", \"Startup\", \"added\", \"Remote\", null, "
                          "\"C:\\\\AnyDesk\\\\AnyDesk.exe\"], [\"pc-01.corp.example\", \"Autostart\", \"added\", "
                          "\"HKCU\\\\Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run / Remote\", null, "
                          "\"C:\\\\AnyDesk\\\\AnyDesk.exe; Unknown; Unknown; Yes\"]]\n"),
              std::string::npos)
        << "the one change of Startup and of Autostart, PC-01's last scan's: " << output;
}

ScanResults hostile_scan() {
    ScanResults r;
    r.computer_name = "PC-01";
    r.dns_host_name = "pc-01.corp.example";
    r.started = r.finished = twin::at(2026, 12, 15, 9, 30, 1, 250000);
    r.utc_offset_minutes = 60;
    std::string every_control;
    for (int c = 0; c < 0x20; ++c) every_control += static_cast<char>(c);
    every_control += "\x7F\xC2\x85\xE2\x80\xA8\xE2\x80\xAE";  // DEL, NEL, U+2028, U+202E
    r.startup = {{{"Name", every_control}, {"Path", std::string("bad\xFF\xC3(\xE2\x80(\xF0\x9F")}, {"AI Status", std::string("ok")}},
                 {{"Name", std::string(3 << 20, 'x')}, {"Path", std::string(2 << 20, '\x01')}, {"AI Status", std::string("ok")}}};
    r.processes = {{{"Process Name", std::string("a.exe")}, {"Memory (MB)", std::string("n/a")}, {"AI Status", std::string("x")}},
                   {{"Process Name", std::string("b.exe")}, {"Memory (MB)", 12.5}, {"AI Status", Value{}}}};
    r.crash_dumps = {{{"Crash Date", std::string("yesterday")}, {"File", std::string("a.dmp")}}};
    r.facts.ip_addresses = std::vector<std::string>{"10.0.0.7", "fe80::1c2d:3e4f:5a6b:7c8d", "::ffff:10.0.0.1", "fe80::1%12", "300.1.1.1", "not an address"};
    r.facts.user = "CORP\\tech";
    return r;
}

// Every control character and ill-formed UTF-8 is escaped as the result
// writes it, so no line breaks; a text too long for a line is cut with the
// marker and its length, and the event tagged; a cell not of its column's
// kind is text beside the typed field, never a text in it.
TEST(Events, HostileTextsStayOneLineAndALongCellIsCut) {
    const ScanResults r = hostile_scan();
    const std::string text = events_ndjson(r);
    const json result = json::parse(result_json(r));
    const std::vector<json> events = lines_of(text);
    std::size_t lines = 0;
    for (std::size_t at = 0, next; (next = text.find('\n', at)) != std::string::npos; at = next + 1, ++lines)
        EXPECT_LE(next + 1 - at, kEventLineMax) << "line " << lines;
    ASSERT_EQ(events.size(), lines);
    ASSERT_EQ(events.size(), 1u + 2 + 2 + 1) << "the scan, its rows";

    const json& hostile = events[1];
    EXPECT_EQ(hostile["kolvari"]["startup"]["name"], result["sheets"]["Startup"][0]["Name"]);
    EXPECT_EQ(hostile["file"]["path"], result["sheets"]["Startup"][0]["Path"]) << "U+FFFD where the result has it";
    EXPECT_EQ(hostile["file"]["path"], "bad\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD(\xEF\xBF\xBD");
    EXPECT_FALSE(hostile.contains("tags"));

    const json& cut = events[2];
    EXPECT_EQ(cut["tags"], json::array({kCutTag}));
    for (const auto& [value, length] : {std::pair{cut["kolvari"]["startup"]["name"].get<std::string>(), 3u << 20},
                                        {cut["file"]["path"].get<std::string>(), 2u << 20}}) {
        const std::string tail = std::string(kCutMarker) + std::to_string(length) + " bytes in all]";
        ASSERT_GT(value.size(), tail.size());
        EXPECT_EQ(value.substr(value.size() - tail.size()), tail);
    }
    const std::size_t second = text.find('\n') + 1, third = text.find('\n', text.find('\n', second) + 1);
    EXPECT_GT(third - text.find('\n', second), kEventLineMax * 9 / 10) << "cut to what fits, not to nothing";
    EXPECT_EQ(cut["kolvari"]["startup"]["ai_status"], "ok") << "short texts are kept whole";

    EXPECT_FALSE(events[3]["kolvari"]["processes"].contains("memory_mb"));
    EXPECT_EQ(events[3]["kolvari"]["processes"]["memory_mb_text"], "n/a");
    EXPECT_EQ(events[4]["kolvari"]["processes"]["memory_mb"], 12.5);
    EXPECT_FALSE(events[4]["kolvari"]["processes"].contains("ai_status")) << "an empty cell is left out";
    EXPECT_EQ(events[5]["kolvari"]["crash_dumps"]["crash_date_text"], "yesterday");

    const json& scan = events[0];
    EXPECT_EQ(scan["host"]["ip"], json::array({"10.0.0.7", "fe80::1c2d:3e4f:5a6b:7c8d", "::ffff:10.0.0.1"}))
        << "an ECS ip field takes addresses alone";
    EXPECT_EQ(scan["user"], (json{{"name", "tech"}, {"domain", "CORP"}}));
    EXPECT_EQ(scan["kolvari"]["facts"]["ip_addresses"].size(), 6u) << "the facts keep every address";
    EXPECT_FALSE(scan["kolvari"]["facts"].contains("os_caption")) << "a fact not read is left out, not null";

    twin::TempDir dir;
    const std::string path = dir.path() + "/events.ndjson";
    std::ofstream(path, std::ios::binary) << text;
    EXPECT_EQ(event_problems({path}), "");
}

}  // namespace
}  // namespace kolvari
