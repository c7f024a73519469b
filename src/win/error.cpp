#include "win/error.h"

#include "win/wide.h"

namespace kolvari::win {

std::string error_text(const char* api, const std::string& target, DWORD code) {
    std::string text = api;
    if (!target.empty()) text += " '" + target + "'";
    return text + ": " + system_message(code);
}

void throw_win32(DWORD code, const char* api, const std::string& target) {
    throw PlatformError(error_text(api, target, code));
}

void throw_if_failed(HRESULT hr, const char* api, const std::string& target) {
    if (SUCCEEDED(hr)) return;
    std::string text = api;
    if (!target.empty()) text += " '" + target + "'";
    throw PlatformError(text + ": " + hresult_message(hr));
}

}  // namespace kolvari::win
