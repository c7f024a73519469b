#include "win/wide.h"

#include "base/texts.h"
#include "win/error.h"

namespace kolvari::win {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string decode_code_page(std::string_view bytes, UINT code_page) {
    if (bytes.empty()) return {};
    const int size = static_cast<int>(bytes.size());
    const int n = ::MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
    throw_last_error_if(n <= 0, "MultiByteToWideChar");
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(code_page, 0, bytes.data(), size, wide.data(), n);
    return narrow(wide);
}

std::string narrow(const wchar_t* s, std::size_t length) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const char32_t c = static_cast<char16_t>(s[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length) {
            const char32_t d = static_cast<char16_t>(s[i + 1]);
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

std::string narrow(std::wstring_view utf16) { return narrow(utf16.data(), utf16.size()); }

}  // namespace kolvari::win
