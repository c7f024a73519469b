#include "report/table_writer.h"

namespace kolvari {

TableWriter::TableWriter(OpenWorkbook& wb, Formats& formats, const std::string& path, const std::string& name,
                         const TableLayout& layout, std::size_t rows)
    : last_col_(static_cast<lxw_col_t>(layout.headers.size() - 1)), framed_(!layout.headers.empty() || rows > 0) {
    const std::size_t parts = layout.continued && rows > 0 ? (rows + kRowsPerSheet - 1) / kRowsPerSheet : 1;
    parts_.reserve(parts);
    for (std::size_t i = 0; i < parts; ++i) {
        const std::string sheet_name = i == 0 ? name : name + " (" + std::to_string(i + 1) + ")";
        Sheet& sheet = parts_.emplace_back(wb.add_sheet(sheet_name.c_str()), formats, path);
        if (rows > kRowsPerSheet * parts) sheet.check(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
        for (std::size_t c = 0; c < layout.widths.size(); ++c)
            sheet.width(static_cast<lxw_col_t>(c), layout.widths[c]);
        if (layout.other_width)
            for (std::size_t c = layout.widths.size(); c < layout.headers.size(); ++c)
                sheet.width(static_cast<lxw_col_t>(c), *layout.other_width);
        if (framed_) sheet.freeze_header_row();
        sheet.page_setup(framed_, false);
        for (std::size_t c = 0; c < layout.headers.size(); ++c)
            sheet.text(0, static_cast<lxw_col_t>(c), layout.headers[c], Style{Font::Bold});
    }
    rows_.assign(parts, 0);
}

void TableWriter::write(const ReadyRows& rows) {
    for (std::size_t r = 0; r < rows.rows(); ++r) {
        const Place at = next_row();
        for (const ReadyCell* cell = rows.row_begin(r); cell != rows.row_end(r); ++cell) {
            switch (cell->kind) {
                case ReadyCell::Kind::Text: at.sheet->stored_text(at.row, cell->col, rows.text_of(*cell), cell->style); break;
                case ReadyCell::Kind::Number: at.sheet->number(at.row, cell->col, cell->number, cell->style); break;
                case ReadyCell::Kind::Blank: at.sheet->blank(at.row, cell->col, cell->style); break;
            }
        }
    }
}

void TableWriter::finish() {
    if (!framed_) return;
    for (std::size_t i = 0; i < parts_.size(); ++i) parts_[i].auto_filter(rows_[i], last_col_);
}

}  // namespace kolvari
