#include "win/wide.h"

#include "base/utf16.h"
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
    // MultiByteToWideChar fails on a zero length, which the check below would turn into an
    // exception.
    if (bytes.empty()) return {};
    const int size = static_cast<int>(bytes.size());
    const int n = ::MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
    throw_last_error_if(n <= 0, "MultiByteToWideChar");
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(code_page, 0, bytes.data(), size, wide.data(), n);
    return narrow(wide);
}

std::string narrow(const wchar_t* s, std::size_t length) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 code units");
    return utf16_to_utf8(reinterpret_cast<const char16_t*>(s), length);
}

std::string narrow(std::wstring_view utf16) { return narrow(utf16.data(), utf16.size()); }

}  // namespace kolvari::win
