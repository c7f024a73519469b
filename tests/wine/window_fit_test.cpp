// The real program on one screen at one DPI, both chosen by window_fit_test.sh:
// the window opens within the monitor's work area, keeps its 950 x 700 client
// area (scaled) whenever that fits, can always be dragged down to fit, and
// every sidebar button can be reached from the keyboard and is then in view,
// opened and maximised. Leaves a picture of each state in the build folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "win/wide.h"
#include "window_driver.h"
#include "wine_support.h"

namespace kolvari {
namespace {

using namespace winetest;
using namespace std::chrono_literals;

int env_int(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::atoi(value) : 0;
}

bool inside(const RECT& inner, const RECT& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

std::string text_of(const RECT& r) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "(%ld,%ld)-(%ld,%ld)", r.left, r.top, r.right, r.bottom);
    return buf;
}

RECT client_on_screen(HWND hwnd) {
    RECT r{};
    GetClientRect(hwnd, &r);
    MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

class WindowFit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Measured in the screen's own pixels, as the program draws them.
        SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    }

    // Tab round the whole window; each sidebar button, once it has the focus,
    // must be wholly inside the sidebar's visible area and on the screen.
    void every_button_comes_into_view(const Program& app, const RECT& work) {
        HWND sidebar = GetParent(app.button("1. START HERE: SCAN"));
        ASSERT_NE(sidebar, nullptr);
        int buttons = 0;
        for (std::size_t press = 0; press < 11; ++press) {  // ten buttons and the console
            HWND before = focused_control(app.window());
            press_key(VK_TAB);
            ASSERT_TRUE(wait_until([&] { return focused_control(app.window()) != before; }, 10s));
            ASSERT_TRUE(app.answers());  // scrolled into view in the same handler
            HWND focus = focused_control(app.window());
            if (GetParent(focus) != sidebar) continue;
            ++buttons;
            RECT r{};
            GetWindowRect(focus, &r);
            const RECT visible = client_on_screen(sidebar);
            EXPECT_TRUE(inside(r, visible))
                << window_text(focus) << " at " << text_of(r) << ", sidebar shows " << text_of(visible);
            EXPECT_TRUE(inside(r, work)) << window_text(focus) << " at " << text_of(r);
        }
        EXPECT_EQ(buttons, 10);
    }

    void picture(const Program& app, const std::string& state) {
        const std::string dir = env_path("KOLVARI_BUILD_DIR");
        if (dir.empty()) return;
        const std::string name = "window_fit_" + screen + "_" + std::to_string(dpi) + "dpi_" + state + ".bmp";
        // Painted in full before the copy: the program paints while this waits,
        // and the screen has caught up once the client area's far corner shows
        // the window's background.
        RedrawWindow(app.window(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        const RECT client = client_on_screen(app.window());
        EXPECT_TRUE(
            wait_until([&] { return screen_pixel(client.right - 2, client.bottom - 2) == RGB(0x24, 0x24, 0x24); }, 10s))
            << "the screen never showed the whole window";
        EXPECT_TRUE(save_window_bmp(app.window(), dir + "\\" + name));
    }

    const std::string screen = std::getenv("KOLVARI_FIT_SCREEN") ? std::getenv("KOLVARI_FIT_SCREEN") : "";
    const int dpi = env_int("KOLVARI_FIT_DPI");
};

TEST_F(WindowFit, OpensWithinTheWorkAreaAndEveryButtonCanBeReached) {
    ASSERT_FALSE(screen.empty()) << "run by window_fit_test.sh, which sets the screen and the DPI";
    // The screen and DPI the script asked for are the ones in force.
    EXPECT_EQ(std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" + std::to_string(GetSystemMetrics(SM_CYSCREEN)),
              screen);
    ASSERT_EQ(static_cast<int>(GetDpiForSystem()), dpi);

    Program app;
    HWND window = app.window();
    ASSERT_TRUE(wait_until([&] { return app.console_has("Ready."); }, 30s));
    ASSERT_EQ(static_cast<int>(GetDpiForWindow(window)), dpi);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor));
    const RECT work = monitor.rcWork;

    // Opened: within the work area, at the asked size whenever that fits.
    RECT frame{}, client{};
    GetWindowRect(window, &frame);
    GetClientRect(window, &client);
    EXPECT_TRUE(inside(frame, work)) << text_of(frame) << " outside the work area " << text_of(work);
    RECT wanted{0, 0, MulDiv(950, dpi, 96), MulDiv(700, dpi, 96)};
    AdjustWindowRectExForDpi(&wanted, WS_OVERLAPPEDWINDOW, FALSE, 0, static_cast<UINT>(dpi));
    const LONG wanted_width = wanted.right - wanted.left, wanted_height = wanted.bottom - wanted.top;
    const LONG work_width = work.right - work.left, work_height = work.bottom - work.top;
    if (wanted_width <= work_width && wanted_height <= work_height) {
        EXPECT_EQ(client.right, MulDiv(950, dpi, 96));
        EXPECT_EQ(client.bottom, MulDiv(700, dpi, 96));
    } else {
        EXPECT_EQ(frame.right - frame.left, std::min(wanted_width, work_width));
        EXPECT_EQ(frame.bottom - frame.top, std::min(wanted_height, work_height));
    }
    std::printf("[ figures  ] %s at %d DPI: window %s, client %ldx%ld, work area %s\n", screen.c_str(), dpi,
                text_of(frame).c_str(), client.right, client.bottom, text_of(work).c_str());

    // The smallest size the user can drag it to fits the work area.
    MINMAXINFO limits{};
    DWORD_PTR result = 0;
    ASSERT_TRUE(SendMessageTimeoutW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits), SMTO_ABORTIFHUNG,
                                    5000, &result));
    EXPECT_GT(limits.ptMinTrackSize.y, 0);
    EXPECT_LE(limits.ptMinTrackSize.x, work_width);
    EXPECT_LE(limits.ptMinTrackSize.y, work_height);

    SetForegroundWindow(window);
    ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == window; }, 10s));
    picture(app, "open");
    every_button_comes_into_view(app, work);

    // Maximised: the client area is the work area's, and still every button can be reached.
    ShowWindow(window, SW_MAXIMIZE);
    ASSERT_TRUE(wait_until([&] { return IsZoomed(window) && app.answers(); }, 10s));
    const RECT maximised = client_on_screen(window);
    EXPECT_TRUE(inside(maximised, work)) << text_of(maximised);
    every_button_comes_into_view(app, work);
    picture(app, "maximised");
}

}  // namespace
}  // namespace kolvari
