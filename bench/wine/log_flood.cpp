// Floods the console's `log` from 8 threads and reports how long until the last
// line shows and whether the window kept answering meanwhile; each round in a
// fresh window, min and median over the rounds.
// Usage: bench_log_flood [threads] [lines per thread] [rounds]
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/window/kolvari_gui.h"
#include "bench_util.h"
#include "win/wide.h"
#include "win/win_platform.h"

using namespace kolvari;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The buffer has one place more than the text for the terminator, and the second resize cuts it to
// what was really copied.
std::string console_text(HWND console) {
    const int n = GetWindowTextLengthW(console);
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(console, text.data(), n + 1)));
    return win::narrow(text);
}

// good and bad count console lines, while probes and missed count the WM_NULL messages sent during
// the flood.
struct Round {
    double visible_ms = 0;
    int good = 0, bad = 0, probes = 0, missed = 0;
    double slowest_ms = 0;
    int characters = 0;
};

// Creates the window and pumps its messages on the calling thread, while writers and a prober work
// from their own. The pump has to stay on this thread, since Windows delivers a window's messages
// only to the thread that created it.
Round flood(int threads, int each) {
    KolvariGUI gui(GetModuleHandleW(nullptr), std::nullopt);
    ShowWindow(gui.hwnd(), SW_SHOWNORMAL);
    const LRESULT base_lines = 2;  // the greeting and the empty line after it

    std::atomic<bool> flooding{true};
    std::atomic<int> probes{0}, missed{0};
    std::atomic<long long> worst_us{0};
    HWND target = gui.hwnd();
    // Another thread keeps asking the window for an answer within 50 ms.
    std::thread prober([&] {
        while (flooding) {
            const auto t = Clock::now();
            DWORD_PTR result = 0;
            // Answered only when the window's thread gets round to handling messages. A miss is
            // given up after about 50 ms, so the slowest figure shows that limit rather than the
            // full length of a longer stall.
            if (!SendMessageTimeoutW(target, WM_NULL, 0, 0, SMTO_NORMAL, 50, &result)) ++missed;
            const long long us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t).count();
            // Only this thread writes the maximum, so a plain compare and store is enough.
            if (us > worst_us) worst_us = us;
            ++probes;
            Sleep(5);
        }
    });

    const auto start = Clock::now();
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&gui, t, each] {
            for (int i = 0; i < each; ++i) gui.log("flood " + std::to_string(t) + " " + std::to_string(i));
        });

    // With 8 threads of 2000 lines this is 16002, as the edit control also counts the empty line
    // after the last line break.
    const LRESULT want = base_lines + static_cast<LRESULT>(threads) * each;
    MSG msg;
    for (;;) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (SendMessageW(gui.console, EM_GETLINECOUNT, 0, 0) >= want) break;
        // Gives up after ten minutes; lines still absent then show up as a shortfall in good.
        if (ms_since(start) > 600000) break;
        // Sleeps until a message arrives or 1 ms passes, so the loop neither spins nor waits long
        // to check the line count again.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    }
    const double visible_ms = ms_since(start);
    for (auto& w : writers) w.join();
    // Cleared before the join, since the prober loops until it sees this.
    flooding = false;
    prober.join();

    // Every line whole, stamped, and each thread's lines in order.
    const std::string text = console_text(gui.console);
    // The number expected next from each thread; lines of different threads may mix freely.
    std::vector<int> next(static_cast<std::size_t>(threads), 0);
    int good = 0, bad = 0;
    std::size_t pos = text.find("\r\n") + 2;  // past the greeting
    for (std::size_t end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
        const std::string line = text.substr(pos, end - pos);
        int t = -1, i = -1;
        if (line.size() > 11 && line[0] == '[' && line[9] == ']' &&
            std::sscanf(line.c_str() + 11, "flood %d %d", &t, &i) == 2 && t >= 0 && t < threads && i == next[t]) {
            ++next[t];
            ++good;
        } else {
            ++bad;
        }
    }
    return Round{
        visible_ms, good, bad, probes.load(), missed.load(), worst_us / 1000.0, GetWindowTextLengthW(gui.console)};
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = argc > 1 ? std::atoi(argv[1]) : 8;
    const int each = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    bench::print_load("before");
    static win::WinPlatform real;
    set_platform(&real);
    std::vector<double> visible, slowest;
    bool whole = true;
    for (int r = 0; r < rounds; ++r) {
        const Round round = flood(threads, each);
        std::printf(
            "round %d: %d of %d lines whole and in order, %d bad; last line visible after %.1f ms; "
            "window answered %d of %d WM_NULL probes within 50 ms (slowest %.1f ms); %d characters\n",
            r + 1, round.good, threads * each, round.bad, round.visible_ms, round.probes - round.missed, round.probes,
            round.slowest_ms, round.characters);
        visible.push_back(round.visible_ms);
        slowest.push_back(round.slowest_ms);
        // One incomplete round is enough to make the exit code 1.
        whole = whole && round.good == threads * each && round.bad == 0;
    }
    std::printf("last line visible after (ms): min %.1f, median %.1f; slowest answer (ms): min %.1f, median %.1f\n",
                bench::minimum(visible), bench::median(visible), bench::minimum(slowest), bench::median(slowest));
    bench::print_load("after");
    return whole ? 0 : 1;
}
