// The real main window, built in this process and driven through its messages.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "app/button_look.h"
#include "app/sidebar.h"
#include "app/window/kolvari_gui.h"
#include "app/window/messages.h"
#include "base/diag_log.h"
#include "win/raii.h"
#include "win/wide.h"
#include "win/win_platform.h"
#include "window_driver.h"
#include "wine_support.h"

namespace kolvari {
namespace {

using Lines = std::vector<std::string>;

// Runs this thread's messages until `done` holds; false when the deadline passes first.
bool pump_until(const std::function<bool()>& done, double seconds = 60.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

std::string window_text(HWND hwnd) {
    const int n = GetWindowTextLengthW(hwnd);
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    const int got = GetWindowTextW(hwnd, text.data(), n + 1);
    text.resize(static_cast<std::size_t>(got));
    return win::narrow(text);
}

// The console's lines; the text always ends with a line end, so the last piece is dropped.
Lines split_lines(const std::string& text) {
    Lines out;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
        out.push_back(text.substr(start, at - start));
    EXPECT_EQ(start, text.size()) << "console text does not end with a line end";
    return out;
}

bool stamped(const std::string& line, const std::string& msg) {
    static const std::regex stamp(R"(\[\d\d:\d\d:\d\d\] )");
    return line.size() == 11 + msg.size() && std::regex_match(line.substr(0, 11), stamp) && line.substr(11) == msg;
}

class GuiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static win::WinPlatform real;
        set_platform(&real);
    }
    void SetUp() override {
        log_path = winetest::desktop_dir() + "\\gui_test_debug.log";
        ASSERT_FALSE(diag_log().open(log_path));
        gui = std::make_unique<KolvariGUI>(GetModuleHandleW(nullptr), std::nullopt);
        ShowWindow(gui->hwnd(), SW_SHOWNORMAL);
        ASSERT_TRUE(pump_until([this] { return lines().size() >= 1; }));
    }
    void TearDown() override {
        gui.reset();
        diag_log().close();
    }

    Lines lines() const { return split_lines(window_text(gui->console)); }
    bool console_has(const std::string& msg) const {
        for (const auto& l : lines())
            if (stamped(l, msg)) return true;
        return false;
    }
    bool wait_for_line(const std::string& msg) {
        return pump_until([&] { return console_has(msg); });
    }
    // The diagnostic log's messages with their level, without time stamps.
    Lines log_lines() const {
        const std::string text = winetest::read_file(log_path);
        Lines out;
        for (const std::string& l : split_lines(text)) out.push_back(l.substr(l.find(" - ") + 3));
        return out;
    }

    std::string log_path;
    std::unique_ptr<KolvariGUI> gui;
};

TEST_F(GuiTest, TitleSizeAndGreetingFirst) {
    EXPECT_EQ(window_text(gui->hwnd()), "Kolvari IT Toolkit v9.4");
    const UINT dpi = GetDpiForWindow(gui->hwnd());
    RECT client;
    GetClientRect(gui->hwnd(), &client);
    EXPECT_EQ(client.right, MulDiv(950, dpi, 96));
    EXPECT_EQ(client.bottom, MulDiv(700, dpi, 96));
    const Lines l = lines();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_TRUE(stamped(l[0], "Ready. Run as ADMINISTRATOR for full results.")) << l[0];
}

TEST_F(GuiTest, MissingLogIsReportedOnceRightAfterTheGreeting) {
    gui.reset();
    gui = std::make_unique<KolvariGUI>(GetModuleHandleW(nullptr), std::string("Access is denied."));
    // A line handed over after building arrives after everything building queued.
    gui->log("marker");
    ASSERT_TRUE(wait_for_line("marker"));
    const Lines l = lines();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_TRUE(stamped(l[0], "Ready. Run as ADMINISTRATOR for full results.")) << l[0];
    EXPECT_TRUE(stamped(l[1], "WARNING: The diagnostic log could not be created: Access is denied.")) << l[1];
}

TEST_F(GuiTest, SidebarHoldsTheTableInOrderAndTheConsoleGrowsWithTheWindow) {
    struct Child {
        std::string cls, text;
        RECT rect;
    };
    std::vector<Child> children;
    EnumChildWindows(
        gui->sidebar,
        [](HWND h, LPARAM p) -> BOOL {
            wchar_t cls[64];
            GetClassNameW(h, cls, 64);
            RECT r;
            GetWindowRect(h, &r);
            reinterpret_cast<std::vector<Child>*>(p)->push_back({win::narrow(cls), window_text(h), r});
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    const auto& items = sidebar_items();
    ASSERT_EQ(children.size(), items.size());
    RECT sidebar;
    GetWindowRect(gui->sidebar, &sidebar);
    LONG previous_bottom = sidebar.top;
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(items[i].text);
        const bool button = items[i].kind == SidebarItem::Kind::Button;
        EXPECT_EQ(_stricmp(children[i].cls.c_str(), button ? "Button" : "Static"), 0) << children[i].cls;
        EXPECT_EQ(children[i].text, items[i].text);
        EXPECT_GE(children[i].rect.top, previous_bottom);  // each below the one before
        EXPECT_LE(children[i].rect.bottom, sidebar.bottom);
        previous_bottom = children[i].rect.bottom;
        const LONG left = children[i].rect.left - sidebar.left;
        const LONG right = sidebar.right - children[i].rect.right;
        EXPECT_EQ(left, right);  // centred
    }
    EXPECT_EQ(window_text(gui->btn_scan), "1. START HERE: SCAN");
    EXPECT_EQ(window_text(gui->ver_label), "Installed: v9.4");
    EXPECT_TRUE(IsWindowEnabled(gui->btn_scan));

    RECT console_before;
    GetWindowRect(gui->console, &console_before);
    EXPECT_GE(console_before.left, sidebar.right);
    RECT frame;
    GetWindowRect(gui->hwnd(), &frame);
    // Laid out again while SetWindowPos sends WM_SIZE, before it returns.
    SetWindowPos(gui->hwnd(), nullptr, 0, 0, frame.right - frame.left + 200, frame.bottom - frame.top + 100,
                 SWP_NOMOVE | SWP_NOZORDER);
    RECT console_after;
    GetWindowRect(gui->console, &console_after);
    EXPECT_EQ(console_after.right - console_after.left, console_before.right - console_before.left + 200);
    EXPECT_EQ(console_after.bottom - console_after.top, console_before.bottom - console_before.top + 100);
}

TEST_F(GuiTest, RepairCommandsReportInTheConsoleAndTheLog) {
    gui->run_cmd_thread("Quick Pass", "exit 0");
    gui->run_cmd_thread("Quick Fail", "exit 3");
    gui->run_cmd_thread("Quick Fail", "exit 3");  // the same command twice runs twice
    ASSERT_TRUE(wait_for_line("FINISHED: Quick Pass complete."));
    const std::string error = "Command 'exit 3' returned non-zero exit status 3.";
    ASSERT_TRUE(pump_until([&] {
        int n = 0;
        for (const auto& l : lines()) n += stamped(l, "ERROR: " + error);
        return n == 2;
    }));
    int initiating = 0;
    for (const auto& l : lines()) initiating += stamped(l, "Initiating Quick Fail...");
    EXPECT_EQ(initiating, 2);
    EXPECT_TRUE(console_has("Initiating Quick Pass..."));

    // A worker writes its ERROR line to the log after the console's.
    std::map<std::string, int> logged;
    ASSERT_TRUE(pump_until([&] {
        logged.clear();
        for (const auto& l : log_lines()) ++logged[l];
        return logged["ERROR - Command Quick Fail failed: " + error] == 2;
    }));
    EXPECT_EQ(logged["INFO - User triggered command: Quick Pass (exit 0)"], 1);
    EXPECT_EQ(logged["INFO - User triggered command: Quick Fail (exit 3)"], 2);
    EXPECT_EQ(logged["ERROR - Command Quick Fail failed: " + error], 2);
    EXPECT_EQ(logged["INFO - Command Quick Pass ended with exit status 0."], 1);
    EXPECT_EQ(logged["INFO - Command Quick Fail ended with exit status 3."], 2);
    EXPECT_EQ(logged.size(), 5u);
}

TEST_F(GuiTest, LinesFromManyThreadsArriveWholeAndInOrder) {
    constexpr int kThreads = 6, kEach = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) gui->log("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (auto& th : threads) th.join();
    ASSERT_TRUE(pump_until([this] { return lines().size() >= 1 + kThreads * kEach; }));
    const Lines l = lines();
    ASSERT_EQ(l.size(), 1u + kThreads * kEach);
    std::vector<int> next(kThreads, 0);
    static const std::regex shape(R"(\[\d\d:\d\d:\d\d\] thread (\d) line (\d+))");
    for (std::size_t i = 1; i < l.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l[i], m, shape)) << l[i];
        const int t = std::stoi(m[1]);
        EXPECT_EQ(std::stoi(m[2]), next[t]++) << l[i];
    }
}

TEST_F(GuiTest, ConsoleKeepsTakingLinesPastTheEditControlsDefaultLimit) {
    const std::string filler(120, 'x');
    for (int i = 0; i < 400; ++i) gui->log(std::to_string(i) + filler);
    gui->log("after the flood");
    ASSERT_TRUE(wait_for_line("after the flood"));
    EXPECT_GT(GetWindowTextLengthW(gui->console), 40000);
    EXPECT_EQ(lines().size(), 402u);
    // Scrolled to the end: the last line is visible.
    const LRESULT first_visible = SendMessageW(gui->console, EM_GETFIRSTVISIBLELINE, 0, 0);
    EXPECT_GT(first_visible, 300);
}

TEST_F(GuiTest, AboutAndUpdateLines) {
    gui->show_about();
    gui->check_updates_manual();
    ASSERT_TRUE(wait_for_line("Manual update check bypassed in test mode."));
    const Lines l = lines();
    ASSERT_EQ(l.size(), 10u);
    const std::string rule(30, '=');
    EXPECT_TRUE(stamped(l[1], "")) << l[1];  // the first stamp stands alone above the separator
    EXPECT_EQ(l[2], rule);
    EXPECT_TRUE(stamped(l[3], "ABOUT: Created by Velmarsh.")) << l[3];
    EXPECT_TRUE(stamped(l[4], "DISCLAIMER: USE AT YOUR OWN RISK. Software provided 'as is'.")) << l[4];
    EXPECT_TRUE(stamped(l[5], "Integrity: SHA-256 Checksums available at https://www.velmarsh.example/kolvari"));
    EXPECT_TRUE(stamped(l[6], "DEBUG: Log file created on Desktop.")) << l[6];
    EXPECT_TRUE(stamped(l[7], rule)) << l[7];
    EXPECT_EQ(l[8], "");  // and an empty line follows the closing one
    EXPECT_TRUE(stamped(l[9], "Manual update check bypassed in test mode.")) << l[9];
}

// A scan that waits for the test to let it finish.
struct HeldScan {
    win::UniqueHandle release{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<int> started{0};
    std::string failure;
    ScanFunction function() {
        return [this](const LogCallback& cb) {
            ++started;
            cb("Running Full Inventory...");
            WaitForSingleObject(release.get(), 60000);
            if (!failure.empty()) throw std::runtime_error(failure);
            cb("SUCCESS: Report saved to Desktop.");
        };
    }
};

TEST_F(GuiTest, ScanButtonIsLockedWhileTheScanRunsAndComesBack) {
    for (const std::string failure : {"", "The disk is full."}) {
        SCOPED_TRACE(failure);
        HeldScan scan;
        scan.failure = failure;
        gui->set_scan_function(scan.function());
        SendMessageW(gui->btn_scan, BM_CLICK, 0, 0);
        EXPECT_FALSE(IsWindowEnabled(gui->btn_scan));
        EXPECT_EQ(window_text(gui->btn_scan), "SCANNING...");
        ASSERT_TRUE(pump_until([&] { return scan.started == 1; }));

        // Neither another click nor a direct call starts a second scan. Starting
        // one sets the button's text before its worker exists, so a refusal
        // shows before the calls return.
        int texts_set = 0;
        gui->set_message_hook([&](HWND hwnd, UINT m) { texts_set += hwnd == gui->btn_scan && m == WM_SETTEXT; });
        SendMessageW(gui->btn_scan, BM_CLICK, 0, 0);
        gui->run_diag_thread();
        gui->set_message_hook(nullptr);
        EXPECT_EQ(texts_set, 0) << "a second scan was started";
        EXPECT_EQ(scan.started, 1);
        EXPECT_FALSE(IsWindowEnabled(gui->btn_scan));

        SetEvent(scan.release.get());
        ASSERT_TRUE(pump_until([&] { return IsWindowEnabled(gui->btn_scan) != FALSE; }));
        EXPECT_EQ(window_text(gui->btn_scan), "1. START HERE: SCAN");
        int errors = 0, successes = 0;
        for (const auto& l : lines()) {
            errors += l.find("SCAN ERROR: ") != std::string::npos;
            successes += stamped(l, "SUCCESS: Report saved to Desktop.");
        }
        if (failure.empty()) {
            EXPECT_EQ(successes, 1);
            EXPECT_EQ(errors, 0);
        } else {
            EXPECT_EQ(successes, 0);
            EXPECT_EQ(errors, 1);
            EXPECT_TRUE(console_has("SCAN ERROR: " + failure));
            int critical = 0;
            for (const auto& l : log_lines()) critical += l == "CRITICAL - Global Scan Failure: " + failure;
            EXPECT_EQ(critical, 1);
        }
        // Cleared for the next round.
        SendMessageW(gui->console, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
    }
}

// ---- Failures while building, and handlers that throw ----

// Refuses the n-th window this thread asks for from now on (counting only the
// kinds the main window makes), as CreateWindowExW can refuse when the system
// is short of resources, and keeps every window made before it.
class RefuseWindow {
public:
    explicit RefuseWindow(int n) : refuse_at_(n) {
        current_ = this;
        hook_ = SetWindowsHookExW(WH_CBT, &RefuseWindow::cbt, nullptr, GetCurrentThreadId());
    }
    ~RefuseWindow() {
        UnhookWindowsHookEx(hook_);
        current_ = nullptr;
    }
    RefuseWindow(const RefuseWindow&) = delete;
    RefuseWindow& operator=(const RefuseWindow&) = delete;

    bool installed() const { return hook_ != nullptr; }
    bool refused() const { return count_ > refuse_at_; }
    const std::vector<HWND>& made() const { return made_; }

private:
    static LRESULT CALLBACK cbt(int code, WPARAM wp, LPARAM lp) {
        if (code == HCBT_CREATEWND && current_ != nullptr) {
            wchar_t cls[64] = {};
            GetClassNameW(reinterpret_cast<HWND>(wp), cls, 64);
            const std::string name = win::narrow(cls);
            const bool ours = name == "KolvariGUI" || name == "KolvariSidebar" ||
                              _stricmp(name.c_str(), "Static") == 0 || _stricmp(name.c_str(), "Button") == 0 ||
                              _stricmp(name.c_str(), "Edit") == 0;
            if (ours) {
                if (current_->count_++ == current_->refuse_at_) return 1;  // creation refused
                current_->made_.push_back(reinterpret_cast<HWND>(wp));
            }
        }
        return CallNextHookEx(nullptr, code, wp, lp);
    }

    static inline RefuseWindow* current_ = nullptr;
    int refuse_at_;
    int count_ = 0;
    std::vector<HWND> made_;
    HHOOK hook_ = nullptr;
};

TEST_F(GuiTest, AWindowThatCannotBeBuiltLeavesNoWindowBehind) {
    // The main window, the sidebar, its fifteen widgets and the console: each refused in turn.
    const int windows = 2 + static_cast<int>(sidebar_items().size()) + 1;
    for (int n = 0; n < windows; ++n) {
        SCOPED_TRACE(n);
        RefuseWindow refuse(n);
        ASSERT_TRUE(refuse.installed());
        std::string error;
        try {
            KolvariGUI failed(GetModuleHandleW(nullptr), std::nullopt);
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_TRUE(refuse.refused());
        EXPECT_EQ(error.rfind("CreateWindowExW: ", 0), 0u) << error;
        ASSERT_EQ(refuse.made().size(), static_cast<std::size_t>(n));
        // Every window made before the refusal went with the object, so no
        // message can reach the freed object through them.
        for (HWND h : refuse.made()) {
            EXPECT_FALSE(IsWindow(h));
            EXPECT_FALSE(PostMessageW(h, WM_MOUSEMOVE, 0, 0));
        }
    }
    // The window built before is untouched and still takes lines.
    gui->log("still here");
    ASSERT_TRUE(wait_for_line("still here"));
}

// Waits for a message box of this process's thread `thread`, returns its text and presses its OK button.
std::string answer_message_box(DWORD thread) {
    HWND box = nullptr;
    winetest::wait_until(
        [&] {
            EnumThreadWindows(
                thread,
                [](HWND h, LPARAM p) -> BOOL {
                    wchar_t cls[16] = {};
                    GetClassNameW(h, cls, 16);
                    if (std::wstring(cls) != L"#32770" || !IsWindowVisible(h)) return TRUE;
                    *reinterpret_cast<HWND*>(p) = h;
                    return FALSE;
                },
                reinterpret_cast<LPARAM>(&box));
            return box != nullptr;
        },
        std::chrono::seconds(30));
    if (box == nullptr) return "(no message box)";
    std::string text = "[" + winetest::window_text(box) + "]";
    for (const auto& child : winetest::child_windows(box))
        if (_stricmp(child.class_name.c_str(), "Static") == 0 && !child.text.empty()) text += " " + child.text;
    SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    return text;
}

TEST_F(GuiTest, TheEntrySaysWhyTheWindowCouldNotBeBuilt) {
    std::string error;
    std::vector<HWND> made;
    {
        RefuseWindow refuse(2 + static_cast<int>(sidebar_items().size()));  // the console, the last window
        try {
            KolvariGUI failed(GetModuleHandleW(nullptr), std::nullopt);
        } catch (const std::exception& e) {
            error = e.what();
        }
        made = refuse.made();
    }
    ASSERT_FALSE(error.empty());
    ASSERT_FALSE(made.empty());
    // While the box waits for the user, its loop runs this thread's messages:
    // none may go to the half-built window.
    std::string shown;
    bool window_gone_while_shown = false;
    std::thread user([&, thread = GetCurrentThreadId(), main_window = made.front()] {
        shown = answer_message_box(thread);
        window_gone_while_shown = !IsWindow(main_window) && !PostMessageW(main_window, WM_PAINT, 0, 0);
    });
    report_window_failure(error);
    user.join();
    EXPECT_EQ(shown, "[Kolvari IT Toolkit] The Kolvari IT Toolkit window could not be opened.\n\n" + error) << shown;
    EXPECT_TRUE(window_gone_while_shown);
    int critical = 0;
    for (const auto& l : log_lines()) critical += l == "CRITICAL - The main window could not be built: " + error;
    EXPECT_EQ(critical, 1);
}

TEST_F(GuiTest, AHandlerThatThrowsIsLoggedAndTheWindowCarriesOn) {
    HWND updates = FindWindowExW(gui->sidebar, nullptr, L"Button", L"Check for Updates");
    HWND about = FindWindowExW(gui->sidebar, nullptr, L"Button", L"About / Disclaimer");
    ASSERT_NE(updates, nullptr);
    ASSERT_NE(about, nullptr);
    auto click_on = [](HWND button) {
        PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
        PostMessageW(button, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
    };
    auto click = [&] { click_on(updates); };
    const struct {
        const char* where;
        HWND window;
        UINT msg;
        std::function<void()> act;
    } cases[] = {
        // A console line arriving at the main window.
        {"main window", gui->hwnd(), WM_KOLVARI_LOG, [this] { gui->log("a line that is lost"); }},
        // The click's WM_COMMAND reaching the sidebar.
        {"sidebar", gui->sidebar, WM_COMMAND, click},
        // The press itself reaching the button.
        {"sidebar button", updates, WM_LBUTTONDOWN, click},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        int thrown = 0;
        gui->set_message_hook([&, target = c.window, msg = c.msg](HWND hwnd, UINT m) {
            if (hwnd == target && m == msg && thrown++ == 0) throw std::runtime_error("injected fault");
        });
        c.act();
        char expected[128];
        std::snprintf(expected, sizeof expected, "ERROR - Message 0x%04X to the %s failed: injected fault", c.msg,
                      c.where);
        ASSERT_TRUE(pump_until([&] {
            for (const auto& l : log_lines())
                if (l == expected) return true;
            return false;
        })) << expected;
        EXPECT_EQ(thrown, 1);
        gui->set_message_hook(nullptr);
        EXPECT_FALSE(console_has("a line that is lost"));

        // Alive and answering: a line and another button's click still arrive.
        ASSERT_TRUE(IsWindow(gui->hwnd()));
        gui->log(std::string("after the fault at the ") + c.where);
        ASSERT_TRUE(wait_for_line(std::string("after the fault at the ") + c.where));
        click_on(about);
        ASSERT_TRUE(wait_for_line("ABOUT: Created by Velmarsh."));
        SendMessageW(gui->console, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
    }
}

// ---- A change of DPI ----

// Records, each time a control is given a font, whether the font it had until
// then was still there to draw with.
struct FontWatch {
    struct Change {
        HWND control;
        HFONT before, after;
        bool before_alive;
    };
    std::vector<Change> changes;

    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR ref) {
        if (msg == WM_SETFONT) {
            HFONT before = reinterpret_cast<HFONT>(DefSubclassProc(hwnd, WM_GETFONT, 0, 0));
            reinterpret_cast<FontWatch*>(ref)->changes.push_back(
                {hwnd, before, reinterpret_cast<HFONT>(wp), GetObjectType(before) == OBJ_FONT});
        }
        if (msg == WM_NCDESTROY) RemoveWindowSubclass(hwnd, &FontWatch::proc, 1);
        return DefSubclassProc(hwnd, msg, wp, lp);
    }
};

TEST_F(GuiTest, ADpiChangeHandsOutNewFontsBeforeDeletingTheOldOnes) {
    std::vector<HWND> controls;
    for (const auto& c : winetest::child_windows(gui->hwnd()))
        if (c.hwnd != gui->sidebar) controls.push_back(c.hwnd);
    ASSERT_EQ(controls.size(), sidebar_items().size() + 1);
    FontWatch watch;
    for (HWND h : controls) SetWindowSubclass(h, &FontWatch::proc, 1, reinterpret_cast<DWORD_PTR>(&watch));

    const UINT before_dpi = GetDpiForWindow(gui->hwnd());
    const UINT dpi = before_dpi * 3 / 2;
    RECT suggested;
    GetWindowRect(gui->hwnd(), &suggested);
    SendMessageW(gui->hwnd(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));

    ASSERT_EQ(watch.changes.size(), controls.size());
    for (const auto& change : watch.changes) {
        SCOPED_TRACE(winetest::window_text(change.control));
        EXPECT_TRUE(change.before_alive) << "a font was deleted while the control still used it";
        EXPECT_NE(change.after, change.before);
        EXPECT_EQ(GetObjectType(change.after), static_cast<DWORD>(OBJ_FONT));
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(change.control, WM_GETFONT, 0, 0)), change.after);
        EXPECT_EQ(GetObjectType(change.before), 0u) << "the old font is gone once nothing uses it";
    }
    // The fonts are made for the new DPI: the sidebar's first label is 24 pixels high at 96 DPI.
    LOGFONTW title{};
    GetObjectW(watch.changes.front().after, sizeof title, &title);
    EXPECT_EQ(title.lfHeight, -MulDiv(24, static_cast<int>(dpi), 96));
    for (HWND h : controls) RemoveWindowSubclass(h, &FontWatch::proc, 1);
}

TEST_F(GuiTest, ADpiChangeKeepsTheWindowWithinTheWorkArea) {
    // The system suggests the old rectangle scaled; coming from a larger monitor
    // it can be larger than this one and stand partly off it.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(gui->hwnd(), MONITOR_DEFAULTTONEAREST), &monitor));
    const RECT work = monitor.rcWork;
    const UINT dpi = GetDpiForWindow(gui->hwnd()) * 2;
    RECT suggested{work.left + 200, work.top - 50, work.right + 900, work.bottom + 600};
    SendMessageW(gui->hwnd(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    RECT placed;
    GetWindowRect(gui->hwnd(), &placed);
    EXPECT_EQ(placed.left, work.left);
    EXPECT_EQ(placed.top, work.top);
    EXPECT_EQ(placed.right, work.right);
    EXPECT_EQ(placed.bottom, work.bottom);

    // A suggestion that fits is taken as it is.
    RECT fits{work.left + 10, work.top + 20, work.right - 30, work.bottom - 40};
    SendMessageW(gui->hwnd(), WM_DPICHANGED, MAKEWPARAM(dpi / 2, dpi / 2), reinterpret_cast<LPARAM>(&fits));
    GetWindowRect(gui->hwnd(), &placed);
    EXPECT_TRUE(EqualRect(&placed, &fits))
        << placed.left << "," << placed.top << " " << placed.right << "," << placed.bottom;
}

// ---- A sidebar taller than the window ----

bool in_view(HWND widget, HWND sidebar) {
    RECT r, area;
    GetWindowRect(widget, &r);
    GetClientRect(sidebar, &area);
    MapWindowPoints(sidebar, nullptr, reinterpret_cast<POINT*>(&area), 2);
    return r.top >= area.top && r.bottom <= area.bottom;
}

TEST_F(GuiTest, ASidebarTallerThanTheWindowScrollsAndBringsTheFocusedButtonIntoView) {
    // Twice the DPI in a window too short for the sidebar at that size (the
    // system keeps it no shorter than the work area allows).
    const UINT dpi = GetDpiForWindow(gui->hwnd()) * 2;
    RECT small{0, 0, MulDiv(900, dpi, 96), MulDiv(300, dpi, 96)};
    SendMessageW(gui->hwnd(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&small));
    RECT client;
    GetClientRect(gui->hwnd(), &client);
    ASSERT_LT(client.bottom, MulDiv(500, dpi, 96)) << "the window is not short enough to need scrolling";

    HWND about = FindWindowExW(gui->sidebar, nullptr, L"Button", L"About / Disclaimer");
    ASSERT_NE(about, nullptr);
    EXPECT_NE(GetWindowLongPtrW(gui->sidebar, GWL_STYLE) & WS_VSCROLL, 0) << "no scroll bar";
    EXPECT_TRUE(in_view(gui->btn_scan, gui->sidebar));
    EXPECT_FALSE(in_view(about, gui->sidebar));

    // The keyboard: the focused button comes into view, at the bottom and back at the top.
    auto position = [this] {
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_ALL;
        GetScrollInfo(gui->sidebar, SB_VERT, &si);
        return si;
    };
    SetFocus(about);
    EXPECT_TRUE(in_view(about, gui->sidebar));
    EXPECT_GT(position().nPos, 0);
    SetFocus(gui->btn_scan);
    EXPECT_TRUE(in_view(gui->btn_scan, gui->sidebar));
    SendMessageW(gui->sidebar, WM_VSCROLL, SB_TOP, 0);
    EXPECT_EQ(position().nPos, 0);

    // The scroll bar and the wheel.
    SendMessageW(gui->sidebar, WM_VSCROLL, SB_BOTTOM, 0);
    EXPECT_TRUE(in_view(about, gui->sidebar));
    SendMessageW(gui->sidebar, WM_VSCROLL, SB_TOP, 0);
    EXPECT_FALSE(in_view(about, gui->sidebar));
    EXPECT_EQ(position().nPos, 0);
    for (int notch = 0; notch < 20 && !in_view(about, gui->sidebar); ++notch)
        SendMessageW(gui->sidebar, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 0);
    EXPECT_TRUE(in_view(about, gui->sidebar));
    SendMessageW(gui->sidebar, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 0);
    const SCROLLINFO end = position();
    EXPECT_EQ(end.nPos + static_cast<int>(end.nPage), end.nMax + 1) << "the wheel stops at the end";

    // Back at the size asked for, everything fits again and the scroll bar goes.
    const UINT normal = dpi / 2;
    RECT roomy{0, 0, MulDiv(958, normal, 96), MulDiv(727, normal, 96)};
    SendMessageW(gui->hwnd(), WM_DPICHANGED, MAKEWPARAM(normal, normal), reinterpret_cast<LPARAM>(&roomy));
    EXPECT_EQ(GetWindowLongPtrW(gui->sidebar, GWL_STYLE) & WS_VSCROLL, 0);
    EXPECT_TRUE(in_view(gui->btn_scan, gui->sidebar));
    EXPECT_TRUE(in_view(about, gui->sidebar));
}

TEST_F(GuiTest, AWindowDestroyedFromOutsideIsForgottenAndEndsTheLoop) {
    HWND window = gui->hwnd();
    ASSERT_TRUE(DestroyWindow(window));
    EXPECT_EQ(gui->hwnd(), nullptr);
    EXPECT_EQ(gui->console, nullptr);
    EXPECT_EQ(gui->btn_scan, nullptr);
    // A line for the window that is gone is dropped, not posted to the thread.
    gui->log("nowhere to go");
    MSG stray;
    // (WM_QUIT, from the destruction, comes through any filter, but only after the posted messages.)
    const bool queued = PeekMessageW(&stray, nullptr, WM_KOLVARI_LOG, WM_KOLVARI_LOG, PM_NOREMOVE);
    EXPECT_FALSE(queued && stray.message == WM_KOLVARI_LOG);
    EXPECT_EQ(gui->run(SW_SHOWNORMAL), 0);
}

TEST_F(GuiTest, ClosingTheWindowEndsTheLoop) {
    PostMessageW(gui->hwnd(), WM_CLOSE, 0, 0);
    EXPECT_EQ(gui->run(SW_SHOWNORMAL), 0);
    // The window is left for the end of the process to take down.
    EXPECT_TRUE(IsWindow(gui->hwnd()));
}

// ---- Pictures of the window, kept in the build folder ----

// The colour on the screen inside `button`, left of its centred text and
// clear of its outline and focus ring.
COLORREF colour_inside(HWND button) {
    RECT r;
    GetWindowRect(button, &r);
    return winetest::screen_pixel(r.left + MulDiv(12, static_cast<int>(GetDpiForWindow(button)), 96),
                                  (r.top + r.bottom) / 2);
}

COLORREF fill_of(const Fill& fill, const ButtonState& state) {
    const Rgb c = button_look(fill, state).fill.value();
    return RGB(c.r, c.g, c.b);
}

// The window idle, with the pointer over a button, and again while a scan
// runs; the scan button's pixels show it locked and then free again.
TEST_F(GuiTest, ScreenshotsShowTheHoverAndTheLockedScanButton) {
    const std::string dir = winetest::env_path("KOLVARI_BUILD_DIR");
    auto keep_picture = [&](const std::string& name) {
        if (dir.empty()) return;
        EXPECT_TRUE(winetest::save_window_bmp(gui->hwnd(), dir + "\\" + name));
    };
    const auto scan_item = std::find_if(sidebar_items().begin(), sidebar_items().end(),
                                        [](const SidebarItem& item) { return item.action == SidebarAction::Scan; });
    ASSERT_NE(scan_item, sidebar_items().end());
    const COLORREF enabled = fill_of(scan_item->fill, {});
    const COLORREF locked = fill_of(scan_item->fill, {false, false, true, false});
    ASSERT_NE(enabled, locked);

    SendMessageW(gui->hwnd(), WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
    SetForegroundWindow(gui->hwnd());
    SetFocus(gui->btn_scan);
    // The pointer over "Network Reset" shows the hover look.
    HWND hovered = FindWindowExW(gui->sidebar, nullptr, L"Button", L"Network Reset");
    ASSERT_NE(hovered, nullptr);
    RECT hr;
    GetWindowRect(hovered, &hr);
    SetCursorPos((hr.left + hr.right) / 2, (hr.top + hr.bottom) / 2);
    const COLORREF hover = fill_of(Fill::theme(), {true, false, false, false});
    ASSERT_TRUE(pump_until([&] { return colour_inside(hovered) == hover; }, 10.0))
        << std::hex << "hovered button shows " << colour_inside(hovered);
    ASSERT_TRUE(pump_until([&] { return colour_inside(gui->btn_scan) == enabled; }, 10.0))
        << std::hex << "scan button shows " << colour_inside(gui->btn_scan);
    keep_picture("gui_window_idle.bmp");

    HeldScan scan;
    gui->set_scan_function(scan.function());
    gui->run_diag_thread();
    gui->show_about();
    gui->run_cmd_thread("Quick Fail", "exit 3");
    ASSERT_TRUE(wait_for_line("Running Full Inventory..."));
    ASSERT_TRUE(wait_for_line("ERROR: Command 'exit 3' returned non-zero exit status 3."));
    // Keyboard focus moves on to a repair button, as after a Tab press.
    SetFocus(GetNextDlgTabItem(gui->sidebar, gui->btn_scan, FALSE));
    ASSERT_TRUE(pump_until([&] { return colour_inside(gui->btn_scan) == locked; }, 10.0))
        << std::hex << "scan button shows " << colour_inside(gui->btn_scan);
    keep_picture("gui_window_scanning.bmp");

    SetEvent(scan.release.get());
    ASSERT_TRUE(pump_until([&] { return colour_inside(gui->btn_scan) == enabled; }, 60.0))
        << std::hex << "scan button shows " << colour_inside(gui->btn_scan);
    EXPECT_TRUE(IsWindowEnabled(gui->btn_scan));
}

// ---- Where the focus starts, how small the window goes, no ghosts ----

TEST_F(GuiTest, TheKeyboardFocusStartsOnTheScanButton) {
    // Set up as the program is: built, then shown and so activated.
    EXPECT_EQ(GetFocus(), gui->btn_scan);

    // Switching away and back leaves it there.
    win::UniqueWindow other(CreateWindowExW(0, L"STATIC", L"Another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                            300, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr));
    SetActiveWindow(other.get());
    ASSERT_TRUE(pump_until([&] { return GetActiveWindow() == other.get(); }, 10.0));
    SetActiveWindow(gui->hwnd());
    ASSERT_TRUE(pump_until([&] { return GetActiveWindow() == gui->hwnd(); }, 10.0));
    EXPECT_EQ(GetFocus(), gui->btn_scan);

    // The key a user presses on the focused button starts the scan.
    HeldScan scan;
    gui->set_scan_function(scan.function());
    SendMessageW(GetFocus(), WM_KEYDOWN, VK_SPACE, 0);
    SendMessageW(GetFocus(), WM_KEYUP, VK_SPACE, static_cast<LPARAM>(0xC0000001));
    EXPECT_EQ(window_text(gui->btn_scan), "SCANNING...");
    ASSERT_TRUE(pump_until([&] { return scan.started == 1; }));
    SetEvent(scan.release.get());
    ASSERT_TRUE(pump_until([&] { return IsWindowEnabled(gui->btn_scan) != FALSE; }));
}

TEST_F(GuiTest, TheWindowIsNotMadeSmallerThanTheSidebarAndTheConsoleNeed) {
    MINMAXINFO limits{};
    SendMessageW(gui->hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    RECT frame;
    GetWindowRect(gui->hwnd(), &frame);
    EXPECT_LT(limits.ptMinTrackSize.x, frame.right - frame.left);
    EXPECT_LT(limits.ptMinTrackSize.y, frame.bottom - frame.top);

    // Asked for far less, the window stops at its minimum...
    SetWindowPos(gui->hwnd(), nullptr, 0, 0, 200, 150, SWP_NOMOVE | SWP_NOZORDER);
    RECT small;
    GetWindowRect(gui->hwnd(), &small);
    EXPECT_EQ(small.right - small.left, limits.ptMinTrackSize.x);
    EXPECT_EQ(small.bottom - small.top, limits.ptMinTrackSize.y);

    // ...where every sidebar widget is in view without scrolling...
    EXPECT_EQ(GetWindowLongPtrW(gui->sidebar, GWL_STYLE) & WS_VSCROLL, 0) << "the sidebar needs a scroll bar";
    for (const auto& child : winetest::child_windows(gui->sidebar)) {
        SCOPED_TRACE(child.text);
        EXPECT_TRUE(in_view(child.hwnd, gui->sidebar));
    }
    // ...and the console keeps at least 320 x 160 pixels (at 96 DPI) beside it.
    const int dpi = static_cast<int>(GetDpiForWindow(gui->hwnd()));
    RECT console, sidebar;
    GetWindowRect(gui->console, &console);
    GetWindowRect(gui->sidebar, &sidebar);
    EXPECT_GE(console.left, sidebar.right);
    EXPECT_GE(console.right - console.left, MulDiv(320, dpi, 96));
    EXPECT_GE(console.bottom - console.top, MulDiv(160, dpi, 96));

    // Growing again is free.
    SetWindowPos(gui->hwnd(), nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    RECT again;
    GetWindowRect(gui->hwnd(), &again);
    EXPECT_TRUE(EqualRect(&again, &frame));
}

// The pixels on the screen inside `r`, row by row.
std::vector<std::uint32_t> screen_pixels(const RECT& r) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    const win::WindowDC screen(nullptr);
    const win::UniqueMemoryDC mem(CreateCompatibleDC(screen.get()));
    win::UniqueBitmap bitmap(CreateCompatibleBitmap(screen.get(), w, h));
    {
        const win::SelectedObject target(mem.get(), bitmap.get());
        BitBlt(mem.get(), 0, 0, w, h, screen.get(), r.left, r.top, SRCCOPY);
    }
    BITMAPINFOHEADER bi{};
    bi.biSize = sizeof bi;
    bi.biWidth = w;
    bi.biHeight = -h;  // top-down
    bi.biPlanes = 1;
    bi.biBitCount = 32;
    bi.biCompression = BI_RGB;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    GetDIBits(mem.get(), bitmap.get(), 0, static_cast<UINT>(h), pixels.data(), reinterpret_cast<BITMAPINFO*>(&bi),
              DIB_RGB_COLORS);
    return pixels;
}

// How many pixels differ, and the first of them as "x,y".
std::string difference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, int width) {
    std::size_t n = 0, first = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i] && n++ == 0) first = i;
    if (n == 0) return "";
    return std::to_string(n) + " pixels, the first at " + std::to_string(first % width) + "," +
           std::to_string(first / width);
}

TEST_F(GuiTest, ShrinkingAndGrowingAgainLeavesNoGhostsInTheSidebar) {
    // The pointer over the console, so no button shows the hover look.
    RECT console;
    GetWindowRect(gui->console, &console);
    SetCursorPos((console.left + console.right) / 2, (console.top + console.bottom) / 2);
    SetForegroundWindow(gui->hwnd());
    RECT frame, sidebar;
    GetWindowRect(gui->hwnd(), &frame);
    GetWindowRect(gui->sidebar, &sidebar);
    const int width = sidebar.right - sidebar.left;

    // The sidebar as it is drawn afresh, once the screen has settled: the same
    // over half a second, so that a button the pointer has just left (a
    // test before may have left it there) has shown it.
    RedrawWindow(gui->hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    std::vector<std::uint32_t> fresh = screen_pixels(sidebar);
    ASSERT_TRUE(pump_until(
        [&] {
            pump_until([] { return false; }, 0.5);
            std::vector<std::uint32_t> now = screen_pixels(sidebar);
            const bool settled = now == fresh;
            fresh = std::move(now);
            return settled;
        },
        20.0));

    // Shrunk as far as it goes, in steps as a drag does, and grown back.
    for (int height = frame.bottom - frame.top; height >= 100; height -= 60) {
        SetWindowPos(gui->hwnd(), nullptr, 0, 0, frame.right - frame.left, height, SWP_NOMOVE | SWP_NOZORDER);
        pump_until([] { return false; }, 0.05);
    }
    for (int height = 100; height < frame.bottom - frame.top; height += 60) {
        SetWindowPos(gui->hwnd(), nullptr, 0, 0, frame.right - frame.left, height, SWP_NOMOVE | SWP_NOZORDER);
        pump_until([] { return false; }, 0.05);
    }
    SetWindowPos(gui->hwnd(), nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    RECT after;
    GetWindowRect(gui->sidebar, &after);
    ASSERT_TRUE(EqualRect(&after, &sidebar));

    // Painted by the window alone, with nothing forcing a repaint, the sidebar is as fresh.
    std::vector<std::uint32_t> now;
    const bool same = pump_until(
        [&] {
            now = screen_pixels(sidebar);
            return now == fresh;
        },
        10.0);
    // When it is not, a picture of the window as it was left shows the ghosts.
    if (const std::string dir = winetest::env_path("KOLVARI_BUILD_DIR"); !same && !dir.empty())
        winetest::save_window_bmp(gui->hwnd(), dir + "\\gui_window_ghosts.bmp");
    EXPECT_TRUE(same) << "the sidebar differs from a fresh drawing in " << difference(now, fresh, width);
}

}  // namespace
}  // namespace kolvari
