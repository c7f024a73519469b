// Texts put together while compiling, from literals and the very constants
// they describe: a rule's wording shows the threshold its code compares
// against, so the number is written once and the words cannot drift from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace kolvari {

template <std::size_t N>
struct StaticText {
    char chars[N + 1] = {};  // ends in a NUL, for a reader that wants one
    constexpr std::string_view view() const { return {chars, N}; }
    constexpr operator std::string_view() const { return view(); }
};

// How a constant is written: each says how many characters a value takes and
// writes them.
namespace text_format {

// A whole number in decimal: 730.
struct Decimal {
    template <typename T>
    static constexpr std::size_t length(T value) {
        std::size_t n = value < 0 ? 2 : 1;
        for (auto v = value < 0 ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value); v >= 10;
             v /= 10)
            ++n;
        return n;
    }
    template <typename T>
    static constexpr char* write(T value, char* out) {
        std::int64_t v = static_cast<std::int64_t>(value);
        if (v < 0) {
            *out++ = '-';
            v = -v;
        }
        const std::size_t n = length(v);
        for (std::size_t i = n; i-- > 0; v /= 10) out[i] = static_cast<char>('0' + v % 10);
        return out + n;
    }
};

// A whole number of at least zero with a comma between thousands: 2,500.
struct Grouped {
    template <typename T>
    static constexpr std::size_t length(T value) {
        const std::size_t digits = Decimal::length(value);
        return digits + (digits - 1) / 3;
    }
    template <typename T>
    static constexpr char* write(T value, char* out) {
        std::int64_t v = static_cast<std::int64_t>(value);
        const std::size_t n = length(v);
        for (std::size_t i = n, written = 0; i-- > 0; ++written) {
            if (written % 4 == 3) {
                out[i] = ',';
                continue;
            }
            out[i] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        return out + n;
    }
};

// An unsigned number as Windows documents its flags: 0x41000.
struct Hex {
    static constexpr std::size_t length(std::uint64_t value) {
        std::size_t n = 3;
        for (; value >= 16; value /= 16) ++n;
        return n;
    }
    static constexpr char* write(std::uint64_t value, char* out) {
        const std::size_t n = length(value);
        out[0] = '0';
        out[1] = 'x';
        for (std::size_t i = n; i-- > 2; value /= 16) out[i] = "0123456789ABCDEF"[value % 16];
        return out + n;
    }
};

// A number of at least zero rounded to `Places` decimal places, which are
// always shown: 85.0.
template <int Places>
struct Fixed {
    static constexpr std::int64_t power() {
        std::int64_t p = 1;
        for (int i = 0; i < Places; ++i) p *= 10;
        return p;
    }
    static constexpr std::int64_t scaled(double value) { return static_cast<std::int64_t>(value * power() + 0.5); }
    static constexpr std::size_t length(double value) {
        return Decimal::length(scaled(value) / power()) + (Places > 0 ? Places + 1 : 0);
    }
    static constexpr char* write(double value, char* out) {
        const std::int64_t v = scaled(value);
        out = Decimal::write(v / power(), out);
        if (Places == 0) return out;
        *out++ = '.';
        std::int64_t fraction = v % power();
        for (int i = Places; i-- > 0; fraction /= 10) out[i] = static_cast<char>('0' + fraction % 10);
        return out + Places;
    }
};

// A text as it is: C:\Windows\Minidump.
struct Verbatim {
    static constexpr std::size_t length(std::string_view text) { return text.size(); }
    static constexpr char* write(std::string_view text, char* out) {
        for (const char c : text) *out++ = c;
        return out;
    }
};

// A text in double quotes: "0.".
struct Quoted {
    static constexpr std::size_t length(std::string_view text) { return text.size() + 2; }
    static constexpr char* write(std::string_view text, char* out) {
        *out++ = '"';
        out = Verbatim::write(text, out);
        *out++ = '"';
        return out;
    }
};

}  // namespace text_format

namespace static_text_detail {

template <typename T>
struct Length;
template <std::size_t N>
struct Length<char[N]> : std::integral_constant<std::size_t, N - 1> {};
template <std::size_t N>
struct Length<StaticText<N>> : std::integral_constant<std::size_t, N> {};

template <std::size_t N>
constexpr char* append(const char (&literal)[N], char* out) {
    for (std::size_t i = 0; i + 1 < N; ++i) *out++ = literal[i];
    return out;
}
template <std::size_t N>
constexpr char* append(const StaticText<N>& text, char* out) {
    for (std::size_t i = 0; i < N; ++i) *out++ = text.chars[i];
    return out;
}

template <typename Format, typename Items>
constexpr std::size_t list_length(const Items& items, std::string_view conjunction) {
    std::size_t n = 0, i = 0;
    for (const auto& item : items) {
        n += Format::length(item);
        if (++i < items.size()) n += i + 1 < items.size() ? 2 : conjunction.size() + 2;
    }
    return n;
}

inline constexpr std::string_view kOr = "or";
inline constexpr std::string_view kAnd = "and";

template <typename Format, const auto& Items, const std::string_view& Conjunction>
constexpr auto listed() {
    StaticText<list_length<Format>(Items, Conjunction)> text;
    char* out = text.chars;
    std::size_t i = 0;
    for (const auto& item : Items) {
        out = Format::write(item, out);
        if (++i == Items.size()) break;
        if (i + 1 < Items.size()) {
            out = append(", ", out);
        } else {
            *out++ = ' ';
            out = text_format::Verbatim::write(Conjunction, out);
            *out++ = ' ';
        }
    }
    return text;
}

}  // namespace static_text_detail

// Literals and other StaticTexts end to end.
template <typename... Pieces>
constexpr auto compose(const Pieces&... pieces) {
    StaticText<(static_text_detail::Length<Pieces>::value + ... + 0)> text;
    char* out = text.chars;
    ((out = static_text_detail::append(pieces, out)), ...);
    return text;
}

// A constant written in a format: written<Decimal, kLimitDays>() is "730".
template <typename Format, const auto& Value>
constexpr auto written() {
    StaticText<Format::length(Value)> text;
    Format::write(Value, text.chars);
    return text;
}

// The items of a constant array in a format, as a sentence lists them:
// "A, B or C" and "A, B and C".
template <typename Format, const auto& Items>
constexpr auto either_of() {
    return static_text_detail::listed<Format, Items, static_text_detail::kOr>();
}
template <typename Format, const auto& Items>
constexpr auto all_of() {
    return static_text_detail::listed<Format, Items, static_text_detail::kAnd>();
}

}  // namespace kolvari
