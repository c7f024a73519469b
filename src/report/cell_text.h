// Texts in the form a worksheet cell can store.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kolvari {

// The most a cell holds, counted as Excel counts: UTF-16 code units.
inline constexpr std::size_t kCellTextLimit = 32767;
// Ends a text that had to be cut to fit a cell.
inline constexpr std::string_view kTruncatedMarker = "\u2026 [truncated]";

// Returns `text` as a NUL-terminated string that a cell can store without
// loss or damage to the file. Most texts come back unchanged (the returned
// pointer is text.c_str()); otherwise the repaired text is built in `scratch`:
//   - bytes that are not well-formed UTF-8 (and an embedded NUL) become U+FFFD;
//   - control characters other than tab, line feed and carriage return, and the
//     non-characters U+FFFE and U+FFFF, are written in the file format's
//     escaped form _xHHHH_, which a spreadsheet program reads back as the
//     character itself (a carriage return is passed on as it is, and the
//     writer itself stores it in that form, as _x000D_);
//   - a literal "_xHHHH_" in the text is protected as "_x005F_xHHHH_" so that it
//     is not read back as an escape;
//   - a text longer than kCellTextLimit is cut on a character boundary and ends
//     in kTruncatedMarker. Escapes count by their written length here, so the
//     result also passes libxlsxwriter's own length check.
const char* storable_cell_text(const std::string& text, std::string& scratch);

// True when `text` holds, after upper-casing its ASCII letters, any of the
// words that mark an alarming cell on every sheet: ALERT, SUSPENDED, OUTDATED,
// ERROR, CRITICAL, NONE FOUND.
bool contains_sheet_alarm(std::string_view text);

// True when `text` holds, exactly as written, any of the dashboard's alarm
// texts: OUTDATED, SUSPENDED, NONE FOUND, Access Denied, Poor, Sensor Locked,
// and the Network values "Local network only" and "No network".
bool contains_dashboard_alarm(std::string_view text);

// The rule for a value on the dashboard's Summary (and for the same values
// wherever else they are shown): a dashboard alarm text or a sheet alarm word.
inline bool is_summary_alarm(std::string_view value) {
    return contains_dashboard_alarm(value) || contains_sheet_alarm(value);
}

}  // namespace kolvari
