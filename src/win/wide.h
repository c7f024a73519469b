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

}  // namespace kolvari::win
