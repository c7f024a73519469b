// Rows settled ahead of the writer (ReadyRows, TableWriter::write) hold the
// cells that Sheet's own calls write of the same values: texts repaired as
// a cell stores them, looks judged, empty texts, non-finite numbers and times.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "checkers.h"
#include "fake_platform.h"
#include "report/table_writer.h"
#include "report/xlsx_writer.h"
#include "workbook_fixture.h"

namespace kolvari {
namespace {

using namespace workbookfixture;

// A cell written both ways: through Sheet at (row, col), and into ReadyRows.
struct Case {
    const char* what;
    std::function<void(Sheet&, lxw_row_t, lxw_col_t)> by_sheet;
    std::function<void(ReadyRows&, lxw_col_t)> ready;
};

Style shaped(NumberShape shape, bool red = false) {
    Style s;
    s.shape = shape;
    return red ? highlighted(s) : s;
}

const LocalTime kScan = make_local(CivilTime{2026, 12, 15, 9, 30, 15, 0});
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInfinity = std::numeric_limits<double>::infinity();

const std::vector<Case>& cases() {
    static const std::vector<Case> all{
        {"a plain text", [](Sheet& s, lxw_row_t r, lxw_col_t c) { s.data(r, c, Value{std::string("Running")}); },
         [](ReadyRows& s, lxw_col_t c) { s.data(c, Value{std::string("Running")}); }},
        {"an alarm word, any case", [](Sheet& s, lxw_row_t r, lxw_col_t c) { s.data(r, c, Value{std::string("Driver outdated")}); },
         [](ReadyRows& s, lxw_col_t c) { s.data(c, Value{std::string("Driver outdated")}); }},
        {"a number", [](Sheet& s, lxw_row_t r, lxw_col_t c) { s.data(r, c, Value{12.5}); },
         [](ReadyRows& s, lxw_col_t c) { s.data(c, Value{12.5}); }},
        {"a number that is not finite", [](Sheet& s, lxw_row_t r, lxw_col_t c) { s.data(r, c, Value{kNaN}); },
         [](ReadyRows& s, lxw_col_t c) { s.data(c, Value{kNaN}); }},
        {"an absent value", [](Sheet& s, lxw_row_t r, lxw_col_t c) { s.data(r, c, Value{}); },
         [](ReadyRows& s, lxw_col_t c) { s.data(c, Value{}); }},
        {"control characters and bytes that are not UTF-8",
         [](Sheet& s, lxw_row_t r, lxw_col_t c) { s.text(r, c, "a\x01" "b\xFF" "c_x0041_", Style{}); },
         [](ReadyRows& s, lxw_col_t c) { s.text(c, "a\x01" "b\xFF" "c_x0041_", Style{}); }},
        {"an empty text without a look", [](Sheet& s, lxw_row_t r, lxw_col_t c) { s.text(r, c, "", Style{}); },
         [](ReadyRows& s, lxw_col_t c) { s.text(c, "", Style{}); }},
        {"an empty text with a red look",
         [](Sheet& s, lxw_row_t r, lxw_col_t c) { s.text(r, c, "", highlighted(Style{})); },
         [](ReadyRows& s, lxw_col_t c) { s.text(c, "", highlighted(Style{})); }},
        {"a red percentage", [](Sheet& s, lxw_row_t r, lxw_col_t c) { s.number(r, c, 0.25, shaped(NumberShape::Percent, true)); },
         [](ReadyRows& s, lxw_col_t c) { s.number(c, 0.25, shaped(NumberShape::Percent, true)); }},
        {"an infinite number in gigabytes",
         [](Sheet& s, lxw_row_t r, lxw_col_t c) { s.number(r, c, kInfinity, shaped(NumberShape::Gigabytes)); },
         [](ReadyRows& s, lxw_col_t c) { s.number(c, kInfinity, shaped(NumberShape::Gigabytes)); }},
        {"a time", [](Sheet& s, lxw_row_t r, lxw_col_t c) { s.time(r, c, kScan, shaped(NumberShape::DateTime)); },
         [](ReadyRows& s, lxw_col_t c) { s.time(c, kScan, shaped(NumberShape::DateTime)); }},
    };
    return all;
}

TEST_F(WorkbookTest, SettledRowsHoldWhatSheetsOwnCallsWrite) {
    {
        OpenWorkbook wb(path, path, dir.path());
        Formats formats(wb.get());
        TableLayout layout;
        layout.headers = {"Case", "Cell"};
        // Each case on a row of its own, behind its name, and the whole table again in one row.
        TableWriter by_sheet(wb, formats, path, "By Sheet", layout, cases().size() + 1);
        ReadyRows rows;
        for (const Case& c : cases()) {
            const Place at = by_sheet.next_row();
            at.sheet->text(at.row, 0, c.what, Style{});
            c.by_sheet(*at.sheet, at.row, 1);
            rows.add_row();
            rows.text(0, c.what, Style{});
            c.ready(rows, 1);
        }
        const Place wide = by_sheet.next_row();
        rows.add_row();
        for (std::size_t i = 0; i < cases().size(); ++i) {
            cases()[i].by_sheet(*wide.sheet, wide.row, static_cast<lxw_col_t>(i));
            cases()[i].ready(rows, static_cast<lxw_col_t>(i));
        }
        by_sheet.finish();
        TableWriter ready(wb, formats, path, "Ready", layout, rows.rows());
        ready.write(rows);
        ready.finish();
        wb.close();
    }
    const json wb = read_workbook(path);
    const json& a = sheet_cells(wb, "By Sheet")["cells"];
    const json& b = sheet_cells(wb, "Ready")["cells"];
    EXPECT_EQ(a, b);
    // Both ways do what a cell must, not merely the same: the alarm is red, the
    // repair stored, the empty red text a blank red cell, the empty plain one none.
    const json& sheet = sheet_cells(wb, "Ready");
    EXPECT_TRUE(is_red(cell(sheet, "B3")));
    EXPECT_FALSE(is_red(cell(sheet, "B2")));
    EXPECT_EQ(value(sheet, "B7"), "a\x01" "b\xEF\xBF\xBD" "c_x0041_");
    EXPECT_TRUE(cell(sheet, "B8").is_null());
    EXPECT_TRUE(is_red(cell(sheet, "B9")) && value(sheet, "B9").is_null());
    EXPECT_EQ(value(sheet, "B5"), "nan");  // as number_text gives it
    EXPECT_EQ(value(sheet, "B12"), "2026-12-15 09:30:15");
}

}  // namespace
}  // namespace kolvari
