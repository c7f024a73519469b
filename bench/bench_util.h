// Small pieces every benchmark program uses: interleaved runs and their minimum
// and median, the machine's load, the bare reads a probe is set against, and
// (under Windows) seeding that removes exactly what it made.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <winsvc.h>

#include "win/error.h"
#include "win/raii.h"
#include "win/wide.h"
#endif

#include "base/platform.h"

namespace kolvari::bench {

// ---- Figures ------------------------------------------------------------

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double minimum(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

// Milliseconds on the steady clock (the performance counter under Windows).
inline double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double time_ms(const std::function<void()>& f, const std::function<double()>& clock_ms = now_ms) {
    const double t1 = clock_ms();
    f();
    return clock_ms() - t1;
}

inline double time_ms(Platform& p, const std::function<void()>& f) {
    return time_ms(f, [&p] { return p.monotonic_seconds() * 1000.0; });
}

// Runs each function `runs` times, one of each per round, and reverses the
// order every other round so that drift and the place in a round fall on all
// of them alike. Returns each function's times in milliseconds.
inline std::vector<std::vector<double>> interleaved(int runs, const std::vector<std::function<void()>>& fs,
                                                    const std::function<double()>& clock_ms = now_ms) {
    std::vector<std::vector<double>> times(fs.size());
    for (int r = 0; r < runs; ++r)
        for (std::size_t k = 0; k < fs.size(); ++k) {
            const std::size_t i = r % 2 ? fs.size() - 1 - k : k;
            times[i].push_back(time_ms(fs[i], clock_ms));
        }
    return times;
}

// ---- The machine's load -------------------------------------------------

// The load averages over 1, 5 and 15 minutes as the host's /proc/loadavg
// gives them; under Wine through the drive Z:, which maps the host's root.
inline std::string machine_load() {
#ifdef _WIN32
    std::ifstream in("Z:\\proc\\loadavg");
#else
    std::ifstream in("/proc/loadavg");
#endif
    std::string one, five, fifteen;
    if (!(in >> one >> five >> fifteen)) return "unknown";
    return one + " " + five + " " + fifteen;
}

inline void print_load(const char* when) {
    std::printf("machine load (1, 5, 15 min) %s: %s\n", when, machine_load().c_str());
    std::fflush(stdout);
}

// ---- Seeded content ------------------------------------------------------

// An extension manifest of a few kilobytes, as real extensions carry.
inline std::string extension_manifest(int i) {
    std::string m = "{\"manifest_version\":3,\"name\":\"Bench Extension " + std::to_string(i) +
                    "\",\"version\":\"1.2.3\",\"permissions\":[\"tabs\",\"storage\"],\"content_scripts\":[";
    for (int k = 0; k < 40; ++k)
        m += std::string(k ? "," : "") + "{\"matches\":[\"https://*.example.com/*\"],\"js\":[\"s" + std::to_string(k) +
             ".js\"]}";
    return m + "]}";
}

// ---- Bare reads through the seam (for the in-memory machine) ------------

inline void drain(WmiCursor& cursor) {
    WmiObject o;
    while (cursor.next(o)) {
    }
}

// The services and drivers the inventory probes walk, read and thrown away.
inline void raw_services(Platform& p) {
    auto c = p.list_services();
    ServiceEntry s;
    while (c->next(s)) {
    }
}

inline void raw_drivers(Platform& p) {
    drain(*p.wmi_connect("")->list("Win32_PnPSignedDriver", {"DeviceName", "DriverVersion"}));
}

#ifdef _WIN32
// ---- Programs run to their exit -----------------------------------------

// Starts `command_line` with every standard handle on `null_out` (an
// inheritable handle of NUL) and waits for its exit. Throws when it cannot
// start or exits above 1 (1: concerns found, as a scan of the prefix does).
inline void run_to_exit(const std::string& command_line, HANDLE null_out) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = null_out;
    PROCESS_INFORMATION pi{};
    std::wstring cl = win::widen(command_line);
    if (!::CreateProcessW(nullptr, cl.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        throw std::runtime_error("cannot start " + command_line + ": " + win::system_message(::GetLastError()));
    win::UniqueHandle process(pi.hProcess), thread(pi.hThread);
    ::WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    if (code > 1) throw std::runtime_error(command_line + " exited with " + std::to_string(code));
}

// ---- Bare Windows calls -------------------------------------------------

inline const wchar_t* const kServicesKey = L"SYSTEM\\CurrentControlSet\\Services";

// Calls f(name) for every Win32 service EnumServicesStatusExW lists, batch
// by batch, growing the buffer to what the manager asks for. Returns how many.
template <typename F>
std::size_t for_each_service(SC_HANDLE manager, F&& f) {
    std::vector<BYTE> buffer(64 * 1024);
    DWORD resume = 0;
    std::size_t listed = 0;
    for (;;) {
        DWORD needed = 0, returned = 0;
        const BOOL ok =
            ::EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), &needed, &returned, &resume, nullptr);
        if (!ok && ::GetLastError() != ERROR_MORE_DATA) return listed;
        if (!ok && returned == 0) {
            buffer.resize(needed);
            continue;
        }
        const auto* s = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
        for (DWORD i = 0; i < returned; ++i) f(s[i].lpServiceName);
        listed += returned;
        if (ok) return listed;
    }
}

// The services step's Windows calls alone: the enumeration and, per service,
// its key's "Start" value.
inline std::size_t bare_services() {
    win::UniqueScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
    win::UniqueHKey root;
    ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_READ | KEY_WOW64_64KEY, root.put());
    return for_each_service(manager.get(), [&](const wchar_t* name) {
        win::UniqueHKey key;
        DWORD start = 0, size = sizeof start;
        if (::RegOpenKeyExW(root.get(), name, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()) == ERROR_SUCCESS)
            ::RegQueryValueExW(key.get(), L"Start", nullptr, nullptr, reinterpret_cast<BYTE*>(&start), &size);
    });
}

// The same enumeration with each service's start type asked of the manager,
// as the services step read it before (configuration, then the delayed-start
// flag of an automatic service).
inline std::size_t bare_services_through_manager() {
    win::UniqueScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
    std::vector<BYTE> config(8 * 1024);
    return for_each_service(manager.get(), [&](const wchar_t* name) {
        win::UniqueScHandle service(::OpenServiceW(manager.get(), name, SERVICE_QUERY_CONFIG));
        auto* c = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(config.data());
        DWORD needed = 0;
        if (!service || !::QueryServiceConfigW(service.get(), c, static_cast<DWORD>(config.size()), &needed) ||
            c->dwStartType != SERVICE_AUTO_START)
            return;
        SERVICE_DELAYED_AUTO_START_INFO delayed{};
        ::QueryServiceConfig2W(service.get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO, reinterpret_cast<BYTE*>(&delayed),
                               sizeof delayed, &needed);
    });
}

// ---- Seeding ------------------------------------------------------------

// Registry values, folders and files a benchmark puts into its prefix, all
// removed again when the object goes (or kept, when asked): only what it made
// itself. A value or file that is already there is left alone and not taken.
class Seeded {
public:
    struct Value {
        std::string name;
        DWORD type;
        std::string bytes;
    };

    static Value text(const std::string& name, const std::string& utf8, DWORD type = REG_SZ) {
        const std::wstring w = win::widen(utf8);
        return {name, type, std::string(reinterpret_cast<const char*>(w.c_str()), (w.size() + 1) * sizeof(wchar_t))};
    }
    static Value dword(const std::string& name, DWORD v) {
        return {name, REG_DWORD, std::string(reinterpret_cast<const char*>(&v), sizeof v)};
    }

    Seeded() = default;
    Seeded(const Seeded&) = delete;
    Seeded& operator=(const Seeded&) = delete;
    ~Seeded() { remove(); }

    // Sets values in a key of the 64-bit view, making the keys on the way that
    // are missing. Returns how many values were new.
    int set_values(HKEY root, const std::string& path, const std::vector<Value>& values) {
        win::UniqueHKey key = make_key(root, path);
        if (!key) return 0;
        int added = 0;
        for (const Value& v : values) {
            const std::wstring name = win::widen(v.name);
            if (::RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
                continue;
            if (::RegSetValueExW(key.get(), name.c_str(), 0, v.type, reinterpret_cast<const BYTE*>(v.bytes.data()),
                                 static_cast<DWORD>(v.bytes.size())) != ERROR_SUCCESS)
                continue;
            values_.push_back({root, path, v.name});
            ++added;
        }
        return added;
    }

    void make_dirs(const std::string& path) {
        for (std::size_t pos = path.find('\\', 3);; pos = path.find('\\', pos + 1)) {
            const std::string dir = path.substr(0, pos);
            if (::CreateDirectoryW(win::widen(dir).c_str(), nullptr)) dirs_.push_back(dir);
            if (pos == std::string::npos) break;
        }
    }

    // Writes a file that is not there yet; false when it was.
    bool write_file(const std::string& path, const std::string& bytes) {
        win::UniqueFileHandle f(::CreateFileW(win::widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!f) return false;
        files_.push_back(path);
        DWORD written = 0;
        return ::WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
               written == bytes.size();
    }

    // Copies a file to a name that is not taken yet; false when it was.
    bool copy_file(const std::string& from, const std::string& to) {
        if (!::CopyFileW(win::widen(from).c_str(), win::widen(to).c_str(), TRUE)) return false;
        files_.push_back(to);
        return true;
    }

    // A file that something else makes on this benchmark's behalf (the
    // dashboard of a scan, say): removed at the end when it is not there now.
    void adopt_if_new(const std::string& path) {
        if (::GetFileAttributesW(win::widen(path).c_str()) == INVALID_FILE_ATTRIBUTES) files_.push_back(path);
    }

    // Removes everything recorded, newest first: files, values, then the
    // folders and keys made (which only go when nothing else is left in them).
    void remove() {
        for (auto it = files_.rbegin(); it != files_.rend(); ++it) ::DeleteFileW(win::widen(*it).c_str());
        for (auto it = values_.rbegin(); it != values_.rend(); ++it)
            ::RegDeleteKeyValueW(it->root, win::widen(it->path).c_str(), win::widen(it->name).c_str());
        for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) ::RemoveDirectoryW(win::widen(*it).c_str());
        for (auto it = keys_.rbegin(); it != keys_.rend(); ++it)
            ::RegDeleteKeyExW(it->first, win::widen(it->second).c_str(), KEY_WOW64_64KEY, 0);
        keep();
    }

    // Forgets what was made: it stays.
    void keep() {
        files_.clear();
        values_.clear();
        dirs_.clear();
        keys_.clear();
    }

private:
    struct ValueAt {
        HKEY root;
        std::string path, name;
    };

    // Opens the key for writing, making it and its missing parents one by one
    // so that each one made is recorded.
    win::UniqueHKey make_key(HKEY root, const std::string& path) {
        win::UniqueHKey key;
        for (std::size_t start = 0;;) {
            const std::size_t end = path.find('\\', start);
            const std::string part = path.substr(start, end == std::string::npos ? end : end - start);
            win::UniqueHKey child;
            DWORD disposition = 0;
            if (::RegCreateKeyExW(key ? key.get() : root, win::widen(part).c_str(), 0, nullptr, 0,
                                  KEY_READ | KEY_WRITE | KEY_WOW64_64KEY, nullptr, child.put(),
                                  &disposition) != ERROR_SUCCESS)
                return {};
            if (disposition == REG_CREATED_NEW_KEY) keys_.emplace_back(root, path.substr(0, end));
            key = std::move(child);
            if (end == std::string::npos) return key;
            start = end + 1;
        }
    }

    std::vector<std::string> files_, dirs_;
    std::vector<ValueAt> values_;
    std::vector<std::pair<HKEY, std::string>> keys_;
};
#endif

}  // namespace kolvari::bench
