// A stand-in for a Windows tool (manage-bde, netsh, ...). Copied into the
// prefix's system folder under the tool's name, it:
//   - writes every argument it received, as UTF-8 each followed by a NUL byte,
//     to C:\kolvari-stubs\{name}.args (name without .exe);
//   - prints the bytes of C:\kolvari-stubs\{name}.out to standard output;
//   - waits the milliseconds in C:\kolvari-stubs\{name}.sleep, if any (a slow tool);
//   - exits with the number in C:\kolvari-stubs\{name}.exit (0 when absent).
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "win/raii.h"

namespace {

std::wstring stub_file(const std::wstring& name, const wchar_t* ext) { return L"C:\\kolvari-stubs\\" + name + ext; }

std::string read_all(const std::wstring& path, bool* found) {
    const kolvari::win::UniqueFileHandle h(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    *found = static_cast<bool>(h);
    if (!*found) return {};
    std::string out;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h.get(), buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    return out;
}

void write_all(HANDLE h, const std::string& bytes) {
    DWORD put = 0;
    if (!bytes.empty()) WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
}

}  // namespace

int wmain() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring name(self);
    name = name.substr(name.find_last_of(L"\\/") + 1);
    if (name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".exe") == 0) name.resize(name.size() - 4);
    for (auto& c : name) c = static_cast<wchar_t>(towlower(c));

    int argc = 0;
    const kolvari::win::UniqueLocalArgv args(CommandLineToArgvW(GetCommandLineW(), &argc));
    LPWSTR* argv = args.get();
    std::string record;
    for (int i = 1; i < argc; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
        if (n > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
        record += arg;
        record.push_back('\0');
    }
    if (const kolvari::win::UniqueFileHandle f(
            CreateFileW(stub_file(name, L".args").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        f)
        write_all(f.get(), record);

    bool found = false;
    write_all(GetStdHandle(STD_OUTPUT_HANDLE), read_all(stub_file(name, L".out"), &found));
    const std::string pause = read_all(stub_file(name, L".sleep"), &found);
    if (found) Sleep(static_cast<DWORD>(std::atoi(pause.c_str())));
    const std::string code = read_all(stub_file(name, L".exit"), &found);
    return found ? std::atoi(code.c_str()) : 0;
}
