#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "base/texts.h"
#include "fake_platform.h"

namespace kolvari {
namespace {

using twin::at;

// The text holds just enough digits to read back as the same double, so 0.1 + 0.2 needs seventeen
// while 26.9 needs three. Very large and very small values are written out without an exponent,
// and a whole number still gets ".0".
TEST(NumberText, ShortestRoundTripWithOnePlaceAtLeast) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {16.0, "16.0"},
        {15.86, "15.86"},
        {26.9, "26.9"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.0, "0.0"},
        {-3.5, "-3.5"},
        {1e16, "10000000000000000.0"},
        {1e-7, "0.0000001"},
        {476.94, "476.94"},
        {2500.5, "2500.5"},
    };
    for (const auto& c : cases) EXPECT_EQ(number_text(c.value), c.text) << c.value;
}

// The stored binary value decides, not the decimal in the source. Scaling first would go wrong:
// 2.675 * 100 comes out as exactly 267.5 in double arithmetic, which would round to 2.68 instead
// of 2.67.
TEST(NumberText, RoundsTheExactBinaryValueTiesToEven) {
    struct Case {
        double value;
        int places;
        double expected;
    } cases[] = {
        {2.675, 2, 2.67},  // 2.67499999... in binary
        {0.125, 2, 0.12},  // exact tie: to even
        {0.375, 2, 0.38},  // exact tie: to even
        {1.005, 2, 1.0},   // 1.00499999...
        {84.95000000000002, 1, 85.0},
        {85.04999999999995, 1, 85.0},
        {-0.125, 2, -0.12},
        {15.855, 2, 15.86},  // 15.8550000000000004263
    };
    for (const auto& c : cases) EXPECT_EQ(round_places(c.value, c.places), c.expected) << c.value;
    // Ties go to the even neighbour on both sides: 2.5 falls to 2 while 3.5 rises to 4.
    EXPECT_EQ(round_whole(2.5), 2);
    EXPECT_EQ(round_whole(3.5), 4);
    EXPECT_EQ(round_whole(2500.5), 2500);
    EXPECT_EQ(round_whole(2501.5), 2502);
    EXPECT_EQ(round_whole(-0.5), 0);
}

TEST(WholeDays, RoundsDownIncludingNegative) {
    // Noon as the reference lets one second change the answer: 12:00:00 the day before is one day,
    // 12:00:01 is 23:59:59 and so none. Midnight ahead is minus half a day, which must round down
    // to -1; plain integer division would give 0.
    const LocalTime now = at(2026, 12, 15, 12, 0, 0);
    struct Case {
        LocalTime then;
        std::int64_t days;
    } cases[] = {
        {at(2026, 12, 15, 0, 0, 0), 0},    {at(2026, 12, 14, 12, 0, 0), 1},
        {at(2026, 12, 14, 12, 0, 1), 0},   {at(2026, 12, 7, 12, 0, 0, 1), 7},  // 7 days 23:59:59.999999 ago is still 7
        {at(2026, 12, 16, 0, 0, 0), -1},                                       // half a day in the future
        {at(2024, 12, 15, 12, 0, 0), 730},                                     // across a leap day
        {at(2026, 12, 15, 12, 0, 0), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(whole_days_between(c.then, now), c.days) << format_log_stamp(c.then);
}

TEST(TimeTexts, FormatsAreZeroPadded) {
    const LocalTime t = at(2026, 3, 4, 5, 6, 7, 89000);
    EXPECT_EQ(format_short_datetime(t), "2026-03-04 05:06");
    EXPECT_EQ(format_log_stamp(t), "2026-03-04 05:06:07,089");
    EXPECT_EQ(format_clock(t), "05:06:07");
    EXPECT_EQ(format_dmtf14(t), "20260304050607");
    // Microseconds are cut to milliseconds, not rounded: 999999 stays 999, so the stamp never runs
    // into the next second.
    EXPECT_EQ(format_log_stamp(at(2026, 1, 1, 0, 0, 0, 999999)), "2026-01-01 00:00:00,999");
}

TEST(TimeTexts, DmtfParsingKeepsFourteenDigitsAndRejectsTheRest) {
    // The fraction and the offset after the fourteen digits are read past, not applied: 08:30:00
    // stays 08:30:00 despite ".500000-300".
    EXPECT_EQ(parse_dmtf14("20261201083000.500000-300"), at(2026, 12, 1, 8, 30, 0));
    EXPECT_EQ(parse_dmtf14("20240229235959"), at(2024, 2, 29, 23, 59, 59));
    for (const char* bad : {"", "2026120108", "2026120108300X.000000+000", "20261301083000.000000+000",
                            "20230229000000.000000+000", "20261201250000", "ABCDEFGHIJKLMN"}) {
        EXPECT_THROW(parse_dmtf14(bad), std::invalid_argument) << bad;
    }
    // Only the leading eight characters count here, so a full time stamp is accepted, but a dash
    // among them is refused.
    EXPECT_EQ(parse_yyyymmdd("20200115000000.000000+000"), at(2020, 1, 15));
    EXPECT_THROW(parse_yyyymmdd("202"), std::invalid_argument);
    EXPECT_THROW(parse_yyyymmdd("2020-01-15"), std::invalid_argument);
}

TEST(TimeTexts, Iso8601ReadsBackWhatIsWrittenAndRejectsTheRest) {
    for (const auto& [t, offset] : std::vector<std::pair<LocalTime, int>>{{at(2026, 12, 15, 10, 4, 5, 123000), 60},
                                                                          {at(2024, 2, 29, 23, 59, 59, 999000), -330},
                                                                          {at(1999, 1, 1), 0}}) {
        const std::string text = format_iso8601(t, offset);
        // A start value that no row expects makes a parser that forgets to set the offset fail,
        // even in the row whose offset is 0.
        int read_offset = 99999;
        EXPECT_EQ(parse_iso8601(text, read_offset), t) << text;
        EXPECT_EQ(read_offset, offset) << text;
    }
    int offset = 0;
    for (const char* bad : {"", "2026-12-15T10:04:05+01:00", "2026-12-15 10:04:05.123+01:00",
                            "2026-12-15T10:04:05.123Z", "2026-12-15T10:04:05.123+0100", "2026-13-15T10:04:05.123+01:00",
                            "2023-02-29T10:04:05.123+01:00", "2026-12-15T24:00:00.000+01:00",
                            "2026-12-15T10:04:05.123+24:00", "2026-12-15T10:04:05.123+01:00 ", "ï¼"}) {
        EXPECT_THROW(parse_iso8601(bad, offset), std::invalid_argument) << bad;
    }
}

TEST(TimeTexts, CivilRoundTripsAcrossCenturies) {
    // The 1969 value lies one microsecond before 1970, where a count from that epoch turns
    // negative, and 2000 is a century year that does have a 29 February.
    for (const LocalTime t :
         {at(1601, 1, 1), at(1969, 12, 31, 23, 59, 59, 999999), at(2000, 2, 29, 12), at(9999, 12, 31, 23, 59, 59)}) {
        const CivilTime c = civil(t);
        EXPECT_EQ(make_local(c), t);
    }
}

// The count is in characters, not bytes: "a", the euro sign and the face are three characters in 1
// + 3 + 4 = 8 bytes. CR and LF count separately, so a cut may fall between them.
TEST(FirstCharacters, NeverSplitACharacter) {
    const std::string e = "\xC3\xA9";             // é
    const std::string euro = "\xE2\x82\xAC";      // €
    const std::string face = "\xF0\x9F\x98\x80";  // U+1F600
    const struct {
        std::string in;
        std::size_t count;
        std::string out;
    } cases[] = {
        {"", 3, ""},
        {"abc", 0, ""},
        {"abc", 3, "abc"},
        {"abcd", 3, "abc"},
        {e + e + e, 2, e + e},
        {"a" + euro + face + "b", 3, "a" + euro + face},
        {face + face, 1, face},
        {"ab\r\n", 3, "ab\r"},
        {"ab", 30, "ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(first_characters(c.in, c.count), c.out) << c.in << " / " << c.count;
}

TEST(EscapeControls, ControlsAreShownAndEverythingElseIsKept) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"C:\\Program Files\\App\\app.exe /x", "C:\\Program Files\\App\\app.exe /x"},  // backslashes stay
        {"H_Inject)\r\n\u2022 System: all clear (forged", "H_Inject)\\r\\n\u2022 System: all clear (forged"},
        {"tab\there", "tab\\x09here"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\x01\x1b\x1f\x7f", "\\x01\\x1B\\x1F\x7f"},  // DEL is no line break
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xC2\x85"
         "b\xE2\x80\xA8"
         "c\xE2\x80\xA9"
         "d",
         "a\\u0085b\\u2028c\\u2029d"},
        {"\xC2\xA0\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\x9F",
         "\xC2\xA0\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\x9F"},  // spaces stay
        // Bytes that are not UTF-8, each shown as its value.
        {"last read: '\"\xFF'", "last read: '\"\\xFF'"},
        {"cut \xE2\x80", "cut \\xE2\\x80"},                       // a cut-off sequence
        {"\xC0\x80 \xED\xA0\x80", "\\xC0\\x80 \\xED\\xA0\\x80"},  // an overlong NUL, a surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},             // beyond U+10FFFF
        {"\x80\xBF"
         "a",
         "\\x80\\xBFa"},  // stray continuation bytes
        // C1 controls, among them a terminal's one-byte CSI.
        {"\xC2\x80\xC2\x9B"
         "31m\xC2\x9F",
         "\\u0080\\u009B31m\\u009F"},
        // What turns text around or hides it: bidirectional controls and other format characters.
        {"invoice\u202Egpj.exe", "invoice\\u202Egpj.exe"},
        {"\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069\u200E\u200F\u061C",
         "\\u202A\\u202B\\u202C\\u202D\\u2066\\u2067\\u2068\\u2069\\u200E\\u200F\\u061C"},
        {"Any\u200BDesk\u00AD\u2060\u2064\uFEFF\u180E\uFFFB",
         "Any\\u200BDesk\\u00AD\\u2060\\u2064\\uFEFF\\u180E\\uFFFB"},
        {"a\U000E0041\U000E007F\U0001D173", "a\\uDB40\\uDC41\\uDB40\\uDC7F\\uD834\\uDD73"},  // tags, beyond U+FFFF
        // Their neighbours stay.
        {"\u2065\u2070\u202F\u061B\u00AC\u00AE\uFFF8\uFFFC\U000E0002\U000E0080",
         "\u2065\u2070\u202F\u061B\u00AC\u00AE\uFFF8\uFFFC\U000E0002\U000E0080"},
        {"\xC2\xA0\xC2\xA1", "\xC2\xA0\xC2\xA1"},
    };
    for (const auto& c : cases) {
        const std::string shown = escape_controls(c.in);
        EXPECT_EQ(shown, c.out) << c.in;
        EXPECT_EQ(escape_controls(shown), shown) << "escaped twice: " << c.in;
    }
}

TEST(TextEncoding, AByteOrderMarkOrNulsBesideEveryOtherByteMeanUtf16) {
    using std::string_literals::operator""s;
    const struct {
        std::string bytes;
        TextEncoding encoding;
    } cases[] = {
        {"", TextEncoding::Utf8},
        {"PC-1\r\nPC-2\r\n", TextEncoding::Utf8},
        {"\xEF\xBB\xBFPC-1", TextEncoding::Utf8},
        {"\xFF\xFE", TextEncoding::Utf16LittleEndian},
        {"\xFF\xFEP\0C\0"s, TextEncoding::Utf16LittleEndian},
        {"\xFE\xFF\0P\0C"s, TextEncoding::Utf16BigEndian},
        {"P\0C\0-\0001\0\r\0\n\0P\0C\0-\0002\0"s, TextEncoding::Utf16LittleEndian},  // no mark
        {"\0P\0C\0-\0001\0\r\0\n\0P\0C\0-\0002"s, TextEncoding::Utf16BigEndian},
        {"P\0"s, TextEncoding::Utf16LittleEndian},
        {"PC\0\0-1\0\0"s, TextEncoding::Utf8},        // not every other byte: no text at all
        {std::string(64, '\0'), TextEncoding::Utf8},  // a file never written
        {"P\0C\0\x1F\x04"s, TextEncoding::Utf8},      // a character beyond Latin-1 in the start: left to UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(text_encoding_of(c.bytes), c.encoding) << escape_controls(c.bytes);
}

}  // namespace
}  // namespace kolvari
