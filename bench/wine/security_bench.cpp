// How much the security probes add to the Windows calls they are made of.
//
// Each probe is timed against the same WMI, registry and process calls made
// bare (no judging, no rows, no log, no concerns), alternating the two so
// that drift hits both alike; the medians are compared. Run under Wine with
// build/windows/wine-run.sh bench/bench_security_bench.exe [runs].
//
// The Run keys get 40 seeded values each and manage-bde is the test stand-in
// (copied from ../tests/wine/kolvari_stub.exe beside this program); both are
// removed at the end.
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "scan/concerns.h"
#include "scan/diag_log.h"
#include "scan/probes.h"
#include "scan/win/raii.h"
#include "scan/win/wide.h"
#include "scan/win/win_platform.h"
#include "scan/win/wmi_client.h"
#include "bench_util.h"

namespace {

using kolvari::bench::median;

using namespace kolvari;

const char* const kMachineRun = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const char* const kUserRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr int kSeededValues = 40;

void set_text(HKEY root, const char* path, const std::string& name, const std::string& data) {
    win::UniqueHKey key;
    if (::RegCreateKeyExW(root, win::widen(path).c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                          key.put(), nullptr) != ERROR_SUCCESS)
        return;
    const std::wstring w = win::widen(data);
    ::RegSetValueExW(key.get(), win::widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                     static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
}

void delete_value(HKEY root, const char* path, const std::string& name) {
    win::UniqueHKey key;
    if (::RegOpenKeyExW(root, win::widen(path).c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, key.put()) == ERROR_SUCCESS)
        ::RegDeleteValueW(key.get(), win::widen(name).c_str());
}

std::string value_name(int i) { return "kolvari bench " + std::to_string(100 + i); }

void write_file(const std::string& path, const std::string& bytes) {
    win::UniqueFileHandle h(::CreateFileW(win::widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD put = 0;
    if (h) ::WriteFile(h.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
}

std::string own_dir() {
    wchar_t buf[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, buf, MAX_PATH);
    std::string path = win::narrow(buf, n);
    return path.substr(0, path.find_last_of('\\'));
}

struct Pair {
    const char* name;
    std::function<void()> bare;
    std::function<void()> probe;
};

// Times bare calls, the probe with its log file open (as in the program) and
// the probe with the log closed, which isolates the judging from the writes.
void measure(Platform& p, const Pair& pair, int runs, const std::string& log_path) {
    pair.bare();  // first use loads DLLs and warms caches for both
    pair.probe();
    std::vector<double> bare_ms, probe_ms, quiet_ms;
    for (int i = 0; i < runs; ++i) {
        master_concerns.clear();
        const double t0 = p.monotonic_seconds();
        pair.bare();
        const double t1 = p.monotonic_seconds();
        pair.probe();
        const double t2 = p.monotonic_seconds();
        diag_log().close();
        const double t3 = p.monotonic_seconds();
        pair.probe();
        const double t4 = p.monotonic_seconds();
        diag_log().open(log_path);
        bare_ms.push_back((t1 - t0) * 1000.0);
        probe_ms.push_back((t2 - t1) * 1000.0);
        quiet_ms.push_back((t4 - t3) * 1000.0);
    }
    const double b = median(bare_ms);
    const double q = median(probe_ms);
    const double n = median(quiet_ms);
    auto pct = [b](double x) { return b > 0 ? (x - b) / b * 100.0 : 0.0; };
    std::printf("%-24s bare %9.3f ms | probe %9.3f ms (%+6.1f%%) | probe, log closed %9.3f ms (%+6.1f%%)\n", pair.name,
                b, q, pct(q), n, pct(n));
    // The fastest run is the one least disturbed by other work on the machine.
    const double bmin = *std::min_element(bare_ms.begin(), bare_ms.end());
    const double qmin = *std::min_element(probe_ms.begin(), probe_ms.end());
    const double nmin = *std::min_element(quiet_ms.begin(), quiet_ms.end());
    auto pmin = [bmin](double x) { return bmin > 0 ? (x - bmin) / bmin * 100.0 : 0.0; };
    std::printf("%-24s fastest %9.3f ms |       %9.3f ms (%+6.1f%%) |                   %9.3f ms (%+6.1f%%)\n", "",
                bmin, qmin, pmin(qmin), nmin, pmin(nmin));
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    win::init_com_security();
    static win::WinPlatform real;
    set_platform(&real);

    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    const std::string log_path = win::narrow(temp) + "kolvari_security_bench.log";
    diag_log().open(log_path);  // the probes' log lines cost what they cost in the program

    for (int i = 0; i < kSeededValues; ++i) {
        set_text(HKEY_LOCAL_MACHINE, kMachineRun, value_name(i),
                 "C:\\Program Files\\Vendor\\app" + std::to_string(i) + ".exe /tray");
        set_text(HKEY_CURRENT_USER, kUserRun, value_name(i), "\"C:\\Users\\tech\\AppData\\Local\\TeamViewer\\tv.exe\"");
    }
    const std::string manage_bde = join_path(real.system_dir(), "manage-bde.exe");
    const std::string stub = own_dir() + "\\..\\tests\\wine\\kolvari_stub.exe";
    const bool have_stub = ::CopyFileW(win::widen(stub).c_str(), win::widen(manage_bde).c_str(), FALSE) != 0;
    ::CreateDirectoryW(L"C:\\kolvari-stubs", nullptr);
    write_file("C:\\kolvari-stubs\\manage-bde.out",
               "BitLocker Drive Encryption: Configuration Tool version 10.0.19041\r\n\r\nVolume C: [OS]\r\n"
               "    Protection Status:    Protection On\r\n");
    if (!have_stub) std::printf("(stand-in not found at %s: manage-bde cannot start)\n", stub.c_str());

    const std::vector<Pair> pairs = {
        {"get_security_suite",
         [&] {
             try {
                 auto wmi = real.wmi_connect("root\\SecurityCenter2");
                 WmiObject o;
                 auto av = wmi->list("AntivirusProduct", {"displayName", "productState"});
                 while (av->next(o)) {
                 }
                 auto fw = wmi->list("FirewallProduct", {"displayName"});
                 while (fw->next(o)) {
                 }
             } catch (const std::exception&) {
             }
         },
         [] { get_security_suite(); }},
        {"get_startup_registry",
         [&] {
             for (auto [hive, path] :
                  {std::pair{Hive::LocalMachine, kMachineRun}, std::pair{Hive::CurrentUser, kUserRun}}) {
                 try {
                     auto key = real.reg_open(hive, path);
                     const auto n = key->value_count();
                     for (std::uint32_t i = 0; i < n; ++i) key->value_at(i);
                 } catch (const std::exception&) {
                 }
             }
         },
         [] { get_startup_registry(); }},
        {"get_last_restore_point",
         [&] {
             try {
                 auto wmi = real.wmi_connect("root\\default");
                 auto points = wmi->list("SystemRestore", {"CreationTime", "Description"});
                 WmiObject o;
                 while (points->next(o)) {
                 }
             } catch (const std::exception&) {
             }
         },
         [] { get_last_restore_point(); }},
        {"get_bitlocker",
         [&] {
             try {
                 real.run_capture(manage_bde, {"-status", "C:"});
             } catch (const std::exception&) {
             }
         },
         [] { get_bitlocker(); }},
    };
    std::printf("median of %d runs each\n", runs);
    {
        // Fixed costs every probe carries whatever it reads.
        std::vector<double> line_ms, throw_ms;
        for (int i = 0; i < runs; ++i) {
            const double t0 = real.monotonic_seconds();
            log_info("Retrieving last System Restore Point...");
            const double t1 = real.monotonic_seconds();
            try {
                throw PlatformError("the newest restore point has no CreationTime");
            } catch (const std::exception& e) {
                if (e.what()[0] == '\0') std::printf("?");
            }
            const double t2 = real.monotonic_seconds();
            line_ms.push_back((t1 - t0) * 1000.0);
            throw_ms.push_back((t2 - t1) * 1000.0);
        }
        std::printf("one log line %.3f ms, one thrown and caught failure %.3f ms (medians)\n", median(line_ms),
                    median(throw_ms));
    }
    for (const auto& pair : pairs) measure(real, pair, runs, log_path);

    for (int i = 0; i < kSeededValues; ++i) {
        delete_value(HKEY_LOCAL_MACHINE, kMachineRun, value_name(i));
        delete_value(HKEY_CURRENT_USER, kUserRun, value_name(i));
    }
    ::DeleteFileW(win::widen(manage_bde).c_str());
    for (const char* ext : {".out", ".args", ".exit"})
        ::DeleteFileW(win::widen(std::string("C:\\kolvari-stubs\\manage-bde") + ext).c_str());
    diag_log().close();
    ::DeleteFileW(win::widen(log_path).c_str());
    master_concerns.clear();
    ::CoUninitialize();
    return 0;
}
