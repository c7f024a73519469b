// Start-up against the trivial programs beside this one (bench/wine/trivial),
// interleaved:
//   - the window: from starting kolvari.exe to its window showing the
//     greeting, against bench_trivial_window.exe, a window with the same
//     controls that greets at once;
//   - the command lines: from starting kolvaric.exe --version, kolvari.exe
//     --version and kolvaric.exe --compare OLD NEW (two of the fleet's test
//     results) to their exit, against bench_trivial_console.exe, which prints
//     a line and exits. Their output goes to NUL.
// Usage: bench_startup [runs]   (KOLVARI_EXE names kolvari.exe, kolvaric.exe is beside it; default 5 runs)
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_util.h"
#include "win/error.h"
#include "win/raii.h"
#include "win/wide.h"
#include "wine_support.h"

using namespace kolvari;
using Clock = std::chrono::steady_clock;

namespace {

bool shows_greeting(HWND window) {
    HWND console = FindWindowExW(window, nullptr, L"Edit", nullptr);
    if (console == nullptr) return false;
    wchar_t text[512] = {};
    SendMessageW(console, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
    return wcsstr(text, L"Ready. Run as ADMINISTRATOR for full results.") != nullptr;
}

win::UniqueHandle start(const std::string& exe) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = win::widen("\"" + exe + "\"");
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        throw std::runtime_error("cannot start " + exe + ": " + win::system_message(GetLastError()));
    win::UniqueHandle thread(pi.hThread);
    return win::UniqueHandle(pi.hProcess);
}

// Milliseconds from starting `exe` to its window (class KolvariGUI) showing the greeting; then closes it.
double to_greeting(const std::string& exe) {
    const auto begin = Clock::now();
    const win::UniqueHandle process = start(exe);
    HWND window = nullptr;
    double ms = -1;
    while (std::chrono::duration<double>(Clock::now() - begin).count() < 60) {
        window = FindWindowW(L"KolvariGUI", nullptr);
        if (window != nullptr && shows_greeting(window)) {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
            break;
        }
        Sleep(1);
    }
    if (window != nullptr) PostMessageW(window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process.get(), 10000) != WAIT_OBJECT_0) TerminateProcess(process.get(), 1);
    if (ms < 0) throw std::runtime_error(exe + ": no greeting within 60 s");
    return ms;
}

void report(const char* what, const std::vector<std::vector<double>>& t) {
    const double omin = bench::minimum(t[0]), omed = bench::median(t[0]);
    const double tmin = bench::minimum(t[1]), tmed = bench::median(t[1]);
    std::printf("%s (%zu runs each): ours min %.1f ms, median %.1f ms; trivial min %.1f ms, median %.1f ms; "
                "ours / trivial: min %.2fx, median %.2fx\n",
                what, t[0].size(), omin, omed, tmin, tmed, omin / tmin, omed / tmed);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string window = winetest::env_path("KOLVARI_EXE");
    if (window.empty()) {
        std::fprintf(stderr, "set KOLVARI_EXE to the path of kolvari.exe\n");
        return 2;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string folder = window.substr(0, window.find_last_of('\\') + 1);
    const std::string console = folder + "kolvaric.exe";
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::string here = win::narrow(self).substr(0, win::narrow(self).find_last_of('\\') + 1);
    const std::string trivial_window = here + "bench_trivial_window.exe";
    const std::string trivial_console = here + "bench_trivial_console.exe";
    std::string source = __FILE__;  // the results --compare reads are the fleet's test fixtures
    source = winetest::windows_path_of_unix(source.substr(0, source.rfind("/bench/")));
    const std::string fixtures = source + "\\tests\\fixtures\\fleet\\Kolvari_Result_FLEET-PC1_20261215-113325";

    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    win::UniqueFileHandle null_out(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                               &sa, OPEN_EXISTING, 0, nullptr));
    auto exits = [&](const std::string& command_line) {
        return [&, command_line] { bench::run_to_exit(command_line, null_out.get()); };
    };
    const auto trivial = exits("\"" + trivial_console + "\"");
    try {
        bench::print_load("before");
        // Timed to the greeting, not to the exit that follows it; interleaved as bench::interleaved does.
        std::vector<std::vector<double>> greeting(2);
        for (int r = 0; r < runs; ++r)
            for (int k = 0; k < 2; ++k) {
                const int i = r % 2 ? 1 - k : k;
                greeting[i].push_back(to_greeting(i == 0 ? window : trivial_window));
            }
        report("window, start to greeting", greeting);
        report("kolvaric.exe --version, start to exit",
               bench::interleaved(runs, {exits("\"" + console + "\" --version"), trivial}));
        report("kolvari.exe --version, start to exit",
               bench::interleaved(runs, {exits("\"" + window + "\" --version"), trivial}));
        report("kolvaric.exe --compare OLD NEW, start to exit",
               bench::interleaved(runs, {exits("\"" + console + "\" --compare \"" + fixtures + ".json\" \"" +
                                               fixtures + "_2.json\""),
                                         trivial}));
        bench::print_load("after");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
