// The five inventory probes on the real backend, each against the bare reads
// it makes through the seam (no judging, texts, concerns or logging), medians
// of several runs. Uninstall entries and extension folders are seeded first
// so that the registry and manifest walks have something to chew on, and are
// removed again at the end.
//
//   bench_inventory_bench.exe [runs]   (default 9)
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "scan/concerns.h"
#include "scan/probes.h"
#include "scan/win/raii.h"
#include "scan/win/wide.h"
#include "scan/win/win_platform.h"
#include "scan/win/wmi_client.h"
#include "bench_util.h"

namespace {

using kolvari::bench::median;
using kolvari::bench::raw_drivers;
using kolvari::bench::raw_services;
using kolvari::bench::time_ms;

using namespace kolvari;

constexpr int kSeededPrograms = 300;
constexpr int kSeededExtensions = 100;
const std::string kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::string kSeedPrefix = "KolvariBench.";

// ---- Seeding ----

void set_display_name(const std::string& path, const std::string& name) {
    win::UniqueHKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, win::widen(path).c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY,
                        nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return;
    const std::wstring w = win::widen(name);
    RegSetValueExW(key.get(), L"DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                   static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
}

void write_text(const std::string& path, const std::string& bytes) {
    win::UniqueFileHandle f(CreateFileW(win::widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (f) WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void make_dirs(const std::string& path) {
    for (std::size_t pos = path.find('\\', 3);; pos = path.find('\\', pos + 1)) {
        CreateDirectoryW(win::widen(path.substr(0, pos)).c_str(), nullptr);
        if (pos == std::string::npos) break;
    }
}

void remove_tree(Platform& p, const std::string& path) {
    if (!p.dir_exists(path)) return;
    for (const DirEntry& e : p.list_dir(path)) {
        const std::string child = join_path(path, e.name);
        if (e.is_dir)
            remove_tree(p, child);
        else
            p.remove_file(child);
    }
    RemoveDirectoryW(win::widen(path).c_str());
}

std::string manifest(int i) {
    std::string m = "{\"manifest_version\":3,\"name\":\"Bench Extension " + std::to_string(i) +
                    "\",\"version\":\"1.2.3\",\"permissions\":[\"tabs\",\"storage\"],\"content_scripts\":[";
    for (int k = 0; k < 40; ++k)
        m += std::string(k ? "," : "") + "{\"matches\":[\"https://*.example.com/*\"],\"js\":[\"s" + std::to_string(k) +
             ".js\"]}";
    return m + "]}";
}

struct Seed {
    std::string local, chrome_root, edge_root;
    bool had_google = false, had_edge = false, had_user_key = false;
};

Seed seed(Platform& p) {
    Seed s;
    s.local = p.profile_dir() + "\\AppData\\Local";
    s.had_google = p.dir_exists(s.local + "\\Google");
    s.had_edge = p.dir_exists(s.local + "\\Microsoft\\Edge");
    win::UniqueHKey user_key;
    s.had_user_key = RegOpenKeyExW(HKEY_CURRENT_USER, win::widen(kUninstall).c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                                   user_key.put()) == ERROR_SUCCESS;
    s.chrome_root = s.local + "\\Google\\Chrome\\User Data\\Default\\Extensions";
    s.edge_root = s.local + "\\Microsoft\\Edge\\User Data\\Default\\Extensions";
    for (int i = 0; i < kSeededPrograms; ++i)
        set_display_name(kUninstall + "\\" + kSeedPrefix + std::to_string(i), "Bench Program " + std::to_string(i));
    for (int i = 0; i < kSeededExtensions; ++i) {
        const std::string dir = (i % 2 ? s.edge_root : s.chrome_root) + "\\benchext" + std::to_string(i) + "\\1.2.3_0";
        make_dirs(dir);
        write_text(dir + "\\manifest.json", manifest(i));
    }
    return s;
}

void unseed(Platform& p, const Seed& s) {
    for (int i = 0; i < kSeededPrograms; ++i)
        RegDeleteTreeW(HKEY_CURRENT_USER, win::widen(kUninstall + "\\" + kSeedPrefix + std::to_string(i)).c_str());
    if (!s.had_user_key) RegDeleteKeyExW(HKEY_CURRENT_USER, win::widen(kUninstall).c_str(), KEY_WOW64_64KEY, 0);
    remove_tree(p, s.had_google ? s.local + "\\Google\\Chrome" : s.local + "\\Google");
    remove_tree(p, s.had_edge ? s.edge_root : s.local + "\\Microsoft\\Edge");
}

// ---- Bare reads ----

void raw_programs(Platform& p) {
    for (Hive h : {Hive::LocalMachine, Hive::CurrentUser}) {
        try {
            auto key = p.reg_open(h, kUninstall);
            const std::uint32_t n = key->subkey_count();
            for (std::uint32_t i = 0; i < n; ++i) {
                try {
                    key->open_subkey_at(i)->string_value("DisplayName");
                } catch (const std::exception&) {
                }
            }
        } catch (const std::exception&) {
        }
    }
}

void raw_extensions(Platform& p, const Seed& s) {
    for (const std::string& root : {s.chrome_root, s.edge_root}) {
        if (!p.dir_exists(root)) continue;
        for (const DirEntry& e : p.list_dir(root)) {
            const std::string dir = join_path(root, e.name);
            const auto versions = p.list_dir(dir);
            if (!versions.empty()) p.read_file(join_path(join_path(dir, versions.front().name), "manifest.json"));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        std::fprintf(stderr, "CoInitializeEx failed\n");
        return 1;
    }
    try {
        win::init_com_security();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    win::WinPlatform p;
    set_platform(&p);
    const Seed s = seed(p);

    struct Row {
        const char* name;
        std::function<std::size_t()> probe;
        std::function<void()> raw;
    };
    const std::vector<Row> rows = {
        {"get_processes", [] { return get_processes().size(); }, [&] { p.list_processes(); }},
        {"get_services", [] { return get_services().size(); }, [&] { raw_services(p); }},
        {"get_drivers", [] { return get_drivers().size(); }, [&] { raw_drivers(p); }},
        {"get_installed_programs", [] { return get_installed_programs().size(); }, [&] { raw_programs(p); }},
        {"get_browser_extensions", [] { return get_browser_extensions().size(); }, [&] { raw_extensions(p, s); }},
    };
    std::printf("median of %d runs (ms)\n%-24s %6s %10s %10s\n", runs, "probe", "rows", "probe", "bare reads");
    for (const Row& r : rows) {
        std::size_t count = 0;
        r.raw();  // untimed: the first WMI connection starts its service
        count = r.probe();
        std::vector<double> probe_ms, raw_ms;
        for (int i = 0; i < runs; ++i) {
            master_concerns.clear();
            probe_ms.push_back(time_ms(p, [&] { count = r.probe(); }));
            raw_ms.push_back(time_ms(p, r.raw));
        }
        std::printf("%-24s %6zu %10.2f %10.2f\n", r.name, count, median(probe_ms), median(raw_ms));
    }

    unseed(p, s);
    master_concerns.clear();
    set_platform(nullptr);
    ::CoUninitialize();
    return 0;
}
