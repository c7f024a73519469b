// kolvaric.exe, the console twin, against kolvari.exe given the same options,
// interleaved: from starting `--version`, and `--scan --quiet --out {temp}`, to
// the exit. Both programs' standard output and error go to NUL, as a script
// that keeps only the exit code has them.
// Usage: bench_console_bench [version runs] [scan runs]   (KOLVARI_EXE names
// kolvari.exe, kolvaric.exe is beside it; default 20 and 6 runs)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_util.h"
#include "win/error.h"
#include "win/raii.h"
#include "win/wide.h"
#include "win/win_platform.h"
#include "wine_support.h"

using namespace kolvari;

namespace {

void report(const char* what, const std::vector<std::vector<double>>& t) {
    const double wmin = bench::minimum(t[0]), wmed = bench::median(t[0]);
    const double cmin = bench::minimum(t[1]), cmed = bench::median(t[1]);
    std::printf("%s (%zu runs each):\n", what, t[0].size());
    std::printf("  kolvari.exe   min %8.1f ms, median %8.1f ms\n", wmin, wmed);
    std::printf("  kolvaric.exe  min %8.1f ms, median %8.1f ms\n", cmin, cmed);
    std::printf("  kolvaric / kolvari: min %.3fx, median %.3fx\n", cmin / wmin, cmed / wmed);
}

}  // namespace

int main(int argc, char** argv) {
    const int version_runs = argc > 1 ? std::atoi(argv[1]) : 20;
    const int scan_runs = argc > 2 ? std::atoi(argv[2]) : 6;
    const std::string window = winetest::env_path("KOLVARI_EXE");
    if (window.empty()) {
        std::fprintf(stderr, "set KOLVARI_EXE to the path of kolvari.exe\n");
        return 2;
    }
    const std::string console = window.substr(0, window.find_last_of('\\') + 1) + "kolvaric.exe";
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    win::UniqueFileHandle null_out(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                               &sa, OPEN_EXISTING, 0, nullptr));
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string out = std::string(temp) + "kolvari-console-bench";
    win::WinPlatform p;
    if (p.dir_exists(out)) {
        std::printf("skipped: %s exists already and is not this run's\n", out.c_str());
        return 0;
    }

    bench::print_load("before");
    auto both = [&](const std::string& args) {
        return std::vector<std::function<void()>>{
            [&, args] { bench::run_to_exit("\"" + window + "\" " + args, null_out.get()); },
            [&, args] { bench::run_to_exit("\"" + console + "\" " + args, null_out.get()); }};
    };
    report("--version, start to exit", bench::interleaved(version_runs, both("--version")));
    report("--scan --quiet --out TEMP (the workbook), start to exit",
           bench::interleaved(scan_runs, both("--scan --quiet --out \"" + out + "\"")));
    bench::print_load("after");

    for (const DirEntry& e : p.list_dir(out)) p.remove_file(join_path(out, e.name));
    RemoveDirectoryW(win::widen(out).c_str());
    return 0;
}
