// Scan after scan in one session, as the window runs them (each on a worker of
// its own through _execute_diag), and repair command after repair command,
// against the real backend: nothing left open or behind, the streaming files beside the dashboard whatever TEMP and the
// start folder are, a locked dashboard explained, and registry names that
// cannot forge a concern or a log line. The check script reads the dashboard
// of the forging scan with an independent reader.
#include <gtest/gtest.h>

#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <set>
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

// TEMP and TMP naming a folder no one can write to, or one removed between
// scans: the streaming files fall back to the report's folder, and every scan
// succeeds without leaving anything there.
TEST_F(ScanSessionTest, AnUnusableOrVanishedTempFolderStillGivesAScan) {
    {
        ScopedTempAndStartFolder unusable("Z:\\proc", temp);
        EXPECT_EQ(scan(), kSuccess);
    }
    const std::string vanishing = temp + "\\kolvari-vanishing";
    make_dirs(vanishing);
    {
        ScopedTempAndStartFolder scoped(vanishing, temp);
        EXPECT_EQ(scan(), kSuccess);
        remove_tree(vanishing);
        EXPECT_EQ(scan(), kSuccess);
    }
    EXPECT_EQ(read_file(target).substr(0, 2), "PK");
    EXPECT_EQ(streaming_files(winetest::desktop_dir()), Lines{});
    EXPECT_EQ(streaming_files(temp), Lines{});
    EXPECT_FALSE(file_exists(vanishing));
}

// Names that appear in folders while `work` runs, seen by polling them without
// pause on another thread until it is done.
std::vector<std::set<std::string>> names_appearing(const std::vector<std::string>& folders,
                                                   const std::function<void()>& work) {
    auto names_in = [](const std::string& folder) {
        std::set<std::string> names;
        win::WinPlatform p;
        try {
            for (const DirEntry& e : p.list_dir(folder)) names.insert(e.name);
        } catch (const std::exception&) {
            // A folder being made or emptied: the next look sees it.
        }
        return names;
    };
    std::vector<std::set<std::string>> before, seen(folders.size());
    for (const std::string& f : folders) before.push_back(names_in(f));
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        while (!done) {
            for (std::size_t i = 0; i < folders.size(); ++i)
                for (const std::string& n : names_in(folders[i]))
                    if (before[i].count(n) == 0) seen[i].insert(n);
        }
    });
    work();
    done = true;
    watcher.join();
    return seen;
}

// Every name in `names` is the report's, its temporary copy's or the log's.
void expect_only(const std::set<std::string>& names, const Lines& reports, const std::string& log) {
    for (const std::string& n : names) {
        bool known = n == log;
        for (const std::string& r : reports)
            known = known || n == r || (n.rfind("~" + r + ".", 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".tmp");
        EXPECT_TRUE(known) << n;
    }
}

// While scans run, the Desktop and an --out folder see only the reports, their
// temporary copies and the log appear; the writer's streaming files appear in
// the temp folder instead (which shows the watch sees short-lived files).
TEST_F(ScanSessionTest, ScansMakeNothingShortLivedBesideTheirReports) {
    const std::string out = temp + "\\kolvari-out";
    remove_tree(out);
    make_dirs(out);
    const std::string computer = p.computer_name();
    const auto seen = names_appearing({winetest::desktop_dir(), out, temp}, [&] {
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(scan(), kSuccess);
            ScanRequest request;
            request.folder = out;
            request.formats = ReportFormats{true, true};
            std::thread([&] { run_scan(request, [](const std::string&) {}); }).join();
        }
    });
    expect_only(seen[0], {"Kolvari_Dashboard_" + computer + ".xlsx"}, "kolvari_session_test.log");
    expect_only(seen[1], {"Kolvari_Dashboard_" + computer + ".xlsx", "Kolvari_Result_" + computer + ".json"}, "");
    EXPECT_GE(std::count_if(seen[2].begin(), seen[2].end(),
                            [](const std::string& n) { return n.size() == 14 && n.rfind("tmp.", 0) == 0; }),
              10);
    EXPECT_EQ(streaming_files(temp), Lines{});
    EXPECT_EQ(streaming_files(out), Lines{});
    remove_tree(out);
}

// Repair commands whose tools end each way, with a stand-in tool and with one
// that does not exist: the console says what came of each, the log has its
// exit status.
TEST_F(ScanSessionTest, RepairOutcomesFromStandInTools) {
    const struct {
        int exit;  // of the stand-in; none is placed for -1
        const char* cmd;
        Lines console;
        Lines log;
    } cases[] = {
        {0,
         "sfc /scannow",
         {"Initiating SFC Scan...", "FINISHED: SFC Scan complete."},
         {"INFO - User triggered command: SFC Scan (sfc /scannow)",
          "INFO - Command SFC Scan ended with exit status 0."}},
        {1,
         "sfc /scannow",
         {"Initiating SFC Scan...", "ERROR: Command 'sfc /scannow' returned non-zero exit status 1."},
         {"INFO - User triggered command: SFC Scan (sfc /scannow)", "INFO - Command SFC Scan ended with exit status 1.",
          "ERROR - Command SFC Scan failed: Command 'sfc /scannow' returned non-zero exit status 1."}},
        {3010,
         "sfc /scannow",
         {"Initiating SFC Scan...", "FINISHED: SFC Scan complete.",
          "RESTART NEEDED: restart the computer to complete SFC Scan."},
         {"INFO - User triggered command: SFC Scan (sfc /scannow)",
          "INFO - Command SFC Scan ended with exit status 3010."}},
        {-1,
         "kolvari-no-such-tool /scannow",
         {"Initiating SFC Scan...",
          "ERROR: Command 'kolvari-no-such-tool /scannow' returned non-zero exit status 9009: the command was not "
          "found."},
         {"INFO - User triggered command: SFC Scan (kolvari-no-such-tool /scannow)",
          "INFO - Command SFC Scan ended with exit status 9009.",
          "ERROR - Command SFC Scan failed: Command 'kolvari-no-such-tool /scannow' returned non-zero exit status "
          "9009: the command was not found."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " / " + std::to_string(c.exit));
        if (c.exit >= 0) place_tool("sfc.exe", StubBehaviour{"", c.exit});
        ASSERT_FALSE(diag_log().open(log_path));
        Lines console;
        _execute_cmd("SFC Scan", c.cmd, [&](const std::string& line) { console.push_back(line); });
        EXPECT_EQ(console, c.console);
        EXPECT_EQ(log_lines(), c.log);
        if (c.exit >= 0) {
            EXPECT_EQ(tool_args("sfc.exe"), std::vector<std::string>{"/scannow"});
        }
        diag_log().close();
        p.remove_file(log_path);
    }
    remove_tool("sfc.exe");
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
