// The workbook writer every report shares: cell looks and their cached
// libxlsxwriter formats, a cell writer that turns writer errors into
// exceptions naming the file, and the owner of an open workbook. Workbooks are
// written in libxlsxwriter's constant-memory mode: each sheet streams row by
// row to a scratch file, so memory stays flat however many rows are written.
// That mode cannot go back to a written row, so every cell's final format is
// settled as it is written, and a sheet is written strictly top to bottom.
#pragma once

#include <xlsxwriter.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/record.h"

namespace kolvari {

// ---- Formats ------------------------------------------------------------

enum class Font : std::uint8_t { Plain, Bold, Title, ConcernsHeading, Alarm, Footnote, Count };

// How a number cell shows its value: as it is, as a date and time (an Excel
// serial day number), to two places, as a percentage, or to one place with
// its unit, as the dashboard's texts show it ("16.0 GB", "3.0 days", "45.0 °C").
enum class NumberShape : std::uint8_t { General, DateTime, TwoPlaces, Percent, Gigabytes, Days, Celsius, Count };

// A cell's look, from which its libxlsxwriter format is made (and cached).
struct Style {
    Font font = Font::Plain;
    bool wrap_top = false;
    bool red_fill = false;
    bool border = false;
    NumberShape shape = NumberShape::General;
};

// An alarming cell keeps its alignment and border but takes the red fill and
// the white bold font in place of its own font.
Style highlighted(Style s);

// The rule every sheet applies to a cell written with `base`: highlighted
// when its text holds a sheet alarm word (see contains_sheet_alarm).
Style judged(const std::string& text, Style base);

class Formats {
public:
    explicit Formats(lxw_workbook* wb) : wb_(wb) {}

    // nullptr for the default look, as libxlsxwriter takes it.
    lxw_format* get(Style s) {
        const std::size_t key =
            (static_cast<std::size_t>(s.font) * 8 + (s.wrap_top ? 4 : 0) + (s.red_fill ? 2 : 0) + (s.border ? 1 : 0)) *
                kShapes +
            static_cast<std::size_t>(s.shape);
        if (key == 0) return nullptr;
        lxw_format*& slot = cache_[key];
        if (slot == nullptr) slot = make(s);
        return slot;
    }

private:
    static constexpr std::size_t kShapes = static_cast<std::size_t>(NumberShape::Count);
    lxw_format* make(Style s);

    lxw_workbook* wb_;
    std::array<lxw_format*, static_cast<std::size_t>(Font::Count) * 8 * kShapes> cache_{};
};

// ---- Cells --------------------------------------------------------------

// A local time as the number a date-and-time cell holds: Excel's serial day,
// counted from 1899-12-30, 25569 days before 1970-01-01.
inline double excel_day(LocalTime t) {
    return static_cast<double>(t.micros) / static_cast<double>(kMicrosPerDay) + 25569.0;
}

// Writes cells and turns any writer error into an exception naming the file.
class Sheet {
public:
    Sheet(lxw_worksheet* ws, Formats& formats, const std::string& path) : ws_(ws), formats_(formats), path_(path) {}

    void text(lxw_row_t row, lxw_col_t col, const std::string& value, Style style);
    // A text already in the form a cell stores (storable_cell_text), not empty.
    void stored_text(lxw_row_t row, lxw_col_t col, const char* stored, Style style) {
        check(worksheet_write_string(ws_, row, col, stored, formats_.get(style)));
    }
    void number(lxw_row_t row, lxw_col_t col, double value, Style style);
    // A local time as a date-and-time cell (give the style NumberShape::DateTime).
    void time(lxw_row_t row, lxw_col_t col, LocalTime value, Style style);
    void blank(lxw_row_t row, lxw_col_t col, Style style);
    // A table's data cell: a text or a number, judged on its own text; nothing
    // for an absent value.
    void data(lxw_row_t row, lxw_col_t col, const Value& value);
    void width(lxw_col_t col, double stored_width);
    void merge(lxw_row_t first_row, lxw_col_t col, lxw_row_t last_row, const std::string& value, Style style);

    // Keeps the first row in view while the rows below scroll.
    void freeze_header_row();
    // Printing: landscape, one page wide (and as many tall as it takes, or
    // exactly one page with `one_page`), the sheet's name and "Page N of M"
    // in the footer, and with `repeat_header_row` the first row on every page.
    void page_setup(bool repeat_header_row, bool one_page);
    // A filter button on each header cell of columns 0..last_col over rows
    // 0..last_row (0-based); a table without data rows gets its header only.
    void auto_filter(lxw_row_t last_row, lxw_col_t last_col);

    void check(lxw_error err) const {
        if (err != LXW_NO_ERROR) throw PlatformError("'" + path_ + "': " + lxw_strerror(err));
    }

private:
    lxw_worksheet* ws_;
    Formats& formats_;
    const std::string& path_;
    std::string scratch_;
};

// ---- The workbook file ----------------------------------------------------

// The writer opens its output only when it packages the workbook; this makes
// sure the file can be made before any work is done, so that a folder without
// write access fails at once and the writer never fails late on opening it (it
// would leave its own streaming files open). `c_path` is the name fopen()
// takes, `path` the one errors show.
void check_creatable(const std::string& c_path, const std::string& path);

// A sheet's streaming file. The writer opens it with the sheet and closes it
// only when it copies the sheet's rows into the package: never for a sheet
// without rows, and not for the sheets after the point where packaging fails.
// This owner closes it on every path where the writer does not.
class SheetStream {
public:
    explicit SheetStream(lxw_worksheet* ws) : ws_(ws), stream_(ws->optimize_tmpfile) {}
    ~SheetStream();
    SheetStream(SheetStream&& other) noexcept;
    SheetStream(const SheetStream&) = delete;
    SheetStream& operator=(const SheetStream&) = delete;
    SheetStream& operator=(SheetStream&&) = delete;

    // Just before packaging.
    void hand_over(const std::string& path);
    // After packaging, whatever came of it; the sheet itself is gone by then.
    void take_back();

private:
    lxw_worksheet* ws_;
    std::FILE* stream_;
    int witness_ = -1;  // a duplicate descriptor sharing the stream's position
    std::int64_t mark_ = 0;
};

// The writer reports its failures twice: in its return codes, and as lines of
// its own printed to the C runtime's standard error ("[ERROR] workbook_close():
// Zip ZIP_ERRNO error ..."). Those lines would reach whoever reads the
// program's errors, beside the sentence that says the same thing plainly.
// While any instance lives, the C runtime's descriptor 2 points at the null
// device; the last one to go puts the original back. A process without a
// standard error is left as it is.
class WriterOutputMuted {
public:
    WriterOutputMuted();
    ~WriterOutputMuted();
    WriterOutputMuted(const WriterOutputMuted&) = delete;
    WriterOutputMuted& operator=(const WriterOutputMuted&) = delete;
};

// Owns an open libxlsxwriter workbook, and its sheets' streaming files, until
// it is closed or abandoned. The writer's own error lines are muted meanwhile.
class OpenWorkbook {
public:
    // The writer's streaming files go to the account's temp folder (see
    // scratch_folder), so that nothing short-lived appears beside the report
    // (a Desktop synced to a cloud drive, a share); only when that folder does
    // not take a file do they go to `fallback_scratch` (the report's folder, in
    // the C runtime's form), and when that fails too the writer itself tries
    // TMP, TEMP and then the working folder.
    OpenWorkbook(const std::string& c_path, const std::string& path, const std::string& fallback_scratch);
    ~OpenWorkbook();
    OpenWorkbook(const OpenWorkbook&) = delete;
    OpenWorkbook& operator=(const OpenWorkbook&) = delete;

    lxw_workbook* get() const { return wb_; }
    lxw_worksheet* add_sheet(const char* name);
    // How the package step deflates: at the writer's own level, or with Fast
    // at zlib's fastest (fast_package.h), for a workbook large enough to care.
    enum class Deflate { Default, Fast };
    // Packages the workbook into its file; throws what went wrong.
    void close(Deflate deflate = Deflate::Default);

private:
    WriterOutputMuted muted_;  // first in, last out: it spans every writer call
    std::string path_;
    lxw_workbook* wb_ = nullptr;
    std::vector<SheetStream> streams_;
};

// The document properties a spreadsheet program shows under File > Info:
// the title, the program's name and version as author and company, when the
// data was gathered (UTC seconds), and a comment.
void set_document_properties(lxw_workbook* wb, const std::string& path, const std::string& title, std::time_t created,
                             const std::string& comments);

// The folder for a workbook's streaming files, in the C runtime's form: the
// account's temp folder (files().temp_dir()) when a file can be made, written
// and removed there, else `fallback`.
std::string scratch_folder(const std::string& fallback);

// The folder part of a path ("" when it has none).
std::string folder_of(const std::string& path);

}  // namespace kolvari
