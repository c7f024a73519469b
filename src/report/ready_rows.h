// A table's rows with every cell settled before it reaches the writer: each
// text already in the form a cell stores (storable_cell_text), each look
// judged, each time turned into its serial day number. A workbook has one
// writer's thread that no other thread can help; rows settled on the threads
// that read what they show leave that thread only the writer's own calls
// (TableWriter::write). The cells are those Sheet's cell calls would write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/record.h"
#include "report/xlsx_writer.h"

namespace kolvari {

struct ReadyCell {
    enum class Kind : std::uint8_t { Text, Number, Blank };
    double number = 0;
    std::size_t text = 0;  // where its stored text starts in the rows' texts
    lxw_col_t col = 0;
    Kind kind = Kind::Blank;
    Style style;
};

class ReadyRows {
public:
    // Begins the next row; the cells after it are that row's, in any column order.
    void add_row() { starts_.push_back(cells_.size()); }

    void text(lxw_col_t col, const std::string& value, Style style);
    void number(lxw_col_t col, double value, Style style);
    // A local time as a date-and-time cell (give the style NumberShape::DateTime).
    void time(lxw_col_t col, LocalTime value, Style style) { number(col, excel_day(value), style); }
    // A table's data cell, as Sheet::data writes it.
    void data(lxw_col_t col, const Value& value);

    std::size_t rows() const { return starts_.size(); }
    const ReadyCell* row_begin(std::size_t row) const { return cells_.data() + starts_[row]; }
    const ReadyCell* row_end(std::size_t row) const {
        return cells_.data() + (row + 1 < starts_.size() ? starts_[row + 1] : cells_.size());
    }
    // A text cell's NUL-terminated stored text.
    const char* text_of(const ReadyCell& cell) const { return texts_.data() + cell.text; }

private:
    std::vector<ReadyCell> cells_;
    std::vector<std::size_t> starts_;  // each row's first cell
    std::string texts_;                // the text cells' stored texts, each ended by a NUL
    std::string scratch_;
};

}  // namespace kolvari
