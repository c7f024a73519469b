// How the dashboard prints and filters: landscape pages one page wide with
// the header row repeated, frozen headers and filters over the records, the
// document's properties; checked by openpyxl and by printing it with LibreOffice.
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "checkers.h"
#include "fake_platform.h"
#include "report/summary.h"
#include "report/workbook.h"
#include "workbook_fixture.h"

namespace kolvari {
namespace {

using namespace workbookfixture;

// Filters, frozen headers, printing and provenance, read back by openpyxl.
TEST_F(WorkbookTest, DataSheetsFilterAndFreezeTheirHeaderAndEverySheetPrintsOnePageWide) {
    ScanResults r = sample();
    r.startup = {{{"Name", std::string("A")}, {"Path", std::string("a.exe")}, {"AI Status", std::string("Healthy")}},
                 {{"Name", std::string("B")}, {"Path", std::string("b.exe")}, {"AI Status", std::string("Healthy")}}};
    r.programs.clear();
    r.started = twin::at(2026, 12, 15, 9, 30, 5);
    r.utc_offset_minutes = 60;
    r.elevated = false;
    const json cells = build(r);
    const json setup = checkers::read_sheet_setup(path);
    std::set<std::string> empty;
    for (const DataSheet& d : data_sheets(r))
        if (d.list != nullptr && d.list->empty()) empty.insert(d.name);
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
            EXPECT_EQ(s["freeze"], "A2");
            EXPECT_EQ(s["title_rows"], "$1:$1");
        }
    }
    // The filter covers the header and the records, not the footnote below them.
    EXPECT_EQ(setup["sheets"][2]["name"], "Startup");
    EXPECT_EQ(setup["sheets"][2]["filter"], "A1:C3");
    EXPECT_EQ(value(sheet_cells(cells, "Startup"), "A5"), "Startup programs based on registry items.");

    EXPECT_EQ(setup["title"], "Kolvari Diagnostic - PC-01");
    EXPECT_EQ(setup["creator"], "Kolvari IT Toolkit 9.4");
    EXPECT_EQ(setup["created"], "2026-12-15T08:30:05") << "the scan's start, in UTC";
    EXPECT_NE(setup["description"].get<std::string>().find("without administrator rights"), std::string::npos);
}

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
    for (int i = 0; i < 150; ++i)
        r.services.push_back({{"Name", "Svc" + std::to_string(i)},
                              {"Display Name", "A service with a long display name, number " + std::to_string(i)},
                              {"Status", std::string("Running")},
                              {"Path", std::string("C:\\Windows\\System32\\svchost.exe -k netsvcs -p")},
                              {"Account", std::string("LocalSystem")}});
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
    const Case cases[] = {
        {false, {"FAIL Summary: landscape", "FAIL Services: landscape", "FAIL page 1: landscape"}},
        {true, {"FAIL Services: landscape", "title_rows None", "FAIL Services: each of its"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set_up ? "set up but for the repeated header" : "defaults");
        lxw_workbook* wb = workbook_new(path.c_str());
        ASSERT_NE(wb, nullptr);
        lxw_worksheet* summary = workbook_add_worksheet(wb, "Summary");
        worksheet_write_string(summary, 0, 0, "Kolvari Diagnostic - PC-01", nullptr);
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Services");
        const lxw_col_t columns = c.set_up ? 4 : 12;
        for (lxw_col_t col = 0; col < columns; ++col) {
            worksheet_set_column(ws, col, col, 30, nullptr);
            worksheet_write_string(ws, 0, col, ("Column " + std::to_string(col)).c_str(), nullptr);
            for (lxw_row_t row = 1; row <= 150; ++row) worksheet_write_number(ws, row, col, row, nullptr);
        }
        if (c.set_up) {
            for (lxw_worksheet* sheet : {summary, ws}) {
                worksheet_set_landscape(sheet);
                worksheet_set_footer(sheet, "&L&A&RPage &P of &N");
            }
            worksheet_fit_to_pages(summary, 1, 1);
            worksheet_fit_to_pages(ws, 1, 0);
            worksheet_freeze_panes(ws, 1, 0);
            worksheet_autofilter(ws, 0, 0, 150, columns - 1);
        }
        ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
        std::string out;
        EXPECT_NE(checkers::print_check(path, "", out), 0) << out;
        for (const std::string& failure : c.failures)
            EXPECT_NE(out.find(failure), std::string::npos) << failure << "\n" << out;
    }
}

}  // namespace
}  // namespace kolvari
