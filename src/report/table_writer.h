// A table on its own sheets: header row, records, and the frame every data sheet has.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "report/ready_rows.h"
#include "report/xlsx_writer.h"

namespace kolvari {

// Data rows a sheet holds below its header row.
inline constexpr lxw_row_t kRowsPerSheet = LXW_ROW_MAX - 1;

// How a table's sheets look around its cells.
struct TableLayout {
    std::vector<std::string> headers;   // the header row, one per column
    std::vector<double> widths;         // of the first columns, whether the table has them or not
    std::optional<double> other_width;  // of the table's columns after those; none: the default
    // Rows beyond one sheet continue on "Name (2)" and so on; without it they fail.
    bool continued = false;
};

// Where the next row of a table goes.
struct Place {
    Sheet* sheet;
    lxw_row_t row;
};

// A table on one sheet or, when it continues, on as many as its rows take.
// Each sheet gets the table's column widths and prints landscape, one page
// wide. A table with columns or rows is framed: a bold header row that stays
// in view and repeats on each printed page, and a filter over its rows. Its
// sheets are made when it is made, so tables made in turn keep the workbook's
// sheet order, and cells are then written row by row through next_row().
class TableWriter {
public:
    // `rows`: the most rows it will be given, which sets how many sheets it takes.
    TableWriter(OpenWorkbook& wb, Formats& formats, const std::string& path, const std::string& name,
                const TableLayout& layout, std::size_t rows);

    Place next_row() {
        if (rows_[current_] == kRowsPerSheet) {
            if (current_ + 1 == parts_.size()) parts_[current_].check(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
            ++current_;
        }
        return Place{&parts_[current_], ++rows_[current_]};
    }

    // Writes each of `rows` on the next row, as it was settled.
    void write(const ReadyRows& rows);

    // The row just below the last one written, on the last sheet written to.
    Place below() { return Place{&parts_[current_], rows_[current_] + 1}; }

    // Puts the filter over each sheet's rows, once they are all written.
    void finish();

private:
    std::vector<Sheet> parts_;
    std::vector<lxw_row_t> rows_;  // data rows written on each part
    std::size_t current_ = 0;
    lxw_col_t last_col_;
    bool framed_;
};

}  // namespace kolvari
