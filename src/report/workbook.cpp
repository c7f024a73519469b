// The dashboard workbook, written with libxlsxwriter in its constant-memory
// mode: each sheet streams row by row to a temporary file, so memory stays flat
// however many rows a scan brings. That mode cannot go back to a written row,
// so every cell's final format (highlighting included) is settled as it is
// written, and the Summary sheet is written strictly top to bottom.
#include "report/workbook.h"

#include <xlsxwriter.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "report/cell_text.h"
#include "report/file_replace.h"
#include "report/summary.h"
#include "scan/platform.h"
#include "scan/texts.h"

namespace kolvari {
namespace {

// ---- Formats ------------------------------------------------------------

enum class Font : std::uint8_t { Plain, Bold, Title, ConcernsHeading, Alarm, Footnote, Count };

// A cell's look, from which its libxlsxwriter format is made (and cached).
struct Style {
    Font font = Font::Plain;
    bool wrap_top = false;
    bool red_fill = false;
    bool border = false;
};

// An alarming cell keeps its alignment and border but takes the red fill and
// the white bold font in place of its own font.
Style highlighted(Style s) {
    s.font = Font::Alarm;
    s.red_fill = true;
    return s;
}

class Formats {
public:
    explicit Formats(lxw_workbook* wb) : wb_(wb) {}

    // nullptr for the default look, as libxlsxwriter takes it.
    lxw_format* get(Style s) {
        const std::size_t key =
            static_cast<std::size_t>(s.font) * 8 + (s.wrap_top ? 4 : 0) + (s.red_fill ? 2 : 0) + (s.border ? 1 : 0);
        if (key == 0) return nullptr;
        lxw_format*& slot = cache_[key];
        if (slot == nullptr) slot = make(s);
        return slot;
    }

private:
    lxw_format* make(Style s) {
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

    lxw_workbook* wb_;
    std::array<lxw_format*, static_cast<std::size_t>(Font::Count) * 8> cache_{};
};

// ---- Cells --------------------------------------------------------------

// Writes cells and turns any writer error into an exception naming the file.
class Sheet {
public:
    Sheet(lxw_worksheet* ws, Formats& formats, const std::string& path) : ws_(ws), formats_(formats), path_(path) {}

    void text(lxw_row_t row, lxw_col_t col, const std::string& value, Style style) {
        if (value.empty()) {
            blank(row, col, style);
            return;
        }
        check(worksheet_write_string(ws_, row, col, storable_cell_text(value, scratch_), formats_.get(style)));
    }
    void number(lxw_row_t row, lxw_col_t col, double value, Style style) {
        // A non-finite number has no form in the file; show it as its text.
        if (!std::isfinite(value)) {
            text(row, col, number_text(value), style);
            return;
        }
        check(worksheet_write_number(ws_, row, col, value, formats_.get(style)));
    }
    void blank(lxw_row_t row, lxw_col_t col, Style style) {
        if (lxw_format* f = formats_.get(style)) check(worksheet_write_blank(ws_, row, col, f));
    }
    void width(lxw_col_t col, double stored_width) {
        // libxlsxwriter adds the cell padding (5 pixels of 7 per character) to
        // the width it is given; take it off so the file holds the width itself.
        check(worksheet_set_column(ws_, col, col, stored_width - 5.0 / 7.0, nullptr));
    }
    void merge(lxw_row_t first_row, lxw_col_t col, lxw_row_t last_row, const std::string& value, Style style) {
        // Registers the merge. In constant-memory mode the rows above the
        // current one are already written (with this same format), and the
        // writer skips them; it only pads the range's remaining rows.
        check(worksheet_merge_range(ws_, first_row, col, last_row, col, storable_cell_text(value, scratch_),
                                    formats_.get(style)));
    }

    void check(lxw_error err) const {
        if (err != LXW_NO_ERROR) throw PlatformError("'" + path_ + "': " + lxw_strerror(err));
    }

private:
    lxw_worksheet* ws_;
    Formats& formats_;
    const std::string& path_;
    std::string scratch_;
};

// ---- Sheets -------------------------------------------------------------

constexpr std::array<double, 3> kWidths{35, 55, 65};
constexpr double kWideColumn = 100;  // column D on Summary and Services

void set_widths(Sheet& sheet, bool wide_d) {
    for (lxw_col_t c = 0; c < kWidths.size(); ++c) sheet.width(c, kWidths[c]);
    if (wide_d) sheet.width(3, kWideColumn);
}

// One Result list as a table: the header row holds the union of the records'
// columns in order of first appearance. Returns the last used row (1-based).
lxw_row_t write_table(Sheet& sheet, const ResultList& list, const std::string& path) {
    if (list.empty()) return 1;

    std::vector<const std::string*> columns;
    std::unordered_map<std::string_view, lxw_col_t> index;
    // Records of one list normally share one column order, so the column at
    // the same position is tried before the lookup.
    auto column_of = [&](const std::string& name, std::size_t position) -> lxw_col_t {
        if (position < columns.size() && *columns[position] == name) return static_cast<lxw_col_t>(position);
        const auto it = index.find(name);
        if (it != index.end()) return it->second;
        if (columns.size() >= LXW_COL_MAX) sheet.check(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
        const auto col = static_cast<lxw_col_t>(columns.size());
        columns.push_back(&name);
        index.emplace(name, col);
        return col;
    };
    for (const Record& record : list)
        for (std::size_t i = 0; i < record.fields.size(); ++i) column_of(record.fields[i].first, i);

    if (list.size() >= LXW_ROW_MAX)
        throw PlatformError("'" + path + "': " + lxw_strerror(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE));

    for (lxw_col_t c = 0; c < columns.size(); ++c) sheet.text(0, c, *columns[c], Style{Font::Bold});

    // Every data cell lies inside the highlighted area (row 2 to the last row,
    // column A to the last column), so each is judged on its own text.
    lxw_row_t row = 1;
    for (const Record& record : list) {
        for (std::size_t i = 0; i < record.fields.size(); ++i) {
            const auto& [name, value] = record.fields[i];
            const lxw_col_t col = column_of(name, i);
            if (const auto* s = std::get_if<std::string>(&value)) {
                sheet.text(row, col, *s, contains_sheet_alarm(*s) ? highlighted(Style{}) : Style{});
            } else if (const auto* d = std::get_if<double>(&value)) {
                sheet.number(row, col, *d, contains_sheet_alarm(number_text(*d)) ? highlighted(Style{}) : Style{});
            }
        }
        ++row;
    }
    return row;  // 0-based index of the next row == 1-based number of the last
}

constexpr std::array<std::string_view, 6> kDashboardAlarms{"OUTDATED",      "SUSPENDED", "NONE FOUND",
                                                           "Access Denied", "Poor",      "Sensor Locked"};

bool contains_dashboard_alarm(std::string_view value) {
    return std::any_of(kDashboardAlarms.begin(), kDashboardAlarms.end(),
                       [&](std::string_view word) { return value.find(word) != std::string_view::npos; });
}

std::string concerns_text(const std::vector<std::string>& concerns) {
    if (concerns.empty()) return "No major concerns detected.";
    std::string out;
    for (const std::string& c : concerns) {
        if (!out.empty()) out += "\r\n";
        out += "\u2022 ";
        out += c;
    }
    return out;
}

// The sheet-wide rule applied to a cell written with `base`.
Style judged(const std::string& value, Style base) { return contains_sheet_alarm(value) ? highlighted(base) : base; }

void write_summary(Sheet& sheet, const ScanResults& r) {
    const Style wrap{Font::Plain, true};
    sheet.text(0, 0, "Kolvari Diagnostic - " + r.computer_name, Style{Font::Title});  // row 1 is never judged

    const std::string concerns = concerns_text(r.concerns);
    const bool any = !r.concerns.empty();
    Style concerns_style = any ? Style{Font::Alarm, true, true, true} : wrap;
    concerns_style = judged(concerns, concerns_style);
    const lxw_row_t last = static_cast<lxw_row_t>(std::max<std::size_t>(25, 3 + r.concerns.size()));  // 1-based
    if (last >= LXW_ROW_MAX) sheet.check(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);

    const std::vector<SummaryRow> rows = summary_rows(r);
    auto next = rows.begin();
    for (lxw_row_t row = 2; row <= last; ++row) {
        const lxw_row_t at = row - 1;
        if (next != rows.end() && next->row == row) {
            sheet.text(at, 0, next->label, judged(next->label, Style{Font::Bold}));
            if (next->value) {
                const bool alarm = contains_dashboard_alarm(*next->value) || contains_sheet_alarm(*next->value);
                sheet.text(at, 1, *next->value, alarm ? highlighted(wrap) : wrap);
            } else {
                sheet.blank(at, 1, wrap);
            }
            sheet.text(at, 2, next->note, judged(next->note, wrap));
            ++next;
        }
        if (row == 2) {
            sheet.text(at, 3, "CONCERNS", judged("CONCERNS", Style{Font::ConcernsHeading}));
        } else if (row == 3) {
            sheet.text(at, 3, concerns, concerns_style);
        } else {
            sheet.blank(at, 3, concerns_style);  // inside the merged block
        }
    }
    sheet.merge(2, 3, last - 1, concerns, concerns_style);
}

void write_footnote(Sheet& sheet, lxw_row_t last_used_row, const char* text) {
    // Two rows below the last used row (1-based), hence index last + 1.
    sheet.text(last_used_row + 1, 0, text, Style{Font::Footnote});
}

// ---- The workbook file ----------------------------------------------------

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The writer's failures that come from the disk: the package or a streaming
// file could not be made, written or read back.
bool is_disk_failure(lxw_error err) {
    switch (err) {
        case LXW_ERROR_CREATING_XLSX_FILE:
        case LXW_ERROR_CREATING_TMPFILE:
        case LXW_ERROR_READING_TMPFILE:
        case LXW_ERROR_ZIP_FILE_OPERATION:
        case LXW_ERROR_ZIP_FILE_ADD:
        case LXW_ERROR_ZIP_CLOSE: return true;
        default: return false;
    }
}

// A failure of the writer as a whole. One that comes from the disk says so in
// a sentence naming the folder; the writer's own words (and the C runtime's
// errno, which it leaves behind) go with it for the log.
[[noreturn]] void fail(lxw_error err, const std::string& path, int system_errno) {
    std::string text = "'" + path + "': " + lxw_strerror(err);
    if (system_errno != 0) text += std::string(" (") + std::strerror(system_errno) + ")";
    if (!is_disk_failure(err)) throw PlatformError(text);
    throw ActionableError("The disk holding the folder '" + folder_of(path) +
                              "' is full or not writable. Free some space there and scan again.",
                          text);
}

#ifdef _WIN32
int duplicate_descriptor(std::FILE* f) { return ::_dup(::_fileno(f)); }
std::int64_t seek(int fd, std::int64_t offset, int origin) { return ::_lseeki64(fd, offset, origin); }
void close_descriptor(int fd) { ::_close(fd); }
#else
int duplicate_descriptor(std::FILE* f) { return ::dup(::fileno(f)); }
std::int64_t seek(int fd, std::int64_t offset, int origin) { return ::lseek(fd, offset, origin); }
void close_descriptor(int fd) { ::close(fd); }
#endif

// A sheet's streaming file. The writer opens it with the sheet and closes it
// only when it copies the sheet's rows into the package: never for a sheet
// without rows, and not for the sheets after the point where packaging fails.
// This owner closes it on every path where the writer does not.
//
// Whether the writer got to it shows in the file position, which a duplicate
// descriptor (the witness) shares with the writer's stream: before packaging
// the position is put past the end of the file; copying the rows rewinds the
// file and reads it, which leaves the position at the end at most.
class SheetStream {
public:
    explicit SheetStream(lxw_worksheet* ws) : ws_(ws), stream_(ws->optimize_tmpfile) {}
    ~SheetStream() {
        if (stream_ != nullptr) std::fclose(stream_);
        if (witness_ >= 0) close_descriptor(witness_);
        if (ws_ != nullptr) {  // the workbook is abandoned: keep the writer off the closed file
            ws_->optimize_tmpfile = nullptr;
            ws_->file = nullptr;
        }
    }
    SheetStream(SheetStream&& other) noexcept
        : ws_(std::exchange(other.ws_, nullptr)),
          stream_(std::exchange(other.stream_, nullptr)),
          witness_(std::exchange(other.witness_, -1)),
          mark_(other.mark_) {}
    SheetStream(const SheetStream&) = delete;
    SheetStream& operator=(const SheetStream&) = delete;
    SheetStream& operator=(SheetStream&&) = delete;

    // Just before packaging.
    void hand_over(const std::string& path) {
        if (ws_->dim_rowmin == LXW_ROW_MAX) {  // no rows: the writer never touches the file again
            std::fclose(std::exchange(stream_, nullptr));
            ws_->optimize_tmpfile = nullptr;
            ws_->file = nullptr;
            return;
        }
        // The writer would write the row it still holds as its first packaging
        // step; done now, nothing moves the position after the mark.
        lxw_worksheet_write_single_row(ws_);
        std::fflush(stream_);
        witness_ = duplicate_descriptor(stream_);
        const std::int64_t end = witness_ < 0 ? -1 : seek(witness_, 0, SEEK_END);
        mark_ = end + 1;
        if (end < 0 || seek(witness_, mark_, SEEK_SET) != mark_)
            throw PlatformError("'" + path + "': a streaming file could not be prepared for packaging (" +
                                std::strerror(errno) + ")");
    }

    // After packaging, whatever came of it; the sheet itself is gone by then.
    void take_back() {
        ws_ = nullptr;
        if (witness_ < 0) return;
        std::FILE* stream = std::exchange(stream_, nullptr);
        if (seek(witness_, 0, SEEK_CUR) == mark_) std::fclose(stream);  // the writer never got to it
        close_descriptor(std::exchange(witness_, -1));
    }

private:
    lxw_worksheet* ws_;
    std::FILE* stream_;
    int witness_ = -1;
    std::int64_t mark_ = 0;
};

// Owns an open libxlsxwriter workbook, and its sheets' streaming files, until
// it is closed or abandoned.
class OpenWorkbook {
public:
    // `scratch` is the folder for the writer's streaming files, in the C
    // runtime's form; empty leaves the choice to the writer (TMP, TEMP, then
    // the working folder, which it also falls back on when `scratch` fails).
    OpenWorkbook(const std::string& c_path, const std::string& path, std::string scratch) : path_(path) {
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = scratch.empty() ? nullptr : scratch.data();  // copied by the writer
        wb_ = workbook_new_opt(c_path.c_str(), &options);
        if (wb_ == nullptr) throw PlatformError("'" + path + "': " + lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED));
    }
    ~OpenWorkbook() {
        if (wb_ == nullptr) return;
        streams_.clear();  // before the sheets they belong to are freed
        lxw_workbook_free(wb_);
    }
    OpenWorkbook(const OpenWorkbook&) = delete;
    OpenWorkbook& operator=(const OpenWorkbook&) = delete;

    lxw_workbook* get() const { return wb_; }

    lxw_worksheet* add_sheet(const char* name) {
        errno = 0;
        lxw_worksheet* ws = workbook_add_worksheet(wb_, name);
        // In constant-memory mode a sheet fails only when its streaming file cannot be made.
        if (ws == nullptr) fail(LXW_ERROR_CREATING_TMPFILE, path_, errno);
        streams_.emplace_back(ws);
        return ws;
    }

    // Packages the workbook into its file; throws what went wrong.
    void close() {
        for (SheetStream& s : streams_) s.hand_over(path_);
        lxw_workbook* wb = std::exchange(wb_, nullptr);  // closed or not, workbook_close frees it
        errno = 0;
        const lxw_error err = workbook_close(wb);
        const int system_errno = errno;
        for (SheetStream& s : streams_) s.take_back();
        if (err != LXW_NO_ERROR) fail(err, path_, system_errno);
    }

private:
    std::string path_;
    lxw_workbook* wb_ = nullptr;
    std::vector<SheetStream> streams_;
};

void write_workbook(const ScanResults& r, const std::string& c_path, const std::string& path) {
    // The writer opens its output only when it packages the workbook; make
    // sure the file can be made before any work is done, so that a folder
    // without write access fails at once and the writer never fails late on
    // opening it (it would leave its own streaming files open).
    if (std::FILE* probe = std::fopen(c_path.c_str(), "wb")) {
        std::fclose(probe);
    } else {
        const int err = errno;
        throw PlatformError("'" + path + "': " + lxw_strerror(LXW_ERROR_CREATING_XLSX_FILE) + " (" +
                            std::strerror(err) + ")");
    }

    // The streaming files go beside the workbook: a folder the user can write
    // to, where TEMP or the working folder need not be.
    OpenWorkbook wb(c_path, path, folder_of(c_path));
    Formats formats(wb.get());

    const auto data = data_sheets(r);

    // Sheets are created in workbook order first, then filled one by one.
    Sheet summary(wb.add_sheet("Summary"), formats, path);
    std::vector<Sheet> sheets;
    sheets.reserve(data.size());
    for (const DataSheet& d : data) sheets.emplace_back(wb.add_sheet(d.name), formats, path);

    set_widths(summary, true);
    write_summary(summary, r);
    for (std::size_t i = 0; i < data.size(); ++i) {
        Sheet& sheet = sheets[i];
        set_widths(sheet, std::string_view(data[i].name) == "Services");
        const lxw_row_t last = write_table(sheet, *data[i].list, path);
        if (data[i].footnote != nullptr) write_footnote(sheet, last, data[i].footnote);
    }

    wb.close();
}

}  // namespace

void build_dashboard_workbook(const ScanResults& results, const std::string& path) {
    try {
        write_then_replace(
            path, [&](const std::string& temp) { write_workbook(results, platform().c_runtime_path(temp), path); });
    } catch (const FileInUseError& e) {
        throw FileInUseError("The dashboard '" + path + "' is open in another program. Close it and scan again.",
                             e.system_text());
    }
}

}  // namespace kolvari
