// Texts composed while compiling: each format writes what a reader expects,
// lists read as a sentence, and the pieces join with nothing lost.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "base/static_text.h"

namespace kolvari {
namespace {

using namespace text_format;

inline constexpr int kZero = 0;
inline constexpr int kSeven = 7;
inline constexpr std::int64_t kNegative = -42;
inline constexpr std::int64_t kHundreds = 999;
inline constexpr std::int64_t kThousand = 1000;
inline constexpr std::int64_t kMillions = 1234567;
inline constexpr std::uint32_t kState = 0x61100;
inline constexpr std::uint32_t kHexZero = 0;
inline constexpr double kLimit = 85.0;
inline constexpr double kJustBelow = 85.04;
inline constexpr double kRoundsUp = 9.96;
inline constexpr double kSmall = 0.05;
inline constexpr std::string_view kPath = "C:\\Windows\\Minidump";
inline constexpr std::string_view kEmpty = "";
inline constexpr std::array<std::string_view, 1> kOne = {"Edge"};
inline constexpr std::array<std::string_view, 2> kTwo = {"0.", "1."};
inline constexpr std::array<std::string_view, 4> kFour = {"A", "Bb", "Ccc", "D"};
inline constexpr std::array<std::uint32_t, 3> kStates = {0x41000, 0x61000, 0x61100};

// A copy that outlives the composed temporary.
template <std::size_t N>
std::string copy(const StaticText<N>& text) {
    return std::string(text.view());
}

// Each format writes a constant as a reader expects it, and a list reads as a sentence.
TEST(StaticText, EachFormatWritesTheConstantAndListsReadAsASentence) {
    const struct Case {
        std::string text, expected;
    } cases[] = {
        {copy(written<Decimal, kZero>()), "0"},
        {copy(written<Decimal, kSeven>()), "7"},
        {copy(written<Decimal, kNegative>()), "-42"},
        {copy(written<Decimal, kMillions>()), "1234567"},
        {copy(written<Grouped, kZero>()), "0"},
        {copy(written<Grouped, kHundreds>()), "999"},
        {copy(written<Grouped, kThousand>()), "1,000"},
        {copy(written<Grouped, kMillions>()), "1,234,567"},
        {copy(written<Hex, kState>()), "0x61100"},
        {copy(written<Hex, kHexZero>()), "0x0"},
        {copy(written<Fixed<1>, kLimit>()), "85.0"},
        {copy(written<Fixed<1>, kJustBelow>()), "85.0"},
        {copy(written<Fixed<1>, kRoundsUp>()), "10.0"},
        {copy(written<Fixed<2>, kSmall>()), "0.05"},
        {copy(written<Fixed<0>, kRoundsUp>()), "10"},
        {copy(written<Verbatim, kPath>()), "C:\\Windows\\Minidump"},
        {copy(written<Verbatim, kEmpty>()), ""},
        {copy(written<Quoted, kEmpty>()), "\"\""},
        {copy(either_of<Verbatim, kOne>()), "Edge"},
        {copy(all_of<Verbatim, kOne>()), "Edge"},
        {copy(either_of<Quoted, kTwo>()), "\"0.\" or \"1.\""},
        {copy(all_of<Verbatim, kFour>()), "A, Bb, Ccc and D"},
        {copy(either_of<Verbatim, kFour>()), "A, Bb, Ccc or D"},
        {copy(either_of<Hex, kStates>()), "0x41000, 0x61000 or 0x61100"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

inline constexpr auto kComposed =
    compose("above ", written<Fixed<1>, kLimit>(), " degrees, ", either_of<Hex, kStates>(), "");

TEST(StaticText, PiecesJoinEndToEnd) {
    static_assert(std::string_view(kComposed) == "above 85.0 degrees, 0x41000, 0x61000 or 0x61100");
    EXPECT_EQ(std::string(kComposed.chars), std::string(kComposed.view())) << "ends in a NUL and holds none";
    EXPECT_EQ(compose("a", "", "b").view(), "ab");
}

}  // namespace
}  // namespace kolvari
