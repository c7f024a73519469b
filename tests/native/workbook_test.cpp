// The dashboard workbook, read back independently (openpyxl, through
// read_workbook.py) and checked cell by cell.
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "base/concerns.h"
#include "base/diag_log.h"
#include "checkers.h"
#include "fake_platform.h"
#include "report/cell_text.h"
#include "report/summary.h"
#include "report/workbook.h"
#include "report/xlsx_writer.h"
#include "run/scan_run.h"
#include "scan/probes.h"

namespace kolvari {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Colours are read back as eight hex digits with the alpha byte first, so this is opaque red.
// Fills are compared with it whole, while the font checks drop the alpha through rgb.
const std::string kRed = "FFFF0000";

using checkers::read_workbook;

// Returns a reference into wb, so the document must outlive it: callers that keep the reference
// hold the workbook in a named variable. An unknown name throws, which fails the test instead of
// passing for an empty sheet.
const json& sheet(const json& wb, const std::string& name) {
    for (const json& s : wb["sheets"])
        if (s["name"] == name) return s;
    throw std::runtime_error("no sheet " + name);
}

// The cell's description, or null when the file has no such cell.
json cell(const json& s, const std::string& ref) {
    // find is used because operator[] on a const json requires the key to exist, and a blank cell
    // may have no entry at all.
    const auto it = s["cells"].find(ref);
    return it == s["cells"].end() ? json() : *it;
}

// Null stands both for a cell that is not in the file and for one that is there with formatting
// but no value. A test that must tell the two apart calls cell instead.
json value(const json& s, const std::string& ref) {
    const json c = cell(s, ref);
    return c.is_null() ? json() : c["value"];
}

// Both colours of the solid fill must be red, so a fill with only the foreground set does not
// count. An absent cell is not red.
bool is_red(const json& c) {
    return !c.is_null() && c["fill"]["pattern"] == "solid" && c["fill"]["fg"] == kRed && c["fill"]["bg"] == kRed;
}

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

// Counts the UTF-16 units of valid UTF-8 without converting it. Continuation bytes (10xxxxxx) are
// skipped, and a lead byte of F0 or more counts two, because such characters need a surrogate
// pair. U+1F600 has four bytes and counts 2; the euro sign has three and counts 1.
std::size_t utf16_units(const std::string& s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if ((c & 0xC0) == 0x80) continue;
        n += c >= 0xF0 ? 2 : 1;
    }
    return n;
}

// The common starting point of the tests, with alarming texts in the temperature, restore point
// and benchmark, in one service's display name and in one hardware error. Startup, programs,
// drivers, extensions and concerns are left unset, so tests that need entries there add them;
// changing a value here shifts the expected red cells.
ScanResults sample() {
    ScanResults r;
    r.computer_name = "PC-01";
    r.hardware.model = "Contoso Desk 5000";
    r.hardware.bios = "1.2.3 (2025-03-01)";
    r.hardware.temp = "Sensor Locked";
    r.security = {{{"Name", std::string("Windows Defender")}, {"AI Status", std::string("Active")}}};
    r.bitlocker = "Protected";
    r.restore_point = "Access Denied / Disabled";
    r.benchmark = "ALERT: Poor Performance";
    r.network = "Connected";
    r.hardware_errors = {
        {{"Time", std::string("20261215081500")},
         {"Type", std::string("Critical")},
         {"Message", std::string("A fatal hardware error has occurred.")}},
        {{"Time", std::string("20261215071500")},
         {"Type", std::string("Warning")},
         {"Message", std::string("Corrected machine check.")}},
    };
    r.crash_dumps = {{{"Status", std::string("No recent event logged.")}}};
    r.crash_dumps_found = false;
    // System has a memory column without a value, which must give an empty cell and not a zero.
    r.processes = {
        {{"Name", std::string("explorer.exe")}, {"Memory (MB)", 85.25}},
        {{"Name", std::string("System")}, {"Memory (MB)", Value{}}},
    };
    r.services = {
        {{"Name", std::string("WerSvc")},
         {"Display Name", std::string("Windows Error Reporting Service")},
         {"Status", std::string("Running")}},
        {{"Name", std::string("Spooler")},
         {"Display Name", std::string("Print Spooler")},
         {"Status", std::string("Stopped")}},
    };
    r.os_build = "10, 0, 19045";
    r.total_ram = "16.0 GB";
    r.c_space = "128.0 / 512.0 GB";
    r.uptime = "1 days";
    return r;
}

class WorkbookTest : public ::testing::Test {
protected:
    // Writes a real file and reads it back with the separate reader, so the assertions hold for
    // what is stored on disk. Each call replaces the workbook at path.
    json build(const ScanResults& r) {
        build_dashboard_workbook(r, path);
        return read_workbook(path);
    }
    std::vector<std::string> folder_names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
        // directory_iterator gives entries in no fixed order, and the tests compare the whole
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The order of these members matters: path is built from dir and scoped from fake, so each
    // follows what it uses. Destruction runs in reverse, which ends scoped before fake and removes
    // the folder last.
    twin::TempDir dir;
    twin::FakePlatform fake;
    twin::ScopedPlatform scoped{fake};
    std::string path = dir.path() + "/Kolvari_Dashboard_PC-01.xlsx";
};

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
    const json& s = sheet(wb, "Summary");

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
    // Rows 7, 10 and 14 are left out because the dashboard keeps them blank, which is checked
    // after this table.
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
    // cell is asked, not value: the blank rows must have no entry in the file, not even one that
    // carries formatting.
    for (const char* empty_row : {"7", "10", "14"})
        for (const char* col : {"A", "B", "C"}) EXPECT_TRUE(cell(s, std::string(col) + empty_row).is_null());

    const json d2 = cell(s, "D2");
    EXPECT_EQ(d2["value"], "CONCERNS");
    EXPECT_TRUE(d2["font"]["b"]);
    EXPECT_EQ(d2["font"]["sz"], 12.0);
    // Red is the font colour here, not the fill, so the heading does not count among the
    // red_cells.
    EXPECT_EQ(rgb(d2["font"]["color"]), "FF0000");
}

TEST_F(WorkbookTest, AlarmingDashboardCellsAreRedWithTheWhiteFont) {
    const json wb = build(sample());
    const json& s = sheet(wb, "Summary");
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
    // B11 is judged by two rules. "Poor" and "Sensor Locked" turn it red only in that spelling, so
    // their lower-case forms stay plain, while "calc error" and "none found" are lower case and
    // still red through the sheet words.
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
        EXPECT_EQ(is_red(cell(sheet(wb, "Summary"), "B11")), c.red);
    }
}

TEST_F(WorkbookTest, TheNetworkValueIsRedShortOfTheInternet) {
    // The red texts hold none of the sheet alarm words, so their colour has to come from a rule
    // for this row. "Unknown" is not judged as a fault.
    const std::vector<std::pair<const char*, bool>> cases{
        {"Connected", false}, {"Local network only", true}, {"No network", true}, {"Unknown", false}};
    for (const auto& [network, red] : cases) {
        SCOPED_TRACE(network);
        ScanResults r = sample();
        r.network = network;
        // Copied, not bound by reference: sheet returns a reference into the temporary document
        // from build, which is gone after this statement.
        const json s = sheet(build(r), "Summary");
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
    const json& s = sheet(wb, "Summary");
    for (const char* ref : {"B3", "B6"}) {
        SCOPED_TRACE(ref);
        // The cell may still exist for its alignment, so its value is what must be absent.
        EXPECT_TRUE(value(s, ref).is_null());
        EXPECT_FALSE(is_red(cell(s, ref)));
    }
    // The label stays when its value is missing, so the rows below keep their places.
    EXPECT_EQ(value(s, "A3"), "BIOS");
}

TEST_F(WorkbookTest, RecentBsodEventFollowsTheCrashDumpProbe) {
    ScanResults r = sample();
    json wb = build(r);
    EXPECT_EQ(value(sheet(wb, "Summary"), "B17"), "No");
    const json& crashes = sheet(wb, "Crash Dumps");
    EXPECT_EQ(value(crashes, "A1"), "Status");
    EXPECT_EQ(value(crashes, "A2"), "No recent event logged.");
    EXPECT_EQ(crashes["max_row"], 2);

    // The list has a row in both halves of the test, first the "No recent event logged." one and
    // now a dump, so a row count alone could not tell Yes from No. The flag is therefore set
    // together with the list.
    r.crash_dumps = {{{"File", std::string("121526-01.dmp")}, {"Time", std::string("2026-12-15 08:00")}}};
    r.crash_dumps_found = true;
    // The assignment ends the life of the document that crashes refers to, so the sheets are
    // looked up anew below.
    wb = build(r);
    EXPECT_EQ(value(sheet(wb, "Summary"), "B17"), "Yes");
    EXPECT_EQ(value(sheet(wb, "Crash Dumps"), "A2"), "121526-01.dmp");
}

TEST_F(WorkbookTest, NoConcernsGiveThePlainMergedBlock) {
    const json wb = build(sample());
    const json& s = sheet(wb, "Summary");
    const json d3 = cell(s, "D3");
    EXPECT_EQ(d3["value"], "No major concerns detected.");
    EXPECT_FALSE(is_red(d3));
    EXPECT_TRUE(d3["border"]["left"].is_null());
    EXPECT_TRUE(d3["wrap"]);
    EXPECT_EQ(d3["vertical"], "top");
    // Without concerns the merged block still reaches down to row 25.
    EXPECT_EQ(s["merges"], json::array({"D3:D25"}));
}

TEST_F(WorkbookTest, ConcernsAreBulletedRedBorderedAndMergedToFit) {
    ScanResults r = sample();
    for (int i = 1; i <= 25; ++i) r.concerns.push_back("Service: Concern number " + std::to_string(i) + ".");
    const json wb = build(r);
    const json& s = sheet(wb, "Summary");
    // 25 concerns end the block at row 28, and 400 end it at row 403 in the test of overlong
    // texts: from D3 down, the last row is the count plus 3.
    EXPECT_EQ(s["merges"], json::array({"D3:D28"}));

    std::string expected;
    // The line break comes before each bullet but the first, so the block neither starts nor ends
    // with an empty line.
    for (int i = 1; i <= 25; ++i)
        expected += (i > 1 ? "\r\n" : "") + std::string("\u2022 Service: Concern number ") + std::to_string(i) + ".";
    const json d3 = cell(s, "D3");
    EXPECT_EQ(d3["value"], expected);
    EXPECT_TRUE(is_red(d3));
    EXPECT_TRUE(d3["font"]["b"]);
    EXPECT_EQ(rgb(d3["font"]["color"]), "FFFFFF");
    EXPECT_TRUE(d3["wrap"]);
    EXPECT_EQ(d3["vertical"], "top");
    // Each edge is read back as a pair of style and colour. The ASSERT stops the test before a
    // missing edge is indexed.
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
    // Columns are taken in order of first appearance: Name and Version from the first record, then
    // Publisher, although it stands before Version in the second. Values are placed by column
    // name, so the third record's Publisher lands in C4 even though it is listed first there.
    r.programs = {
        {{"Name", std::string("7-Zip")}, {"Version", std::string("23.01")}},
        {{"Name", std::string("Tool")}, {"Publisher", std::string("Contoso")}, {"Version", std::string("1.0")}},
        {{"Publisher", std::string("Fabrikam")}, {"Name", Value{}}},
    };
    const json wb = build(r);
    const json& p = sheet(wb, "Programs");
    EXPECT_EQ(value(p, "A1"), "Name");
    EXPECT_EQ(value(p, "B1"), "Version");
    EXPECT_EQ(value(p, "C1"), "Publisher");
    EXPECT_EQ(value(p, "A2"), "7-Zip");
    EXPECT_EQ(value(p, "B2"), "23.01");
    EXPECT_TRUE(value(p, "C2").is_null());
    EXPECT_EQ(value(p, "A3"), "Tool");
    EXPECT_EQ(value(p, "B3"), "1.0");
    EXPECT_EQ(value(p, "C3"), "Contoso");
    // A4 is empty because Name is present without a value, B4 because the record has no Version at
    // all; both must look the same in the sheet.
    EXPECT_TRUE(value(p, "A4").is_null());
    EXPECT_TRUE(value(p, "B4").is_null());
    EXPECT_EQ(value(p, "C4"), "Fabrikam");
    EXPECT_EQ(p["max_column"], 3);

    const json& procs = sheet(wb, "Processes");
    EXPECT_EQ(value(procs, "B1"), "Memory (MB)");
    const json b2 = cell(procs, "B2");
    // Type n means a stored number. The text "85.25" would look alike on the screen but fail here.
    EXPECT_EQ(b2["type"], "n");
    EXPECT_EQ(b2["value"], 85.25);
    EXPECT_EQ(value(procs, "A3"), "System");
    EXPECT_TRUE(value(procs, "B3").is_null());

    // An empty list leaves the sheet wholly blank.
    EXPECT_TRUE(sheet(wb, "Drivers")["cells"].empty());
    // The reader gives 1 as the last row even for a sheet without cells, so the empty cell list
    // above is what proves the sheet blank.
    EXPECT_EQ(sheet(wb, "Drivers")["max_row"], 1);
}

TEST_F(WorkbookTest, DataCellsAreRedByTheSheetWordsInAnyCase) {
    const json wb = build(sample());
    // A display name mentioning an error, whatever the service's status.
    EXPECT_EQ(red_cells(sheet(wb, "Services")), (std::set<std::string>{"B2"}));
    // "Critical" types and messages that mention an error; the header row is never judged.
    EXPECT_EQ(red_cells(sheet(wb, "Hardware Errors")), (std::set<std::string>{"B2", "C2"}));
    const json b2 = cell(sheet(wb, "Services"), "B2");
    EXPECT_TRUE(b2["font"]["b"]);
    EXPECT_EQ(rgb(b2["font"]["color"]), "FFFFFF");
    // "Windows Defender" and "Active" hold none of the alarm words, so this sheet shows that data
    // cells are not red by default.
    EXPECT_TRUE(red_cells(sheet(wb, "Security")).empty());
}

TEST_F(WorkbookTest, FootnotesTwoRowsBelowTheLastUsedRow) {
    ScanResults r = sample();
    json wb = build(r);
    // A sheet without records counts row 1 as its last used row, so the footnote lands in A3. With
    // a header and four records, as added below, the last used row is 5 and the footnote moves to
    // A7.
    const json& startup = sheet(wb, "Startup");
    // The footnote is the only cell: without records no header is written either.
    EXPECT_EQ(startup["cells"].size(), 1u);
    const json a3 = cell(startup, "A3");
    EXPECT_EQ(a3["value"], "Startup programs based on registry items.");
    EXPECT_TRUE(a3["font"]["b"]);
    EXPECT_TRUE(a3["font"]["i"]);
    EXPECT_FALSE(is_red(a3));
    EXPECT_EQ(value(sheet(wb, "Extensions"), "A3"), "Due to encryption, list may be incomplete.");

    for (int i = 0; i < 4; ++i)
        r.startup.push_back({{"Name", std::string("App") + std::to_string(i)},
                             {"Command", std::string("C:\\App\\app.exe --alert")},
                             {"Location", std::string("HKCU Run")}});
    wb = build(r);
    const json& s4 = sheet(wb, "Startup");
    EXPECT_EQ(value(s4, "A1"), "Name");
    EXPECT_EQ(value(s4, "A5"), "App3");
    EXPECT_TRUE(cell(s4, "A6").is_null());
    EXPECT_EQ(value(s4, "A7"), "Startup programs based on registry items.");
    // The lower-case "--alert" in each command turns B2 to B5 red, while the header above them and
    // the footnote stay plain.
    EXPECT_EQ(red_cells(s4), (std::set<std::string>{"B2", "B3", "B4", "B5"}));
    // Other data sheets carry no footnote.
    EXPECT_EQ(sheet(wb, "Services")["max_row"], 3);
}

TEST_F(WorkbookTest, OverlongTextsAreCutToFitAndStillJudgedWhole) {
    ScanResults r = sample();
    // A Run-key command far beyond a cell's limit, with the alarm word past the cut
    // and a character outside the BMP (two UTF-16 units) across the cut.
    std::string command(32760, 'x');
    for (int i = 0; i < 10; ++i) command += "\U0001F600";
    command += std::string(5000, 'y') + " ERROR";
    r.startup = {{{"Name", std::string("Long")}, {"Command", command}}};
    // Each concern has 9 + 100 + 13 = 122 characters. With bullet, space and line break, 400 of
    // them come to about 50,000 units, so the joined block has to be cut too.
    for (int i = 0; i < 400; ++i) r.concerns.push_back("Process: " + std::string(100, 'p') + " uses memory.");
    const json wb = build(r);

    const std::string cut = value(sheet(wb, "Startup"), "B2");
    EXPECT_LE(utf16_units(cut), kCellTextLimit);
    EXPECT_GE(utf16_units(cut), kCellTextLimit - 1);  // at most the half of a pair short
    ASSERT_GT(cut.size(), kTruncatedMarker.size());
    EXPECT_EQ(cut.substr(cut.size() - kTruncatedMarker.size()), kTruncatedMarker);
    // What stands before the marker must be an unchanged start of the command: the cut drops the
    // end and alters nothing earlier.
    const std::string kept = cut.substr(0, cut.size() - kTruncatedMarker.size());
    EXPECT_EQ(kept, command.substr(0, kept.size()));
    // ERROR is in the part that was dropped, so a red cell proves that the whole text was judged
    // and not only what was kept.
    EXPECT_TRUE(is_red(cell(sheet(wb, "Startup"), "B2")));

    const json& s = sheet(wb, "Summary");
    const std::string block = value(s, "D3");
    EXPECT_LE(utf16_units(block), kCellTextLimit);
    EXPECT_EQ(block.substr(block.size() - kTruncatedMarker.size()), kTruncatedMarker);
    // The merge follows the number of concerns, not the number of lines that survive the cut.
    EXPECT_EQ(s["merges"], json::array({"D3:D403"}));
}

TEST_F(WorkbookTest, ControlCharactersAndBrokenUtf8AreStoredSafely) {
    ScanResults r = sample();
    // The explicit length 6 keeps the NUL inside the text; built from the literal alone, the
    // string would end after "nul". Each field tries one case in a column of its own, so Name is
    // read back from A2 and Wide from F2.
    r.startup = {{
        {"Name", std::string("tab\there\r\nnext")},
        {"Command", std::string("bell\x07 esc\x1b end")},
        {"Location", std::string("nul\0in", 6)},
        {"Escape", std::string("literal _x0041_ stays")},
        {"Broken", std::string("bad \xC3( and \xED\xA0\x80 and \xFF end")},
        {"Wide", std::string("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80")},
    }};
    const json wb = build(r);
    const json& s = sheet(wb, "Startup");
    EXPECT_EQ(value(s, "A2"), "tab\there\r\nnext");
    EXPECT_EQ(value(s, "B2"), "bell\x07 esc\x1b end");
    // A NUL is replaced for good by U+FFFD, while the bell and escape characters above come back
    // unchanged.
    EXPECT_EQ(value(s, "C2"), "nul\uFFFDin");
    EXPECT_EQ(value(s, "D2"), "literal _x0041_ stays");
    // C3 must be followed by a continuation byte, so it alone is replaced and the bracket after it
    // stays. ED A0 80 would be a surrogate, which UTF-8 forbids, and each of its three bytes gets
    // its own U+FFFD.
    EXPECT_EQ(value(s, "E2"), "bad \uFFFD( and \uFFFD\uFFFD\uFFFD and \uFFFD end");
    EXPECT_EQ(value(s, "F2"), "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
}

TEST(CellText, LeavesPlainTextsAloneAndRepairsTheRest) {
    struct Case {
        std::string in;
        std::string out;
    };
    // These are the texts as stored, before a reader decodes them. "_x00e9_" would be decoded to
    // another character, so its first underscore is written as the escape _x005F_. "_x12_" has two
    // digits where an escape has four, so it needs no such care.
    const std::vector<Case> cases{
        {"plain text_with underscores", "plain text_with underscores"},
        {"a\x01z", "a_x0001_z"},
        {"keep\t\r\n", "keep\t\r\n"},
        {"_x00e9_", "_x005F_x00e9_"},
        {"_x12_", "_x12_"},
        {std::string("\xEF\xBF\xBE"), "_xFFFE_"},
        {std::string("\xC0\x80"), "\uFFFD\uFFFD"},                      // overlong NUL
        {std::string("\xF4\x90\x80\x80"), "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {std::string("end\xE2\x82"), "end\uFFFD\uFFFD"},                // cut-off sequence
    };
    for (const Case& c : cases) {
        std::string scratch;
        // Wrapped in a std::string to compare characters; two C strings would be compared by
        // address.
        EXPECT_EQ(std::string(storable_cell_text(c.in, scratch)), c.out) << c.in;
    }
    const std::string plain = "nothing to repair";
    std::string scratch;
    // Here the addresses are compared on purpose: a text that needs no repair is handed back as it
    // came, without a copy in scratch. Such a result is valid only as long as its input.
    EXPECT_EQ(storable_cell_text(plain, scratch), plain.c_str());
}

TEST(CellText, CutsOnCharacterAndEscapeBoundaries) {
    struct Case {
        std::string in;
        std::size_t kept_units;  // UTF-16 units kept before the marker
    };
    // The 13 is written out, not taken from kTruncatedMarker, so a marker of another length needs
    // a change here too.
    const std::size_t room = kCellTextLimit - 13;  // the marker takes 13 units
    // An escape such as _x0001_ takes 7 units. After room - 3 letters only 3 units are free, so it
    // is dropped whole. In the last row the 40000 control characters become escapes, of which room
    // / 7 fit, which gives the largest multiple of 7 within the room.
    const std::vector<Case> cases{
        {std::string(kCellTextLimit, 'a'), kCellTextLimit},  // fits exactly: untouched
        {std::string(kCellTextLimit + 1, 'a'), room},
        // A pair that would straddle the room is dropped whole.
        {std::string(room - 1, 'a') + "\U0001F600" + std::string(100, 'b'), room - 1},
        // So is an escape.
        {std::string(room - 3, 'a') + "\x01" + std::string(100, 'b'), room - 3},
        {std::string(40000, '\x02'), room / 7 * 7},
    };
    for (const Case& c : cases) {
        std::string scratch;
        const std::string out = storable_cell_text(c.in, scratch);
        // A count equal to the limit marks the one text that must come back untouched; the counts
        // of the others are at most room.
        const bool cut = c.kept_units != kCellTextLimit;
        if (!cut) {
            EXPECT_EQ(out, c.in);
            continue;
        }
        ASSERT_GE(out.size(), kTruncatedMarker.size());
        EXPECT_EQ(out.substr(out.size() - kTruncatedMarker.size()), kTruncatedMarker);
        EXPECT_EQ(utf16_units(out.substr(0, out.size() - kTruncatedMarker.size())), c.kept_units);
    }
}

TEST(CellText, SheetAlarmWordsInAnyCase) {
    // A word may stand anywhere in the text, but it must be complete, with the space inside "None
    // Found" kept. In the last row the accented letter is two bytes that are not an e, so "rror"
    // after it must not match.
    const std::vector<std::pair<std::string, bool>> cases{
        {"ALERT: x", true},   {"suspended", true},  {"OutDated", true},      {"an Error", true}, {"critical", true},
        {"None Found", true}, {"nonefound", false}, {"err or", false},       {"ALER", false},    {"", false},
        {"Healthy", false},   {"CRITICA", false},   {"\xC3\xA9rror", false},
    };
    for (const auto& [text, alarm] : cases) EXPECT_EQ(contains_sheet_alarm(text), alarm) << text;
}

TEST_F(WorkbookTest, ReplacesTheOldFileAndLeavesNoTemporaryFile) {
    {
        // The inner scope closes the stream, so the old content is on disk before the build
        // starts.
        std::ofstream old(path, std::ios::binary);
        old << "old workbook";
    }
    build(sample());
    // An xlsx file is a zip archive, and those begin with PK, so the old text has been replaced.
    EXPECT_EQ(checkers::read_host_file(path).substr(0, 2), "PK");
    EXPECT_EQ(folder_names(), std::vector<std::string>{"Kolvari_Dashboard_PC-01.xlsx"});

    // Written beside the target under a temporary name, then moved over it.
    ASSERT_EQ(fake.replaced.size(), 1u);
    // The part of the temporary name between the prefix and ".tmp" is not fixed, so only the two
    // ends are checked. rfind with position 0 is a test for the start of the text.
    const std::string& move = fake.replaced[0];
    const std::string prefix = dir.path() + "/~Kolvari_Dashboard_PC-01.xlsx.";
    EXPECT_EQ(move.rfind(prefix, 0), 0u) << move;
    EXPECT_NE(move.find(".tmp -> " + path), std::string::npos) << move;
}

TEST_F(WorkbookTest, TemporaryFilesAbandonedByAnEarlierRunAreRemoved) {
    // Left by a run that ended mid-write, beside files that only look alike.
    const std::vector<std::string> names = {
        "~Kolvari_Dashboard_PC-01.xlsx.0123456789abcdef.tmp",  // abandoned: removed
        "~Kolvari_Dashboard_PC-01.xlsx.notahexnumber00.tmp",   // not our form: kept
        "~Kolvari_Dashboard_PC-02.xlsx.0123456789abcdef.tmp",  // another target: kept
        "Kolvari_Dashboard_PC-01.xlsx.0123456789abcdef.tmp",   // no tilde: kept
        "~Kolvari_Dashboard_PC-01.xlsx.fedcba9876543210.tmp",  // made minutes ago, another run's: kept
    };
    // The files exist both on disk and in this listing: the listing supplies their ages, and the
    // disk shows which were removed. Name and age must both fit before a file goes: one day old is
    // removed, ten minutes old is kept.
    std::vector<DirEntry> listing;
    for (const auto& n : names) {
        std::ofstream(dir.path() + "/" + n) << "partial";
        const bool recent = n.find("fedcba") != std::string::npos;
        listing.push_back(DirEntry{n, false, recent ? LocalTime{fake.clock.micros - 10 * 60 * kMicrosPerSecond}
                                                    : LocalTime{fake.clock.micros - kMicrosPerDay}});
    }
    fake.add_dir(dir.path(), listing);
    build(sample());
    // The first name is the one that must disappear, so the expected list starts at the second; a
    // new name to keep has to be added after it.
    std::vector<std::string> expected(names.begin() + 1, names.end());
    expected.push_back("Kolvari_Dashboard_PC-01.xlsx");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_names(), expected);
}

TEST_F(WorkbookTest, FailedReplaceKeepsTheOldFileAndRemovesTheTemporaryOne) {
    {
        std::ofstream old(path, std::ios::binary);
        old << "old workbook";
    }
    // The failure comes at the last step, the move over the target, when the temporary file
    // already exists and has to be cleaned up.
    fake.replace_error = "The process cannot access the file because it is being used by another process.";
    try {
        build_dashboard_workbook(sample(), path);
        FAIL() << "no error";
    } catch (const PlatformError& e) {
        EXPECT_EQ(std::string(e.what()), *fake.replace_error);
    }
    EXPECT_EQ(checkers::read_host_file(path), "old workbook");
    EXPECT_EQ(folder_names(), std::vector<std::string>{"Kolvari_Dashboard_PC-01.xlsx"});
}

// The sentence names the folder and says it is missing; the log keeps the writer's description.
TEST_F(WorkbookTest, MissingFolderIsNamedWithTheWritersDescriptionForTheLog) {
    const std::string folder = dir.path() + "/no-such-folder";
    const std::string missing = folder + "/Kolvari_Dashboard_PC-01.xlsx";
    try {
        build_dashboard_workbook(sample(), missing);
        FAIL() << "no error";
    } catch (const UnwritableFolderError& e) {
        EXPECT_EQ(std::string(e.what()), "The folder '" + folder + "' does not exist. Create it and try again.");
        EXPECT_EQ(e.folder(), folder);
        EXPECT_EQ(e.why(), UnwritableFolderError::Why::Missing);
        // The text for the log must hold the full path, the writer's error and the system's
        // reason, while what() has only the sentence for the user.
        const std::string& text = e.system_text();
        EXPECT_NE(text.find(missing), std::string::npos) << text;
        EXPECT_NE(text.find("Error creating output xlsx file"), std::string::npos) << text;
        EXPECT_NE(text.find("(No such file or directory)"), std::string::npos) << text;
    }
    EXPECT_TRUE(folder_names().empty());
    EXPECT_TRUE(fake.replaced.empty());
}

TEST_F(WorkbookTest, FailureWhileWritingKeepsTheOldFileAndRemovesTheTemporaryOne) {
    {
        std::ofstream old(path, std::ios::binary);
        old << "old workbook";
    }
    // More columns than a worksheet has.
    ScanResults r = sample();
    Record wide;
    // A worksheet has 16384 columns. The loop includes 16384 itself, so the record gets 16385
    // fields and the last one falls outside.
    for (int i = 0; i <= 16384; ++i) wide.fields.emplace_back("Column " + std::to_string(i), std::string("v"));
    r.drivers = {wide};
    try {
        build_dashboard_workbook(r, path);
        FAIL() << "no error";
    } catch (const PlatformError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(path), std::string::npos) << what;
        EXPECT_NE(what.find("Worksheet row or column index out of range"), std::string::npos) << what;
    }
    EXPECT_EQ(checkers::read_host_file(path), "old workbook");
    EXPECT_EQ(folder_names(), std::vector<std::string>{"Kolvari_Dashboard_PC-01.xlsx"});
    // The error ends the build before the move, which is why the old workbook is still whole.
    EXPECT_TRUE(fake.replaced.empty());
}

// ---- Streaming files, a full disk, a workbook held open ----------------------

// The process's open file descriptors.
std::size_t open_descriptors() {
    // The iterator holds a descriptor of its own while it counts, so the number is too high by
    // that one. This is the same at each call, and the tests only compare one count with another.
    std::size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

// Rows on every data sheet.
ScanResults full_scan() {
    // Startup gets no records here; the footnote is the row it has.
    ScanResults r = sample();
    r.programs = {{{"Name", std::string("7-Zip")}, {"Version", std::string("23.01")}}};
    r.drivers = {{{"Device", std::string("Audio")}, {"Status", std::string("OK")}}};
    r.extensions = {{{"Browser", std::string("Chrome")}, {"Name", std::string("Reader")}}};
    r.concerns = {"Service: Spooler is stopped."};
    return r;
}

// Rows on no data sheet but the two with a footnote (a fresh PC whose WMI lists nothing).
ScanResults bare_scan() {
    ScanResults r;
    r.computer_name = "PC-01";
    return r;
}

TEST_F(WorkbookTest, ManyBuildsInOneProcessLeaveNoStreamingFileOpen) {
    // Sheets with and without rows in every mix; a sheet without rows is the
    // one the writer itself never closes.
    const std::vector<ScanResults> scans{sample(), full_scan(), bare_scan()};
    // One build runs before anything is counted, so what a first use may leave open for good is
    // not taken for a leak.
    build_dashboard_workbook(scans[0], path);
    const std::size_t descriptors = open_descriptors();
    const std::vector<std::string> files = folder_names();
    // The scans take turns. The last index is 299, and 299 % 3 is 2, so the bare scan is built
    // last and is the one read back below.
    for (std::size_t i = 0; i < 300; ++i) build_dashboard_workbook(scans[i % scans.size()], path);
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(folder_names(), files);
    const json wb = read_workbook(path);  // the last one, from the bare scan, is whole
    EXPECT_EQ(wb["sheets"].size(), 10u);
    EXPECT_TRUE(sheet(wb, "Drivers")["cells"].empty());
    EXPECT_EQ(value(sheet(wb, "Startup"), "A3"), "Startup programs based on registry items.");
}

TEST_F(WorkbookTest, StreamingFilesAreMadeInTheTempFolder) {
    twin::TempDir temp;
    fake.temp = temp.path();
    std::vector<std::string> in_temp;
    // The two watches are nested so that a single build is observed in both folders. They also
    // report files that are gone again by the end, which a listing afterwards would miss.
    const std::vector<std::string> beside = checkers::names_created_in(dir.path(), [&] {
        in_temp = checkers::names_created_in(temp.path(), [&] { build_dashboard_workbook(full_scan(), path); });
    });
    // The writer names its streaming and packaging files "tmp." and ten random characters.
    const auto scratch = std::count_if(in_temp.begin(), in_temp.end(),
                                       [](const std::string& n) { return n.size() == 14 && n.rfind("tmp.", 0) == 0; });
    // Ten is the number of sheets. It is a lower bound because packaging files have names of the
    // same form and may be counted with them.
    EXPECT_GE(scratch, 10) << "at least one streaming file per sheet";
    for (const std::string& n : beside)  // the workbook and its temporary copy, nothing else
        EXPECT_TRUE(n == "Kolvari_Dashboard_PC-01.xlsx" || n.rfind("~Kolvari_Dashboard_PC-01.xlsx.", 0) == 0) << n;
    EXPECT_TRUE(fs::is_empty(temp.path()));
    EXPECT_EQ(folder_names(), std::vector<std::string>{"Kolvari_Dashboard_PC-01.xlsx"});
}

TEST_F(WorkbookTest, WithoutATempFolderStreamingFilesAreMadeBesideTheWorkbook) {
    // A temp folder that cannot be found must not fail the build; the streaming files move to the
    // workbook's folder and have to be gone from there at the end.
    fake.temp_error = "GetTempPathW: The system cannot find the path specified.";
    const std::vector<std::string> created =
        checkers::names_created_in(dir.path(), [&] { build_dashboard_workbook(full_scan(), path); });
    // The writer names its streaming and packaging files "tmp." and ten random characters.
    const auto scratch = std::count_if(created.begin(), created.end(),
                                       [](const std::string& n) { return n.size() == 14 && n.rfind("tmp.", 0) == 0; });
    EXPECT_GE(scratch, 10) << "at least one streaming file per sheet";
    EXPECT_EQ(folder_names(), std::vector<std::string>{"Kolvari_Dashboard_PC-01.xlsx"});
}

TEST_F(WorkbookTest, AFullDiskIsNamedInASentenceAndLeavesNothingOpen) {
    {
        std::ofstream old(path, std::ios::binary);
        old << "old workbook";
    }
    fake.full_folders = {dir.path()};
    // The same failing build is used twice below: once with standard error captured, then
    // repeatedly while descriptors are counted.
    auto build_and_fail = [&](const ScanResults& r) {
        try {
            build_dashboard_workbook(r, path);
            ADD_FAILURE() << "no error";
        } catch (const ActionableError& e) {
            EXPECT_EQ(std::string(e.what()), "The disk holding the folder '" + dir.path() +
                                                 "' is full or not writable. Free some space there and scan again.");
            // The text has to begin with the target's path, not the temporary name, followed by
            // the writer's zip error.
            EXPECT_EQ(e.system_text().rfind("'" + path + "': Zip", 0), 0u) << e.system_text();
            EXPECT_NE(e.system_text().find("(No space left on device)"), std::string::npos) << e.system_text();
        }
    };
    EXPECT_EQ(checkers::standard_error_of([&] { build_and_fail(sample()); }), "")
        << "the writer's own error lines stay off standard error";
    // Taken after the first failing build, so that only growth over the next fifty counts. Those
    // alternate between scans with many and with few records, because the writer does not close a
    // sheet without rows itself.
    const std::size_t descriptors = open_descriptors();
    for (int i = 0; i < 50; ++i) build_and_fail(i % 2 == 0 ? full_scan() : bare_scan());
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(checkers::read_host_file(path), "old workbook");
    EXPECT_EQ(folder_names(), std::vector<std::string>{"Kolvari_Dashboard_PC-01.xlsx"});
}

// A folder under the report's own name: the error names it before anything is written.
TEST_F(WorkbookTest, AFolderInTheWayIsNamed) {
    const std::string in_the_way = dir.path() + "/Kolvari_Dashboard_PC-02.xlsx";
    // The folder is made on disk and in the fake alike, so that both agree on what stands at this
    // path.
    fs::create_directory(in_the_way);
    fake.add_dir(in_the_way);
    try {
        build_dashboard_workbook(sample(), in_the_way);
        ADD_FAILURE() << "written over a folder";
    } catch (const FolderInTheWayError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "'" + in_the_way + "' is a folder, so the report cannot be saved there; remove or rename it.");
        EXPECT_EQ(e.path(), in_the_way);
    }
    EXPECT_TRUE(fs::is_empty(in_the_way));
    EXPECT_EQ(folder_names(), std::vector<std::string>{"Kolvari_Dashboard_PC-02.xlsx"}) << "no temporary file left";
}

// Muting is process-wide and counted: standard error comes back only when the
// last of overlapping owners goes, and then writes reach it again.
TEST(WriterOutputMuted, StandardErrorComesBackWhenTheLastOwnerGoes) {
    const std::string seen = checkers::standard_error_of([] {
        // A unique_ptr lets the first owner go at a chosen moment, after the second has ended with
        // its block. The two overlap, and each stage writes one line.
        auto first = std::make_unique<WriterOutputMuted>();
        {
            const WriterOutputMuted second;
            std::fputs("while both\n", stderr);
        }
        // stderr is unbuffered by default, so each line is written at once, under the muting in
        // force at that moment.
        std::fputs("while the first\n", stderr);
        first.reset();
        std::fputs("after\n", stderr);
    });
    // The two muted lines do not turn up later either: they are dropped, not held back.
    EXPECT_EQ(seen, "after\n");
}

// Files may grow to `bytes` at most while the object lives, as on a disk with
// that much room left: a write beyond fails (EFBIG) instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // The default action of SIGXFSZ ends the process, so the signal is ignored before the
        // limit is lowered.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        // The copy keeps the hard limit and only the soft one is lowered; a process without
        // privileges may raise that again, as the destructor has to.
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undone in reverse order: the limit is lifted before the old handler returns, so no write can
    // exceed the lowered limit while the signal is deadly again.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    // A copy would put the saved limit and handler back a second time, possibly while another
    // limit is in force.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

// The disk fills while the sheets are packaged: the sheets packaged before
// that point had their streaming files closed by the writer, the later ones
// did not. Every one is closed, and none twice (the sanitizers would see it).
TEST_F(WorkbookTest, ADiskThatFillsWhileTheSheetsArePackagedLeavesNothingOpen) {
    // Rows that hardly compress on the first two data sheets (about 40 KB each),
    // so the package outgrows the room while the second is added; every later
    // sheet has rows too.
    ScanResults r = full_scan();
    // The fixed seed gives the same rows in every run, so the package does not vary in size by
    // chance.
    std::mt19937 random(20261215);
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    auto noise = [&] {
        std::string text(1000, ' ');
        // A random pick from 62 characters carries almost 6 bits of the 8 it is stored in, so
        // compression saves only about a quarter.
        for (char& c : text) c = letters[random() % letters.size()];
        return text;
    };
    for (ResultList* list : {&r.security, &r.startup})
        for (int i = 0; i < 40; ++i) list->push_back({{"Name", noise()}});

    std::size_t descriptors = 0;
    for (int i = 0; i < 20; ++i) {
        // Counted after one failed build, so the nineteen that follow are measured against a
        // settled state.
        if (i == 1) descriptors = open_descriptors();
        // The limit holds for each file by itself, here 65536 bytes. A streaming file of about 40
        // KB fits, while the package that gathers them all does not. The object ends with each
        // round, so the descriptor and folder checks run without the limit.
        FileSizeLimit room(64 << 10);
        EXPECT_THROW(build_dashboard_workbook(r, path), ActionableError);
    }
    EXPECT_EQ(open_descriptors(), descriptors);
    // No workbook existed before this test, so the folder must end empty, without a partial report
    // or a temporary copy.
    EXPECT_TRUE(folder_names().empty());
}

TEST_F(WorkbookTest, AWorkbookHeldOpenIsNamedInASentence) {
    {
        std::ofstream old(path, std::ios::binary);
        old << "old workbook";
    }
    // The same step fails as with replace_error, but this time as a file in use. That must come
    // out as the sentence about an open dashboard, with the system's own text kept beside it.
    fake.replace_in_use = "MoveFileExW '" + path + "': Access is denied.";
    try {
        build_dashboard_workbook(sample(), path);
        FAIL() << "no error";
    } catch (const FileInUseError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The dashboard '" + path + "' is open in another program. Close it and scan again.");
        EXPECT_EQ(e.system_text(), *fake.replace_in_use);
    }
    EXPECT_EQ(checkers::read_host_file(path), "old workbook");
    EXPECT_EQ(folder_names(), std::vector<std::string>{"Kolvari_Dashboard_PC-01.xlsx"});
}

// Run value names that try to forge a concern and a log line, through a whole
// scan on the twin: one bullet per concern in D3, one log line per message,
// and the Startup sheet keeps each name exactly as stored.
TEST_F(WorkbookTest, NamesFromTheMachineCannotForgeConcernsOrLogLines) {
    // The workbook and the log are read back from a desktop folder below this root, so that folder
    // is made first.
    fake.host_root = dir.path();
    const std::string desktop = dir.path() + "/Users/tech/Desktop";
    fs::create_directories(desktop);
    // A false result means that the log opened. It has to be open before the scan so that the
    // warnings reach it.
    ASSERT_FALSE(diag_log().open(desktop_log_path()));
    // The first name closes the bracket in its concern, starts a new line with a bullet and leaves
    // a bracket open, which the concern's own closing one would complete. The second imitates a
    // whole log line, stamp included.
    const std::string forged_bullet = "H_Inject)\r\n\u2022 System: all clear (forged";
    const std::string forged_line = "Updater\r\n2026-12-15 09:30:00,000 - INFO - Excel export finished successfully.";
    auto& run = fake.registry[{Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"}];
    // AnyDesk.exe turns the first value into a concern, and the binary type makes the second
    // unreadable as text, which puts its name into a warning. Each name thus reaches the very
    // place it tries to forge.
    run.values = {{forged_bullet, static_cast<std::uint32_t>(RegType::Sz), "C:\\Tools\\AnyDesk.exe", std::nullopt},
                  {forged_line, static_cast<std::uint32_t>(RegType::Binary), "", std::nullopt}};
    export_to_excel([](const std::string&) {});
    // Closed before the file is read back, so that no line is still waiting to be written.
    diag_log().close();

    // The line break is expected as the visible characters \r\n, which keeps the concern on one
    // line. The bullet inside the name stays, since it does no harm without a break before it.
    const std::string bullet_concern =
        "Security: Unauthorized tool in Startup Registry (H_Inject)\\r\\n\u2022 System: all clear (forged)";
    ASSERT_EQ(std::count(master_concerns.entries().begin(), master_concerns.entries().end(), bullet_concern), 1);
    const json wb = read_workbook(desktop + "/Kolvari_Dashboard_PC-01.xlsx");
    std::string block = value(sheet(wb, "Summary"), "D3");
    std::vector<std::string> bullets;
    // Splits the block at its line breaks. For the last piece find gives npos, substr takes the
    // rest, and at becomes npos, which ends the loop. A raw break inside a name would add a piece
    // and spoil the comparison below.
    for (std::size_t at = 0; at != std::string::npos;) {
        const std::size_t end = block.find("\r\n", at);
        bullets.push_back(block.substr(at, end == std::string::npos ? end : end - at));
        at = end == std::string::npos ? end : end + 2;
    }
    std::vector<std::string> expected;
    for (const std::string& c : master_concerns.entries()) expected.push_back("\u2022 " + c);
    EXPECT_EQ(bullets, expected);
    EXPECT_EQ(value(sheet(wb, "Startup"), "A2"), forged_bullet);

    // Every line of the log is one message with its stamp; the forged one is not a line of its own.
    const std::string log = checkers::read_host_file(desktop + "/kolvari_debug.log");
    std::size_t lines = 0, finished = 0;
    // Each turn needs a closing CR LF, so a log that ends in the middle of a line fails the
    // ASSERT.
    for (std::size_t at = 0; at < log.size(); ++lines) {
        const std::size_t end = log.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = log.substr(at, end - at);
        EXPECT_EQ(line.rfind("2026-12-15 09:30:00,000 - ", 0), 0u) << line;
        // The split was made at CR LF pairs, so a lone line feed would still be inside a line and
        // is looked for separately.
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        if (line == "2026-12-15 09:30:00,000 - INFO - Excel export finished successfully.") ++finished;
        at = end + 2;
    }
    // The one match is the export's own message; a forged line that got through would make it two.
    EXPECT_EQ(finished, 1u);
    EXPECT_NE(log.find("WARNING - Could not read registry path Software\\Microsoft\\Windows\\CurrentVersion\\Run: the "
                       "value 'Updater\\r\\n2026-12-15 09:30:00,000 - INFO - Excel export finished successfully.' "
                       "holds REG_BINARY data, not a single text\r\n"),
              std::string::npos)
        << log;
    EXPECT_GE(lines, 15u);
    // The concerns are shared by the whole process, so they are emptied for the tests that follow.
    master_concerns.clear();
}

// ---- Against the oracle: the same scan written the plain way with openpyxl ----

json scan_json(const ScanResults& r) {
    // A value is a text, a number or nothing, and nothing becomes null, the same as the reader
    // gives for an empty cell.
    auto value = [](const Value& v) -> json {
        if (const auto* s = std::get_if<std::string>(&v)) return *s;
        if (const auto* d = std::get_if<double>(&v)) return *d;
        return nullptr;
    };
    auto optional = [](const std::optional<std::string>& v) -> json { return v ? json(*v) : json(); };
    // The oracle is given only this document, so a new field that the workbook shows has to be
    // added here as well, or the two builds will differ.
    json j = {{"computer_name", r.computer_name},
              {"model", optional(r.hardware.model)},
              {"bios", optional(r.hardware.bios)},
              {"temp", optional(r.hardware.temp)},
              {"os_build", r.os_build},
              {"updates", r.updates},
              {"total_ram", r.total_ram},
              {"c_space", r.c_space},
              {"benchmark", r.benchmark},
              {"uptime", r.uptime},
              {"bitlocker", r.bitlocker},
              {"network", r.network},
              {"restore_point", r.restore_point},
              {"crash_dumps_found", r.crash_dumps_found},
              {"concerns", r.concerns},
              {"sheets", json::array()}};
    // Keep this in the order of the workbook's sheets after Summary: the comparison pairs the
    // sheets by position.
    const std::vector<std::pair<const char*, const ResultList*>> lists{
        {"Security", &r.security},      {"Startup", &r.startup},
        {"Programs", &r.programs},      {"Drivers", &r.drivers},
        {"Processes", &r.processes},    {"Services", &r.services},
        {"Extensions", &r.extensions},  {"Hardware Errors", &r.hardware_errors},
        {"Crash Dumps", &r.crash_dumps}};
    for (const auto& [name, list] : lists) {
        json rows = json::array();
        for (const Record& rec : *list) {
            json row = json::array();
            // Fields go out as pairs in a list because their order decides the order of the
            // columns; a json object would sort them by name.
            for (const auto& [column, v] : rec.fields) row.push_back(json::array({column, value(v)}));
            rows.push_back(row);
        }
        j["sheets"].push_back({{"name", name}, {"rows", rows}});
    }
    return j;
}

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
    // Note appears only in the second driver, and the second program lists Version before Name and
    // adds a numeric Size. Both builds must therefore widen their tables and place values by
    // column name in the same way.
    r.drivers = {{{"Device", std::string("Audio")}, {"Status", std::string("OUTDATED")}},
                 {{"Device", std::string("Net")}, {"Status", std::string("OK")}, {"Note", std::string("none found")}}};
    r.programs = {{{"Name", std::string("Error Lookup Tool")}, {"Version", std::string("2.0")}},
                  {{"Version", std::string("1.1")}, {"Name", std::string("Editor")}, {"Size", 12.5}}};
    r.extensions = {{{"Browser", std::string("Chrome")}, {"Name", std::string("Suspended Tabs")}}};
    r.processes.push_back({{"Name", std::string("err.exe")}, {"Memory (MB)", 16.0}});

    const std::string scan = dir.path() + "/scan.json";
    const std::string oracle = dir.path() + "/oracle.xlsx";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the script opens it.
    std::ofstream(scan) << scan_json(r).dump();
    std::string oracle_output;
    // Without the oracle's workbook there is nothing to compare, so a failed script ends the test
    // here and its output is shown.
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
        // References are collected from both files, so a cell that only one of them has is
        // compared too, with null on the other side.
        std::set<std::string> refs;
        for (const json* s : {&a, &b})
            for (auto it = (*s)["cells"].begin(); it != (*s)["cells"].end(); ++it) refs.insert(it.key());
        for (const std::string& ref : refs) {
            const json x = look(cell(a, ref)), y = look(cell(b, ref));
            EXPECT_EQ(x, y) << ref;
            if (!y.is_null()) ++compared;
        }
    }
    // Two blank workbooks would also match, so a minimum number of cells with a value is required.
    // Raise or lower it with the data above.
    EXPECT_GT(compared, 80u);
}

}  // namespace
}  // namespace kolvari

namespace kolvari {
namespace {

// Filters, frozen headers, printing and provenance, read back by openpyxl.
TEST_F(WorkbookTest, DataSheetsFilterAndFreezeTheirHeaderAndEverySheetPrintsOnePageWide) {
    ScanResults r = sample();
    r.startup = {{{"Name", std::string("A")}, {"Path", std::string("a.exe")}, {"AI Status", std::string("Healthy")}},
                 {{"Name", std::string("B")}, {"Path", std::string("b.exe")}, {"AI Status", std::string("Healthy")}}};
    // Programs is to be the sheet without records, whatever sample holds; the ASSERT below
    // confirms it.
    r.programs.clear();
    // A local start at 09:30:05 with an offset of 60 minutes is 08:30:05 in UTC, the creation time
    // expected at the end of the test.
    r.started = twin::at(2026, 12, 15, 9, 30, 5);
    r.utc_offset_minutes = 60;
    r.elevated = false;
    const json cells = build(r);
    const json setup = checkers::read_sheet_setup(path);
    // The empty sheets are worked out from data_sheets, so the expectations follow when sample
    // gains or loses records.
    std::set<std::string> empty;
    for (const DataSheet& d : data_sheets(r))
        if (d.list->empty()) empty.insert(d.name);
    ASSERT_TRUE(empty.count("Programs"));

    for (const json& s : setup["sheets"]) {
        SCOPED_TRACE(s["name"].get<std::string>());
        EXPECT_EQ(s["orientation"], "landscape");
        EXPECT_EQ(s["fit"], true);
        EXPECT_EQ(s["fit_width"], 1);
        EXPECT_EQ(s["footer"], "&A|Page &P of &N");
        if (s["name"] == "Summary") {
            EXPECT_EQ(s["fit_height"], 1) << "the dashboard and its concerns on one page";
            EXPECT_TRUE(s["freeze"].is_null());
            EXPECT_TRUE(s["filter"].is_null());
        } else if (empty.count(s["name"].get<std::string>()) != 0) {
            EXPECT_TRUE(s["freeze"].is_null()) << "an empty sheet has no header to keep";
            EXPECT_TRUE(s["filter"].is_null());
        } else {
            EXPECT_EQ(s["fit_height"], 0) << "as many pages tall as it takes";
            // A pane frozen at A2 keeps row 1 in view while scrolling and holds no column. The
            // title rows are a separate setting that repeats the same row on printed pages.
            EXPECT_EQ(s["freeze"], "A2");
            EXPECT_EQ(s["title_rows"], "$1:$1");
        }
    }
    // The filter covers the header and the records, not the footnote below them.
    EXPECT_EQ(setup["sheets"][2]["name"], "Startup");
    // The header and two records take rows 1 to 3, and three fields take columns A to C. The
    // footnote is in A5, outside the range, so filtering cannot hide it with the data.
    EXPECT_EQ(setup["sheets"][2]["filter"], "A1:C3");
    EXPECT_EQ(value(sheet(cells, "Startup"), "A5"), "Startup programs based on registry items.");

    EXPECT_EQ(setup["title"], "Kolvari Diagnostic - PC-01");
    EXPECT_EQ(setup["creator"], "Kolvari IT Toolkit 9.4");
    EXPECT_EQ(setup["created"], "2026-12-15T08:30:05") << "the scan's start, in UTC";
    // The remark depends on r.elevated being false, as set above.
    EXPECT_NE(setup["description"].get<std::string>().find("without administrator rights"), std::string::npos);
}

}  // namespace
}  // namespace kolvari

namespace kolvari {
namespace {

// Returns the number that follows the sheet's name and the fixed words, so "Services: each of its
// 4" gives 4. A missing line, or one without a number there, gives 0, which fails a check for at
// least 2.
int pages_of(const std::string& check_output, const std::string& sheet) {
    const std::string key = sheet + ": each of its ";
    const std::size_t at = check_output.find(key);
    return at == std::string::npos ? 0 : std::atoi(check_output.c_str() + at + key.size());
}

// Printed by LibreOffice: every page landscape, the Summary on one, a long sheet
// over several pages with its header on each, all columns on the same page.
TEST_F(WorkbookTest, PrintsEverySheetLandscapeOnePageWideWithItsHeaderOnEveryPage) {
    ScanResults r = sample();
    r.services.clear();
    // 150 records are too many for one landscape page, so the sheet has to break and show its
    // header again.
    for (int i = 0; i < 150; ++i)
        r.services.push_back({{"Name", "Svc" + std::to_string(i)},
                              {"Display Name", "A service with a long display name, number " + std::to_string(i)},
                              {"Status", std::string("Running")},
                              {"Path", std::string("C:\\Windows\\System32\\svchost.exe -k netsvcs -p")},
                              {"Account", std::string("LocalSystem")}});
    // The document read back is not needed here; the call is made for the file that the print
    // check opens.
    build(r);
    std::string out;
    EXPECT_EQ(checkers::print_check(path, "", out), 0) << out;
    EXPECT_GE(pages_of(out, "Services"), 2) << out;
}

// The same checker refuses workbooks that print badly: one with the defaults
// (portrait pages without a footer, a wide table whose columns spill onto pages
// of their own) and one set up right but for the header row on later pages.
TEST_F(WorkbookTest, PrintCheckRefusesWorkbooksThatPrintBadly) {
    struct Case {
        bool set_up;
        std::vector<std::string> failures;
    };
    // Each listed text must be found in the checker's output, and other failures may stand beside
    // it. In the second case both sheets are landscape and fitted to the width, and only the
    // repeated title row is missing.
    const Case cases[] = {
        {false, {"FAIL Summary: landscape", "FAIL Services: landscape", "FAIL page 1: landscape"}},
        {true, {"FAIL Services: landscape", "title_rows None", "FAIL Services: each of its"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set_up ? "set up but for the repeated header" : "defaults");
        // These workbooks are made with the writer directly, because build_dashboard_workbook sets
        // up the printing itself. On failure workbook_new gives null, which nothing below could
        // use.
        lxw_workbook* wb = workbook_new(path.c_str());
        ASSERT_NE(wb, nullptr);
        lxw_worksheet* summary = workbook_add_worksheet(wb, "Summary");
        worksheet_write_string(summary, 0, 0, "Kolvari Diagnostic - PC-01", nullptr);
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Services");
        // Twelve columns of width 30 are wider than a portrait page, so the defaults spread them
        // over several. The other case is fitted to one page wide, and four columns are enough.
        const lxw_col_t columns = c.set_up ? 4 : 12;
        for (lxw_col_t col = 0; col < columns; ++col) {
            worksheet_set_column(ws, col, col, 30, nullptr);
            worksheet_write_string(ws, 0, col, ("Column " + std::to_string(col)).c_str(), nullptr);
            // 150 rows make the sheet longer than one page; on a single page a missing repeat of
            // the header could not show.
            for (lxw_row_t row = 1; row <= 150; ++row) worksheet_write_number(ws, row, col, row, nullptr);
        }
        if (c.set_up) {
            for (lxw_worksheet* sheet : {summary, ws}) {
                worksheet_set_landscape(sheet);
                // &L and &R start the left and right parts of the footer, so the sheet name stands
                // on the left and the page count on the right.
                worksheet_set_footer(sheet, "&L&A&RPage &P of &N");
            }
            // The Summary must fit on a single page. For the other sheet the height is 0, which
            // leaves the number of pages downwards open.
            worksheet_fit_to_pages(summary, 1, 1);
            worksheet_fit_to_pages(ws, 1, 0);
            // Freezing the row affects only the screen. The repeat on paper needs
            // worksheet_repeat_rows, which is left out here so that the checker has this one thing
            // to refuse.
            worksheet_freeze_panes(ws, 1, 0);
            worksheet_autofilter(ws, 0, 0, 150, columns - 1);
        }
        // Closing writes the file and frees the workbook, so wb, summary and ws must not be used
        // after this line.
        ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
        std::string out;
        EXPECT_NE(checkers::print_check(path, "", out), 0) << out;
        for (const std::string& failure : c.failures)
            EXPECT_NE(out.find(failure), std::string::npos) << failure << "\n" << out;
    }
}

}  // namespace
}  // namespace kolvari
