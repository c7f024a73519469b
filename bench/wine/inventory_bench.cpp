// The five inventory probes on the real backend, each against the bare
// Windows calls it is made of (Toolhelp and the process API, the service
// manager and the registry, WMI over COM, the registry, the file API), with
// no seam, judging, texts, concerns or logging. Runs are interleaved; min and
// median are shown. 300 Uninstall entries and 100 extension folders are
// seeded first so that the registry and manifest walks have something to chew
// on, and exactly those are removed again at the end.
//
//   bench_inventory_bench.exe [runs]   (default 9)
#include <windows.h>
#include <objbase.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <wbemidl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/concerns.h"
#include "bench_util.h"
#include "scan/probes.h"
#include "win/raii.h"
#include "win/wide.h"
#include "win/win_platform.h"
#include "win/wmi_client.h"

namespace {

using namespace kolvari;
using bench::median;
using bench::minimum;
using bench::Seeded;

// The programs go under the current user's Uninstall key only, so the walk of the machine's key
// sees just what the system already has there.
constexpr int kSeededPrograms = 300;
constexpr int kSeededExtensions = 100;
const wchar_t* const kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Gives the Default profile's extension folder of either browser. seed passes i % 2 as the flag,
// so even numbers land in Chrome and odd ones in Edge, 50 each out of 100.
std::wstring extension_root(const std::wstring& local, bool edge) {
    return local + (edge ? L"\\Microsoft\\Edge" : L"\\Google\\Chrome") + L"\\User Data\\Default\\Extensions";
}

void seed(Seeded& seeded, const std::wstring& local) {
    const std::string uninstall = win::narrow(kUninstall);
    for (int i = 0; i < kSeededPrograms; ++i)
        seeded.set_values(HKEY_CURRENT_USER, uninstall + "\\KolvariBench.Inventory." + std::to_string(i),
                          {Seeded::text("DisplayName", "Bench Program " + std::to_string(i))});
    for (int i = 0; i < kSeededExtensions; ++i) {
        // Builds the two levels the walk descends, extension id and then version: i = 7 gives
        // benchext7\1.2.3_0 under Edge's folder. The folder is made before the manifest is written
        // into it.
        const std::string dir =
            win::narrow(extension_root(local, i % 2)) + "\\benchext" + std::to_string(i) + "\\1.2.3_0";
        seeded.make_dirs(dir);
        seeded.write_file(dir + "\\manifest.json", bench::extension_manifest(i));
    }
}

// ---- Bare Windows calls ----

void bare_processes() {
    win::UniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    // Toolhelp checks this size before it fills the entry; left at zero, Process32FirstW fails and
    // the loop never starts.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        // Some processes refuse even this limited right and yield a null handle. The attempt is
        // still part of the measured cost; only the memory read is skipped.
        win::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        PROCESS_MEMORY_COUNTERS counters{};
        if (process) ::GetProcessMemoryInfo(process.get(), &counters, sizeof counters);
    }
}

// Needs COM initialised on the calling thread, which main's apartment provides. A step that fails
// ends the function quietly, and the interfaces taken so far are released by their wrappers.
void bare_drivers() {
    win::ComPtr<IWbemLocator> locator;
    if (FAILED(
            ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, locator.put_void())))
        return;
    win::ComPtr<IWbemServices> services;
    const win::UniqueBstr ns(::SysAllocString(L"root\\cimv2"));
    // The max-wait flag puts an upper bound on the connection attempt, so a WMI service that does
    // not respond cannot hang the benchmark here.
    if (FAILED(locator->ConnectServer(ns.get(), nullptr, nullptr, nullptr, WBEM_FLAG_CONNECT_USE_MAX_WAIT, nullptr,
                                      nullptr, services.put())))
        return;
    ::CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                        RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    const win::UniqueBstr language(::SysAllocString(L"WQL"));
    const win::UniqueBstr query(::SysAllocString(L"SELECT DeviceName, DriverVersion FROM Win32_PnPSignedDriver"));
    win::ComPtr<IEnumWbemClassObject> results;
    // With these flags the call returns before the rows are ready, so most of the query's cost
    // falls in the Next loop below. The rows must therefore be drained for the timing to mean
    // anything.
    services->ExecQuery(language.get(), query.get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                        results.put());
    if (!results) return;
    for (;;) {
        // Declared inside the loop so that each row is released before the next one is fetched.
        win::ComPtr<IWbemClassObject> obj;
        ULONG returned = 0;
        // The end of the rows comes as a success code with a count of 0, which FAILED alone would
        // not catch.
        if (FAILED(results->Next(WBEM_INFINITE, 1, obj.put(), &returned)) || returned == 0) return;
        for (const wchar_t* name : {L"DeviceName", L"DriverVersion"}) {
            // The value is fetched only for its cost; the wrapper clears the variant, and with it
            // any string it holds, on each pass.
            win::UniqueVariant v;
            obj->Get(name, 0, v.put(), nullptr, nullptr);
        }
    }
}

void bare_programs() {
    // One buffer serves all entries under both roots and only grows, so a long name costs its
    // extra read and allocation once, not for every entry.
    std::vector<BYTE> data(512);
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        win::UniqueHKey uninstall;
        // Asks for the 64-bit registry view whatever the bitness of this program. A root without
        // the key is passed over.
        if (::RegOpenKeyExW(root, kUninstall, 0, KEY_READ | KEY_WOW64_64KEY, uninstall.put()) != ERROR_SUCCESS)
            continue;
        DWORD subkeys = 0;
        ::RegQueryInfoKeyW(uninstall.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr);
        for (DWORD i = 0; i < subkeys; ++i) {
            wchar_t name[256];
            // In and out parameter: the call replaces the capacity with the length of the name, so
            // it has to be set afresh for each key. Key names have at most 255 characters, which
            // leaves room for the terminator.
            DWORD chars = 256;
            win::UniqueHKey entry;
            if (::RegEnumKeyExW(uninstall.get(), i, name, &chars, nullptr, nullptr, nullptr, nullptr) !=
                    ERROR_SUCCESS ||
                ::RegOpenKeyExW(uninstall.get(), name, 0, KEY_READ | KEY_WOW64_64KEY, entry.put()) != ERROR_SUCCESS)
                continue;
            // Also in and out: on return it holds the value's byte count. A 600-byte name makes
            // the first read fail with ERROR_MORE_DATA and size = 600; the buffer grows to that
            // and the second read succeeds.
            DWORD type = 0, size = static_cast<DWORD>(data.size());
            if (::RegQueryValueExW(entry.get(), L"DisplayName", nullptr, &type, data.data(), &size) ==
                ERROR_MORE_DATA) {
                data.resize(size);
                ::RegQueryValueExW(entry.get(), L"DisplayName", nullptr, &type, data.data(), &size);
            }
        }
    }
}

// Calls f(entry) for each entry of a folder but "." and "..".
template <typename F>
void each_entry(const std::wstring& dir, F&& f) {
    WIN32_FIND_DATAW data;
    win::UniqueFindHandle find(
        ::FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
    // A browser that is not installed has no such folder, and the walk is then simply empty.
    if (!find) return;
    do {
        const std::wstring_view name(data.cFileName);
        // The callback sees the buffer that FindNextFileW overwrites next, so it must copy
        // whatever it wants to keep.
        if (name != L"." && name != L"..") f(data);
    } while (::FindNextFileW(find.get(), &data));
}

void bare_extensions(const std::wstring& local) {
    std::string bytes;
    for (bool edge : {false, true}) {
        const std::wstring root = extension_root(local, edge);
        each_entry(root, [&](const WIN32_FIND_DATAW& id) {
            const std::wstring id_dir = root + L"\\" + id.cFileName;
            std::wstring version;
            // Keeps the first name the file system returns, not the highest version, and still
            // walks the rest of the folder.
            each_entry(id_dir, [&](const WIN32_FIND_DATAW& v) {
                if (version.empty()) version = v.cFileName;
            });
            win::UniqueFileHandle f(::CreateFileW((id_dir + L"\\" + version + L"\\manifest.json").c_str(), GENERIC_READ,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                  FILE_ATTRIBUTE_NORMAL, nullptr));
            LARGE_INTEGER size{};
            // Leaves only this callback, so an extension without a readable manifest is skipped
            // and the walk goes on.
            if (!f || !::GetFileSizeEx(f.get(), &size)) return;
            bytes.resize(static_cast<std::size_t>(size.QuadPart));
            DWORD got = 0;
            ::ReadFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
        });
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A count that is zero, negative or not a number becomes 1, because the medians need at least
    // one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    bench::print_load("before");
    // Declared before everything that uses COM, so it is destroyed last when main returns.
    const auto apartment = win::ComApartment::enter();  // throws when it cannot
    try {
        win::init_com_security();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    win::WinPlatform p;
    // The probes reach the system through this pointer, so it is reset before p goes out of scope.
    set_platform(&p);
    const std::wstring local = win::widen(p.profile_dir()) + L"\\AppData\\Local";
    {
        // The block ends the life of the seeded entries while the platform is still set and COM is
        // still up.
        Seeded seeded;
        seed(seeded, local);

        // The probe returns its row count for the table; the bare version returns nothing and is
        // only timed.
        struct Row {
            const char* name;
            std::function<std::size_t()> probe;
            std::function<void()> bare;
        };
        const std::vector<Row> rows = {
            {"get_processes", [] { return get_processes().size(); }, bare_processes},
            {"get_services", [] { return get_services().size(); }, [] { bench::bare_services(); }},
            {"get_drivers", [] { return get_drivers().size(); }, bare_drivers},
            {"get_installed_programs", [] { return get_installed_programs().size(); }, bare_programs},
            {"get_browser_extensions", [] { return get_browser_extensions().size(); }, [&] { bare_extensions(local); }},
        };
        std::printf("%d interleaved runs (ms)\n%-24s %6s %10s %10s %10s %10s %9s\n", runs, "probe", "rows", "probe min",
                    "median", "bare min", "median", "ratio");
        for (const Row& r : rows) {
            r.bare();  // untimed: the first WMI connection starts its service
            std::size_t count = r.probe();
            // The order here fixes the indices below: times[0] is the probe and times[1] the bare
            // calls.
            const auto times = bench::interleaved(runs, {[&] {
                                                             // The probes add to this shared list; without
                                                             // clearing it would grow from run to run. The
                                                             // clearing is inside the timed part.
                                                             master_concerns.clear();
                                                             count = r.probe();
                                                         },
                                                         r.bare});
            // The last column divides the medians: a probe at 12 ms against bare calls at 10 ms
            // shows 1.20.
            std::printf("%-24s %6zu %10.2f %10.2f %10.2f %10.2f %9.2f\n", r.name, count, minimum(times[0]),
                        median(times[0]), minimum(times[1]), median(times[1]), median(times[0]) / median(times[1]));
        }
        std::printf("(ratio: probe median / bare median)\n");
    }
    bench::print_load("after");
    master_concerns.clear();
    set_platform(nullptr);
    return 0;
}
