#include "base/texts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <system_error>

namespace kolvari {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
    month = static_cast<int>(m);
    day = static_cast<int>(d);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
    static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[static_cast<std::size_t>(m - 1)];
}

// Whether `text` has ASCII digits at [pos, pos + count).
bool digits_at(std::string_view text, std::size_t pos, std::size_t count) {
    if (text.size() < pos + count) return false;
    for (std::size_t i = pos; i < pos + count; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// The number of the digits at [pos, pos + count), which digits_at() has checked.
int digits(std::string_view text, std::size_t pos, std::size_t count) {
    int v = 0;
    for (std::size_t i = pos; i < pos + count; ++i) v = v * 10 + (text[i] - '0');
    return v;
}

// Whether `text` is exactly of `shape`: 'd' a digit, '+' a sign, any other
// character itself.
bool shaped_as(std::string_view text, std::string_view shape) {
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char want = shape[i], c = text[i];
        if (want == 'd' ? c < '0' || c > '9' : want == '+' ? c != '+' && c != '-' : c != want) return false;
    }
    return true;
}

constexpr std::string_view kShortShape = "dddd-dd-dd dd:dd";
constexpr std::string_view kIsoShape = "dddd-dd-ddTdd:dd:dd.ddd+dd:dd";  // 2026-12-15T10:04:05.123+01:00

}  // namespace

std::optional<LocalTime> try_make_local(const CivilTime& c) {
    if (c.year < 1 || c.year > 9999 || c.month < 1 || c.month > 12 || c.day < 1 ||
        c.day > days_in_month(c.year, c.month) || c.hour < 0 || c.hour > 23 || c.minute < 0 || c.minute > 59 ||
        c.second < 0 || c.second > 59 || c.microsecond < 0 || c.microsecond > 999999) {
        return std::nullopt;
    }
    const std::int64_t days = days_from_civil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day));
    const std::int64_t secs = days * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
    return LocalTime{secs * kMicrosPerSecond + c.microsecond};
}

LocalTime make_local(const CivilTime& c) {
    if (const auto t = try_make_local(c)) return *t;
    throw std::invalid_argument("date or time out of range");
}

CivilTime civil(LocalTime t) {
    CivilTime c;
    const std::int64_t days = floor_div(t.micros, kMicrosPerDay);
    std::int64_t rest = t.micros - days * kMicrosPerDay;
    civil_from_days(days, c.year, c.month, c.day);
    c.hour = static_cast<int>(rest / (3600 * kMicrosPerSecond));
    rest %= 3600 * kMicrosPerSecond;
    c.minute = static_cast<int>(rest / (60 * kMicrosPerSecond));
    rest %= 60 * kMicrosPerSecond;
    c.second = static_cast<int>(rest / kMicrosPerSecond);
    c.microsecond = static_cast<int>(rest % kMicrosPerSecond);
    return c;
}

std::int64_t whole_days_between(LocalTime then, LocalTime now) {
    return floor_div(now.micros - then.micros, kMicrosPerDay);
}

std::string format_short_datetime(LocalTime t) {
    const CivilTime c = civil(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", c.year, c.month, c.day, c.hour, c.minute);
    return buf;
}

std::optional<LocalTime> try_parse_short_datetime(std::string_view text) {
    if (!shaped_as(text, kShortShape)) return std::nullopt;
    CivilTime c;
    c.year = digits(text, 0, 4);
    c.month = digits(text, 5, 2);
    c.day = digits(text, 8, 2);
    c.hour = digits(text, 11, 2);
    c.minute = digits(text, 14, 2);
    return try_make_local(c);
}

LocalTime parse_short_datetime(std::string_view text) {
    if (const auto t = try_parse_short_datetime(text)) return *t;
    if (!shaped_as(text, kShortShape))
        throw std::invalid_argument("not a date and time: '" + std::string(text.substr(0, 40)) + "'");
    throw std::invalid_argument("not a valid date and time: '" + std::string(text) + "'");
}

std::string format_date(LocalTime t) {
    const CivilTime c = civil(t);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
    return buf;
}

std::string format_log_stamp(LocalTime t) {
    const CivilTime c = civil(t);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d,%03d", c.year, c.month, c.day, c.hour, c.minute,
                  c.second, c.microsecond / 1000);
    return buf;
}

std::string format_clock(LocalTime t) {
    const CivilTime c = civil(t);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", c.hour, c.minute, c.second);
    return buf;
}

std::string format_dmtf14(LocalTime t) {
    const CivilTime c = civil(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
    return buf;
}

std::string format_file_stamp(LocalTime t) {
    const CivilTime c = civil(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
    return buf;
}

std::int64_t utc_micros(LocalTime local, int utc_offset_minutes) {
    return local.micros - std::int64_t{utc_offset_minutes} * 60 * kMicrosPerSecond;
}

std::string format_iso8601(LocalTime t, int utc_offset_minutes) {
    const CivilTime c = civil(t);
    const int offset = utc_offset_minutes < 0 ? -utc_offset_minutes : utc_offset_minutes;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", c.year, c.month, c.day, c.hour,
                  c.minute, c.second, c.microsecond / 1000, utc_offset_minutes < 0 ? '-' : '+', offset / 60,
                  offset % 60);
    return buf;
}

std::optional<OffsetTime> try_parse_iso8601(std::string_view text) {
    if (!shaped_as(text, kIsoShape)) return std::nullopt;
    CivilTime c;
    c.year = digits(text, 0, 4);
    c.month = digits(text, 5, 2);
    c.day = digits(text, 8, 2);
    c.hour = digits(text, 11, 2);
    c.minute = digits(text, 14, 2);
    c.second = digits(text, 17, 2);
    c.microsecond = digits(text, 20, 3) * 1000;
    const int offset_hours = digits(text, 24, 2), offset_minutes = digits(text, 27, 2);
    if (offset_hours > 23 || offset_minutes > 59) return std::nullopt;
    const auto t = try_make_local(c);
    if (!t) return std::nullopt;
    return OffsetTime{*t, (text[23] == '-' ? -1 : 1) * (offset_hours * 60 + offset_minutes)};
}

LocalTime parse_iso8601(std::string_view text, int& utc_offset_minutes) {
    if (const auto t = try_parse_iso8601(text)) {
        utc_offset_minutes = t->utc_offset_minutes;
        return t->local;
    }
    if (!shaped_as(text, kIsoShape))
        throw std::invalid_argument("not an ISO 8601 time: '" + std::string(text.substr(0, 40)) + "'");
    throw std::invalid_argument("not a valid time: '" + std::string(text) + "'");
}

std::optional<LocalTime> try_parse_dmtf14(std::string_view text) {
    if (!digits_at(text, 0, 14)) return std::nullopt;
    CivilTime c;
    c.year = digits(text, 0, 4);
    c.month = digits(text, 4, 2);
    c.day = digits(text, 6, 2);
    c.hour = digits(text, 8, 2);
    c.minute = digits(text, 10, 2);
    c.second = digits(text, 12, 2);
    return try_make_local(c);
}

LocalTime parse_dmtf14(std::string_view text) {
    if (const auto t = try_parse_dmtf14(text)) return *t;
    if (text.size() < 14) throw std::invalid_argument("not a date-time: '" + std::string(text) + "'");
    if (!digits_at(text, 0, 14)) throw std::invalid_argument("not a date-time: '" + std::string(text.substr(0, 20)) + "'");
    throw std::invalid_argument("not a valid date-time: '" + std::string(text.substr(0, 14)) + "'");
}

std::optional<LocalTime> try_parse_yyyymmdd(std::string_view text) {
    if (!digits_at(text, 0, 8)) return std::nullopt;
    CivilTime c;
    c.year = digits(text, 0, 4);
    c.month = digits(text, 4, 2);
    c.day = digits(text, 6, 2);
    return try_make_local(c);
}

LocalTime parse_yyyymmdd(std::string_view text) {
    if (const auto t = try_parse_yyyymmdd(text)) return *t;
    if (text.size() < 8) throw std::invalid_argument("not a date: '" + std::string(text) + "'");
    if (!digits_at(text, 0, 8)) throw std::invalid_argument("not a date-time: '" + std::string(text.substr(0, 20)) + "'");
    throw std::invalid_argument("not a valid date: '" + std::string(text.substr(0, 8)) + "'");
}

std::string span_text(std::chrono::milliseconds span) {
    const auto ms = span.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string number_text(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string out(buf, res.ptr);
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

double round_places(double value, int places) {
    if (!std::isfinite(value)) return value;
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, places);
    double out = value;
    std::from_chars(buf, res.ptr, out);
    return out;
}

long long round_whole(double value) { return static_cast<long long>(std::nearbyint(value)); }

std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside the character before
        if (seen == count) return std::string(text.substr(0, i));
        ++seen;
    }
    return std::string(text);
}

std::size_t utf8_sequence_at(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    const std::size_t left = s.size() - i;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    auto continued = [&](std::size_t count) {
        for (std::size_t k = 1; k < count; ++k)
            if ((at(k) & 0xC0) != 0x80) return false;
        return true;
    };
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (left < 2 || !continued(2)) return 0;
        cp = (char32_t(b0 & 0x1F) << 6) | (at(1) & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3 || !continued(3)) return 0;
        if (b0 == 0xE0 && at(1) < 0xA0) return 0;  // overlong
        if (b0 == 0xED && at(1) > 0x9F) return 0;  // UTF-16 surrogate
        cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(at(1) & 0x3F) << 6) | (at(2) & 0x3F);
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4 || !continued(4)) return 0;
        if (b0 == 0xF0 && at(1) < 0x90) return 0;  // overlong
        if (b0 == 0xF4 && at(1) > 0x8F) return 0;  // beyond U+10FFFF
        cp = (char32_t(b0 & 0x07) << 18) | (char32_t(at(1) & 0x3F) << 12) | (char32_t(at(2) & 0x3F) << 6) |
             (at(3) & 0x3F);
        return 4;
    }
    return 0;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

namespace {

// Unicode 15.1's format characters (category Cf), as ranges.
constexpr std::array<std::pair<char32_t, char32_t>, 21> kFormatCharacters{{
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
}};

// Whether a character of two or more bytes is shown as \uHHHH: a C1 control,
// a line or paragraph separator, or a format character.
bool shown_as_code(char32_t cp) {
    if (cp >= 0x80 && cp <= 0x9F) return true;
    if (cp == 0x2028 || cp == 0x2029) return true;
    const auto after = std::upper_bound(kFormatCharacters.begin(), kFormatCharacters.end(), cp,
                                        [](char32_t c, const auto& range) { return c < range.first; });
    return after != kFormatCharacters.begin() && cp <= std::prev(after)->second;
}

void append_code_unit(std::string& out, unsigned unit) {  // unit <= 0xFFFF
    char shown[16];
    std::snprintf(shown, sizeof shown, "\\u%04X", unit & 0xFFFFu);
    out += shown;
}

}  // namespace

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x80) {  // the common case: printable ASCII (and DEL)
            out.push_back(text[i++]);
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = c < 0x80 ? 1 : utf8_sequence_at(text, i, cp);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (len <= 1) {  // a C0 control, or a byte that is not UTF-8
            char shown[8];
            std::snprintf(shown, sizeof shown, "\\x%02X", static_cast<unsigned>(c));
            out += shown;
        } else if (!shown_as_code(cp)) {
            out.append(text.substr(i, len));
        } else if (cp <= 0xFFFF) {
            append_code_unit(out, static_cast<unsigned>(cp));
        } else {
            append_code_unit(out, 0xD800 + static_cast<unsigned>((cp - 0x10000) >> 10));
            append_code_unit(out, 0xDC00 + static_cast<unsigned>((cp - 0x10000) & 0x3FF));
        }
        i += len == 0 ? 1 : len;
    }
    return out;
}

TextEncoding text_encoding_of(std::string_view bytes) {
    if (bytes.rfind("\xFF\xFE", 0) == 0) return TextEncoding::Utf16LittleEndian;
    if (bytes.rfind("\xFE\xFF", 0) == 0) return TextEncoding::Utf16BigEndian;
    const std::size_t start = std::min<std::size_t>(bytes.size(), 16) & ~std::size_t{1};
    if (start == 0) return TextEncoding::Utf8;
    bool little = true, big = true;
    for (std::size_t i = 0; i < start; i += 2) {
        little = little && bytes[i] != '\0' && bytes[i + 1] == '\0';
        big = big && bytes[i] == '\0' && bytes[i + 1] != '\0';
    }
    return little ? TextEncoding::Utf16LittleEndian : big ? TextEncoding::Utf16BigEndian : TextEncoding::Utf8;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return out;
}

}  // namespace kolvari
