// Time from starting kolvari.exe to its window showing the greeting.
// Usage: bench_startup [path of kolvari.exe] [runs]   (default: KOLVARI_EXE, 5 runs)
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "win/error.h"
#include "win/raii.h"
#include "win/wide.h"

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

}  // namespace

int main(int argc, char** argv) {
    std::string exe = argc > 1 ? argv[1] : "";
    if (exe.empty()) {
        const char* env = std::getenv("KOLVARI_EXE");
        if (env == nullptr) {
            std::fprintf(stderr, "give the path of kolvari.exe\n");
            return 2;
        }
        exe = env;
        if (!exe.empty() && exe[0] == '/') {
            exe = "Z:" + exe;
            std::replace(exe.begin(), exe.end(), '/', '\\');
        }
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    bench::print_load("before");
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        std::wstring cmd = L"\"" + win::widen(exe) + L"\"";
        const auto start = Clock::now();
        if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            std::fprintf(stderr, "cannot start %s: %s\n", exe.c_str(), win::system_message(GetLastError()).c_str());
            return 1;
        }
        win::UniqueHandle process(pi.hProcess), thread(pi.hThread);
        HWND window = nullptr;
        double ms = -1;
        while (std::chrono::duration<double>(Clock::now() - start).count() < 60) {
            window = FindWindowW(L"KolvariGUI", nullptr);
            if (window != nullptr && shows_greeting(window)) {
                ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                break;
            }
            Sleep(1);
        }
        if (window != nullptr) PostMessageW(window, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(process.get(), 10000) != WAIT_OBJECT_0) TerminateProcess(process.get(), 1);
        if (ms < 0) {
            std::fprintf(stderr, "run %d: no greeting within 60 s\n", r + 1);
            return 1;
        }
        std::printf("run %d: %.1f ms\n", r + 1, ms);
        times.push_back(ms);
    }
    std::printf("start-up to greeting over %d runs: min %.1f ms, median %.1f ms, max %.1f ms\n", runs,
                bench::minimum(times), bench::median(times), *std::max_element(times.begin(), times.end()));
    bench::print_load("after");
    return 0;
}
