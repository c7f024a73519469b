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

// The system's own text for a Win32 error code or an HRESULT (FormatMessage),
// without the trailing line end; empty when the system has none.
std::string format_message(DWORD code);
// format_message, or "error N" when the system has no text for it.
std::string system_message(DWORD code);
// The system's text for an HRESULT followed by the code in hexadecimal:
// "Access is denied. (0x80070005)".
std::string hresult_message(HRESULT hr);

// "{api}: {system text}" for GetLastError() or a given code.
std::string api_error(const char* api, DWORD code = ::GetLastError());

}  // namespace kolvari::win
