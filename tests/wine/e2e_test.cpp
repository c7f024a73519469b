// The whole program, driven from outside as a user would: start kolvari.exe in
// the seeded prefix, press its buttons, read its console, its log and its workbook.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "scan/win/raii.h"
#include "scan/win/wide.h"
#include "window_driver.h"
#include "wine_support.h"

namespace kolvari {
namespace {

using namespace winetest;
using namespace std::chrono_literals;

const char* const kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char* const kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KolvariSeededApp";
const char* const kScanText = "1. START HERE: SCAN";

std::string chrome_extensions() {
    return profile_dir() + "\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Extensions";
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

// One running kolvari.exe, closed (and if need be ended) when the object goes.
class Program {
public:
    Program() {
        const std::string exe = env_path("KOLVARI_EXE");
        std::wstring cl = win::widen("\"" + exe + "\"");
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, cl.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            throw std::runtime_error("cannot start " + exe + ": " + win::system_message(GetLastError()));
        process_.reset(pi.hProcess);
        win::UniqueHandle thread(pi.hThread);
        started_ = std::chrono::steady_clock::now();
        // The top-level window exists before its children: wait for the console too.
        wait_until(
            [this] {
                window_ = FindWindowW(nullptr, L"Kolvari IT Toolkit v9.4");
                if (window_ != nullptr) console_ = find_child_by_class(window_, "Edit");
                return console_ != nullptr;
            },
            60s);
        if (console_ == nullptr) throw std::runtime_error("the main window and its console did not appear");
    }
    ~Program() {
        if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(process_.get(), 30000) != WAIT_OBJECT_0) TerminateProcess(process_.get(), 1);
    }
    HWND window() const { return window_; }
    HWND button(const std::string& text) const { return find_child_by_text(window_, text); }
    std::string console() const { return console_ ? window_text(console_) : std::string(); }
    bool console_has(const std::string& text) const { return console().find(text) != std::string::npos; }
    std::chrono::steady_clock::time_point started() const { return started_; }
    bool exited_within(DWORD ms) const { return WaitForSingleObject(process_.get(), ms) == WAIT_OBJECT_0; }

private:
    win::UniqueHandle process_;
    HWND window_ = nullptr;
    HWND console_ = nullptr;
    std::chrono::steady_clock::time_point started_;
};

class EndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // What the scan must find: a remote-access tool started from the Run key,
        // a fresh minidump, an installed program, one good and one broken extension.
        reg_set_text(HKEY_CURRENT_USER, kRunKey, "AnyDesk Helper",
                     "\"C:\\Program Files\\AnyDesk\\AnyDesk.exe\" --tray");
        reg_set_text(HKEY_CURRENT_USER, kUninstallKey, "DisplayName", "Kolvari Seeded App 1.2");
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
