// Win32 errors as texts and exceptions, in WIL's spirit: a failed call becomes
// a PlatformError in one line at the call site, naming the API (and the path
// or key it worked on) and carrying the system's own text. Every such text is
// made by one formatter, describe_failure.
#pragma once

#include <windows.h>

#include <string>

#include "base/platform_error.h"

namespace kolvari::win {

// The system's own text for a Win32 error code or an HRESULT (FormatMessage),
// without the trailing line end; empty when the system has none.
std::string format_message(DWORD code);
// format_message, or "error N" when the system has no text for it.
std::string system_message(DWORD code);
// The system's text for an HRESULT followed by the code in hexadecimal:
// "Access is denied. (0x80070005)".
std::string hresult_message(HRESULT hr);
// "0x8004100E"
std::string hex_code(HRESULT hr);

// The one shape of a failure's text: "{api}: {description}", or
// "{api} '{target}': {description}" with a target.
std::string describe_failure(const std::string& api, const std::string& target, const std::string& description);

// describe_failure with the system's text for a Win32 error code.
std::string error_text(const char* api, const std::string& target, DWORD code);
// "{api}: {system text}" for GetLastError() or a given code.
std::string api_error(const char* api, DWORD code = ::GetLastError());

[[noreturn]] void throw_win32(DWORD code, const char* api, const std::string& target = {});

// For calls that report failure through their result and GetLastError().
inline void throw_last_error_if(bool failed, const char* api, const std::string& target = {}) {
    if (failed) throw_win32(::GetLastError(), api, target);
}

// For calls that return a Win32 status (the registry's LSTATUS).
inline void throw_if_win32_error(LONG status, const char* api, const std::string& target = {}) {
    if (status != ERROR_SUCCESS) throw_win32(static_cast<DWORD>(status), api, target);
}

// For calls that return an HRESULT.
void throw_if_failed(HRESULT hr, const char* api, const std::string& target = {});

}  // namespace kolvari::win
