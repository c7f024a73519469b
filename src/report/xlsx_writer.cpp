#include "report/xlsx_writer.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <utility>

#include "base/paths.h"
#include "base/version.h"
#include "report/cell_text.h"
#include "report/fast_package.h"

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
    switch (s.shape) {
        case NumberShape::General:
        case NumberShape::Count: break;
        case NumberShape::DateTime: format_set_num_format(f, "yyyy-mm-dd hh:mm:ss"); break;
        case NumberShape::TwoPlaces: format_set_num_format(f, "0.00"); break;
        case NumberShape::Percent: format_set_num_format(f, "0.0%"); break;
        case NumberShape::Gigabytes: format_set_num_format(f, "0.0\" GB\""); break;
        case NumberShape::Days: format_set_num_format(f, "0.0\" days\""); break;
        case NumberShape::Celsius: format_set_num_format(f, "0.0\" \xC2\xB0" "C\""); break;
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

void Sheet::time(lxw_row_t row, lxw_col_t col, LocalTime value, Style style) {
    number(row, col, excel_day(value), style);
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

void Sheet::page_setup(bool repeat_header_row, bool one_page) {
    worksheet_set_landscape(ws_);
    worksheet_fit_to_pages(ws_, 1, one_page ? 1 : 0);
    check(worksheet_set_footer(ws_, "&L&A&RPage &P of &N"));
    if (repeat_header_row) check(worksheet_repeat_rows(ws_, 0, 0));
}

void Sheet::auto_filter(lxw_row_t last_row, lxw_col_t last_col) {
    check(worksheet_autofilter(ws_, 0, 0, last_row, last_col));
}

// ---- The workbook file ----------------------------------------------------

namespace {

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
    const std::string folder = folder_of(path);
    throw UnwritableFolderError(
        "The disk holding the folder '" + folder + "' is full or not writable. Free some space there and scan again.",
        text, folder,
        fault_of_errno(system_errno) == Fault::AccessDenied ? UnwritableFolderError::Why::AccessDenied
                                                            : UnwritableFolderError::Why::FullOrNotWritable,
        system_errno != 0 ? std::strerror(system_errno) : std::string());
}

#ifdef _WIN32
int duplicate_descriptor(std::FILE* f) { return ::_dup(::_fileno(f)); }
std::int64_t seek(int fd, std::int64_t offset, int origin) { return ::_lseeki64(fd, offset, origin); }
void close_descriptor(int fd) { ::_close(fd); }
int duplicate_standard_error() { return ::_dup(2); }
int open_null_device() { return ::_open("NUL", _O_WRONLY); }
void point_standard_error_at(int fd) { ::_dup2(fd, 2); }
#else
int duplicate_descriptor(std::FILE* f) { return ::dup(::fileno(f)); }
std::int64_t seek(int fd, std::int64_t offset, int origin) { return ::lseek(fd, offset, origin); }
void close_descriptor(int fd) { ::close(fd); }
int duplicate_standard_error() { return ::fcntl(2, F_DUPFD_CLOEXEC, 0); }
int open_null_device() { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); }
void point_standard_error_at(int fd) { ::dup2(fd, 2); }
#endif

// Workbooks may be open on several threads at once: the first mutes, the last restores.
std::mutex g_muted_mutex;
int g_muted_count = 0;
int g_saved_standard_error = -1;  // the original descriptor 2 while muted

}  // namespace

WriterOutputMuted::WriterOutputMuted() {
    std::lock_guard<std::mutex> lock(g_muted_mutex);
    if (g_muted_count++ > 0) return;
    std::fflush(stderr);
    const int saved = duplicate_standard_error();
    if (saved < 0) return;  // no standard error to keep the lines from
    const int null = open_null_device();
    if (null < 0) {
        close_descriptor(saved);
        return;
    }
    point_standard_error_at(null);
    close_descriptor(null);
    g_saved_standard_error = saved;
}

WriterOutputMuted::~WriterOutputMuted() {
    std::lock_guard<std::mutex> lock(g_muted_mutex);
    if (--g_muted_count > 0 || g_saved_standard_error < 0) return;
    std::fflush(stderr);
    point_standard_error_at(g_saved_standard_error);
    close_descriptor(std::exchange(g_saved_standard_error, -1));
}

void set_document_properties(lxw_workbook* wb, const std::string& path, const std::string& title, std::time_t created,
                             const std::string& comments) {
    std::string scratch_title, scratch_comments;
    std::string program = std::string(kProgramName) + " " + VERSION;
    lxw_doc_properties properties{};
    properties.title = const_cast<char*>(storable_cell_text(title, scratch_title));
    properties.author = program.data();
    properties.company = program.data();
    properties.comments = const_cast<char*>(storable_cell_text(comments, scratch_comments));
    properties.created = created;
    const lxw_error err = workbook_set_properties(wb, &properties);  // copies every text
    if (err != LXW_NO_ERROR) throw PlatformError("'" + path + "': " + lxw_strerror(err));
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Whether the writer got to a sheet's streaming file shows in the file
// position, which a duplicate descriptor (the witness) shares with the
// writer's stream: before packaging the position is put past the end of the
// file; copying the rows rewinds the file and reads it, which leaves the
// position at the end at most.
SheetStream::~SheetStream() {
    if (stream_ != nullptr) std::fclose(stream_);
    if (witness_ >= 0) close_descriptor(witness_);
    if (ws_ != nullptr) {  // the workbook is abandoned: keep the writer off the closed file
        ws_->optimize_tmpfile = nullptr;
        ws_->file = nullptr;
    }
}

SheetStream::SheetStream(SheetStream&& other) noexcept
    : ws_(std::exchange(other.ws_, nullptr)),
      stream_(std::exchange(other.stream_, nullptr)),
      witness_(std::exchange(other.witness_, -1)),
      mark_(other.mark_) {}

void SheetStream::hand_over(const std::string& path) {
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

void SheetStream::take_back() {
    ws_ = nullptr;
    if (witness_ < 0) return;
    std::FILE* stream = std::exchange(stream_, nullptr);
    if (seek(witness_, 0, SEEK_CUR) == mark_) std::fclose(stream);  // the writer never got to it
    close_descriptor(std::exchange(witness_, -1));
}

std::string scratch_folder(const std::string& fallback) {
    // A file is made and written in the temp folder, as the writer will make
    // its own: a folder that is missing, read-only, full or cannot be named
    // for the C runtime fails here rather than half-way through a workbook.
    try {
        Files& f = files();
        const std::string probe =
            f.c_runtime_path(join_path(f.temp_dir(), "kolvari-" + std::to_string(std::random_device{}()) + ".tmp"));
        if (std::FILE* out = std::fopen(probe.c_str(), "wb")) {
            static const char block[4096] = {};
            bool usable = std::fwrite(block, 1, sizeof block, out) == sizeof block && std::fflush(out) == 0;
            usable = std::fclose(out) == 0 && usable;
            std::remove(probe.c_str());
            if (usable) return folder_of(probe);
        }
    } catch (const std::exception&) {
        // No temp folder to name, or none the C runtime can open: the fallback serves.
    }
    return fallback;
}

OpenWorkbook::OpenWorkbook(const std::string& c_path, const std::string& path, const std::string& fallback_scratch)
    : path_(path) {
    const std::string scratch = scratch_folder(fallback_scratch);
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = scratch.empty() ? nullptr : const_cast<char*>(scratch.c_str());  // copied by the writer
    wb_ = workbook_new_opt(c_path.c_str(), &options);
    if (wb_ == nullptr) throw PlatformError("'" + path + "': " + lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED));
}

OpenWorkbook::~OpenWorkbook() {
    if (wb_ == nullptr) return;
    streams_.clear();  // before the sheets they belong to are freed
    lxw_workbook_free(wb_);
}

lxw_worksheet* OpenWorkbook::add_sheet(const char* name) {
    errno = 0;
    lxw_worksheet* ws = workbook_add_worksheet(wb_, name);
    // In constant-memory mode a sheet fails only when its streaming file cannot be made.
    if (ws == nullptr) fail(LXW_ERROR_CREATING_TMPFILE, path_, errno);
    streams_.emplace_back(ws);
    return ws;
}

void OpenWorkbook::close(Deflate deflate) {
    for (SheetStream& s : streams_) s.hand_over(path_);
    lxw_workbook* wb = std::exchange(wb_, nullptr);  // closed or not, workbook_close frees it
    std::optional<FastPackage> fast;
    if (deflate == Deflate::Fast) fast.emplace();
    errno = 0;
    const lxw_error err = workbook_close(wb);
    const int system_errno = errno;
    for (SheetStream& s : streams_) s.take_back();
    if (err != LXW_NO_ERROR) fail(err, path_, system_errno);
}

void check_creatable(const std::string& c_path, const std::string& path) {
    if (std::FILE* probe = std::fopen(c_path.c_str(), "wb")) {
        std::fclose(probe);
        return;
    }
    const int err = errno;
    const std::string text =
        "'" + path + "': " + lxw_strerror(LXW_ERROR_CREATING_XLSX_FILE) + " (" + std::strerror(err) + ")";
    const std::string folder = folder_of(path);
    // The folder is gone (a deleted Desktop) or takes no files; anything else keeps the writer's words.
    if (err == ENOENT || err == ENOTDIR)
        throw UnwritableFolderError("The folder '" + folder + "' does not exist. Create it and try again.", text,
                                    folder, UnwritableFolderError::Why::Missing, std::strerror(err));
    if (err == EACCES || err == EROFS || err == ENOSPC)
        throw UnwritableFolderError("The folder '" + folder + "' cannot be written. Check its permissions or free "
                                    "some space there and try again.",
                                    text, folder,
                                    err == EACCES ? UnwritableFolderError::Why::AccessDenied
                                                  : UnwritableFolderError::Why::FullOrNotWritable,
                                    std::strerror(err));
    throw PlatformError(text);
}

}  // namespace kolvari
