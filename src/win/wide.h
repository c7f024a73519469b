// UTF-8 inside, UTF-16 at the Win32 boundary.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace kolvari::win {

std::wstring widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD; nothing else is lost.
std::string narrow(std::wstring_view utf16);
std::string narrow(const wchar_t* utf16, std::size_t length);
// Text in a code page (a console tool's output) as UTF-8. Bytes that are not
// valid in it become U+FFFD or the code page's default character, as Windows
// decodes them. Throws only when the system cannot decode that code page at all.
std::string decode_code_page(std::string_view bytes, UINT code_page);

}  // namespace kolvari::win
