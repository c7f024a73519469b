#include "report/ready_rows.h"

#include <cmath>

#include "report/cell_text.h"

namespace kolvari {

void ReadyRows::text(lxw_col_t col, const std::string& value, Style style) {
    ReadyCell cell;
    cell.col = col;
    cell.style = style;
    if (!value.empty()) {  // an empty text is a blank cell, written only when it has a look
        cell.kind = ReadyCell::Kind::Text;
        cell.text = texts_.size();
        const char* stored = storable_cell_text(value, scratch_);
        if (stored == value.c_str())
            texts_.append(value);
        else
            texts_.append(stored);
        texts_.push_back('\0');
    }
    cells_.push_back(cell);
}

void ReadyRows::number(lxw_col_t col, double value, Style style) {
    // A non-finite number has no form in the file; it is shown as its text.
    if (!std::isfinite(value)) return text(col, number_text(value), style);
    ReadyCell cell;
    cell.col = col;
    cell.kind = ReadyCell::Kind::Number;
    cell.number = value;
    cell.style = style;
    cells_.push_back(cell);
}

void ReadyRows::data(lxw_col_t col, const Value& value) {
    if (const auto* s = std::get_if<std::string>(&value))
        text(col, *s, judged(*s, Style{}));
    else if (const auto* d = std::get_if<double>(&value))
        number(col, *d, judged(number_text(*d), Style{}));
}

}  // namespace kolvari
