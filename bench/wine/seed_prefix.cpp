// Seeds the benchmarks' own Wine prefix with what a real PC holds, so that
// the scan benchmarks have something to chew on:
//
//   bench_seed_prefix.exe PROGRAMS EXTENSIONS RUN_VALUES SERVICES
//
// PROGRAMS Uninstall entries (four in five under HKLM, one in ten without a
// display name, as updates and components are), EXTENSIONS browser extensions
// (Chrome and Edge, default profile), RUN_VALUES values in the Run keys (HKLM
// and HKCU), and services until the service manager lists SERVICES in all
// (three in ten automatic, half on demand, the rest disabled; their program
// does not exist, so the automatic ones stay stopped).
//
// Counts only grow: what an earlier call seeded stays and is not made twice.
// Services are written to the registry as the service manager keeps them; it
// reads them when it starts, so the prefix's wineserver must be restarted
// before they are listed. Everything stays in the prefix, which the benchmark
// script made for the benchmarks alone and removes at the end.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_util.h"
#include "win/raii.h"
#include "win/wide.h"

namespace {

using kolvari::bench::Seeded;

const std::string kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::string kRun = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kServices = "SYSTEM\\CurrentControlSet\\Services";
const char* const kPrefix = "KolvariBench";

std::string numbered(const char* what, int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s.%s%05d", kPrefix, what, i);
    return buf;
}

std::string profile_dir() {
    wchar_t buf[MAX_PATH];
    const DWORD n = ::GetEnvironmentVariableW(L"USERPROFILE", buf, MAX_PATH);
    return kolvari::win::narrow(buf, n);
}

// A 32-letter extension id (letters a to p, as the browsers make them).
std::string extension_id(int i) {
    std::string id = "kolvaribench";
    for (unsigned v = static_cast<unsigned>(i) * 2654435761u; id.size() < 32; v = v * 1103515245u + 12345u)
        id += static_cast<char>('a' + (v >> 28));
    return id;
}

// Services the manager lists now that are not ours.
std::size_t foreign_services() {
    kolvari::win::UniqueScHandle manager(
        ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
    std::size_t foreign = 0;
    const std::wstring ours = kolvari::win::widen(kPrefix);
    kolvari::bench::for_each_service(manager.get(), [&](const wchar_t* name) {
        if (std::wstring(name).rfind(ours, 0) != 0) ++foreign;
    });
    return foreign;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_seed_prefix PROGRAMS EXTENSIONS RUN_VALUES SERVICES\n");
        return 2;
    }
    const int programs = std::atoi(argv[1]);
    const int extensions = std::atoi(argv[2]);
    const int run_values = std::atoi(argv[3]);
    const int services = std::atoi(argv[4]);
    const double t0 = kolvari::bench::now_ms();
    Seeded seeded;

    for (int i = 0; i < programs; ++i) {
        std::vector<Seeded::Value> values = {Seeded::text("DisplayVersion", "1." + std::to_string(i % 17) + ".0"),
                                             Seeded::text("Publisher", "Bench Vendor " + std::to_string(i % 23)),
                                             Seeded::text("UninstallString", "msiexec /x {" + std::to_string(i) + "}")};
        if (i % 10 != 9) values.push_back(Seeded::text("DisplayName", "Bench Program " + std::to_string(i)));
        seeded.set_values(i % 5 == 4 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, kUninstall + "\\" + numbered("Prog", i),
                          values);
    }

    const std::string local = profile_dir() + "\\AppData\\Local";
    for (int i = 0; i < extensions; ++i) {
        const std::string root = local + (i % 5 < 3 ? "\\Google\\Chrome" : "\\Microsoft\\Edge") +
                                 "\\User Data\\Default\\Extensions\\" + extension_id(i) + "\\1.2.3_0";
        seeded.make_dirs(root);
        seeded.write_file(root + "\\manifest.json", kolvari::bench::extension_manifest(i));
    }

    for (int i = 0; i < run_values; ++i)
        seeded.set_values(i % 5 < 3 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, kRun,
                          {Seeded::text(numbered("Run", i), "\"C:\\Program Files\\Bench Vendor\\tray" +
                                                                std::to_string(i) + ".exe\" /background")});

    const std::size_t foreign = foreign_services();
    const int wanted = services - static_cast<int>(foreign);
    for (int i = 0; i < wanted; ++i) {
        const DWORD start = i % 10 < 3 ? SERVICE_AUTO_START : i % 10 < 8 ? SERVICE_DEMAND_START : SERVICE_DISABLED;
        seeded.set_values(HKEY_LOCAL_MACHINE, kServices + "\\" + numbered("Svc", i),
                          {Seeded::dword("Type", SERVICE_WIN32_OWN_PROCESS), Seeded::dword("Start", start),
                           Seeded::dword("ErrorControl", SERVICE_ERROR_IGNORE),
                           Seeded::text("ImagePath", "%SystemRoot%\\kolvari-bench\\missing-service.exe", REG_EXPAND_SZ),
                           Seeded::text("ObjectName", "LocalSystem"),
                           Seeded::text("DisplayName", "Bench Service " + std::to_string(i))});
    }
    seeded.keep();
    std::printf("seeded %d programs, %d extensions, %d Run values, %d services beside %zu of Wine's own (%.0f ms)\n",
                programs, extensions, run_values, wanted > 0 ? wanted : 0, foreign, kolvari::bench::now_ms() - t0);
    return 0;
}
