// The whole program, driven from outside as a user would: start kolvari.exe in
// the seeded prefix, press its buttons, read its console, its log and its workbook.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "win/raii.h"
#include "win/wide.h"
#include "window_driver.h"
#include "wine_support.h"

namespace kolvari {
namespace {

using namespace winetest;
using namespace std::chrono_literals;

const char* const kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char* const kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KolvariSeededApp";
// Where a 32-bit installer's entries lie, as a 64-bit program sees them.
const char* const kRunKey32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
const char* const kUninstallKey32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KolvariSeeded32";
const char* const kScanText = "1. START HERE: SCAN";

std::string chrome_extensions() {
    return profile_dir() + "\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Extensions";
}

class EndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // What the scan must find: a remote-access tool started from the Run key,
        // a fresh minidump, an installed program, one good and one broken extension.
        reg_set_text(HKEY_CURRENT_USER, kRunKey, "AnyDesk Helper",
                     "\"C:\\Program Files\\AnyDesk\\AnyDesk.exe\" --tray");
        reg_set_text(HKEY_CURRENT_USER, kUninstallKey, "DisplayName", "Kolvari Seeded App 1.2");
        reg_set_text(HKEY_LOCAL_MACHINE, kRunKey32, "AnyDesk 32-bit",
                     "\"C:\\Program Files (x86)\\AnyDesk\\AnyDesk.exe\" --control");
        reg_set_text(HKEY_LOCAL_MACHINE, kUninstallKey32, "DisplayName", "Kolvari Seeded 32-bit App 3.4");
        write_file("C:\\Windows\\Minidump\\121526-01.dmp", "MDMP");
        set_creation_time("C:\\Windows\\Minidump\\121526-01.dmp", filetime_ago(86400.0));
        write_file(chrome_extensions() + "\\aaaabbbbccccddddeeeeffffgggghhhh\\1.0_0\\manifest.json",
                   "{\"name\": \"Seeded Good Extension\", \"version\": \"1.0\"}");
        write_file(chrome_extensions() + "\\zzzzyyyyxxxxwwwwvvvvuuuuttttssss\\2.1_0\\manifest.json", "{not json");
        remove_tree(desktop_dir() + "\\kolvari_debug.log");
        // A BitLocker check that takes a while keeps every scan running long
        // enough to watch the locked button, however busy the machine is.
        place_tool("manage-bde.exe", StubBehaviour{"Conversion Status: Fully Encrypted\r\nProtection On\r\n", 0, 2000});
    }
    static void TearDownTestSuite() {
        reg_delete_tree(HKEY_CURRENT_USER, kUninstallKey);
        reg_delete_tree(HKEY_CURRENT_USER, kRunKey);
        reg_delete_value(HKEY_LOCAL_MACHINE, kRunKey32, "AnyDesk 32-bit");
        reg_delete_tree(HKEY_LOCAL_MACHINE, kUninstallKey32);
        remove_tree("C:\\Windows\\Minidump");
        remove_tree(profile_dir() + "\\AppData\\Local\\Google");
        remove_tool("netsh.exe");
        remove_tool("manage-bde.exe");
    }

    static std::string dashboard_path() {
        wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
        DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
        GetComputerNameW(name, &n);
        return desktop_dir() + "\\Kolvari_Dashboard_" + win::narrow(name, n) + ".xlsx";
    }
};

TEST_F(EndToEnd, ScanButtonRunsTheWholeScanOnceAndWritesTheDashboard) {
    remove_tree(dashboard_path());
    Program app;
    ASSERT_TRUE(wait_until([&] { return app.console_has("Ready. Run as ADMINISTRATOR for full results."); }, 30s));
    const double startup_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - app.started()).count();
    HWND scan = app.button(kScanText);
    ASSERT_NE(scan, nullptr);

    const auto clicked = std::chrono::steady_clock::now();
    SendMessageW(scan, BM_CLICK, 0, 0);
    // The click is handled before SendMessage returns: the button is already locked.
    EXPECT_FALSE(IsWindowEnabled(scan));
    EXPECT_EQ(window_text(scan), "SCANNING...");
    SendMessageW(scan, BM_CLICK, 0, 0);  // a second press while the scan runs

    // The window keeps answering while the scan runs.
    double worst_ms = 0.0;
    const bool finished = wait_until(
        [&] {
            const auto t0 = std::chrono::steady_clock::now();
            DWORD_PTR r = 0;
            SendMessageTimeoutW(app.window(), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &r);
            worst_ms = std::max(
                worst_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            return app.console_has("SUCCESS: Report saved to Desktop.");
        },
        600s);
    ASSERT_TRUE(finished) << app.console();
    const double scan_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - clicked).count();
    ASSERT_TRUE(wait_until([&] { return IsWindowEnabled(scan) && window_text(scan) == kScanText; }, 30s));
    std::printf("[ figures  ] start to greeting %.0f ms; click to SUCCESS %.0f ms; worst WM_NULL answer %.1f ms\n",
                startup_ms, scan_ms, worst_ms);

    const std::string console = app.console();
    EXPECT_EQ(count_of(console, "Running Full Inventory..."), 1) << console;
    EXPECT_EQ(count_of(console, "SUCCESS: Report saved to Desktop."), 1);
    EXPECT_EQ(console.find("Ready. Run as ADMINISTRATOR for full results."), console.find("] ") + 2)
        << "the greeting must be the first line";
    EXPECT_TRUE(file_exists(dashboard_path()));
    const std::string build = env_path("KOLVARI_BUILD_DIR");
    save_window_bmp(app.window(), build + "\\kolvari-after-scan.bmp");

    const std::string log = read_file(desktop_dir() + "\\kolvari_debug.log");
    EXPECT_EQ(count_of(log, "INFO - === STARTING FULL EXCEL EXPORT ==="), 1);
    std::size_t pos = 0;
    for (const char* line :
         {"Getting Model/BIOS/Temp info...", "Starting Security Suite scan...", "Checking BitLocker status...",
          "Retrieving last System Restore Point...", "Running CPU Benchmark...",
          "Checking WHEA logs for hardware stability...", "Checking for recent crash dumps...",
          "Starting Startup Registry scan...", "Scanning installed programs...", "Scanning PNP Drivers...",
          "Scanning running processes...", "Scanning Windows services...", "Scanning browser extensions...",
          "Excel export finished successfully."}) {
        const auto found = log.find(std::string("INFO - ") + line, pos);
        ASSERT_NE(found, std::string::npos) << line << "\n" << log;
        pos = found;
    }
    EXPECT_NE(log.find("WARNING - Could not parse extension zzzzyyyyxxxxwwwwvvvvuuuuttttssss: "), std::string::npos);
}

TEST_F(EndToEnd, LockedWorkbookGivesOneScanErrorAndTheButtonComesBack) {
    ASSERT_TRUE(file_exists(dashboard_path())) << "runs after the first scan";
    const std::string before = read_file(dashboard_path());
    // A spreadsheet program holding the file open: no sharing at all.
    win::UniqueFileHandle lock(CreateFileW(win::widen(dashboard_path()).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                           nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(lock);
    Program app;
    ASSERT_TRUE(wait_until([&] { return app.console_has("Ready."); }, 30s));
    HWND scan = app.button(kScanText);
    ASSERT_NE(scan, nullptr);
    SendMessageW(scan, BM_CLICK, 0, 0);
    ASSERT_TRUE(wait_until([&] { return IsWindowEnabled(scan) && window_text(scan) == kScanText; }, 600s));
    ASSERT_TRUE(wait_until([&] { return app.console_has("SCAN ERROR: "); }, 10s));
    const std::string console = app.console();
    EXPECT_EQ(count_of(console, "SCAN ERROR: "), 1) << console;
    EXPECT_EQ(count_of(console, "SUCCESS:"), 0);
    const std::string log = read_file(desktop_dir() + "\\kolvari_debug.log");
    EXPECT_EQ(count_of(log, " - CRITICAL - Global Scan Failure: "), 1) << log;
    EXPECT_EQ(log.find("Excel export finished successfully."), std::string::npos);
    lock.reset();
    EXPECT_EQ(read_file(dashboard_path()), before);
}

TEST_F(EndToEnd, DhcpResetWithoutAnEnabledAdapterNeverStartsNetsh) {
    // Wine's adapters carry no NetEnabled, so none counts as enabled.
    place_tool("netsh.exe", StubBehaviour{"", 0});
    Program app;
    ASSERT_TRUE(wait_until([&] { return app.console_has("Ready."); }, 30s));
    HWND dhcp = app.button("DHCP NIC Reset");
    ASSERT_NE(dhcp, nullptr);
    SendMessageW(dhcp, BM_CLICK, 0, 0);
    ASSERT_TRUE(wait_until([&] { return app.console_has("ERROR: No NIC found."); }, 60s)) << app.console();
    const std::string console = app.console();
    EXPECT_LT(console.find("Detecting Active NIC..."), console.find("ERROR: No NIC found."));
    EXPECT_FALSE(tool_args("netsh.exe").has_value());
}

TEST_F(EndToEnd, ClosingTheWindowDuringAScanEndsTheProgramWithoutWritingTheDashboard) {
    const std::string before = read_file(dashboard_path());
    Program app;
    ASSERT_TRUE(wait_until([&] { return app.console_has("Ready."); }, 30s));
    SendMessageW(app.button(kScanText), BM_CLICK, 0, 0);
    ASSERT_TRUE(wait_until([&] { return app.console_has("Running Full Inventory..."); }, 30s));
    const HWND window = app.window();
    const auto t0 = std::chrono::steady_clock::now();
    PostMessageW(window, WM_CLOSE, 0, 0);
    // The process goes at once, well before the slow BitLocker check (2 s) could
    // end, and the scan with it: the dashboard from before is untouched.
    EXPECT_TRUE(app.exited_within(1500));
    EXPECT_FALSE(IsWindow(window));
    std::printf("[ figures  ] close during a scan: process gone after %.0f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    EXPECT_EQ(read_file(dashboard_path()), before);
}

}  // namespace
}  // namespace kolvari

// ---- The keyboard, pressed as a user presses it ----

namespace kolvari {
namespace {

// What has the keyboard focus: a button's text, "(console)" or "(none)".
std::string focus_of(const Program& app) {
    HWND focus = focused_control(app.window());
    if (focus == nullptr) return "(none)";
    if (focus == app.console_control()) return "(console)";
    return window_text(focus);
}

// Presses a key and waits until the focus is on `expected`.
bool key_moves_focus_to(const Program& app, WORD vk, bool shift, const std::string& expected) {
    press_key(vk, shift);
    return wait_until([&] { return focus_of(app) == expected; }, 10s);
}

const std::vector<std::string> kTabStops = {
    kScanText,        "SFC / Scannow",   "DISM RestoreHealth", "CHKDSK C: (Manual)", "Network Reset", "DHCP NIC Reset",
    "WMI Soft Reset", "WMI Verify Repo", "Check for Updates",  "About / Disclaimer", "(console)",
};

class Keyboard : public EndToEnd {
protected:
    void SetUp() override {
        app = std::make_unique<Program>();
        ASSERT_TRUE(wait_until([&] { return app->console_has("Ready."); }, 30s));
        // Keys go to the foreground window, as they do for a user at the screen.
        SetForegroundWindow(app->window());
        ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == app->window(); }, 10s));
    }
    void TearDown() override { app.reset(); }
    std::unique_ptr<Program> app;
};

TEST_F(Keyboard, TabAndShiftTabGoRoundTheButtonsAndTheConsoleBothWays) {
    const std::string console = app->console();
    const std::size_t n = kTabStops.size();
    // Twice round forwards from the scan button, where the focus starts, the
    // console left like any button...
    ASSERT_TRUE(wait_until([&] { return focus_of(*app) == kScanText; }, 10s)) << focus_of(*app);
    for (std::size_t i = 1; i < 2 * n; ++i)
        ASSERT_TRUE(key_moves_focus_to(*app, VK_TAB, false, kTabStops[i % n]))
            << "Tab to " << kTabStops[i % n] << ", at " << focus_of(*app);
    // ...and twice round backwards from the console.
    for (std::size_t i = 1; i <= 2 * n; ++i) {
        const std::string& stop = kTabStops[(n - 1 + n - i % n) % n];
        ASSERT_TRUE(key_moves_focus_to(*app, VK_TAB, true, stop))
            << "Shift+Tab to " << stop << ", at " << focus_of(*app);
    }
    EXPECT_EQ(focus_of(*app), "(console)");
    ASSERT_TRUE(app->answers());
    EXPECT_EQ(app->console(), console) << "Tab typed into the console";
}

TEST_F(Keyboard, EnterOnAFocusedButtonPressesItOnce) {
    // Shift+Tab from nowhere: the console, then up the sidebar.
    ASSERT_TRUE(key_moves_focus_to(*app, VK_TAB, true, "(console)"));
    ASSERT_TRUE(key_moves_focus_to(*app, VK_TAB, true, "About / Disclaimer"));
    ASSERT_TRUE(key_moves_focus_to(*app, VK_TAB, true, "Check for Updates"));
    press_key(VK_RETURN);
    ASSERT_TRUE(wait_until([&] { return app->console_has("Manual update check bypassed in test mode."); }, 10s));
    ASSERT_TRUE(key_moves_focus_to(*app, VK_TAB, false, "About / Disclaimer"));
    press_key(VK_RETURN);
    ASSERT_TRUE(wait_until([&] { return app->console_has("DEBUG: Log file created on Desktop."); }, 10s));
    ASSERT_TRUE(app->answers());
    const std::string console = app->console();
    EXPECT_EQ(count_of(console, "Manual update check bypassed in test mode."), 1) << console;
    EXPECT_EQ(count_of(console, "ABOUT: Created by Velmarsh."), 1) << console;
    EXPECT_EQ(focus_of(*app), "About / Disclaimer");
}

TEST_F(Keyboard, AfterAScanTheFocusIsBackOnTheScanButtonUnlessTheUserMovedIt) {
    HWND scan = app->button(kScanText);
    ASSERT_NE(scan, nullptr);
    auto scan_over = [&] {
        return wait_until([&] { return IsWindowEnabled(scan) && window_text(scan) == kScanText; }, 600s) &&
               app->answers();  // the end of the scan has been handled in full
    };
    ASSERT_TRUE(wait_until([&] { return focus_of(*app) == kScanText; }, 10s)) << focus_of(*app);

    // Space starts the scan; the locked button hands the focus on and takes it back.
    ASSERT_TRUE(key_moves_focus_to(*app, VK_SPACE, false, "SFC / Scannow"));
    EXPECT_FALSE(IsWindowEnabled(scan));
    ASSERT_TRUE(scan_over());
    EXPECT_EQ(focus_of(*app), kScanText);

    // The user moves on during the scan: the focus stays where they put it.
    ASSERT_TRUE(key_moves_focus_to(*app, VK_SPACE, false, "SFC / Scannow"));
    ASSERT_TRUE(key_moves_focus_to(*app, VK_TAB, false, "DISM RestoreHealth"));
    ASSERT_TRUE(scan_over());
    EXPECT_EQ(focus_of(*app), "DISM RestoreHealth");

    EXPECT_EQ(count_of(app->console(), "Running Full Inventory..."), 2);
}

// Another program's window, brought to the front as a user switching to it would.
class OtherProgram {
public:
    bool to_front() {
        ShowWindow(window_.get(), SW_SHOW);
        SetForegroundWindow(window_.get());
        return wait_until([&] { return GetForegroundWindow() == window_.get(); }, 10s);
    }

private:
    win::UniqueWindow window_{CreateWindowExW(0, L"STATIC", L"Another program", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr)};
};

bool back_to(const Program& app) {
    SetForegroundWindow(app.window());
    return wait_until([&] { return GetForegroundWindow() == app.window(); }, 10s);
}

TEST_F(Keyboard, SwitchingAwayAndBackKeepsTheFocusWhereItWas) {
    HWND scan = app->button(kScanText);
    ASSERT_NE(scan, nullptr);
    OtherProgram other;
    ASSERT_TRUE(wait_until([&] { return focus_of(*app) == kScanText; }, 10s)) << focus_of(*app);
    for (const char* stop : {"SFC / Scannow", "DISM RestoreHealth", "CHKDSK C: (Manual)"})
        ASSERT_TRUE(key_moves_focus_to(*app, VK_TAB, false, stop));
    ASSERT_TRUE(other.to_front());
    ASSERT_TRUE(back_to(*app));
    EXPECT_TRUE(wait_until([&] { return focus_of(*app) == "CHKDSK C: (Manual)"; }, 10s)) << focus_of(*app);

    // A scan started with Space hands the focus on; when it ends while the user
    // is away, they come back to the scan button, as they would had they stayed.
    for (const char* stop : {"DISM RestoreHealth", "SFC / Scannow", kScanText})
        ASSERT_TRUE(key_moves_focus_to(*app, VK_TAB, true, stop));
    ASSERT_TRUE(key_moves_focus_to(*app, VK_SPACE, false, "SFC / Scannow"));
    ASSERT_TRUE(other.to_front());
    ASSERT_FALSE(IsWindowEnabled(scan)) << "the scan ended before the switch: nothing shown";
    ASSERT_TRUE(wait_until([&] { return IsWindowEnabled(scan) && app->answers(); }, 600s));
    ASSERT_TRUE(back_to(*app));
    EXPECT_TRUE(wait_until([&] { return focus_of(*app) == kScanText; }, 10s)) << focus_of(*app);
}

TEST_F(Keyboard, TheFocusStartsOnTheScanButtonSoEnterStartsAScan) {
    // As a new user finds it: nothing pressed yet, the scan button has the focus.
    EXPECT_EQ(focus_of(*app), kScanText);
    HWND scan = app->button(kScanText);
    ASSERT_NE(scan, nullptr);
    press_key(VK_RETURN);
    ASSERT_TRUE(wait_until([&] { return app->console_has("Running Full Inventory..."); }, 30s)) << app->console();
    EXPECT_EQ(window_text(scan), "SCANNING...");
    // The locked button handed the focus on, as after Space.
    EXPECT_TRUE(wait_until([&] { return focus_of(*app) == "SFC / Scannow"; }, 10s)) << focus_of(*app);
    EXPECT_EQ(count_of(app->console(), "Running Full Inventory..."), 1);
}

}  // namespace
}  // namespace kolvari
