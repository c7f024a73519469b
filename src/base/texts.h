// Time and number texts shared by the probes, the log, the console and the workbook.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kolvari {

// A local wall-clock time: microseconds since 1970-01-01 00:00 of the local
// calendar (naive: no zone, no daylight-saving shift applied).
struct LocalTime {
    std::int64_t micros = 0;
    friend bool operator==(LocalTime a, LocalTime b) { return a.micros == b.micros; }
    friend bool operator<(LocalTime a, LocalTime b) { return a.micros < b.micros; }
};

struct CivilTime {
    int year = 1970, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    int microsecond = 0;
};

constexpr std::int64_t kMicrosPerSecond = 1000000;
constexpr std::int64_t kMicrosPerHour = 3600 * kMicrosPerSecond;
constexpr std::int64_t kMicrosPerDay = 24 * kMicrosPerHour;

// Nullopt when a field is out of range; make_local throws std::invalid_argument then.
std::optional<LocalTime> try_make_local(const CivilTime& c);
LocalTime make_local(const CivilTime& c);
CivilTime civil(LocalTime t);

inline LocalTime add_micros(LocalTime t, std::int64_t micros) { return LocalTime{t.micros + micros}; }

// Whole days from `then` to `now`, rounded down (half a day in the future gives -1).
std::int64_t whole_days_between(LocalTime then, LocalTime now);

std::string format_short_datetime(LocalTime t);  // YYYY-MM-DD HH:MM
// The inverse of format_short_datetime. Each parse_* below has a try_parse_*
// beside it that answers nullopt where the throwing form throws
// std::invalid_argument (whose text says what is wrong).
std::optional<LocalTime> try_parse_short_datetime(std::string_view text);
LocalTime parse_short_datetime(std::string_view text);
std::string format_log_stamp(LocalTime t);   // YYYY-MM-DD HH:MM:SS,mmm
std::string format_clock(LocalTime t);       // HH:MM:SS
std::string format_dmtf14(LocalTime t);      // yyyymmddHHMMSS
std::string format_file_stamp(LocalTime t);  // yyyyMMdd-HHmmss, for file names
// The calendar date of a time: 2026-12-15.
std::string format_date(LocalTime t);
// ISO 8601 with milliseconds and the offset from UTC: 2026-12-15T10:04:05.123+01:00.
std::string format_iso8601(LocalTime t, int utc_offset_minutes);
// The instant a local wall-clock time stands for, as microseconds since 1970 in
// UTC, given that clock's offset from UTC: comparable across time zones.
std::int64_t utc_micros(LocalTime local, int utc_offset_minutes);
// The inverse of format_iso8601: exactly that form, read as the local time and,
// in `utc_offset_minutes`, its offset. Throws std::invalid_argument otherwise.
LocalTime parse_iso8601(std::string_view text, int& utc_offset_minutes);
struct OffsetTime {
    LocalTime local;
    int utc_offset_minutes = 0;
};
std::optional<OffsetTime> try_parse_iso8601(std::string_view text);

// The 14 digits before the point of a DMTF date-time, read as a local time.
// Throws std::invalid_argument when the text does not start with 14 digits of a valid time.
LocalTime parse_dmtf14(std::string_view text);
std::optional<LocalTime> try_parse_dmtf14(std::string_view text);
// The first 8 digits (YYYYMMDD) as local midnight; throws std::invalid_argument.
LocalTime parse_yyyymmdd(std::string_view text);
std::optional<LocalTime> try_parse_yyyymmdd(std::string_view text);

// Shortest decimal text that reads back as the same double, with at least one
// digit after the point (16.0, 15.86). Never uses an exponent.
// A span as a deadline is told: "20 s" for whole seconds, else "250 ms".
std::string span_text(std::chrono::milliseconds span);

std::string number_text(double value);
// Rounded to `places` decimal places on the exact binary value, ties to even.
double round_places(double value, int places);
// Rounded to a whole number, ties to even.
long long round_whole(double value);

// The first `count` characters (code points) of a UTF-8 text. A cut never lands
// inside a character, so the result stays well-formed when the input was.
std::string first_characters(std::string_view text, std::size_t count);

// The length of the well-formed UTF-8 sequence at `i` (1 to 4) and, in `cp`,
// its code point; 0 when the bytes there are not one (a stray continuation
// byte, a cut-off sequence, an overlong form, a surrogate, beyond U+10FFFF).
std::size_t utf8_sequence_at(std::string_view text, std::size_t i, char32_t& cp);

// Appends a code point (at most U+10FFFF, not a surrogate) as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// The text made fit to stand inside one line (of the log, of standard output,
// one bullet of the concerns) and to be read as it is: what a terminal or an
// editor would obey or hide is shown instead, and the result is always
// well-formed UTF-8.
//   - CR as \r, LF as \n, every other C0 character as \xHH (DEL is kept: it
//     neither breaks a line nor moves text);
//   - each byte that is not part of a well-formed UTF-8 sequence as \xHH;
//   - the C1 controls (U+0080 to U+009F), the characters that Unicode counts
//     as line breaks (U+2028, U+2029) and every format character (Unicode's
//     category Cf, as of Unicode 15.1: the bidirectional embeddings,
//     overrides, isolates and marks U+202A-U+202E, U+2066-U+2069, U+200E,
//     U+200F, U+061C; the invisible ones such as U+00AD, U+200B-U+200D,
//     U+2060-U+2064, U+FEFF and the tags U+E0001-U+E007F) as \uHHHH, a
//     character beyond U+FFFF as its two UTF-16 halves \uHHHH\uHHHH, the
//     form JSON reads.
// All other characters are kept as they are, so escaping twice changes
// nothing more.
std::string escape_controls(std::string_view text);

// How the bytes of a text file are encoded, as Windows tools write text: a
// UTF-16 byte order mark, or a NUL beside every other byte of the start (as
// Notepad's and PowerShell's "Unicode" leave it without a mark), says UTF-16;
// anything else is taken for UTF-8, with or without its mark. A file of NULs
// alone (one never written) is not UTF-16.
enum class TextEncoding { Utf8, Utf16LittleEndian, Utf16BigEndian };
TextEncoding text_encoding_of(std::string_view bytes);

// Upper/lower-case for ASCII letters; other bytes (UTF-8 sequences) unchanged.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

}  // namespace kolvari
