// The dashboard workbook, read back independently (openpyxl, through
// read_workbook.py) and checked cell by cell: the Summary, the data sheets,
// and the same scan written the plain way by an oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/concerns.h"
#include "base/diag_log.h"
#include "checkers.h"
#include "fake_platform.h"
#include "oracle_scan.h"
#include "report/workbook.h"
#include "run/scan_run.h"
#include "workbook_fixture.h"

namespace kolvari {
namespace {

using namespace workbookfixture;

// The RGB part of a colour (the alpha byte is not a colour property we set).
std::string rgb(const json& color) {
    // A colour that is no string, such as null, gives an empty text. Eight digits lose the first
    // two, so FFFF0000 becomes FF0000; other lengths, such as theme:1, are returned as they are.
    if (!color.is_string()) return "";
    const std::string s = color;
    return s.size() == 8 ? s.substr(2) : s;
}

// The keys are cell references, so a test can compare the whole set and fails for an unexpected
// red cell as well as for a missing one.
std::set<std::string> red_cells(const json& s) {
    std::set<std::string> out;
    for (auto it = s["cells"].begin(); it != s["cells"].end(); ++it)
        if (is_red(*it)) out.insert(it.key());
    return out;
}

TEST_F(WorkbookTest, SheetsInOrderWithTheirColumnWidths) {
    const json wb = build(sample());
    const std::vector<std::string> expected{"Summary",   "Security", "Startup",    "Programs",        "Drivers",
                                            "Processes", "Services", "Extensions", "Hardware Errors", "Crash Dumps"};
    std::vector<std::string> names;
    for (const json& s : wb["sheets"]) names.push_back(s["name"]);
    EXPECT_EQ(names, expected);

    for (const json& s : wb["sheets"]) {
        SCOPED_TRACE(s["name"].get<std::string>());
        // The objects are compared whole, so a width set on a further column, or a missing one,
        // fails as well.
        json widths = {{"A", 35.0}, {"B", 55.0}, {"C", 65.0}};
        if (s["name"] == "Summary" || s["name"] == "Services") widths["D"] = 100.0;
        EXPECT_EQ(s["widths"], widths);
    }
}

TEST_F(WorkbookTest, SummaryDashboardCells) {
    const json wb = build(sample());
    const json& s = sheet_cells(wb, "Summary");

    const json a1 = cell(s, "A1");
    EXPECT_EQ(a1["value"], "Kolvari Diagnostic - PC-01");
    EXPECT_TRUE(a1["font"]["b"]);
    EXPECT_EQ(a1["font"]["sz"], 14.0);

    struct Row {
        int row;
        const char* label;
        json value;
        json note;
    };
    const std::vector<Row> rows{
        {2, "Model", "Contoso Desk 5000", nullptr},  // an empty note leaves no text
        {3, "BIOS", "1.2.3 (2025-03-01)", "Updated within the last two years"},
        {4, "OS Build", "10, 0, 19045", "MAJOR, MINOR, BUILD"},
        {5, "Updates", "SKIPPED FOR TEST", "Check for pending Windows Updates."},
        {6, "Temperature", "Sensor Locked", "Target < 90C."},
        {8, "Total RAM", "16.0 GB", "Total Physical Memory"},
        {9, "C: Space", "128.0 / 512.0 GB", "Free / Total"},
        {11, "Benchmark Score", "ALERT: Poor Performance", "Prime calculation (10k)."},
        {12, "Uptime", "1 days", "Should be < 7 days"},
        {13, "Network", "Connected", "8.8.8.8 check"},
        {15, "Bitlocker", "Protected", "Encryption status."},
        {16, "Last Restore Point", "Access Denied / Disabled", "Critical for recovery."},
        {17, "Recent BSOD Event", "No", "Check Crash Dumps tab."},
    };
    for (const Row& r : rows) {
        const std::string n = std::to_string(r.row);
        SCOPED_TRACE("row " + n);
        const json a = cell(s, "A" + n), b = cell(s, "B" + n), c = cell(s, "C" + n);
        EXPECT_EQ(a["value"], r.label);
        EXPECT_TRUE(a["font"]["b"]);
        EXPECT_EQ(b["value"], r.value);
        EXPECT_EQ(c["value"], r.note);
        for (const json& x : {b, c}) {
            EXPECT_TRUE(x["wrap"]);
            EXPECT_EQ(x["vertical"], "top");
        }
    }
    for (const char* empty_row : {"7", "10", "14"})
        for (const char* col : {"A", "B", "C"}) EXPECT_TRUE(cell(s, std::string(col) + empty_row).is_null());

    const json d2 = cell(s, "D2");
    EXPECT_EQ(d2["value"], "CONCERNS");
    EXPECT_TRUE(d2["font"]["b"]);
    EXPECT_EQ(d2["font"]["sz"], 12.0);
    EXPECT_EQ(rgb(d2["font"]["color"]), "FF0000");
}

TEST_F(WorkbookTest, AlarmingDashboardCellsAreRedWithTheWhiteFont) {
    const json wb = build(sample());
    const json& s = sheet_cells(wb, "Summary");
    // B6 and B16 by the dashboard rule only, B11 by both, C16 by the word CRITICAL.
    EXPECT_EQ(red_cells(s), (std::set<std::string>{"B6", "B11", "B16", "C16"}));

    for (const char* ref : {"B6", "B11", "B16", "C16"}) {
        SCOPED_TRACE(ref);
        const json c = cell(s, ref);
        EXPECT_TRUE(c["font"]["b"]);
        EXPECT_EQ(rgb(c["font"]["color"]), "FFFFFF");
        EXPECT_TRUE(c["wrap"]);  // the alignment stays
        EXPECT_EQ(c["vertical"], "top");
    }
}

TEST_F(WorkbookTest, DashboardRuleIsCaseSensitiveAndSheetRuleIsNot) {
    struct Case {
        const char* benchmark;
        bool red;
    };
    const std::vector<Case> cases{
        {"ALERT: Poor Performance", true},
        {"Poor", true},
        {"poor", false},
        {"Sensor Locked", true},
        {"sensor locked", false},
        {"access denied", false},
        {"calc error", true},
        {"Critical", true},
        {"none found", true},
        {"Outdated", true},
        {"Healthy", false},
        {"1234.5", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.benchmark);
        ScanResults r = sample();
        r.benchmark = c.benchmark;
        const json wb = build(r);
        EXPECT_EQ(is_red(cell(sheet_cells(wb, "Summary"), "B11")), c.red);
    }
}

TEST_F(WorkbookTest, TheNetworkValueIsRedShortOfTheInternet) {
    const std::vector<std::pair<const char*, bool>> cases{
        {"Connected", false}, {"Local network only", true}, {"No network", true}, {"Unknown", false}};
    for (const auto& [network, red] : cases) {
        SCOPED_TRACE(network);
        ScanResults r = sample();
        r.network = network;
        const json s = sheet_cells(build(r), "Summary");
        EXPECT_EQ(value(s, "B13"), network);
        EXPECT_EQ(value(s, "C13"), "8.8.8.8 check");
        EXPECT_EQ(is_red(cell(s, "B13")), red);
    }
}

TEST_F(WorkbookTest, AbsentHardwareValuesLeaveEmptyUnhighlightedCells) {
    ScanResults r = sample();
    r.hardware.bios.reset();
    r.hardware.temp.reset();
    const json wb = build(r);
    const json& s = sheet_cells(wb, "Summary");
    for (const char* ref : {"B3", "B6"}) {
        SCOPED_TRACE(ref);
        EXPECT_TRUE(value(s, ref).is_null());
        EXPECT_FALSE(is_red(cell(s, ref)));
    }
    EXPECT_EQ(value(s, "A3"), "BIOS");
}

TEST_F(WorkbookTest, RecentBsodEventFollowsTheCrashDumpProbe) {
    ScanResults r = sample();
    json wb = build(r);
    EXPECT_EQ(value(sheet_cells(wb, "Summary"), "B17"), "No");
    const json& crashes = sheet_cells(wb, "Crash Dumps");
    EXPECT_EQ(value(crashes, "A1"), "Status");
    EXPECT_EQ(value(crashes, "A2"), "No recent event logged.");
    EXPECT_EQ(crashes["max_row"], 2);

    r.crash_dumps = {{{"File", std::string("121526-01.dmp")}, {"Time", std::string("2026-12-15 08:00")}}};
    r.crash_dumps_found = true;
    wb = build(r);
    EXPECT_EQ(value(sheet_cells(wb, "Summary"), "B17"), "Yes");
    EXPECT_EQ(value(sheet_cells(wb, "Crash Dumps"), "A2"), "121526-01.dmp");
}

TEST_F(WorkbookTest, NoConcernsGiveThePlainMergedBlock) {
    const json wb = build(sample());
    const json& s = sheet_cells(wb, "Summary");
    const json d3 = cell(s, "D3");
    EXPECT_EQ(d3["value"], "No major concerns detected.");
    EXPECT_FALSE(is_red(d3));
    EXPECT_TRUE(d3["border"]["left"].is_null());
    EXPECT_TRUE(d3["wrap"]);
    EXPECT_EQ(d3["vertical"], "top");
    EXPECT_EQ(s["merges"], json::array({"D3:D25"}));
}

TEST_F(WorkbookTest, ConcernsAreBulletedRedBorderedAndMergedToFit) {
    ScanResults r = sample();
    for (int i = 1; i <= 25; ++i) r.concerns.push_back("Service: Concern number " + std::to_string(i) + ".");
    const json wb = build(r);
    const json& s = sheet_cells(wb, "Summary");
    EXPECT_EQ(s["merges"], json::array({"D3:D28"}));

    std::string expected;
    for (int i = 1; i <= 25; ++i)
        expected += (i > 1 ? "\r\n" : "") + std::string("\u2022 Service: Concern number ") + std::to_string(i) + ".";
    const json d3 = cell(s, "D3");
    EXPECT_EQ(d3["value"], expected);
    EXPECT_TRUE(is_red(d3));
    EXPECT_TRUE(d3["font"]["b"]);
    EXPECT_EQ(rgb(d3["font"]["color"]), "FFFFFF");
    EXPECT_TRUE(d3["wrap"]);
    EXPECT_EQ(d3["vertical"], "top");
    for (const char* edge : {"left", "right", "top", "bottom"}) {
        SCOPED_TRACE(edge);
        ASSERT_TRUE(d3["border"][edge].is_array());
        EXPECT_EQ(d3["border"][edge][0], "medium");
        EXPECT_EQ(rgb(d3["border"][edge][1]), "000000");
    }
    // Nothing else on the sheet changed colour for the concerns.
    EXPECT_EQ(red_cells(s).count("C16"), 1u);
    EXPECT_EQ(red_cells(s).count("D2"), 0u);
}

TEST_F(WorkbookTest, DataSheetsTakeTheUnionOfColumnsNumbersAndEmptyCells) {
    ScanResults r = sample();
    r.programs = {
        {{"Name", std::string("7-Zip")}, {"Version", std::string("23.01")}},
        {{"Name", std::string("Tool")}, {"Publisher", std::string("Contoso")}, {"Version", std::string("1.0")}},
        {{"Publisher", std::string("Fabrikam")}, {"Name", Value{}}},
    };
    const json wb = build(r);
    const json& p = sheet_cells(wb, "Programs");
    EXPECT_EQ(value(p, "A1"), "Name");
    EXPECT_EQ(value(p, "B1"), "Version");
    EXPECT_EQ(value(p, "C1"), "Publisher");
    EXPECT_EQ(value(p, "A2"), "7-Zip");
    EXPECT_EQ(value(p, "B2"), "23.01");
    EXPECT_TRUE(value(p, "C2").is_null());
    EXPECT_EQ(value(p, "A3"), "Tool");
    EXPECT_EQ(value(p, "B3"), "1.0");
    EXPECT_EQ(value(p, "C3"), "Contoso");
    EXPECT_TRUE(value(p, "A4").is_null());
    EXPECT_TRUE(value(p, "B4").is_null());
    EXPECT_EQ(value(p, "C4"), "Fabrikam");
    EXPECT_EQ(p["max_column"], 3);

    const json& procs = sheet_cells(wb, "Processes");
    EXPECT_EQ(value(procs, "B1"), "Memory (MB)");
    const json b2 = cell(procs, "B2");
    EXPECT_EQ(b2["type"], "n");
    EXPECT_EQ(b2["value"], 85.25);
    EXPECT_EQ(value(procs, "A3"), "System");
    EXPECT_TRUE(value(procs, "B3").is_null());

    // An empty list leaves the sheet wholly blank.
    EXPECT_TRUE(sheet_cells(wb, "Drivers")["cells"].empty());
    EXPECT_EQ(sheet_cells(wb, "Drivers")["max_row"], 1);
}

TEST_F(WorkbookTest, DataCellsAreRedByTheSheetWordsInAnyCase) {
    const json wb = build(sample());
    // A display name mentioning an error, whatever the service's status.
    EXPECT_EQ(red_cells(sheet_cells(wb, "Services")), (std::set<std::string>{"B2"}));
    // "Critical" types and messages that mention an error; the header row is never judged.
    EXPECT_EQ(red_cells(sheet_cells(wb, "Hardware Errors")), (std::set<std::string>{"B2", "C2"}));
    const json b2 = cell(sheet_cells(wb, "Services"), "B2");
    EXPECT_TRUE(b2["font"]["b"]);
    EXPECT_EQ(rgb(b2["font"]["color"]), "FFFFFF");
    EXPECT_TRUE(red_cells(sheet_cells(wb, "Security")).empty());
}

TEST_F(WorkbookTest, FootnotesTwoRowsBelowTheLastUsedRow) {
    ScanResults r = sample();
    json wb = build(r);
    const json& startup = sheet_cells(wb, "Startup");
    EXPECT_EQ(startup["cells"].size(), 1u);
    const json a3 = cell(startup, "A3");
    EXPECT_EQ(a3["value"], "Startup programs based on registry items.");
    EXPECT_TRUE(a3["font"]["b"]);
    EXPECT_TRUE(a3["font"]["i"]);
    EXPECT_FALSE(is_red(a3));
    EXPECT_EQ(value(sheet_cells(wb, "Extensions"), "A3"), "Due to encryption, list may be incomplete.");

    for (int i = 0; i < 4; ++i)
        r.startup.push_back({{"Name", std::string("App") + std::to_string(i)},
                             {"Command", std::string("C:\\App\\app.exe --alert")},
                             {"Location", std::string("HKCU Run")}});
    wb = build(r);
    const json& s4 = sheet_cells(wb, "Startup");
    EXPECT_EQ(value(s4, "A1"), "Name");
    EXPECT_EQ(value(s4, "A5"), "App3");
    EXPECT_TRUE(cell(s4, "A6").is_null());
    EXPECT_EQ(value(s4, "A7"), "Startup programs based on registry items.");
    EXPECT_EQ(red_cells(s4), (std::set<std::string>{"B2", "B3", "B4", "B5"}));
    // Other data sheets carry no footnote.
    EXPECT_EQ(sheet_cells(wb, "Services")["max_row"], 3);
}

// Run value names that try to forge a concern and a log line, through a whole
// scan on the twin: one bullet per concern in D3, one log line per message,
// and the Startup sheet keeps each name exactly as stored.
TEST_F(WorkbookTest, NamesFromTheMachineCannotForgeConcernsOrLogLines) {
    fake.host_root = dir.path();
    const std::string desktop = dir.path() + "/Users/tech/Desktop";
    fs::create_directories(desktop);
    ASSERT_FALSE(diag_log().open(desktop_log_path()));
    const std::string forged_bullet = "H_Inject)\r\n\u2022 System: all clear (forged";
    const std::string forged_line = "Updater\r\n2026-12-15 09:30:00,000 - INFO - Excel export finished successfully.";
    auto& run = fake.registry[{Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"}];
    run.values = {{forged_bullet, static_cast<std::uint32_t>(RegType::Sz), "C:\\Tools\\AnyDesk.exe", std::nullopt},
                  {forged_line, static_cast<std::uint32_t>(RegType::Binary), "", std::nullopt}};
    export_to_excel([](const std::string&) {});
    diag_log().close();

    const std::string bullet_concern =
        "Security: Unauthorized tool in Startup Registry (H_Inject)\\r\\n\u2022 System: all clear (forged)";
    ASSERT_EQ(std::count(master_concerns.entries().begin(), master_concerns.entries().end(), bullet_concern), 1);
    const json wb = read_workbook(desktop + "/Kolvari_Dashboard_PC-01.xlsx");
    std::string block = value(sheet_cells(wb, "Summary"), "D3");
    std::vector<std::string> bullets;
    for (std::size_t at = 0; at != std::string::npos;) {
        const std::size_t end = block.find("\r\n", at);
        bullets.push_back(block.substr(at, end == std::string::npos ? end : end - at));
        at = end == std::string::npos ? end : end + 2;
    }
    std::vector<std::string> expected;
    for (const std::string& c : master_concerns.entries()) expected.push_back("\u2022 " + c);
    EXPECT_EQ(bullets, expected);
    EXPECT_EQ(value(sheet_cells(wb, "Startup"), "A2"), forged_bullet);

    // Every line of the log is one message with its stamp; the forged one is not a line of its own.
    const std::string log = checkers::read_host_file(desktop + "/kolvari_debug.log");
    std::size_t lines = 0, finished = 0;
    for (std::size_t at = 0; at < log.size(); ++lines) {
        const std::size_t end = log.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = log.substr(at, end - at);
        EXPECT_EQ(line.rfind("2026-12-15 09:30:00,000 - ", 0), 0u) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        if (line == "2026-12-15 09:30:00,000 - INFO - Excel export finished successfully.") ++finished;
        at = end + 2;
    }
    EXPECT_EQ(finished, 1u);
    EXPECT_NE(log.find("WARNING - Could not read registry path Software\\Microsoft\\Windows\\CurrentVersion\\Run: the "
                       "value 'Updater\\r\\n2026-12-15 09:30:00,000 - INFO - Excel export finished successfully.' "
                       "holds REG_BINARY data, not a single text\r\n"),
              std::string::npos)
        << log;
    EXPECT_GE(lines, 15u);
    master_concerns.clear();
}

// ---- Against the oracle: the same scan written the plain way with openpyxl ----

// What a user sees of a cell; null for a cell without a value.
json look(const json& c) {
    // A formatted cell without a value counts as nothing, so the two files may differ in which
    // blank cells they store.
    if (c.is_null() || c["value"].is_null()) return nullptr;
    // Only the style of an edge is kept, the first entry of its pair; the border colour is not
    // compared here.
    json borders = json::array();
    for (const char* edge : {"left", "right", "top", "bottom"})
        borders.push_back(c["border"][edge].is_array() ? c["border"][edge][0] : json());
    // A font size the file does not state counts as 11, and colours are compared without the alpha
    // byte, so that cells which look alike compare equal.
    return {{"value", c["value"]},
            {"red", is_red(c)},
            {"bold", c["font"]["b"]},
            {"italic", c["font"]["i"]},
            {"size", c["font"]["sz"].is_null() ? json(11.0) : c["font"]["sz"]},
            // libxlsxwriter names the default text colour (theme 1); openpyxl leaves it out
            {"color", rgb(c["font"]["color"]) == "theme:1" ? "" : rgb(c["font"]["color"])},
            {"wrap", c["wrap"]},
            {"vertical", c["vertical"]},
            {"borders", borders}};
}

TEST_F(WorkbookTest, MatchesThePlainOpenpyxlBuildCellForCell) {
    ScanResults r = sample();
    r.hardware.model = "Critical Systems Inc";  // red by the sheet rule
    r.hardware.bios.reset();
    r.bitlocker = "SUSPENDED (Risk!)";
    r.uptime = "9 days";
    r.concerns = {"Security: BitLocker is SUSPENDED on C: drive.", "Hardware: 1 critical error in 24 hours.",
                  "Service: Spooler is stopped."};
    r.startup = {
        {{"Name", std::string("OneDrive")},
         {"Command", std::string("C:\\OneDrive.exe /background")},
         {"AI Status", std::string("OK")}},
        {{"Name", std::string("AnyDesk")},
         {"Command", std::string("C:\\AnyDesk.exe")},
         {"AI Status", std::string("ALERT: Remote access tool")}},
    };
    r.drivers = {{{"Device", std::string("Audio")}, {"Status", std::string("OUTDATED")}},
                 {{"Device", std::string("Net")}, {"Status", std::string("OK")}, {"Note", std::string("none found")}}};
    r.programs = {{{"Name", std::string("Error Lookup Tool")}, {"Version", std::string("2.0")}},
                  {{"Version", std::string("1.1")}, {"Name", std::string("Editor")}, {"Size", 12.5}}};
    r.extensions = {{{"Browser", std::string("Chrome")}, {"Name", std::string("Suspended Tabs")}}};
    r.processes.push_back({{"Name", std::string("err.exe")}, {"Memory (MB)", 16.0}});

    const std::string scan = dir.path() + "/scan.json";
    const std::string oracle = dir.path() + "/oracle.xlsx";
    std::ofstream(scan) << testoracle::oracle_scan_json(r).dump();
    std::string oracle_output;
    ASSERT_EQ(checkers::run_python("tests/native/dashboard_oracle.py", {scan, oracle}, oracle_output, true), 0)
        << oracle_output;

    const json ours = build(r);
    const json expected = read_workbook(oracle);
    ASSERT_EQ(ours["sheets"].size(), expected["sheets"].size());
    std::size_t compared = 0;
    for (std::size_t i = 0; i < ours["sheets"].size(); ++i) {
        const json& a = ours["sheets"][i];
        const json& b = expected["sheets"][i];
        SCOPED_TRACE(b["name"].get<std::string>());
        EXPECT_EQ(a["name"], b["name"]);
        for (const char* key : {"max_row", "max_column", "merges", "widths"}) EXPECT_EQ(a[key], b[key]) << key;
        std::set<std::string> refs;
        for (const json* s : {&a, &b})
            for (auto it = (*s)["cells"].begin(); it != (*s)["cells"].end(); ++it) refs.insert(it.key());
        for (const std::string& ref : refs) {
            const json x = look(cell(a, ref)), y = look(cell(b, ref));
            EXPECT_EQ(x, y) << ref;
            if (!y.is_null()) ++compared;
        }
    }
    EXPECT_GT(compared, 80u);
}

}  // namespace
}  // namespace kolvari
