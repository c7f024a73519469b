#include "wine_support.h"

#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "base/platform.h"
#include "win/error.h"
#include "win/raii.h"
#include "win/wide.h"
#include "win/win_platform.h"

namespace kolvari::winetest {
using win::narrow;
using win::widen;

namespace {

// Registry calls return their error code instead of setting GetLastError, so the status has to be
// handed in.
void check(LSTATUS st, const char* what, const std::string& path) {
    if (st != ERROR_SUCCESS) throw std::runtime_error(std::string(what) + " " + path + ": " + win::system_message(st));
}

// Opens the key when it exists and otherwise creates it with its missing parents. KEY_WOW64_64KEY
// picks the 64-bit view whatever the bitness of the test program.
win::UniqueHKey create_key(HKEY root, const std::string& path) {
    win::UniqueHKey key;
    check(RegCreateKeyExW(root, widen(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                          key.put(), nullptr),
          "RegCreateKeyExW", path);
    return key;
}

// The common stem of a tool's control files: "Manage-BDE.exe" gives C:\kolvari-stubs\manage-bde,
// to which callers add .out, .exit, .sleep or .args. The extension is cut off whatever its case,
// and lowering the rest makes differently spelled names share one set of files.
std::string tool_base(const std::string& exe_name) {
    std::string base = exe_name;
    if (base.size() > 4 && _stricmp(base.c_str() + base.size() - 4, ".exe") == 0) base.resize(base.size() - 4);
    // The cast matters because tolower is undefined for negative char values.
    for (auto& c : base) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return "C:\\kolvari-stubs\\" + base;
}

}  // namespace

// Wine by default maps Z: to the Unix root, so "/home/a/build" becomes "Z:\home\a\build". The
// input must be absolute, as "Z:build" would be relative to the drive's current folder.
std::string windows_path_of_unix(const std::string& unix_path) {
    std::string p = "Z:" + unix_path;
    for (auto& c : p)
        if (c == '/') c = '\\';
    return p;
}

std::string env_path(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : windows_path_of_unix(v);
}

// Stores the bytes as they are, creating the key if needed, so the caller must lay them out as
// `type` demands.
void reg_set(HKEY root, const std::string& path, const std::string& name, DWORD type, const std::string& bytes) {
    auto key = create_key(root, path);
    check(RegSetValueExW(key.get(), widen(name).c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                         static_cast<DWORD>(bytes.size())),
          "RegSetValueExW", path + "\\" + name);
}

void reg_set_text(HKEY root, const std::string& path, const std::string& name, const std::string& utf8, DWORD type) {
    std::wstring w = widen(utf8);
    // The size of a registry text is in bytes and includes the terminating null: "PC1" is stored
    // as four wchar_t, 8 bytes.
    std::string bytes(reinterpret_cast<const char*>(w.c_str()), (w.size() + 1) * sizeof(wchar_t));
    reg_set(root, path, name, type, bytes);
}

std::string reg_text(HKEY root, const std::string& path, const std::string& name) {
    wchar_t buf[512];
    DWORD size = sizeof buf;
    // RRF_RT_REG_SZ refuses values of other types, and RegGetValueW makes sure the result is
    // null-terminated. The size is in bytes and a text that does not fit the buffer is an error,
    // so it throws rather than being cut short.
    const LSTATUS s = RegGetValueW(root, widen(path).c_str(), widen(name).c_str(), RRF_RT_REG_SZ, nullptr, buf, &size);
    if (s != ERROR_SUCCESS) throw std::runtime_error("RegGetValueW " + path + "\\" + name);
    return win::narrow(buf);
}

namespace {
const char* const kNameKey = "System\\CurrentControlSet\\Control\\ComputerName\\ComputerName";
const char* const kActiveNameKey = "System\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName";
const char* const kTcpipKey = "System\\CurrentControlSet\\Services\\Tcpip\\Parameters";
const char* const kCryptographyKey = "SOFTWARE\\Microsoft\\Cryptography";

// A GUID of the names, the same for the same names (FNV-1a, twice over).
std::string guid_of(const MachineNames& names) {
    std::uint64_t a = 14695981039346656037ull, b = a ^ 0x9e3779b97f4a7c15ull;
    for (const char c : names.netbios + "|" + names.host) {
        a = (a ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        b = (b ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-8%03x-%012llx", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFF),
                  static_cast<unsigned>((b >> 48) & 0xFFF), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    return buf;
}
}  // namespace

MachineNames machine_names() {
    return {reg_text(HKEY_LOCAL_MACHINE, kActiveNameKey, "ComputerName"),
            reg_text(HKEY_LOCAL_MACHINE, kTcpipKey, "Hostname"), reg_text(HKEY_LOCAL_MACHINE, kTcpipKey, "Domain"),
            reg_text(HKEY_LOCAL_MACHINE, kCryptographyKey, "MachineGuid")};
}

void name_machine(const MachineNames& names) {
    reg_set_text(HKEY_LOCAL_MACHINE, kNameKey, "ComputerName", names.netbios);
    reg_set_text(HKEY_LOCAL_MACHINE, kActiveNameKey, "ComputerName", names.netbios);
    reg_set_text(HKEY_LOCAL_MACHINE, kTcpipKey, "Hostname", names.host);
    reg_set_text(HKEY_LOCAL_MACHINE, kTcpipKey, "Domain", names.domain);
    reg_set_text(HKEY_LOCAL_MACHINE, kCryptographyKey, "MachineGuid",
                 names.machine_guid.empty() ? guid_of(names) : names.machine_guid);
}

void reg_set_dword(HKEY root, const std::string& path, const std::string& name, DWORD value) {
    reg_set(root, path, name, REG_DWORD, std::string(reinterpret_cast<const char*>(&value), sizeof value));
}

// The returned handle is closed at once; the key itself stays.
void reg_create_key(HKEY root, const std::string& path) { create_key(root, path); }

void reg_delete_tree(HKEY root, const std::string& path) {
    win::UniqueHKey key;
    if (RegOpenKeyExW(root, widen(path).c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS)
        return;
    // With a null subkey this empties the key but leaves the key itself, which needs its own
    // delete below.
    RegDeleteTreeW(key.get(), nullptr);
    // Closed first, because a deleted key lingers until its last handle is gone.
    key.reset();
    RegDeleteKeyExW(root, widen(path).c_str(), KEY_WOW64_64KEY, 0);
}

// Opens rather than creates, so that removing a value never leaves a new empty key behind.
void reg_delete_value(HKEY root, const std::string& path, const std::string& name) {
    win::UniqueHKey key;
    if (RegOpenKeyExW(root, widen(path).c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, key.put()) == ERROR_SUCCESS)
        RegDeleteValueW(key.get(), widen(name).c_str());
}

void make_dirs(const std::string& path) {
    // Creates missing parents too and returns its error code directly. A folder that already
    // exists counts as success.
    const int rc = SHCreateDirectoryExW(nullptr, widen(path).c_str(), nullptr);
    if (rc != ERROR_SUCCESS && rc != ERROR_ALREADY_EXISTS && rc != ERROR_FILE_EXISTS)
        throw std::runtime_error("SHCreateDirectoryExW " + path + ": " + win::system_message(static_cast<DWORD>(rc)));
}

// Replaces the file's earlier content. Only a backslash is recognised as separator when the parent
// folder is worked out.
void write_file(const std::string& path, const std::string& bytes) {
    const auto slash = path.find_last_of('\\');
    if (slash != std::string::npos) make_dirs(path.substr(0, slash));
    win::UniqueFileHandle h(
        CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) throw std::runtime_error("CreateFileW " + path + ": " + win::system_message(GetLastError()));
    DWORD put = 0;
    // Empty content skips the write, but the file has already been created, with length zero.
    if (!bytes.empty() && !WriteFile(h.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr))
        throw std::runtime_error("WriteFile " + path + ": " + win::system_message(GetLastError()));
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

std::string read_file(const std::string& path) {
    // Sharing for writing lets a file be read while another process still has it open to write.
    win::UniqueFileHandle h(CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    if (!h) throw std::runtime_error("CreateFileW " + path + ": " + win::system_message(GetLastError()));
    std::string out;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(h.get(), buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    return out;
}

// True for folders as well as files.
bool file_exists(const std::string& path) { return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

void remove_tree(const std::string& path) {
    const DWORD attrs = GetFileAttributesW(widen(path).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return;
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        // DeleteFileW refuses a read-only file, so the attributes are reset first.
        SetFileAttributesW(widen(path).c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(widen(path).c_str());
        return;
    }
    WIN32_FIND_DATAW data;
    win::UniqueFindHandle find(FindFirstFileW(widen(path + "\\*").c_str(), &data));
    if (find) {
        do {
            const std::wstring name = data.cFileName;
            // Following ".." would climb out of the tree and delete the parent's content, and "."
            // would recurse without end.
            if (name != L"." && name != L"..") remove_tree(path + "\\" + narrow(name));
        } while (FindNextFileW(find.get(), &data));
    }
    // The search holds the folder open, so it must be closed before the folder can be removed.
    find.reset();
    RemoveDirectoryW(widen(path).c_str());
}

void set_creation_time(const std::string& path, const FILETIME& utc) {
    // FILE_FLAG_BACKUP_SEMANTICS is what allows a folder to be opened; the right to write
    // attributes is enough for SetFileTime.
    win::UniqueFileHandle h(CreateFileW(widen(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) throw std::runtime_error("CreateFileW " + path + ": " + win::system_message(GetLastError()));
    // Wine reports the Unix modification time where the file system keeps no
    // birth time, so the last-write time is set to the same moment.
    if (!SetFileTime(h.get(), &utc, &utc, &utc))
        throw std::runtime_error("SetFileTime " + path + ": " + win::system_message(GetLastError()));
}

// FILETIME counts steps of 100 ns, 1e7 to the second, so 1.5 seconds takes off 15,000,000. The two
// halves are joined into one 64-bit number so that the subtraction borrows across them.
// `seconds_ago` must not be negative, as it is converted to unsigned.
FILETIME filetime_ago(double seconds_ago) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER v;
    v.LowPart = now.dwLowDateTime;
    v.HighPart = now.dwHighDateTime;
    v.QuadPart -= static_cast<ULONGLONG>(seconds_ago * 1e7);
    return FILETIME{v.LowPart, v.HighPart};
}

namespace {

// Unset becomes empty, which fits the restore: _wputenv with nothing after "=" removes the
// variable again.
std::wstring environment(const wchar_t* name) {
    const wchar_t* v = _wgetenv(name);
    return v == nullptr ? std::wstring() : std::wstring(v);
}

}  // namespace

ScopedTempAndStartFolder::ScopedTempAndStartFolder(const std::string& temp, const std::string& start)
    : temp_(environment(L"TEMP")), tmp_(environment(L"TMP")) {
    wchar_t cwd[MAX_PATH];
    // On success the call returns the length without the terminating null, just the count assign
    // needs.
    start_.assign(cwd, GetCurrentDirectoryW(MAX_PATH, cwd));
    // _wputenv changes the C runtime's copy (which getenv reads) and the process's.
    _wputenv((L"TEMP=" + widen(temp)).c_str());
    _wputenv((L"TMP=" + widen(temp)).c_str());
    if (!SetCurrentDirectoryW(widen(start).c_str()))
        throw std::runtime_error("SetCurrentDirectoryW " + start + ": " + win::system_message(GetLastError()));
}

ScopedTempAndStartFolder::~ScopedTempAndStartFolder() {
    SetCurrentDirectoryW(start_.c_str());
    _wputenv((L"TEMP=" + temp_).c_str());
    _wputenv((L"TMP=" + tmp_).c_str());
}

std::string profile_dir() {
    win::WinPlatform p;
    return p.profile_dir();
}

std::string desktop_dir() { return profile_dir() + "\\Desktop"; }

std::string system_dir() {
    win::WinPlatform p;
    return p.system_dir();
}

std::vector<DWORD> processes_named(const std::string& exe_name) {
    const std::wstring wanted = widen(exe_name);
    std::vector<DWORD> ids;
    win::UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = snapshot && Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (_wcsicmp(entry.szExeFile, wanted.c_str()) == 0) ids.push_back(entry.th32ProcessID);
    }
    return ids;
}

void end_stand_ins(const std::string& exe_name) {
    std::vector<win::UniqueHandle> ended;
    for (const DWORD id : processes_named(exe_name)) {
        win::UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
        if (process && TerminateProcess(process.get(), 1)) ended.push_back(std::move(process));
    }
    for (const auto& process : ended) WaitForSingleObject(process.get(), 10000);
}

// Running copies are ended before the copy because Windows does not let a running program's file
// be overwritten.
void place_tool(const std::string& exe_name, const StubBehaviour& behaviour) {
    const std::string stub = env_path("KOLVARI_STUB");
    if (stub.empty()) throw std::runtime_error("KOLVARI_STUB is not set");
    const std::string target = system_dir() + "\\" + exe_name;
    end_stand_ins(exe_name);
    if (!CopyFileW(widen(stub).c_str(), widen(target).c_str(), FALSE))
        throw std::runtime_error("CopyFileW " + target + ": " + win::system_message(GetLastError()));
    const std::string base = tool_base(exe_name);
    write_file(base + ".out", behaviour.output);
    write_file(base + ".exit", std::to_string(behaviour.exit_code));
    // A delay left from an earlier placement must not carry over; the file exists only when there
    // is a delay.
    DeleteFileW(widen(base + ".sleep").c_str());
    if (behaviour.sleep_ms > 0) write_file(base + ".sleep", std::to_string(behaviour.sleep_ms));
    // Old arguments go, so that tool_args reports only runs made after this placement.
    DeleteFileW(widen(base + ".args").c_str());
}

void remove_tool(const std::string& exe_name) {
    end_stand_ins(exe_name);
    DeleteFileW(widen(system_dir() + "\\" + exe_name).c_str());
    const std::string base = tool_base(exe_name);
    for (const char* ext : {".out", ".exit", ".args", ".sleep"}) DeleteFileW(widen(base + ext).c_str());
}

// Each argument in the file ends with a NUL: "-status\0C:\0" gives {"-status", "C:"}. Empty
// arguments are kept, and an empty file gives an empty list, which differs from nullopt.
std::optional<std::vector<std::string>> tool_args(const std::string& exe_name) {
    const std::string path = tool_base(exe_name) + ".args";
    if (!file_exists(path)) return std::nullopt;
    const std::string raw = read_file(path);
    std::vector<std::string> args;
    std::string cur;
    for (char c : raw) {
        if (c == '\0') {
            args.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    return args;
}

// Standard output and standard error share one pipe, so both end up in `output`. A timeout ends
// the child and throws with the output so far.
ChildRun run_program(const std::string& command_line, DWORD timeout_ms) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    if (!CreatePipe(&r, &w, &sa, 0)) throw std::runtime_error("CreatePipe failed");
    win::UniqueHandle read_end(r), write_end(w);
    // The pipe was made with both ends inheritable; the child should get only the write end.
    SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = w;
    si.hStdError = w;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it needs a buffer of its own.
    std::wstring cl = widen(command_line);
    if (!CreateProcessW(nullptr, cl.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        throw std::runtime_error("CreateProcessW " + command_line + ": " + win::system_message(GetLastError()));
    win::UniqueHandle process(pi.hProcess), thread(pi.hThread);
    // The child has its own copy by now. Keeping this one would hold the pipe open from our side
    // after the child has gone.
    write_end.reset();
    ChildRun run;
    // The pipe is read only while it holds bytes, so that neither a child that
    // never ends nor a process it left holding the pipe outlasts the timeout.
    auto drain = [&] {
        DWORD available = 0;
        char buf[4096];
        while (PeekNamedPipe(r, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            DWORD got = 0;
            // Asks for no more than is already there, so the read does not block: 10000 waiting
            // bytes come as 4096, 4096 and 1808.
            if (!ReadFile(r, buf, std::min<DWORD>(available, sizeof buf), &got, nullptr) || got == 0) return;
            run.output.append(buf, got);
        }
    };
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    // The 20 ms wait also sets the pace of draining. Without draining here, a child that fills the
    // pipe would block in its write and never end.
    while (WaitForSingleObject(pi.hProcess, 20) != WAIT_OBJECT_0) {
        drain();
        if (GetTickCount64() > deadline) {
            TerminateProcess(pi.hProcess, 1);
            throw std::runtime_error("timed out: " + command_line + "\n" + run.output);
        }
    }
    // Picks up what the child wrote between the last drain and its end.
    drain();
    GetExitCodeProcess(pi.hProcess, &run.exit_code);
    return run;
}

DWORD open_handles() {
    DWORD n = 0;
    DWORD flags = 0;
    // Handle values are multiples of 4, so this asks about the 65535 values from 4 up to, but not
    // including, 262144. GetHandleInformation succeeds only for a handle that is open.
    for (std::uintptr_t h = 4; h < (1u << 18); h += 4)
        if (GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags)) ++n;
    return n;
}

}  // namespace kolvari::winetest
