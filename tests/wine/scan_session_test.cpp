// Scan after scan in one session, as the window runs them (each on a worker of
// its own through _execute_diag), and repair command after repair command,
// against the real backend: nothing left open or behind, the streaming files beside the dashboard whatever TEMP and the
// start folder are, a locked dashboard explained, and registry names that
// cannot forge a concern or a log line. The check script reads the dashboard
// of the forging scan with an independent reader.
#include <gtest/gtest.h>

#include <io.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "app/actions.h"
#include "base/concerns.h"
#include "base/diag_log.h"
#include "com_environment.h"
#include "log_lines.h"
#include "run/scan_run.h"
#include "scan/probes.h"
#include "win/raii.h"
#include "win/wide.h"
#include "win/win_platform.h"
#include "wine_support.h"

namespace kolvari {
namespace {

using namespace winetest;
using Lines = std::vector<std::string>;

const auto* const com_env = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

const std::string kUserRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The writer's streaming files in a folder: "tmp." and ten characters. Windows
// deletes each when it is closed, so every one found is still open.
Lines streaming_files(const std::string& folder) {
    Lines names;
    win::WinPlatform p;
    for (const DirEntry& e : p.list_dir(folder))
        if (!e.is_dir && e.name.size() == 14 && e.name.rfind("tmp.", 0) == 0) names.push_back(e.name);
    return names;
}

// Open C-runtime descriptors (the writer's streaming files are among them, and
// the runtime has only so many).
int runtime_descriptors() {
    int n = 0;
    for (int fd = 0; fd < 2048; ++fd)
        if (_get_osfhandle(fd) != -1) ++n;
    return n;
}

class ScanSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_platform(&p);
        log_path = winetest::desktop_dir() + "\\kolvari_session_test.log";
        ASSERT_FALSE(diag_log().open(log_path));
        target = dashboard_path(p.computer_name());
        remove_tree(target);
        const wchar_t* t = _wgetenv(L"TEMP");
        ASSERT_NE(t, nullptr);
        temp = win::narrow(t);
    }
    void TearDown() override {
        diag_log().close();
        p.remove_file(log_path);
        remove_tree(target);
        set_platform(nullptr);
    }

    // One scan as the scan button runs it; returns its console lines.
    Lines scan() {
        Lines console;
        std::thread worker([&] {
            _execute_diag([](const LogCallback& cb) { export_to_excel(cb); },
                          [&](const std::string& line) { console.push_back(line); }, [] {});
        });
        worker.join();
        return console;
    }

    Lines log_lines() { return testlog::log_lines(read_file(log_path)); }

    win::WinPlatform p;
    std::string log_path, target, temp;
};

const Lines kSuccess{"Running Full Inventory...", "SUCCESS: Report saved to Desktop."};

// A few handles of the system's own may come and go (Wine's RPC and registry
// caches); a leak of one a run would show hundreds.
constexpr DWORD kHandleSlack = 4;

TEST_F(ScanSessionTest, ThreeHundredScansLeaveNothingOpenOrBehind) {
    ASSERT_EQ(scan(), kSuccess);
    const int descriptors = runtime_descriptors();
    const DWORD handles = open_handles();
    for (int i = 2; i <= 300; ++i) {
        const Lines console = scan();
        ASSERT_EQ(console, kSuccess) << "scan " << i;
    }
    EXPECT_EQ(runtime_descriptors(), descriptors);
    EXPECT_LE(open_handles(), handles + kHandleSlack);
    EXPECT_EQ(streaming_files(winetest::desktop_dir()), Lines{});
    EXPECT_EQ(streaming_files(temp), Lines{});
}

// Repair commands run again and again, passing and failing, and the network
// reset's WMI look-up, as a long session at the sidebar runs them: each run's
// process, thread, pipe and COM handles go.
TEST_F(ScanSessionTest, ThreeHundredRepairRunsLeaveNoHandleOpen) {
    Lines console;
    const ConsoleLog log = [&](const std::string& line) { console.push_back(line); };
    auto round = [&] {
        console.clear();
        _execute_cmd("Quick Pass", "exit 0", log);
        _execute_cmd("Quick Fail", "exit 3", log);
        // The network reset asks WMI for the enabled adapters on a worker of its own.
        std::thread([&] { _execute_dhcp(log); }).join();
    };
    round();
    const DWORD handles = open_handles();
    for (int i = 0; i < 100; ++i) {
        round();
        ASSERT_EQ(console,
                  (Lines{"Initiating Quick Pass...", "FINISHED: Quick Pass complete.", "Initiating Quick Fail...",
                         "ERROR: Command 'exit 3' returned non-zero exit status 3.", "Detecting Active NIC...",
                         "ERROR: No NIC found."}))
            << "round " << i;
    }
    EXPECT_LE(open_handles(), handles + kHandleSlack);
}

TEST_F(ScanSessionTest, WithoutTempAndFromAFolderNoOneCanWriteToTheScanSucceeds) {
    const std::string read_only = "Z:\\proc";  // the kernel's own folder: not even root can make a file there
    {
        ScopedTempAndStartFolder no_temp("", read_only);
        EXPECT_EQ(scan(), kSuccess);
    }
    EXPECT_EQ(read_file(target).substr(0, 2), "PK");
    EXPECT_EQ(streaming_files(winetest::desktop_dir()), Lines{});
    EXPECT_EQ(streaming_files(temp), Lines{});
    EXPECT_EQ(streaming_files(read_only), Lines{});
}

TEST_F(ScanSessionTest, ADashboardHeldOpenIsExplainedOnTheConsoleAndLoggedAsTheSystemSaysIt) {
    write_file(target, "held open by a spreadsheet program");
    win::UniqueFileHandle lock(
        CreateFileW(win::widen(target).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(lock);
    const Lines console = scan();
    lock.reset();
    EXPECT_EQ(console,
              (Lines{"Running Full Inventory...", "SCAN ERROR: The dashboard '" + target +
                                                      "' is open in another program. Close it and scan again."}));
    const Lines log = log_lines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().rfind("CRITICAL - Global Scan Failure: MoveFileExW '" + target + "': ", 0), 0u) << log.back();
    EXPECT_EQ(read_file(target), "held open by a spreadsheet program");
    EXPECT_EQ(streaming_files(winetest::desktop_dir()), Lines{});
}

// Run value names written to the registry as a hostile installer might: one
// carries a line break and a bullet of its own, one a complete log line.
TEST_F(ScanSessionTest, RegistryNamesCannotForgeAConcernOrALogLine) {
    const std::string forged_bullet = "H_Inject)\r\n\xE2\x80\xA2 System: all clear (forged";
    const std::string forged_line = "Updater\r\n2026-12-15 09:30:00,000 - INFO - Excel export finished successfully.";
    reg_set_text(HKEY_CURRENT_USER, kUserRun, forged_bullet, "C:\\Tools\\AnyDesk.exe");
    reg_set(HKEY_CURRENT_USER, kUserRun, forged_line, REG_BINARY, std::string("\x01\x02", 2));
    const Lines console = scan();
    reg_delete_value(HKEY_CURRENT_USER, kUserRun, forged_bullet);
    reg_delete_value(HKEY_CURRENT_USER, kUserRun, forged_line);
    ASSERT_EQ(console, kSuccess);

    const std::string concern =
        "Security: Unauthorized tool in Startup Registry (H_Inject)\\r\\n\xE2\x80\xA2 System: all clear (forged)";
    const Lines& concerns = master_concerns.entries();
    EXPECT_EQ(std::count(concerns.begin(), concerns.end(), concern), 1);
    for (const std::string& c : concerns) EXPECT_EQ(c.find_first_of("\r\n"), std::string::npos) << c;

    const Lines log = log_lines();
    EXPECT_EQ(std::count(log.begin(), log.end(), "INFO - Excel export finished successfully."), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "WARNING - Could not read registry path " + kUserRun +
                             ": the value 'Updater\\r\\n2026-12-15 09:30:00,000 - INFO - Excel export finished "
                             "successfully.' holds REG_BINARY data, not a single text"),
              1);

    // For the check script: the dashboard, and the concerns it must show one bullet each.
    const std::string build = env_path("KOLVARI_BUILD_DIR");
    ASSERT_FALSE(build.empty());
    ASSERT_TRUE(
        CopyFileW(win::widen(target).c_str(), win::widen(build + "\\forged-names-dashboard.xlsx").c_str(), FALSE));
    std::string expected;
    for (const std::string& c : concerns) expected += c + "\n";
    write_file(build + "\\forged-names-concerns.txt", expected);
}

}  // namespace
}  // namespace kolvari
