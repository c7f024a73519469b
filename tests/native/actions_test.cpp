// The worker bodies behind the sidebar buttons, driven through the twin.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/actions.h"
#include "base/diag_log.h"
#include "checkers.h"
#include "fake_platform.h"
#include "log_lines.h"
#include "run/scan_run.h"
#include "scan/probes.h"

namespace kolvari {
namespace {

using twin::FakePlatform;

// Collects what a worker writes to the console.
struct Console {
    // Held for each append, because RepairCommandsRunSideBySide lets eight threads write through
    // callbacks of one Console. The tests read lines without it, which works because by then the
    // worker has returned or its thread has been joined.
    std::mutex mutex;
    std::vector<std::string> lines;
    // The callback captures this, so the Console has to outlive every worker that holds a copy of
    // it.
    ConsoleLog log() {
        return [this](const std::string& m) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(m);
        };
    }
};

// Gives each test its own temporary directory, twin platform and console, with the diagnostic log
// open on the twin's desktop before the test body starts.
class WorkerTest : public ::testing::Test {
public:
    void SetUp() override {
        fake.host_root = dir.path();
        // The desktop folder is made on the host side first, since the log opened on the next line
        // lives in it.
        std::filesystem::create_directories(dir.path() + "/Users/tech/Desktop");
        ASSERT_FALSE(diag_log().open(desktop_log_path()));
    }
    // Runs before the fixture's members are destroyed, so the log file is closed while its
    // temporary directory still exists.
    void TearDown() override { diag_log().close(); }

    // Reads the log file back from the host side and returns its lines without their time stamps.
    // This member hides the free function of the same name, which is why the call below is
    // qualified.
    std::vector<std::string> log_lines() {
        return testlog::log_lines(checkers::read_host_file(fake.host_path(desktop_log_path())));
    }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. scoped refers to fake, so it must come after it, and dir outlives both.
    twin::TempDir dir;
    FakePlatform fake;
    twin::ScopedPlatform scoped{fake};
    Console console;
};

using Lines = std::vector<std::string>;

// Runs one command per case and compares everything it prints and logs. Exit status 5, for
// example, gives two console lines (start, ERROR) and three log lines (trigger, exit status,
// ERROR), while 3010 counts as finished and adds a third console line but no ERROR to the log.
TEST_F(WorkerTest, RepairCommandOutcomes) {
    const struct {
        const char* name;
        const char* cmd;
        // Left empty when the command never starts; the case then has no exit status line in its
        // log.
        std::optional<int> exit;
        std::optional<std::string> start_error;
        Lines console;
        Lines log;
    } cases[] = {
        {"SFC Scan",
         "sfc /scannow",
         0,
         {},
         {"Initiating SFC Scan...", "FINISHED: SFC Scan complete."},
         {"INFO - User triggered command: SFC Scan (sfc /scannow)",
          "INFO - Command SFC Scan ended with exit status 0."}},
        {"SFC Scan",
         "sfc /scannow",
         5,
         {},
         {"Initiating SFC Scan...", "ERROR: Command 'sfc /scannow' returned non-zero exit status 5."},
         {"INFO - User triggered command: SFC Scan (sfc /scannow)", "INFO - Command SFC Scan ended with exit status 5.",
          "ERROR - Command SFC Scan failed: Command 'sfc /scannow' returned non-zero exit status 5."}},
        {"WMI Verify",
         "winmgmt /verifyrepository",
         1,
         {},
         {"Initiating WMI Verify...", "ERROR: Command 'winmgmt /verifyrepository' returned non-zero exit status 1."},
         {"INFO - User triggered command: WMI Verify (winmgmt /verifyrepository)",
          "INFO - Command WMI Verify ended with exit status 1.",
          "ERROR - Command WMI Verify failed: Command 'winmgmt /verifyrepository' returned non-zero exit status 1."}},
        // Done, and a restart finishes it: not a failure.
        {"DISM Repair",
         "DISM /Online /Cleanup-Image /RestoreHealth",
         3010,
         {},
         {"Initiating DISM Repair...", "FINISHED: DISM Repair complete.",
          "RESTART NEEDED: restart the computer to complete DISM Repair."},
         {"INFO - User triggered command: DISM Repair (DISM /Online /Cleanup-Image /RestoreHealth)",
          "INFO - Command DISM Repair ended with exit status 3010."}},
        // The interpreter's own status for a command it cannot find.
        {"WMI Restart",
         "powershell Restart-Service winmgmt -Force",
         9009,
         {},
         {"Initiating WMI Restart...",
          "ERROR: Command 'powershell Restart-Service winmgmt -Force' returned non-zero exit status 9009: the command "
          "was not found."},
         {"INFO - User triggered command: WMI Restart (powershell Restart-Service winmgmt -Force)",
          "INFO - Command WMI Restart ended with exit status 9009.",
          "ERROR - Command WMI Restart failed: Command 'powershell Restart-Service winmgmt -Force' returned non-zero "
          "exit status 9009: the command was not found."}},
        {"NetReset",
         "netsh winsock reset && ipconfig /flushdns",
         -1,
         {},
         {"Initiating NetReset...",
          "ERROR: Command 'netsh winsock reset && ipconfig /flushdns' returned non-zero exit status -1."},
         {"INFO - User triggered command: NetReset (netsh winsock reset && ipconfig /flushdns)",
          "INFO - Command NetReset ended with exit status -1.",
          "ERROR - Command NetReset failed: Command 'netsh winsock reset && ipconfig /flushdns' returned non-zero "
          "exit status -1."}},
        {"WMI Verify",
         "winmgmt /verifyrepository",
         {},
         "CreateProcessW 'C:\\Windows\\System32\\cmd.exe': Access is denied.",
         {"Initiating WMI Verify...", "ERROR: CreateProcessW 'C:\\Windows\\System32\\cmd.exe': Access is denied."},
         {"INFO - User triggered command: WMI Verify (winmgmt /verifyrepository)",
          "ERROR - Command WMI Verify failed: CreateProcessW 'C:\\Windows\\System32\\cmd.exe': Access is denied."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        // The log is opened again for each case, and the comparison below takes the whole file, so
        // opening has to leave the lines of earlier cases behind.
        ASSERT_FALSE(diag_log().open(desktop_log_path()));
        console.lines.clear();
        // The twin is shared by all cases, so calls and exit codes from the previous one must go,
        // or the check for exactly one shell call would fail from the second case on.
        fake.shell_calls.clear();
        fake.shell_exit.clear();
        if (c.exit) fake.shell_exit[c.cmd] = *c.exit;
        // Assigned in every round, also when empty, so that a start error cannot leak into a later
        // case.
        fake.shell_error = c.start_error;
        _execute_cmd(c.name, c.cmd, console.log());
        EXPECT_EQ(console.lines, c.console);
        EXPECT_EQ(log_lines(), c.log);
        EXPECT_EQ(fake.shell_calls, Lines{c.cmd});  // the whole line, operators included, to the interpreter
        EXPECT_TRUE(fake.program_calls.empty());
    }
}

// Eight workers share one console callback target, one log and one twin. The lines may interleave
// in any order, so the test counts them: 8 starts, 8 finishes and 8 shell calls.
TEST_F(WorkerTest, RepairCommandsRunSideBySide) {
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i)
        workers.emplace_back([this] { _execute_cmd("SFC Scan", "sfc /scannow", console.log()); });
    // All threads must be joined before the counts, which read console.lines without taking its
    // lock.
    for (auto& w : workers) w.join();
    EXPECT_EQ(std::count(console.lines.begin(), console.lines.end(), "Initiating SFC Scan..."), 8);
    EXPECT_EQ(std::count(console.lines.begin(), console.lines.end(), "FINISHED: SFC Scan complete."), 8);
    EXPECT_EQ(fake.shell_calls.size(), 8u);
    EXPECT_EQ(log_lines().size(), 16u);  // each run's trigger and exit status
}

TEST_F(WorkerTest, ScanSuccessFailureAndOddFailures) {
    struct Case {
        const char* what;
        ScanFunction scan;
        Lines console;
        Lines log;
    };
    const std::vector<Case> cases = {
        {"success",
         [](const LogCallback& cb) {
             cb("Running Full Inventory...");
             cb("SUCCESS: Report saved to Desktop.");
         },
         {"Running Full Inventory...", "SUCCESS: Report saved to Desktop."},
         {}},
        {"failure",
         [](const LogCallback& cb) {
             // One line is printed before the throw, to show that progress already on the console
             // stays there and the error follows it.
             cb("Running Full Inventory...");
             throw PlatformError("Access is denied.");
         },
         {"Running Full Inventory...", "SCAN ERROR: Access is denied."},
         {"CRITICAL - Global Scan Failure: Access is denied."}},
        {"something that is no std::exception",
         [](const LogCallback&) { throw 42; },
         {"SCAN ERROR: unexpected failure of an unknown kind"},
         {"CRITICAL - Global Scan Failure: unexpected failure of an unknown kind"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(diag_log().open(desktop_log_path()));
        console.lines.clear();
        int restored = 0;
        // Taken inside the restore callback. With the failing scan it must be 2, the progress line
        // and the error, which proves that nothing is printed after the callback.
        std::size_t lines_at_restore = 0;
        _execute_diag(c.scan, console.log(), [&] {
            ++restored;
            lines_at_restore = console.lines.size();
        });
        EXPECT_EQ(console.lines, c.console);
        EXPECT_EQ(log_lines(), c.log);
        EXPECT_EQ(restored, 1);
        EXPECT_EQ(lines_at_restore, c.console.size());  // the button comes back last
    }
}

// A whole scan on the twin that fails for a reason the technician can put
// right: the console says what to do, the log keeps the system's own text.
TEST_F(WorkerTest, ScanFailuresATechnicianCanPutRight) {
    const std::string dashboard = "C:\\Users\\tech\\Desktop\\Kolvari_Dashboard_PC-01.xlsx";
    struct Case {
        const char* what;
        // Takes the platform as an argument because each case damages a twin of its own and leaves
        // the fixture's untouched.
        std::function<void(FakePlatform&)> arrange;
        std::string console;
        std::string log;
    };
    const std::vector<Case> cases = {
        {"dashboard held open",
         [&](FakePlatform& f) { f.replace_in_use = "MoveFileExW '" + dashboard + "': Access is denied."; },
         "SCAN ERROR: The dashboard '" + dashboard + "' is open in another program. Close it and scan again.",
         "CRITICAL - Global Scan Failure: MoveFileExW '" + dashboard + "': Access is denied."},
        {"full disk", [](FakePlatform& f) { f.full_folders = {"C:\\Users\\tech\\Desktop"}; },
         "SCAN ERROR: The disk holding the folder 'C:\\Users\\tech\\Desktop' is full or not writable. Free some "
         "space there and scan again.",
         "CRITICAL - Global Scan Failure: '" + dashboard +
             "': Zip generic error ZIP_ERRNO while creating the xlsx file. (No space left on device)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new twin per case keeps one fault from reaching the next. It shares the fixture's host
        // directory, where the desktop folder already exists and where log_lines looks for the
        // log.
        FakePlatform broken;
        broken.host_root = fake.host_root;
        c.arrange(broken);
        // Declared after broken, so it is destroyed first at the end of each round and does not
        // outlive the platform it refers to.
        twin::ScopedPlatform use(broken);
        ASSERT_FALSE(diag_log().open(desktop_log_path()));
        console.lines.clear();
        _execute_diag([](const LogCallback& cb) { export_to_excel(cb); }, console.log(), [] {});
        EXPECT_EQ(console.lines, (Lines{"Running Full Inventory...", c.console}));
        const Lines log = log_lines();
        ASSERT_FALSE(log.empty());
        // Earlier log lines of the scan are not compared; what counts is that the failure is the
        // last one.
        EXPECT_EQ(log.back(), c.log);
    }
}

// Both the scan and the console callback throw here. The restore callback must still run exactly
// once, and the log must name the scan's error, not the console's bad_alloc.
TEST_F(WorkerTest, ScanButtonComesBackEvenWhenTheConsoleFails) {
    int restored = 0;
    _execute_diag([](const LogCallback&) { throw std::runtime_error("disk full"); },
                  [](const std::string&) { throw std::bad_alloc(); }, [&] { ++restored; });
    EXPECT_EQ(restored, 1);
    EXPECT_EQ(log_lines(), Lines{"CRITICAL - Global Scan Failure: disk full"});
}

// ---- DHCP reset ----

WmiObject adapter(std::optional<bool> enabled, std::optional<std::string> name) {
    // An empty optional becomes a property that is present with a null value. A property missing
    // altogether is a different case, which NoEnabledAdapter builds by hand.
    std::vector<std::pair<std::string, WmiValue>> props;
    props.emplace_back("NetEnabled", enabled ? WmiValue::of_bool(*enabled) : WmiValue::null());
    props.emplace_back("NetConnectionID", name ? WmiValue::of_text(*name) : WmiValue::null());
    return FakePlatform::object(props);
}

class DhcpTest : public WorkerTest {
public:
    const std::string netsh = "C:\\Windows\\System32\\netsh.exe";
    // Looks the class up on each call, and creates it empty if it is not there. Failures clears
    // fake.wmi between cases, so a reference kept from an earlier call would dangle.
    twin::FakeWmiClass& adapters() { return fake.wmi_class("root\\cimv2", "Win32_NetworkAdapter"); }
    void run() { _execute_dhcp(console.log()); }
    // The connection name is a single element of the list, however many spaces or quotes it holds.
    Lines netsh_args(const std::string& name) { return {"interface", "ip", "set", "address", name, "dhcp"}; }
};

// The first three adapters are disabled, null and unreadable, and all are passed over without an
// error. Wi-Fi is the first whose NetEnabled is true, so Ethernet behind it must stay untouched.
TEST_F(DhcpTest, ResetsTheFirstEnabledAdapterOnly) {
    adapters().instances = {
        adapter(false, "Ethernet 9"), adapter(std::nullopt, "Null Enabled"),
        FakePlatform::object({{"NetEnabled", WmiValue::failed("IWbemClassObject::Get 'NetEnabled': Not found")},
                              {"NetConnectionID", WmiValue::of_text("Unreadable")}}),
        adapter(true, "Wi-Fi"), adapter(true, "Ethernet")};
    // An entry with default values makes netsh a program that starts and succeeds. Without an
    // entry the start fails, as the case "netsh missing" shows.
    fake.programs[netsh] = {};
    run();
    EXPECT_EQ(console.lines, (Lines{"Detecting Active NIC...", "SUCCESS: Wi-Fi reset to DHCP."}));
    ASSERT_EQ(fake.program_calls.size(), 1u);
    EXPECT_EQ(fake.program_calls[0].program, netsh);
    EXPECT_EQ(fake.program_calls[0].args, netsh_args("Wi-Fi"));
    EXPECT_EQ(fake.wmi_connects, Lines{"root\\cimv2"});
    EXPECT_EQ(fake.wmi_lists, Lines{"root\\cimv2:Win32_NetworkAdapter:NetEnabled,NetConnectionID"});
    EXPECT_TRUE(fake.shell_calls.empty());  // never through the command interpreter
    EXPECT_EQ(fake.com_inits, 1);
    EXPECT_EQ(fake.com_uninits, 1);
    EXPECT_TRUE(log_lines().empty());  // no INFO line for this worker
}

TEST_F(DhcpTest, AnAwkwardNameReachesNetshAsOneArgument) {
    // Quotes, a percent pair, command operators and a trailing backslash would each be open to
    // reinterpretation in a command line, so the name must arrive unchanged in the argument list.
    const std::string name = "My \"Home\" LAN & Co %PATH% ^| \\";
    adapters().instances = {adapter(true, name)};
    fake.programs[netsh] = {};
    run();
    ASSERT_EQ(fake.program_calls.size(), 1u);
    EXPECT_EQ(fake.program_calls[0].args, netsh_args(name));
    EXPECT_EQ(console.lines.back(), "SUCCESS: " + name + " reset to DHCP.");
}

TEST_F(DhcpTest, NoEnabledAdapter) {
    // Three ways to have no enabled adapter: no instance at all, one that is disabled, and one
    // without the NetEnabled property.
    for (const auto& list :
         {std::vector<WmiObject>{}, std::vector<WmiObject>{adapter(false, "Ethernet")},
          std::vector<WmiObject>{FakePlatform::object({{"NetConnectionID", WmiValue::of_text("x")}})}}) {
        console.lines.clear();
        adapters().instances = list;
        run();
        EXPECT_EQ(console.lines, (Lines{"Detecting Active NIC...", "ERROR: No NIC found."}));
    }
    EXPECT_TRUE(fake.program_calls.empty());
    // One initialisation for each of the three runs, each matched by its release even though the
    // run ended in an error message.
    EXPECT_EQ(fake.com_inits, 3);
    EXPECT_EQ(fake.com_uninits, 3);
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(DhcpTest, Failures) {
    struct Case {
        const char* what;
        std::function<void(DhcpTest&)> arrange;
        std::string error;
        // True also for "netsh missing", because the twin records the call before the start fails.
        bool netsh_started;
    };
    const std::vector<Case> cases = {
        {"netsh exits non-zero",
         [](DhcpTest& t) {
             t.adapters().instances = {adapter(true, "Ethernet")};
             t.fake.programs[t.netsh].exit_code = 1;
         },
         "Command 'netsh interface ip set address Ethernet dhcp' returned non-zero exit status 1.", true},
        {"netsh missing", [](DhcpTest& t) { t.adapters().instances = {adapter(true, "Ethernet")}; },
         "The system cannot find the file specified.", true},
        {"WMI connect fails",
         [](DhcpTest& t) { t.fake.wmi["root\\cimv2"].connect_error = "Access denied (0x80041003)"; },
         "Access denied (0x80041003)", false},
        {"listing fails", [](DhcpTest& t) { t.adapters().list_error = "Invalid query (0x80041017)"; },
         "Invalid query (0x80041017)", false},
        {"WMI fails mid-walk",
         [](DhcpTest& t) {
             t.adapters().instances = {adapter(false, "A"), adapter(true, "B")};
             // The enumeration breaks after A, which is disabled, so B is not reached. The worker
             // must report the broken walk and not claim that there is no NIC.
             t.adapters().fail_after = 1;
         },
         "WMI enumeration failed (0x80041001)", false},
        {"first enabled adapter has no name",
         [](DhcpTest& t) {
             // The nameless adapter ends the worker with an error; it must not move on and reset
             // Ethernet instead.
             t.adapters().instances = {adapter(true, std::nullopt), adapter(true, "Ethernet")};
         },
         "The first enabled network adapter has no connection name.", false},
        {"NetEnabled of the wrong type",
         [](DhcpTest& t) {
             // The text "TRUE" is not taken for a boolean. The expected error is left empty, so
             // the loop below accepts any wording as long as there is some.
             t.adapters().instances = {FakePlatform::object({{"NetEnabled", WmiValue::of_text("TRUE")}})};
         },
         "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(diag_log().open(desktop_log_path()));
        // Everything the previous case arranged or recorded is removed, since the cases share the
        // fixture's twin.
        fake.wmi.clear();
        fake.programs.clear();
        fake.program_calls.clear();
        fake.com_inits = fake.com_uninits = 0;
        console.lines.clear();
        adapters();  // the class exists, empty, unless the case says otherwise
        c.arrange(*this);
        run();
        ASSERT_EQ(console.lines.size(), 2u);
        EXPECT_EQ(console.lines[0], "Detecting Active NIC...");
        ASSERT_EQ(console.lines[1].rfind("DHCP ERROR: ", 0), 0u) << console.lines[1];
        // 12 is the length of "DHCP ERROR: ", so what remains is the bare error text. The log line
        // is checked against that same text.
        const std::string error = console.lines[1].substr(12);
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(log_lines(), Lines{"ERROR - DHCP reset failed: " + error});
        EXPECT_EQ(fake.program_calls.size(), c.netsh_started ? 1u : 0u);
        EXPECT_EQ(fake.com_inits, 1);
        EXPECT_EQ(fake.com_uninits, 1);
    }
}

// An enabled adapter and a working netsh are in place, so COM is the one thing that can stop the
// worker.
TEST_F(DhcpTest, ComThatCannotStartEndsTheWorkerSilently) {
    fake.com_error = "CoInitializeEx: Cannot change thread mode after it is set. (0x80010106)";
    adapters().instances = {adapter(true, "Ethernet")};
    fake.programs[netsh] = {};
    run();
    EXPECT_EQ(console.lines, Lines{"Detecting Active NIC..."});
    EXPECT_TRUE(fake.wmi_connects.empty());
    EXPECT_TRUE(fake.program_calls.empty());
    // An initialisation that failed must not be paired with a release.
    EXPECT_EQ(fake.com_uninits, 0);
    EXPECT_TRUE(log_lines().empty());
}

}  // namespace
}  // namespace kolvari
