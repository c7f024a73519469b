#include "base/utf16.h"

#include <vector>

#include "base/texts.h"

namespace kolvari {

std::string utf16_to_utf8(const char16_t* s, std::size_t length) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length) {
            const char32_t d = s[i + 1];
            if (d >= 0xDC00 && d <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00));
                ++i;
                continue;
            }
        }
        append_utf8(out, c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c);
    }
    return out;
}

std::string utf16le_to_utf8(std::string_view bytes) {
    std::vector<char16_t> units(bytes.size() / 2);
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return utf16_to_utf8(units.data(), units.size());
}

}  // namespace kolvari
