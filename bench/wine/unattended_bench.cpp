// An unattended scan against the window's scan on the same prefix, interleaved:
//   - command line: from starting `kolvari.exe --scan --out {temp}` to its exit;
//   - window: from the click on the scan button to "SUCCESS" in its console,
//     and from starting the program (then clicking as soon as the button is
//     there) to "SUCCESS".
// Usage: bench_unattended_bench [runs]   (KOLVARI_EXE names kolvari.exe; default 5 runs)
// The window writes to the Desktop: the benchmark refuses to run when a
// dashboard or log is there already, and removes the ones it made.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/sidebar.h"
#include "bench_util.h"
#include "win/error.h"
#include "win/raii.h"
#include "win/wide.h"
#include "win/win_platform.h"
#include "window_driver.h"
#include "wine_support.h"

using namespace kolvari;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

win::UniqueHandle start(const std::string& command_line) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring cl = win::widen(command_line);
    if (!CreateProcessW(nullptr, cl.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        throw std::runtime_error("cannot start " + command_line + ": " + win::system_message(GetLastError()));
    win::UniqueHandle thread(pi.hThread);
    return win::UniqueHandle(pi.hProcess);
}

double unattended(const std::string& exe, const std::string& out) {
    const auto t0 = Clock::now();
    win::UniqueHandle process = start("\"" + exe + "\" --scan --quiet --out \"" + out + "\"");
    WaitForSingleObject(process.get(), INFINITE);
    return ms_since(t0);
}

struct WindowTimes {
    double click_to_success, start_to_success;
};

WindowTimes window_scan() {
    // Started, found and closed as the window tests drive it: the program is
    // started, then the scan button is clicked as soon as the window and its console are there.
    winetest::Program app;
    HWND scan = app.button(kScanText);
    if (scan == nullptr) throw std::runtime_error("the window has no scan button");
    const auto clicked = Clock::now();
    SendMessageW(scan, BM_CLICK, 0, 0);
    if (!winetest::wait_until([&] { return app.console_has("SUCCESS: Report saved to Desktop."); },
                              std::chrono::minutes(10)))
        throw std::runtime_error("the window's scan did not finish");
    return WindowTimes{ms_since(clicked), ms_since(app.started())};
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::string exe = winetest::env_path("KOLVARI_EXE");
    if (exe.empty()) {
        std::fprintf(stderr, "set KOLVARI_EXE to the path of kolvari.exe\n");
        return 2;
    }

    win::WinPlatform p;
    const std::string desktop = p.desktop_dir();
    const std::string dashboard = join_path(desktop, "Kolvari_Dashboard_" + p.computer_name() + ".xlsx");
    const std::string log = join_path(desktop, "kolvari_debug.log");
    if (p.file_exists(dashboard) || p.file_exists(log)) {  // the window's scan would replace them
        std::printf("skipped: %s already holds a dashboard or log that this benchmark did not make\n", desktop.c_str());
        return 0;
    }
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string out = std::string(temp) + "kolvari-unattended-bench";
    if (p.dir_exists(out)) {
        std::printf("skipped: %s exists already and is not this run's\n", out.c_str());
        return 0;
    }

    bench::print_load("before");
    std::vector<double> cli, window, window_whole;
    for (int r = 0; r < runs; ++r) {
        // Each round in the other order, so that neither always runs first.
        WindowTimes w{};
        if (r % 2 == 0) {
            cli.push_back(unattended(exe, out));
            w = window_scan();
        } else {
            w = window_scan();
            cli.push_back(unattended(exe, out));
        }
        window.push_back(w.click_to_success);
        window_whole.push_back(w.start_to_success);
        std::printf("round %d: command line %.1f ms; window click to SUCCESS %.1f ms, start to SUCCESS %.1f ms\n",
                    r + 1, cli.back(), window.back(), window_whole.back());
    }
    std::printf("unattended scan, process start to exit: min %.1f ms, median %.1f ms\n", bench::minimum(cli),
                bench::median(cli));
    std::printf("window scan, click to SUCCESS:         min %.1f ms, median %.1f ms\n", bench::minimum(window),
                bench::median(window));
    std::printf("window scan, start to SUCCESS:         min %.1f ms, median %.1f ms\n", bench::minimum(window_whole),
                bench::median(window_whole));
    bench::print_load("after");

    for (const DirEntry& e : p.list_dir(out)) p.remove_file(join_path(out, e.name));
    RemoveDirectoryW(win::widen(out).c_str());
    p.remove_file(dashboard);
    p.remove_file(log);
    return 0;
}
