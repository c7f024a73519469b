// Clock, COM, files and folders, system figures.
#include "win/win_platform.h"

#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/diag_log.h"
#include "base/parallel.h"
#include "win/error.h"
#include "win/raii.h"
#include "win/wide.h"
#include "win/wmi_client.h"

namespace kolvari::win {
namespace {

constexpr std::uint64_t kTicksPerMicro = 10;  // FILETIME counts 100 ns

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// from_u64() is the exact inverse.
std::uint64_t to_u64(const FILETIME& ft) {
    return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME from_u64(std::uint64_t v) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(v & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
    return ft;
}

// Owns an open file and closes it when destroyed. write() does not throw on a failed write: a
// result smaller than the text's size is the only sign, so callers have to compare the two.
class FileSink : public TextSink {
public:
    explicit FileSink(UniqueFileHandle h) : h_(std::move(h)) {}
    std::size_t write(const std::string& bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            DWORD written = 0;
            // WriteFile counts in a DWORD, so long texts go out in pieces of at most 1 MiB: 2.5
            // MiB takes three calls.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
            const BOOL ok = ::WriteFile(h_.get(), bytes.data() + done, chunk, &written, nullptr);
            done += written;
            // Stopping on zero bytes as well keeps a write that succeeds without progress from
            // looping for ever.
            if (!ok || written == 0) break;
        }
        return done;
    }

private:
    UniqueFileHandle h_;
};

using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);

}  // namespace

// Converts with the current time zone's rules for that date, not today's offset, so a summer file
// time read in winter keeps its summer hour.
LocalTime local_from_filetime(const FILETIME& utc) {
    SYSTEMTIME st_utc;
    SYSTEMTIME st_local;
    if (!::FileTimeToSystemTime(&utc, &st_utc) || !::SystemTimeToTzSpecificLocalTime(nullptr, &st_utc, &st_local))
        throw_win32(::GetLastError(), "SystemTimeToTzSpecificLocalTime");
    // SYSTEMTIME stops at milliseconds, so the microseconds below them come from the original
    // ticks: 12345678 ticks are 1234567 microseconds, which leaves 567 to add to the 234 ms. Zone
    // offsets are whole minutes, so the UTC remainder holds for local time too.
    const int sub_ms = static_cast<int>((to_u64(utc) / kTicksPerMicro) % 1000);
    return make_local(CivilTime{st_local.wYear, st_local.wMonth, st_local.wDay, st_local.wHour, st_local.wMinute,
                                st_local.wSecond, st_local.wMilliseconds * 1000 + sub_ms});
}

// This clock can jump when the system time is set; intervals are better measured with
// monotonic_seconds().
LocalTime WinPlatform::now() {
    FILETIME ft;
    ::GetSystemTimePreciseAsFileTime(&ft);
    return local_from_filetime(ft);
}

double WinPlatform::monotonic_seconds() {
    // The counter's frequency is fixed while the system runs, so it is asked for once, on the
    // first call. A count of 25,000,000 at 10,000,000 a second gives 2.5; only differences between
    // two results mean anything.
    static const double frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    ::QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / frequency;
}

// COM is started by the first thread that needs it, never by the program's
// entry, so a command line that reads no WMI loads no COM at all and the
// window greets without waiting for it. The process's security is set then,
// once, before that thread can connect to WMI (a test's main may have set it
// already, which makes this a no-op). A process whose security cannot be set
// still runs: WMI's proxies get their impersonation level at connect anyway.
std::unique_ptr<ComApartmentMembership> WinPlatform::com_apartment() {
    struct Membership : ComApartmentMembership {
        explicit Membership(ComApartment a) : apartment(std::move(a)) {}
        ComApartment apartment;
    };
    auto membership = std::make_unique<Membership>(ComApartment::enter());
    static std::once_flag security;
    std::call_once(security, [] {
        try {
            init_com_security();
        } catch (const std::exception& e) {
            log_warning(std::string("COM security could not be set: ") + e.what());
        }
    });
    return membership;
}

// Asks the shell first and falls back to the environment variable when the shell fails or gives an
// empty path; throws when neither yields a folder.
std::string WinPlatform::profile_dir() {
    UniqueCoTaskString path;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, path.put())) && path) {
        std::string out = narrow(path.get());
        if (!out.empty()) return out;
    }
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = ::GetEnvironmentVariableW(L"USERPROFILE", buf, MAX_PATH * 4);
    // Zero means the variable is missing or empty; a result as large as the buffer is the size it
    // would have needed, with nothing usable in buf.
    if (n == 0 || n >= MAX_PATH * 4) throw PlatformError("The user's profile folder could not be found.");
    return narrow(buf, n);
}

std::string WinPlatform::desktop_dir() {
    // KF_FLAG_DONT_VERIFY returns the configured path without checking that the folder exists, so
    // a redirected desktop that is out of reach is still named. Callers that need it to be there
    // must check for themselves.
    UniqueCoTaskString path;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Desktop, KF_FLAG_DONT_VERIFY, nullptr, path.put())) && path) {
        std::string out = narrow(path.get());
        if (!out.empty()) return out;
    }
    return join_path(profile_dir(), "Desktop");
}

std::string WinPlatform::system_dir() {
    wchar_t buf[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(buf, MAX_PATH);
    // On success the length leaves out the NUL and is below MAX_PATH; a larger result is the size
    // required, not a path.
    throw_last_error_if(n == 0 || n >= MAX_PATH, "GetSystemDirectoryW");
    return narrow(buf, n);
}

bool WinPlatform::dir_exists(const std::string& path) {
    const DWORD attrs = ::GetFileAttributesW(widen(path).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Not the opposite of dir_exists(): both are false when nothing is there or the attributes cannot
// be read.
bool WinPlatform::file_exists(const std::string& path) {
    const DWORD attrs = ::GetFileAttributesW(widen(path).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string WinPlatform::full_path(const std::string& path) {
    const std::wstring wide = widen(path);
    // With no buffer the result counts the terminating NUL; the second call's result leaves it
    // out. A good second call therefore returns less than n, and got >= n means the answer grew in
    // between, as when the current folder changed. The file itself need not exist.
    const DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring buf(n, L'\0');
    const DWORD got = n == 0 ? 0 : ::GetFullPathNameW(wide.c_str(), n, buf.data(), nullptr);
    throw_last_error_if(got == 0 || got >= n, "GetFullPathNameW", path);
    buf.resize(got);
    return narrow(buf);
}

// Creates each missing folder along the path, from the top down. It succeeds quietly when the
// whole path is already there.
void WinPlatform::create_directories(const std::string& path) {
    std::wstring wide = widen(path);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    while (wide.size() > 3 && wide.back() == L'\\') wide.pop_back();
    // The first folder that can be made: after "C:\" or after "\\server\share\".
    std::size_t from = 0;
    // For "\\srv\share\x" the separators after the server and the share are at 5 and 11, so from
    // becomes 11 and the search starts behind the share. When no folder follows the share, from is
    // the full length and only the whole path is tried.
    if (wide.rfind(L"\\\\", 0) == 0) {
        const std::size_t share = wide.find(L'\\', 2);
        from = share == std::wstring::npos ? wide.size() : wide.find(L'\\', share + 1);
        if (from == std::wstring::npos) from = wide.size();
    } else if (wide.size() >= 2 && wide[1] == L':') {
        from = 2;
    }
    // Parts that exist already, or may not be made (a drive root, a share),
    // are passed over: only whether the whole path exists at the end counts.
    DWORD last_error = ERROR_PATH_NOT_FOUND;
    // Each separator ends one prefix: "C:\a\b" starts searching at 3, tries "C:\a" and then, with
    // at equal to npos, the whole path. The npos test must follow the attempt, or the last folder
    // would never be made.
    for (std::size_t at = wide.find(L'\\', from + 1);; at = wide.find(L'\\', at + 1)) {
        const std::wstring part = wide.substr(0, at);
        if (!::CreateDirectoryW(part.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            last_error = ::GetLastError();
        if (at == std::wstring::npos) break;
    }
    // The error reported is that of the last prefix that failed for a reason other than already
    // existing.
    if (!dir_exists(path)) throw_win32(last_error, "CreateDirectoryW", path);
}

std::vector<DirEntry> WinPlatform::list_dir(const std::string& path) {
    WIN32_FIND_DATAW data;
    const std::wstring pattern = widen(join_path(path, "*"));
    UniqueFindHandle find(
        ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
    throw_last_error_if(!find, "FindFirstFileExW", path);
    std::vector<DirEntry> entries;
    do {
        const std::wstring_view name(data.cFileName);
        // In a do-while loop, continue goes on to the FindNextFileW condition, so skipping these
        // two entries still advances the search.
        if (name == L"." || name == L"..") continue;
        entries.push_back(DirEntry{narrow(name), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                                   local_from_filetime(data.ftCreationTime),
                                   (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow});
    } while (::FindNextFileW(find.get(), &data));
    // FindNextFileW returns false both at the end and on failure; only the error code, read before
    // any other call can replace it, tells a complete listing from a broken one.
    const DWORD err = ::GetLastError();
    if (err != ERROR_NO_MORE_FILES) throw_win32(err, "FindNextFileW", path);
    return entries;
}

// A pipe, console or other device opened by a file's name is refused unread.
// Deleting is shared too: a scan that reads another's result (the newest
// earlier one, its baseline) never stops that scan from putting its finished
// file in place; it reads the one it opened.
std::string WinPlatform::read_at_most(const std::string& path, std::size_t max_bytes) {
    UniqueFileHandle h(::CreateFileW(widen(path).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    throw_last_error_if(!h, "CreateFileW", path);
    if (::GetFileType(h.get()) != FILE_TYPE_DISK)
        throw PlatformError("'" + path + "' is not a file on a disk (a pipe or a device), so it is not read");
    LARGE_INTEGER size;
    throw_last_error_if(!::GetFileSizeEx(h.get(), &size), "GetFileSizeEx", path);
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(size.QuadPart, max_bytes)), '\0');
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {  // at the limit, or it grew since
            if (done >= max_bytes) break;
            bytes.resize(std::min<std::size_t>(max_bytes, done + 65536));
        }
        DWORD got = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 24));
        if (!::ReadFile(h.get(), bytes.data() + done, chunk, &got, nullptr))
            throw_win32(::GetLastError(), "ReadFile", path);
        if (got == 0) break;
        done += got;
    }
    bytes.resize(done);
    return bytes;
}

FileIdentity WinPlatform::file_identity(const std::string& path) {
    // Opened for no access at all, sharing everything: even a file another
    // program holds exclusively tells who it is. Backup semantics let a
    // folder be opened too, so that it is told apart rather than refused.
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const UniqueFileHandle h(
        ::CreateFileW(widen(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    throw_last_error_if(!h, "CreateFileW", path);
    BY_HANDLE_FILE_INFORMATION info;
    throw_last_error_if(!::GetFileInformationByHandle(h.get(), &info), "GetFileInformationByHandle", path);
    FileIdentity id{info.dwVolumeSerialNumber, 0, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    // ReFS numbers its files in 128 bits, of which the index above is only a
    // part; a file system without such ids (FAT, some shares) keeps the index.
    // Either way every file of one volume is numbered alike, so two names of
    // one file agree.
    FILE_ID_INFO wide{};
    if (::GetFileInformationByHandleEx(h.get(), FileIdInfo, &wide, sizeof wide)) {
        static_assert(sizeof wide.FileId.Identifier == 2 * sizeof(std::uint64_t));
        std::memcpy(&id.file_low, wide.FileId.Identifier, sizeof id.file_low);
        std::memcpy(&id.file_high, wide.FileId.Identifier + sizeof id.file_low, sizeof id.file_high);
    }
    return id;
}

// CREATE_ALWAYS empties a file that already exists. The returned sink owns the handle, so the file
// stays open until the sink is destroyed.
std::unique_ptr<TextSink> WinPlatform::create_file(const std::string& path) {
    UniqueFileHandle h(::CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    throw_last_error_if(!h, "CreateFileW", path);
    return std::make_unique<FileSink>(std::move(h));
}

// CREATE_NEW checks and creates in one step, so of several callers racing for a name only one gets
// true. The handle closes on return and leaves an empty file behind.
bool WinPlatform::create_new_file(const std::string& path) {
    const UniqueFileHandle h(::CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                           FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h) return true;
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return false;
    throw_win32(code, "CreateFileW", path);
}

std::string WinPlatform::c_runtime_path(const std::string& path) {
    // The C runtime's fopen() takes names in the ANSI code page.
    auto to_ansi = [](const std::wstring& w, std::string& out) {
        if (w.empty()) return false;
        BOOL lossy = FALSE;
        const int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.data(), static_cast<int>(w.size()), nullptr,
                                            0, nullptr, &lossy);
        if (n <= 0 || lossy) return false;
        out.assign(static_cast<std::size_t>(n), '\0');
        ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.data(), static_cast<int>(w.size()), out.data(), n,
                              nullptr, &lossy);
        return !lossy;
    };
    std::string out;
    const std::wstring wide = widen(path);
    if (to_ansi(wide, out)) return out;
    // Not expressible: try the short (8.3) name of the folder, keeping the file name.
    const auto slash = wide.find_last_of(L"\\/");
    if (slash != std::wstring::npos) {
        // Only the folder is shortened, since a file that does not exist yet has no short name. In
        // "C:\Ж\log.txt" the folder is "C:\Ж" and "\log.txt" is appended unchanged, so a file name
        // outside the code page still ends in the exception. So does a volume without short names.
        const std::wstring dir = wide.substr(0, slash);
        wchar_t buf[MAX_PATH * 2];
        const DWORD n = ::GetShortPathNameW(dir.c_str(), buf, MAX_PATH * 2);
        if (n > 0 && n < MAX_PATH * 2 && to_ansi(std::wstring(buf, n) + wide.substr(slash), out)) return out;
    }
    throw PlatformError("The path '" + path + "' cannot be expressed in the system's ANSI code page.");
}

namespace {

// A file that another run reads or replaces is held for as long as that takes
// (a scan reading an earlier result's top, another run's claim): a move that
// meets such a holder asks again this many times before it counts the file as
// held by another program, whose handle stays.
constexpr int kMoveAttempts = 50;
constexpr DWORD kMovePauseMs = 20;

bool in_use(DWORD code) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_USER_MAPPED_FILE;
}

}  // namespace

void WinPlatform::replace_file(const std::string& from, const std::string& to) {
    const std::wstring source = widen(from), target = widen(to);
    for (int attempt = 1;; ++attempt) {
        if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return;
        const DWORD code = ::GetLastError();
        bool held = in_use(code);
        if (code == ERROR_ACCESS_DENIED) {
            // A program that opened the file without letting others delete it
            // denies the move; so does a read-only file, which no one holds.
            const DWORD attrs = ::GetFileAttributesW(target.c_str());
            held = attrs != INVALID_FILE_ATTRIBUTES && (attrs & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
        }
        if (held && attempt < kMoveAttempts) {
            ::Sleep(kMovePauseMs);
            continue;
        }
        std::string system_text = error_text("MoveFileExW", to, code);
        if (held) throw file_in_use(to, std::move(system_text));
        throw PlatformError(std::move(system_text));
    }
}

namespace {

class WinClaim final : public FileClaim {
public:
    WinClaim(WinPlatform& platform, std::string path, UniqueFileHandle h)
        : platform_(platform), path_(std::move(path)), h_(std::move(h)) {}
    void replace_with(const std::string& from) override {
        h_.reset();  // a file open even here cannot be replaced
        platform_.replace_file(from, path_);  // which waits out another run's claim
    }

private:
    WinPlatform& platform_;
    std::string path_;
    UniqueFileHandle h_;
};

class WinHold final : public FileHold {
public:
    explicit WinHold(UniqueFileHandle h) : h_(std::move(h)) {}

private:
    UniqueFileHandle h_;
};

}  // namespace

std::unique_ptr<FileClaim> WinPlatform::claim_file(const std::string& path) {
    const std::wstring wide = widen(path);
    DWORD code = 0;
    for (int attempt = 0; attempt < kMoveAttempts; ++attempt) {
        if (attempt > 0) ::Sleep(kMovePauseMs);
        UniqueFileHandle h(::CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                         nullptr));
        if (h) return std::make_unique<WinClaim>(*this, path, std::move(h));
        code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) return nullptr;
        if (!in_use(code)) throw_win32(code, "CreateFileW", path);
    }
    throw file_in_use(path, error_text("CreateFileW", path, code));
}

std::unique_ptr<FileHold> WinPlatform::create_held_file(const std::string& path) {
    UniqueFileHandle h(::CreateFileW(widen(path).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h) return std::make_unique<WinHold>(std::move(h));
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return nullptr;
    throw_win32(code, "CreateFileW", path);
}

bool WinPlatform::remove_unheld_file(const std::string& path) noexcept {
    try {
        // Deleted when closed, and only opened while no other handle is.
        UniqueFileHandle h(::CreateFileW(widen(path).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!h) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
        return true;
    } catch (...) {
        return false;
    }
}

// Best effort: a failed deletion is not reported. The catch is for widen(), which can run out of
// memory; an exception leaving a noexcept function would end the program.
void WinPlatform::remove_file(const std::string& path) noexcept {
    try {
        ::DeleteFileW(widen(path).c_str());
    } catch (...) {
    }
}

std::string WinPlatform::temp_dir() {
    // TMP, then TEMP, then USERPROFILE, then the Windows folder, as the system
    // decides; for SYSTEM that is the Windows temp folder.
    wchar_t buf[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
    throw_last_error_if(n == 0 || n > MAX_PATH, "GetTempPathW");
    // The loop below drops trailing separators but keeps three characters, because "C:" without
    // its backslash means the current folder of that drive, not its root.
    std::wstring path(buf, n);
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return narrow(path);
}

unsigned WinPlatform::usable_processors() {
    DWORD_PTR process = 0, system = 0;
    // Without a mask to be had, every processor the system reports: the
    // count only spreads work, and a wrong one costs speed, not results.
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system))
        return std::max(1u, std::thread::hardware_concurrency());
    return processors_allowed(process, system);
}

std::string WinPlatform::computer_name() {
    wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1];
    // In: the buffer size with the NUL; out: the name's length without it.
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    throw_last_error_if(!::GetComputerNameW(buf, &n), "GetComputerNameW");
    return narrow(buf, n);
}

std::string WinPlatform::dns_host_name() {
    // The first call is expected to fail and only sets n to the size with the NUL; the second sets
    // it to the length without. An empty DNS name falls back to computer_name().
    DWORD n = 0;
    ::GetComputerNameExW(ComputerNameDnsFullyQualified, nullptr, &n);
    std::wstring buf(n + 1, L'\0');
    if (n == 0 || !::GetComputerNameExW(ComputerNameDnsFullyQualified, buf.data(), &n))
        throw_win32(::GetLastError(), "GetComputerNameExW");
    buf.resize(n);
    return buf.empty() ? computer_name() : narrow(buf);
}

// Tells whether this process's own token is elevated, not whether the user could elevate.
// GetCurrentProcess gives a pseudo-handle that needs no closing; the token does, and UniqueHandle
// sees to it.
bool WinPlatform::is_elevated() {
    UniqueHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put()))
        throw_win32(::GetLastError(), "OpenProcessToken");
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size))
        throw_win32(::GetLastError(), "GetTokenInformation");
    return elevation.TokenIsElevated != 0;
}

int WinPlatform::utc_offset_minutes() {
    constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;
    FILETIME utc;
    ::GetSystemTimePreciseAsFileTime(&utc);
    // Both sides of the subtraction come from the same instant, so the time the calls take does
    // not enter into the difference.
    const std::int64_t utc_micros = static_cast<std::int64_t>((to_u64(utc) - kUnixEpochTicks) / kTicksPerMicro);
    const std::int64_t diff = local_from_filetime(utc).micros - utc_micros;
    // Half a minute is added away from zero before the truncating division, which rounds to the
    // nearest minute on both sides: 7200 s gives 7230 / 60 = 120, and -19800 s gives -19830 / 60 =
    // -330.
    return static_cast<int>((diff + (diff < 0 ? -30 : 30) * kMicrosPerSecond) / (60 * kMicrosPerSecond));
}

// Derived as the current time minus the uptime, so results can differ by some milliseconds between
// calls and shift when the clock is set. Compare them with a tolerance.
LocalTime WinPlatform::boot_time() {
    FILETIME now_utc;
    ::GetSystemTimePreciseAsFileTime(&now_utc);
    const std::uint64_t up = ::GetTickCount64() * 10000ULL;  // ms to 100 ns
    return local_from_filetime(from_u64(to_u64(now_utc) - up));
}

std::uint64_t WinPlatform::total_physical_memory() {
    MEMORYSTATUSEX status;
    // The call fails unless dwLength holds the structure's size.
    status.dwLength = sizeof status;
    throw_last_error_if(!::GlobalMemoryStatusEx(&status), "GlobalMemoryStatusEx");
    return status.ullTotalPhys;
}

DiskSpace WinPlatform::disk_space(const std::string& root) {
    std::string r = root;
    for (char& c : r)
        if (c == '/') c = '\\';
    ULARGE_INTEGER avail, total, free_total;
    if (!::GetDiskFreeSpaceExW(widen(r).c_str(), &avail, &total, &free_total))
        throw_win32(::GetLastError(), "GetDiskFreeSpaceExW", root);
    // Both figures are for the whole volume. avail, which respects the user's quota, is not passed
    // on, so with quotas the user may be able to write less than the free space given here.
    return DiskSpace{total.QuadPart, free_total.QuadPart};
}

OsVersion WinPlatform::os_version() {
    // RtlGetVersion reports the real version whatever the manifest says.
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    auto fn = ntdll
                  ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
                  : nullptr;
    throw_last_error_if(fn == nullptr, "GetProcAddress(RtlGetVersion)");
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    const LONG status = fn(&info);
    // RtlGetVersion returns its status directly and zero is success, so the message carries that
    // value and not the last error.
    if (status != 0) throw PlatformError("RtlGetVersion failed with status " + std::to_string(status));
    return OsVersion{info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
}

}  // namespace kolvari::win
