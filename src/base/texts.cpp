#include "base/texts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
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

int digits(std::string_view text, std::size_t pos, std::size_t count) {
    int v = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            throw std::invalid_argument("not a date-time: '" + std::string(text.substr(0, 20)) + "'");
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace

LocalTime make_local(const CivilTime& c) {
    if (c.year < 1 || c.year > 9999 || c.month < 1 || c.month > 12 || c.day < 1 ||
        c.day > days_in_month(c.year, c.month) || c.hour < 0 || c.hour > 23 || c.minute < 0 || c.minute > 59 ||
        c.second < 0 || c.second > 59 || c.microsecond < 0 || c.microsecond > 999999) {
        throw std::invalid_argument("date or time out of range");
    }
    const std::int64_t days = days_from_civil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day));
    const std::int64_t secs = days * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
    return LocalTime{secs * kMicrosPerSecond + c.microsecond};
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

LocalTime parse_short_datetime(std::string_view text) {
    constexpr std::string_view kShape = "dddd-dd-dd dd:dd";
    bool shaped = text.size() == kShape.size();
    for (std::size_t i = 0; shaped && i < kShape.size(); ++i)
        shaped = kShape[i] == 'd' ? text[i] >= '0' && text[i] <= '9' : text[i] == kShape[i];
    if (!shaped) throw std::invalid_argument("not a date and time: '" + std::string(text.substr(0, 40)) + "'");
    CivilTime c;
    c.year = digits(text, 0, 4);
    c.month = digits(text, 5, 2);
    c.day = digits(text, 8, 2);
    c.hour = digits(text, 11, 2);
    c.minute = digits(text, 14, 2);
    try {
        return make_local(c);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("not a valid date and time: '" + std::string(text) + "'");
    }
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

std::string format_iso8601(LocalTime t, int utc_offset_minutes) {
    const CivilTime c = civil(t);
    const int offset = utc_offset_minutes < 0 ? -utc_offset_minutes : utc_offset_minutes;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", c.year, c.month, c.day, c.hour,
                  c.minute, c.second, c.microsecond / 1000, utc_offset_minutes < 0 ? '-' : '+', offset / 60,
                  offset % 60);
    return buf;
}

LocalTime parse_iso8601(std::string_view text, int& utc_offset_minutes) {
    // 2026-12-15T10:04:05.123+01:00
    constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.ddd+dd:dd";
    bool shaped = text.size() == kShape.size();
    for (std::size_t i = 0; shaped && i < kShape.size(); ++i) {
        const char want = kShape[i];
        shaped = want == 'd'   ? text[i] >= '0' && text[i] <= '9'
                 : want == '+' ? text[i] == '+' || text[i] == '-'
                               : text[i] == want;
    }
    if (!shaped) throw std::invalid_argument("not an ISO 8601 time: '" + std::string(text.substr(0, 40)) + "'");
    CivilTime c;
    c.year = digits(text, 0, 4);
    c.month = digits(text, 5, 2);
    c.day = digits(text, 8, 2);
    c.hour = digits(text, 11, 2);
    c.minute = digits(text, 14, 2);
    c.second = digits(text, 17, 2);
    c.microsecond = digits(text, 20, 3) * 1000;
    const int offset_hours = digits(text, 24, 2), offset_minutes = digits(text, 27, 2);
    try {
        if (offset_hours > 23 || offset_minutes > 59) throw std::invalid_argument("offset out of range");
        const LocalTime t = make_local(c);
        utc_offset_minutes = (text[23] == '-' ? -1 : 1) * (offset_hours * 60 + offset_minutes);
        return t;
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("not a valid time: '" + std::string(text) + "'");
    }
}

LocalTime parse_dmtf14(std::string_view text) {
    if (text.size() < 14) throw std::invalid_argument("not a date-time: '" + std::string(text) + "'");
    CivilTime c;
    c.year = digits(text, 0, 4);
    c.month = digits(text, 4, 2);
    c.day = digits(text, 6, 2);
    c.hour = digits(text, 8, 2);
    c.minute = digits(text, 10, 2);
    c.second = digits(text, 12, 2);
    try {
        return make_local(c);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("not a valid date-time: '" + std::string(text.substr(0, 14)) + "'");
    }
}

LocalTime parse_yyyymmdd(std::string_view text) {
    if (text.size() < 8) throw std::invalid_argument("not a date: '" + std::string(text) + "'");
    CivilTime c;
    c.year = digits(text, 0, 4);
    c.month = digits(text, 4, 2);
    c.day = digits(text, 6, 2);
    try {
        return make_local(c);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("not a valid date: '" + std::string(text.substr(0, 8)) + "'");
    }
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

std::string escape_controls(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kUnicodeBreaks{{
        {"\xC2\x85", "\\u0085"},
        {"\xE2\x80\xA8", "\\u2028"},
        {"\xE2\x80\xA9", "\\u2029"},
    }};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20) {
            char shown[8];
            std::snprintf(shown, sizeof shown, "\\x%02X", static_cast<unsigned>(c));
            out += shown;
        } else if (c == 0xC2 || c == 0xE2) {
            const auto hit = std::find_if(kUnicodeBreaks.begin(), kUnicodeBreaks.end(),
                                          [&](const auto& b) { return text.compare(i, b.first.size(), b.first) == 0; });
            if (hit == kUnicodeBreaks.end()) {
                out.push_back(text[i]);
            } else {
                out += hit->second;
                i += hit->first.size() - 1;
            }
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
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
