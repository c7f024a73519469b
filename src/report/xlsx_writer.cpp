#include "report/xlsx_writer.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "report/cell_text.h"

namespace kolvari {

// ---- Formats ------------------------------------------------------------

Style highlighted(Style s) {
    s.font = Font::Alarm;
    s.red_fill = true;
    return s;
}

lxw_format* Formats::make(Style s) {
    lxw_format* f = workbook_add_format(wb_);
    if (f == nullptr) throw PlatformError(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED));
    switch (s.font) {
        case Font::Plain: break;
        case Font::Bold: format_set_bold(f); break;
        case Font::Title:
            format_set_bold(f);
            format_set_font_size(f, 14);
            break;
        case Font::ConcernsHeading:
            format_set_bold(f);
            format_set_font_color(f, 0xFF0000);
            format_set_font_size(f, 12);
            break;
        case Font::Alarm:
            format_set_bold(f);
            format_set_font_color(f, 0xFFFFFF);
            break;
        case Font::Footnote:
            format_set_bold(f);
            format_set_italic(f);
            break;
        case Font::Count: break;
    }
    if (s.wrap_top) {
        format_set_text_wrap(f);
        format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
    }
    if (s.red_fill) {
        // Opaque red as both colours of a solid pattern.
        format_set_pattern(f, LXW_PATTERN_SOLID);
        format_set_fg_color(f, 0xFF0000);
        format_set_bg_color(f, 0xFF0000);
    }
    if (s.border) {
        format_set_border(f, LXW_BORDER_MEDIUM);
        format_set_border_color(f, LXW_COLOR_BLACK);  // plain 0 would mean "no colour" here
    }
    return f;
}

Style judged(const std::string& text, Style base) { return contains_sheet_alarm(text) ? highlighted(base) : base; }

// ---- Cells --------------------------------------------------------------

void Sheet::text(lxw_row_t row, lxw_col_t col, const std::string& value, Style style) {
    if (value.empty()) {
        blank(row, col, style);
        return;
    }
    check(worksheet_write_string(ws_, row, col, storable_cell_text(value, scratch_), formats_.get(style)));
}

void Sheet::number(lxw_row_t row, lxw_col_t col, double value, Style style) {
    // A non-finite number has no form in the file; show it as its text.
    if (!std::isfinite(value)) {
        text(row, col, number_text(value), style);
        return;
    }
    check(worksheet_write_number(ws_, row, col, value, formats_.get(style)));
}

void Sheet::blank(lxw_row_t row, lxw_col_t col, Style style) {
    if (lxw_format* f = formats_.get(style)) check(worksheet_write_blank(ws_, row, col, f));
}

void Sheet::data(lxw_row_t row, lxw_col_t col, const Value& value) {
    if (const auto* s = std::get_if<std::string>(&value)) {
        text(row, col, *s, judged(*s, Style{}));
    } else if (const auto* d = std::get_if<double>(&value)) {
        number(row, col, *d, judged(number_text(*d), Style{}));
    }
}

void Sheet::width(lxw_col_t col, double stored_width) {
    // libxlsxwriter adds the cell padding (5 pixels of 7 per character) to
    // the width it is given; take it off so the file holds the width itself.
    check(worksheet_set_column(ws_, col, col, stored_width - 5.0 / 7.0, nullptr));
}

void Sheet::merge(lxw_row_t first_row, lxw_col_t col, lxw_row_t last_row, const std::string& value, Style style) {
    // Registers the merge. In constant-memory mode the rows above the
    // current one are already written (with this same format), and the
    // writer skips them; it only pads the range's remaining rows.
    check(worksheet_merge_range(ws_, first_row, col, last_row, col, storable_cell_text(value, scratch_),
                                formats_.get(style)));
}

void Sheet::freeze_header_row() { worksheet_freeze_panes(ws_, 1, 0); }

void Sheet::auto_filter(lxw_row_t last_row, lxw_col_t last_col) {
    check(worksheet_autofilter(ws_, 0, 0, last_row, last_col));
}

// ---- The workbook file ----------------------------------------------------

void check_creatable(const std::string& c_path, const std::string& path) {
    if (std::FILE* probe = std::fopen(c_path.c_str(), "wb")) {
        std::fclose(probe);
    } else {
        const int err = errno;
        throw PlatformError("'" + path + "': " + lxw_strerror(LXW_ERROR_CREATING_XLSX_FILE) + " (" +
                            std::strerror(err) + ")");
    }
}

}  // namespace kolvari
