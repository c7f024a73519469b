// How much the security probes add to the Windows calls they are made of.
//
// Each probe is timed against the same WMI, registry and process calls made
// bare (no judging, no rows, no log, no concerns), alternating the two so
// that drift hits both alike; medians and minimums are compared. Run by
// scripts/bench.sh in the benchmarks' own prefix:
// bench_security_bench.exe [runs].
//
// The Run keys get 40 seeded values each and manage-bde is the test stand-in
// (copied from ../tests/wine/kolvari_stub.exe beside this program when the
// prefix has no manage-bde of its own). Exactly what this benchmark made is
// removed at the end; a manage-bde that was there before is used and kept.
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/concerns.h"
#include "base/diag_log.h"
#include "bench_util.h"
#include "scan/probes.h"
#include "scan/security_rules.h"
#include "win/raii.h"
#include "win/wide.h"
#include "win/win_platform.h"
#include "win/wmi_client.h"

namespace {

using kolvari::bench::median;

using namespace kolvari;

const char* const kMachineRun = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const char* const kUserRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr int kSeededValues = 40;

std::string value_name(int i) { return "kolvari bench " + std::to_string(100 + i); }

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
    const double bmin = bench::minimum(bare_ms);
    const double qmin = bench::minimum(probe_ms);
    const double nmin = bench::minimum(quiet_ms);
    auto pmin = [bmin](double x) { return bmin > 0 ? (x - bmin) / bmin * 100.0 : 0.0; };
    std::printf("%-24s fastest %9.3f ms |       %9.3f ms (%+6.1f%%) |                   %9.3f ms (%+6.1f%%)\n", "",
                bmin, qmin, pmin(qmin), nmin, pmin(nmin));
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    const auto apartment = win::ComApartment::enter();
    win::init_com_security();
    static win::WinPlatform real;
    set_platform(&real);

    bench::print_load("before");
    bench::Seeded made;
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    const std::string log_path = win::narrow(temp) + "kolvari_security_bench.log";
    made.adopt_if_new(log_path);
    diag_log().open(log_path);  // the probes' log lines cost what they cost in the program

    for (int i = 0; i < kSeededValues; ++i) {
        made.set_values(
            HKEY_LOCAL_MACHINE, kMachineRun,
            {bench::Seeded::text(value_name(i), "C:\\Program Files\\Vendor\\app" + std::to_string(i) + ".exe /tray")});
        made.set_values(
            HKEY_CURRENT_USER, kUserRun,
            {bench::Seeded::text(value_name(i), "\"C:\\Users\\tech\\AppData\\Local\\TeamViewer\\tv.exe\"")});
    }
    // The stand-in only where the prefix has no manage-bde; one that is there is used as it is.
    const std::string manage_bde = join_path(real.system_dir(), "manage-bde.exe");
    const std::string stub = own_dir() + "\\..\\tests\\wine\\kolvari_stub.exe";
    const bool placed = made.copy_file(stub, manage_bde);
    if (placed) {
        made.make_dirs("C:\\kolvari-stubs");
        made.write_file("C:\\kolvari-stubs\\manage-bde.out",
                        "BitLocker Drive Encryption: Configuration Tool version 10.0.19041\r\n\r\nVolume C: [OS]\r\n"
                        "    Protection Status:    Protection On\r\n");
        made.adopt_if_new("C:\\kolvari-stubs\\manage-bde.args");  // the stand-in records its arguments there
    }
    const bool have_tool = ::GetFileAttributesW(win::widen(manage_bde).c_str()) != INVALID_FILE_ATTRIBUTES;
    std::printf("manage-bde: %s\n", placed      ? "the stand-in, placed for this run"
                                    : have_tool ? "the prefix's own"
                                                : ("missing (no stand-in at " + stub + "): it cannot start").c_str());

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
                 real.run_capture(manage_bde, {"-status", "C:", "-ProtectionAsErrorLevel"}, kManageBdeTimeout);
             } catch (const std::exception&) {
             }
         },
         [] { get_bitlocker(); }},
    };
    std::printf("%d interleaved runs each\n", runs);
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

    diag_log().close();
    made.remove();
    bench::print_load("after");
    master_concerns.clear();
    return 0;
}
