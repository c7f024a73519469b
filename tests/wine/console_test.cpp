// kolvaric.exe, the console twin, as a batch file runs it through cmd.exe;
// and --repair against stand-in tools: in the program, and through the seam
// for a deadline, a stop and output that is not the console's text.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/diag_log.h"
#include "com_environment.h"
#include "log_lines.h"
#include "run/repair_run.h"
#include "win/wide.h"
#include "win/win_platform.h"
#include "wine_support.h"

namespace kolvari {
namespace {

using namespace winetest;
using Lines = std::vector<std::string>;
using namespace std::string_literals;

const auto* const com_env = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

const char* const kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string computer() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    GetComputerNameW(name, &n);
    return win::narrow(name, n);
}

Lines lines_of(const std::string& text) {
    Lines lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// `cmd /c "kolvaric.exe ARGS & echo rc=%ERRORLEVEL%"`: what the program printed
// (both streams) and then the exit code the interpreter saw, once it waited.
Lines through_cmd(const std::string& args) {
    const std::string program = env_path("KOLVARI_BUILD_DIR") + "\\kolvaric.exe";
    return lines_of(
        run_program(system_dir() + "\\cmd.exe /c \"\"" + program + "\" " + args + " & echo rc=%ERRORLEVEL%\"").output);
}

StubBehaviour tool(std::string output, int exit_code, unsigned sleep_ms = 0) {
    StubBehaviour stub;
    stub.output = std::move(output);
    stub.exit_code = exit_code;
    stub.sleep_ms = sleep_ms;
    return stub;
}

bool has(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(ConsoleTwin, TheInterpreterWaitsAndSeesEachExitCode) {
    reg_set_text(HKEY_CURRENT_USER, kRunKey, "AnyDesk Helper", "\"C:\\Program Files\\AnyDesk\\AnyDesk.exe\"");
    place_tool("manage-bde.exe", tool("Protection On\r\n", 0));
    remove_tree("C:\\console-r");
    write_file("C:\\console-file.txt", "not a folder");
    struct Case {
        std::string args;
        std::string rc;
        std::string says;  // a line printed before the exit code
    };
    const Case cases[] = {
        {"--scan --format json --out C:\\console-r", "rc=1",
         "REPORT: C:\\console-r\\Kolvari_Result_" + computer() + ".json"},
        {"--version", "rc=0", "Kolvari IT Toolkit 9.4"},
        {"--scan --out C:\\console-file.txt", "rc=2", "ERROR: 'C:\\console-file.txt' is a file, not a folder."},
        {"", "rc=3",
         "ERROR: Say what to do: --scan, --fleet FOLDER, --compare OLD NEW or --repair NAME. See kolvaric.exe --help."},
        {"--repair sfc --repair dism", "rc=3",
         "ERROR: --repair is given twice: run one repair at a time. See kolvaric.exe --help."},
        {"--repair chkdsk", "rc=3",
         "ERROR: --repair takes sfc, dism, network-reset, dhcp, wmi-restart or wmi-verify, not 'chkdsk'. See "
         "kolvaric.exe --help."},
        {"--repair sfc --scan", "rc=3",
         "ERROR: --repair cannot be used with --scan, --fleet or --compare. See kolvaric.exe --help."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Lines lines = through_cmd(c.args);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.rc) << "the prompt waited for the exit code";
        EXPECT_TRUE(has(lines, c.says)) << testing::PrintToString(lines);
    }
    EXPECT_TRUE(file_exists("C:\\console-r\\Kolvari_Result_" + computer() + ".json"));
    reg_delete_tree(HKEY_CURRENT_USER, kRunKey);
    remove_tool("manage-bde.exe");
}

TEST(ConsoleTwin, RepairsWithStandInTools) {
    const std::string log_path = "C:\\repair-log\\kolvari_repair_" + computer() + ".log";
    std::string flood;
    for (int i = 0; i < 3000; ++i) flood += "Verification " + std::to_string(i) + " complete.\r\n";
    struct Case {
        const char* what;
        StubBehaviour sfc;
        const char* extra;  // more options
        std::string rc;
        Lines printed;  // without the exit code's line
    };
    const std::vector<Case> cases = {
        {"done", tool("Beginning system scan.\r\nNo integrity violations.\r\n", 0), "", "rc=0",
         {"Initiating SFC Scan...", "Beginning system scan.", "No integrity violations.",
          "FINISHED: SFC Scan complete."}},
        {"done, restart needed", tool("Repairs made.\r\n", 3010), "", "rc=1",
         {"Initiating SFC Scan...", "Repairs made.", "FINISHED: SFC Scan complete.",
          "RESTART NEEDED: restart the computer to complete SFC Scan."}},
        {"failed", tool("Could not perform the operation.\r\n", 1), "", "rc=2",
         {"Initiating SFC Scan...", "Could not perform the operation.",
          "ERROR: Command 'sfc /scannow' returned non-zero exit status 1."}},
        {"one line", tool("Beginning system scan.\r\nNo integrity violations.\r\n\r\n", 0), " --oneline", "rc=0",
         {"sfc: done: No integrity violations."}},
        {"quiet", tool("Repairs made.\r\n", 3010), " --quiet", "rc=1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        place_tool("sfc.exe", c.sfc);
        const Lines lines = through_cmd(std::string("--repair SFC --out C:\\repair-log") + c.extra);
        Lines expected = c.printed;
        expected.push_back(c.rc);
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(tool_args("sfc.exe"), Lines{"/scannow"});
    }
    const Lines logged = testlog::log_lines(read_file(log_path));
    EXPECT_EQ(logged, (Lines{"INFO - Command line repair: SFC Scan (sfc /scannow)", "INFO - SFC Scan: Repairs made.",
                             "INFO - Command SFC Scan ended with exit status 3010.",
                             "WARNING - Restart needed to complete SFC Scan."}))
        << "the last run's log, quiet as it was";

    place_tool("sfc.exe", tool(flood, 0));
    Lines lines = through_cmd("--repair sfc --out C:\\repair-log");
    ASSERT_EQ(lines.size(), 3003u);
    EXPECT_EQ(lines[1], "Verification 0 complete.");
    EXPECT_EQ(lines[3000], "Verification 2999 complete.") << "every line, in order";
    EXPECT_EQ(lines.back(), "rc=0");
    EXPECT_EQ(testlog::log_lines(read_file(log_path)).size(), 3002u);

    remove_tool("sfc.exe");
    lines = through_cmd("--repair sfc --out C:\\repair-log");
    EXPECT_EQ(lines.back(), "rc=2");
    EXPECT_TRUE(has(lines, "ERROR: Command 'sfc /scannow' returned non-zero exit status 9009: the command was not found."))
        << testing::PrintToString(lines);
    EXPECT_EQ(testlog::log_lines(read_file(log_path)).back(),
              "ERROR - Command SFC Scan failed: Command 'sfc /scannow' returned non-zero exit status 9009: the command "
              "was not found.");
}

// run_repair through the real seam, in this process, with the lines it prints.
class SeamRepair : public ::testing::Test {
protected:
    explicit SeamRepair(UINT code_page = 0) : real(code_page) {}
    void SetUp() override { set_platform(&real); }
    void TearDown() override {
        diag_log().close();
        remove_tool("sfc.exe");
    }
    int run(std::optional<std::chrono::milliseconds> deadline = std::nullopt) {
        Options options;
        options.mode = Mode::Repair;
        options.repair = "sfc";
        options.out = "C:\\seam-repair";
        return run_repair(options, {[this](const std::string& line) { took(printed, line); },
                                    [this](const std::string& line) { took(errors, line); }},
                          deadline);
    }
    void took(Lines& lines, const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
        changed.notify_all();
    }
    Lines log() {
        diag_log().close();
        return testlog::log_lines(read_file("C:\\seam-repair\\kolvari_repair_" + computer() + ".log"));
    }

    win::WinPlatform real;
    std::mutex mutex;
    std::condition_variable changed;
    Lines printed, errors;
};

TEST_F(SeamRepair, AToolPastItsDeadlineIsEndedWithTheInterpreter) {
    place_tool("sfc.exe", tool("Beginning system scan.\r\n", 0, 600000));
    EXPECT_EQ(run(std::chrono::milliseconds(1500)), kExitFailed);
    EXPECT_EQ(printed, (Lines{"Initiating SFC Scan...", "Beginning system scan."}));
    const std::string says = "Command 'sfc /scannow' was still running after 1 second, so it was ended with everything "
                             "it started.";
    EXPECT_EQ(errors, Lines{"ERROR: " + says});
    EXPECT_EQ(log().back(), "ERROR - Command SFC Scan failed: " + says);
    EXPECT_TRUE(processes_named("sfc.exe").empty()) << "the tool the interpreter started is gone too";
}

TEST_F(SeamRepair, AStopEndsTheToolAndTheLogSaysSo) {
    place_tool("sfc.exe", tool("Beginning system scan.\r\n", 0, 600000));
    int code = -1;
    std::thread repair([&] { code = run(); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::minutes(2), [&] { return printed.size() >= 2; }))
            << "the tool's first line never came";
    }
    // What the program's Ctrl+C handler does. (Wine 8 cannot send the key
    // itself: GenerateConsoleCtrlEvent fails there with ERROR_INVALID_HANDLE.)
    EXPECT_TRUE(real.stop_commands()) << "a command was running";
    repair.join();
    EXPECT_EQ(code, kExitFailed);
    const std::string says = "Command 'sfc /scannow' was stopped (Ctrl+C), with everything it started.";
    EXPECT_EQ(errors, Lines{"ERROR: " + says});
    EXPECT_EQ(log().back(), "ERROR - Command SFC Scan failed: " + says);
    EXPECT_TRUE(processes_named("sfc.exe").empty());
}

// sfc writes UTF-16 to a pipe; other tools write bytes the console's code page may not hold.
class SeamRepairInUtf8 : public SeamRepair {
protected:
    SeamRepairInUtf8() : SeamRepair(CP_UTF8) {}
};

TEST_F(SeamRepairInUtf8, OutputThatIsNotTheConsolesTextStillReadsAsText) {
    place_tool("sfc.exe", tool("caf\xE9 \xFF\x1B[0m\r\nok\r\n", 0));
    EXPECT_EQ(run(), kExitClean);
    EXPECT_EQ(printed, (Lines{"Initiating SFC Scan...", "caf\xEF\xBF\xBD \xEF\xBF\xBD\\x1B[0m", "ok",
                              "FINISHED: SFC Scan complete."}));
    printed.clear();
    place_tool("sfc.exe", tool("O\0K\0 \0\x1F\x04\x40\x04\r\0\n\0"s, 0));
    EXPECT_EQ(run(), kExitClean);
    EXPECT_EQ(printed, (Lines{"Initiating SFC Scan...", "OK \xD0\x9F\xD1\x80", "FINISHED: SFC Scan complete."}));
}

}  // namespace
}  // namespace kolvari
