// What becomes of a text on its way into a cell: repaired, escaped or cut by
// storable_cell_text, judged by the sheet's alarm words, and read back so from
// the workbook.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "report/cell_text.h"
#include "workbook_fixture.h"

namespace kolvari {
namespace {

using namespace workbookfixture;

std::size_t utf16_units(const std::string& s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if ((c & 0xC0) == 0x80) continue;
        n += c >= 0xF0 ? 2 : 1;
    }
    return n;
}

TEST_F(WorkbookTest, OverlongTextsAreCutToFitAndStillJudgedWhole) {
    ScanResults r = sample();
    // A Run-key command far beyond a cell's limit, with the alarm word past the cut
    // and a character outside the BMP (two UTF-16 units) across the cut.
    std::string command(32760, 'x');
    for (int i = 0; i < 10; ++i) command += "\U0001F600";
    command += std::string(5000, 'y') + " ERROR";
    r.startup = {{{"Name", std::string("Long")}, {"Command", command}}};
    for (int i = 0; i < 400; ++i) r.concerns.push_back("Process: " + std::string(100, 'p') + " uses memory.");
    const json wb = build(r);

    const std::string cut = value(sheet_cells(wb, "Startup"), "B2");
    EXPECT_LE(utf16_units(cut), kCellTextLimit);
    EXPECT_GE(utf16_units(cut), kCellTextLimit - 1);  // at most the half of a pair short
    ASSERT_GT(cut.size(), kTruncatedMarker.size());
    EXPECT_EQ(cut.substr(cut.size() - kTruncatedMarker.size()), kTruncatedMarker);
    const std::string kept = cut.substr(0, cut.size() - kTruncatedMarker.size());
    EXPECT_EQ(kept, command.substr(0, kept.size()));
    EXPECT_TRUE(is_red(cell(sheet_cells(wb, "Startup"), "B2")));

    const json& s = sheet_cells(wb, "Summary");
    const std::string block = value(s, "D3");
    EXPECT_LE(utf16_units(block), kCellTextLimit);
    EXPECT_EQ(block.substr(block.size() - kTruncatedMarker.size()), kTruncatedMarker);
    EXPECT_EQ(s["merges"], json::array({"D3:D403"}));
}

TEST_F(WorkbookTest, ControlCharactersAndBrokenUtf8AreStoredSafely) {
    ScanResults r = sample();
    r.startup = {{
        {"Name", std::string("tab\there\r\nnext")},
        {"Command", std::string("bell\x07 esc\x1b end")},
        {"Location", std::string("nul\0in", 6)},
        {"Escape", std::string("literal _x0041_ stays")},
        {"Broken", std::string("bad \xC3( and \xED\xA0\x80 and \xFF end")},
        {"Wide", std::string("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80")},
    }};
    const json wb = build(r);
    const json& s = sheet_cells(wb, "Startup");
    EXPECT_EQ(value(s, "A2"), "tab\there\r\nnext");
    EXPECT_EQ(value(s, "B2"), "bell\x07 esc\x1b end");
    EXPECT_EQ(value(s, "C2"), "nul\uFFFDin");
    EXPECT_EQ(value(s, "D2"), "literal _x0041_ stays");
    EXPECT_EQ(value(s, "E2"), "bad \uFFFD( and \uFFFD\uFFFD\uFFFD and \uFFFD end");
    EXPECT_EQ(value(s, "F2"), "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
}

TEST(CellText, LeavesPlainTextsAloneAndRepairsTheRest) {
    struct Case {
        std::string in;
        std::string out;
    };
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
        EXPECT_EQ(std::string(storable_cell_text(c.in, scratch)), c.out) << c.in;
    }
    const std::string plain = "nothing to repair";
    std::string scratch;
    EXPECT_EQ(storable_cell_text(plain, scratch), plain.c_str());
}

TEST(CellText, CutsOnCharacterAndEscapeBoundaries) {
    struct Case {
        std::string in;
        std::size_t kept_units;  // UTF-16 units kept before the marker
    };
    const std::size_t room = kCellTextLimit - 13;  // the marker takes 13 units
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
    const std::vector<std::pair<std::string, bool>> cases{
        {"ALERT: x", true},   {"suspended", true},  {"OutDated", true},      {"an Error", true}, {"critical", true},
        {"None Found", true}, {"nonefound", false}, {"err or", false},       {"ALER", false},    {"", false},
        {"Healthy", false},   {"CRITICA", false},   {"\xC3\xA9rror", false},
    };
    for (const auto& [text, alarm] : cases) EXPECT_EQ(contains_sheet_alarm(text), alarm) << text;
}

}  // namespace
}  // namespace kolvari
