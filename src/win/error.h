// Throw helpers in WIL's spirit: a failed call becomes a PlatformError in one
// line at the call site, naming the API (and the path or key it worked on)
// and carrying the system's own text.
#pragma once

#include <windows.h>

#include <string>

#include "base/platform_error.h"

namespace kolvari::win {

// "{api}: {system text}", or "{api} '{target}': {system text}" with a target.
std::string error_text(const char* api, const std::string& target, DWORD code);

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
