#include "win/error.h"

#include <cstdio>
#include <string_view>

#include "win/raii.h"
#include "win/wide.h"

namespace kolvari::win {

std::string format_message(DWORD code) {
    // Windows allocates the text, and this owner releases it on every return.
    UniqueLocalString buffer;
    // With ALLOCATE_BUFFER the argument is the address of a pointer, hence the cast.
    // IGNORE_INSERTS leaves marks such as %1 in place, as no arguments are supplied for them.
    const DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(buffer.put()), 0, nullptr);
    if (n == 0 || !buffer) return {};
    std::wstring_view w(buffer.get(), n);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.remove_suffix(1);
    return narrow(w);
}

std::string system_message(DWORD code) {
    std::string text = format_message(code);
    if (text.empty()) text = "error " + std::to_string(code);
    return text;
}

std::string hex_code(HRESULT hr) {
    // Needs 11 characters: "0x", eight digits and the terminator.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return code;
}

std::string hresult_message(HRESULT hr) {
    const std::string text = format_message(static_cast<DWORD>(hr));
    return text.empty() ? "error " + hex_code(hr) : text + " (" + hex_code(hr) + ")";
}

std::string describe_failure(const std::string& api, const std::string& target, const std::string& description) {
    std::string text = api;
    if (!target.empty()) text += " '" + target + "'";
    return text + ": " + description;
}

std::string error_text(const char* api, const std::string& target, DWORD code) {
    return describe_failure(api, target, system_message(code));
}

std::string api_error(const char* api, DWORD code) { return error_text(api, {}, code); }

void throw_win32(DWORD code, const char* api, const std::string& target) {
    throw_system_error(error_text(api, target, code), fault_of_win32(code), system_message(code));
}

void throw_if_failed(HRESULT hr, const char* api, const std::string& target) {
    // Success codes other than S_OK, such as S_FALSE, do not throw.
    if (FAILED(hr)) throw PlatformError(describe_failure(api, target, hresult_message(hr)));
}

}  // namespace kolvari::win
