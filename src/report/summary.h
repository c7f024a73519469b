// What the reports of one scan show, in their order: the Summary's dashboard
// rows and the data sheets. The workbook and the JSON result both read these,
// so they can never disagree about order or content.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "report/scan_results.h"
#include "scan/sheets.h"

namespace kolvari {

struct SummaryRow {
    unsigned row;  // 1-based row on the Summary sheet
    const char* label;
    std::optional<std::string> value;  // absent: an empty cell
    const char* note;
};

// The 13 dashboard rows, top to bottom.
std::vector<SummaryRow> summary_rows(const ScanResults& r);

struct DataSheet {
    const char* name;
    const ResultList* list;  // nullptr: an optional sheet the scan did not fill, left out
    const char* footnote;    // nullptr: none
    const SheetSpec* catalogue_entry;
};

// The concerns the Summary lists: those that count, each with what its
// policy says of it (an acceptance that expired); the ones a policy accepts
// are on the Accepted sheet instead.
std::vector<std::string> counted_concerns(const ScanResults& r);

// The data sheets in workbook order, as sheet_catalogue() describes them, with the scan's rows.
std::array<DataSheet, kDataSheetCount> data_sheets(const ScanResults& r);

}  // namespace kolvari
