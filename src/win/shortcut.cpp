// Shell links (.lnk) read as the shell reads them, without resolving them:
// resolving searches the disk for a moved target and may change the link.
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "win/error.h"
#include "win/raii.h"
#include "win/wide.h"
#include "win/win_platform.h"

namespace kolvari::win {

ShortcutTarget WinPlatform::read_shortcut(const std::string& path) {
    ComPtr<IShellLinkW> link;
    throw_if_failed(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                       link.put_void()),
                    "CoCreateInstance(ShellLink)", path);
    ComPtr<IPersistFile> file;
    throw_if_failed(link->QueryInterface(IID_IPersistFile, file.put_void()), "IShellLinkW::QueryInterface", path);
    throw_if_failed(file->Load(widen(path).c_str(), STGM_READ), "IPersistFile::Load", path);
    // A command line is at most 32,767 characters, the target within it.
    std::wstring buf(32768, L'\0');
    ShortcutTarget out;
    // The raw path keeps the link's environment references, which the scan expands itself.
    throw_if_failed(link->GetPath(buf.data(), static_cast<int>(buf.size()), nullptr, SLGP_RAWPATH),
                    "IShellLinkW::GetPath", path);
    out.path = narrow(buf.c_str());
    buf.assign(buf.size(), L'\0');
    throw_if_failed(link->GetArguments(buf.data(), static_cast<int>(buf.size())), "IShellLinkW::GetArguments", path);
    out.arguments = narrow(buf.c_str());
    return out;
}

std::optional<std::string> WinPlatform::environment_variable(const std::string& name) {
    const std::wstring wname = widen(name);
    std::wstring buf(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            if (::GetLastError() == ERROR_SUCCESS) return std::string();  // set, and empty
            throw_win32(::GetLastError(), "GetEnvironmentVariableW", name);
        }
        if (n < buf.size()) return narrow(buf.data(), n);
        buf.resize(n);  // n counts the terminating NUL then
    }
}

}  // namespace kolvari::win
