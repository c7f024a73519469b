// Accounts by SID: the name a SID stands for, and the process's own; and the
// computer's own account in its domain.
#include <vector>

#include "win/error.h"
#include "win/raii.h"
#include "win/wide.h"
#include "win/win_platform.h"

#include <sddl.h>  // after windows.h, which it needs
#define SECURITY_WIN32
#include <secext.h>

namespace kolvari::win {

std::string WinPlatform::account_name(const std::string& sid_text) {
    UniqueLocalSid sid;
    throw_last_error_if(!::ConvertStringSidToSidW(widen(sid_text).c_str(), sid.put()), "ConvertStringSidToSidW",
                        sid_text);
    std::vector<wchar_t> name(256), domain(256);
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD name_chars = static_cast<DWORD>(name.size()), domain_chars = static_cast<DWORD>(domain.size());
        SID_NAME_USE use{};
        if (::LookupAccountSidW(nullptr, sid.get(), name.data(), &name_chars, domain.data(), &domain_chars, &use)) {
            const std::string account = narrow(name.data());
            const std::string where = narrow(domain.data());
            return where.empty() ? account : where + "\\" + account;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER) throw_win32(error, "LookupAccountSidW", sid_text);
        // The sizes it asked for, NUL included.
        name.resize(name_chars);
        domain.resize(domain_chars);
    }
    throw_win32(ERROR_INSUFFICIENT_BUFFER, "LookupAccountSidW", sid_text);
}

std::string WinPlatform::process_user_sid() {
    UniqueHandle token;
    throw_last_error_if(!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put()), "OpenProcessToken");
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    throw_last_error_if(!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size),
                        "GetTokenInformation");
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    UniqueLocalString text;
    throw_last_error_if(!::ConvertSidToStringSidW(user->User.Sid, text.put()), "ConvertSidToStringSidW");
    return narrow(text.get());
}

std::string WinPlatform::computer_account() {
    std::vector<wchar_t> name(256);
    for (int attempt = 0; attempt < 2; ++attempt) {
        ULONG chars = static_cast<ULONG>(name.size());
        if (::GetComputerObjectNameW(NameSamCompatible, name.data(), &chars)) return narrow(name.data());
        const DWORD error = ::GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER && error != ERROR_MORE_DATA)
            throw_win32(error, "GetComputerObjectNameW");
        name.resize(chars + 1);
    }
    throw_win32(ERROR_INSUFFICIENT_BUFFER, "GetComputerObjectNameW");
}

}  // namespace kolvari::win
