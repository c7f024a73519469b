// --repair NAME against the twin: what each outcome prints, logs and exits
// with; and the cutting of a tool's output into lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/diag_log.h"
#include "base/output_lines.h"
#include "checkers.h"
#include "fake_platform.h"
#include "log_lines.h"
#include "run/repairs.h"
#include "run/unattended.h"

namespace kolvari {
namespace {

using Lines = std::vector<std::string>;
using namespace std::string_literals;

TEST(OutputLines, CutAtEveryLineEndInEitherEncoding) {
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        Lines lines;
    };
    const Case cases[] = {
        {"CR LF and LF", {"one\r\ntwo\nthree\r\n"}, {"one", "two", "three"}},
        {"a progress line rewritten with CR", {"Verification 10%\rVerification 20%\r\r\nDone.\r\n"},
         {"Verification 10%", "Verification 20%", "Done."}},
        {"CR and LF in two reads", {"one\r", "\ntwo\r", "\n"}, {"one", "two"}},
        {"blank lines left out", {"one\r\n\r\n   \r\n\t\r\n\ttwo"}, {"one", "\ttwo"}},
        {"the last line without a line end", {"one\r\nlast"}, {"one", "last"}},
        {"a line across reads", {"on", "e\r", "\n", "t", "wo"}, {"one", "two"}},
        {"one byte alone", {"x"}, {"x"}},
        {"UTF-16LE with its byte order mark", {"\xFF\xFEh\0i\0\r\0\n\0"s}, {"hi"}},
        {"UTF-16LE without one, code units split between reads", {"h", "\0i\0\r"s, "\0\n\0o\0k"s, "\0"s},
         {"hi", "ok"}},
        {"UTF-16LE beyond ASCII and a surrogate pair", {"a\0\x1F\x04\r\0\n\0\x3D\xD8\x00\xDE"s}, {"a\xD0\x9F", "\xF0\x9F\x98\x80"}},
        {"UTF-16LE with an unpaired surrogate", {"a\0\x00\xD8\r\0"s}, {"a\xEF\xBF\xBD"}},
        {"UTF-16LE progress with CR", {"1\0%\0\r\0002\0%\0\r\0\n\0"s}, {"1%", "2%"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lines got;
        OutputLines lines([](std::string_view bytes) { return std::string(bytes); },
                          [&got](const std::string& line) { got.push_back(line); });
        for (const std::string& chunk : c.chunks) lines.feed(chunk);
        lines.finish();
        EXPECT_EQ(got, c.lines);
    }
}

// The code page's decoding gets each line whole, never a part of one; UTF-16 goes without it.
TEST(OutputLines, TheCodePageDecodesWholeLines) {
    for (const auto& [chunks, lines] : std::vector<std::pair<Lines, Lines>>{
             {{"caf", "\xE9\r", "\nok"}, {"<caf\xE9>", "<ok>"}},
             {{"O\0K\0\r\0\n\0"s}, {"OK"}},
         }) {
        Lines got;
        OutputLines cut([](std::string_view bytes) { return "<" + std::string(bytes) + ">"; },
                        [&got](const std::string& line) { got.push_back(line); });
        for (const std::string& chunk : chunks) cut.feed(chunk);
        cut.finish();
        EXPECT_EQ(got, lines);
    }
}

TEST(RepairOptions, NamesAndTheOptionsThatGoWithThem) {
    const Options o = parse_options({"/Repair:SFC", "--oneline", "--out", "C:\\logs"});
    EXPECT_EQ(o.mode, Mode::Repair);
    EXPECT_EQ(o.repair, "sfc");
    EXPECT_TRUE(o.oneline);
    EXPECT_EQ(o.out, "C:\\logs");
    for (const Repair& r : repairs()) EXPECT_EQ(parse_options({"--repair=" + r.name}).repair, r.name);

    const std::pair<Lines, std::string> refused[] = {
        {{"--repair", "chkdsk"},
         "--repair takes sfc, dism, network-reset, dhcp, wmi-restart or wmi-verify, not 'chkdsk'."},
        {{"--repair", "sfc", "--repair", "sfc"}, "--repair is given twice: run one repair at a time."},
        {{"--repair", "sfc", "--repair", "dism"}, "--repair is given twice: run one repair at a time."},
        {{"--scan", "--repair", "sfc"}, "--repair cannot be used with --scan, --fleet or --compare."},
        {{"--repair", "dism", "--fleet", "x"}, "--repair cannot be used with --scan, --fleet or --compare."},
        {{"--repair", "sfc", "--format", "json"}, "--format does not go with --repair."},
        {{"--repair", "sfc", "--stamp"}, "--stamp does not go with --repair."},
        {{"--repair"}, "--repair needs a value."},
        {{"--repair", "--quiet"}, "--repair needs a value."},
        {{"--repair", "sfc", "--baseline", "b.json"}, "--baseline goes with --scan only."},
        {{"--repair", "sfc", "--version"}, "--version stands alone: run kolvari.exe --version without other options."},
    };
    for (const auto& [args, says] : refused) {
        SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
        try {
            parse_options(args);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_EQ(e.what(), says);
        }
    }
}

// The window's buttons and the command line run the very same commands.
TEST(RepairOptions, EachRepairIsTheCommandOfItsButton) {
    const std::pair<const char*, const char*> same[] = {
        {"sfc", "sfc /scannow"},
        {"dism", "DISM /Online /Cleanup-Image /RestoreHealth"},
        {"network-reset", "netsh winsock reset && ipconfig /flushdns"},
        {"wmi-restart", "powershell Restart-Service winmgmt -Force"},
        {"wmi-verify", "winmgmt /verifyrepository"},
    };
    for (const auto& [name, command] : same) EXPECT_EQ(find_repair(name)->command_line, command) << name;
    EXPECT_EQ(find_repair("dhcp")->command_line, "") << "netsh for the adapter found then";
    EXPECT_EQ(find_repair("CHKDSK"), nullptr) << "the guide opens a console for the technician: not for scripts";
}

// A stand-in tool: what it prints, how it exits, or that it hangs until ended.
twin::FakeProgram tool(int status, std::string output, bool hangs = false) {
    twin::FakeProgram program;
    program.exit_code = status;
    program.output = std::move(output);
    program.hangs = hangs;
    return program;
}

class RepairRun : public ::testing::Test {
protected:
    void SetUp() override {
        fake.host_root = dir.path();
        std::filesystem::create_directories(dir.path() + "/Users/tech/Desktop");
        fake.add_dir("C:\\Users\\tech\\Desktop");
    }
    void TearDown() override { diag_log().close(); }

    int run(Lines args) {
        printed.clear();
        errors.clear();
        const int code = run_command_line(args, {[this](const std::string& line) {
                                                     printed.push_back(line);
                                                     if (line == stop_at) fake.stop_commands();
                                                 },
                                                 [this](const std::string& line) { errors.push_back(line); }});
        diag_log().close();
        return code;
    }
    Lines log(const std::string& path = "C:\\Users\\tech\\Desktop\\kolvari_debug.log") {
        return testlog::log_lines(checkers::read_host_file(fake.host_path(path)));
    }
    twin::FakeProgram& sfc() { return fake.shell_programs["sfc /scannow"]; }

    twin::TempDir dir;
    twin::FakePlatform fake;
    twin::ScopedPlatform scoped{fake};
    Lines printed, errors;
    std::string stop_at;  // the line on which the console's Ctrl+C comes
};

TEST_F(RepairRun, OutcomesExitCodesAndTheLog) {
    struct Case {
        const char* name;
        int status;
        bool hangs;
        int exit;
        Lines printed_after_tool;  // after "Initiating SFC Scan..." and the tool's one line
        std::string error;
        std::string log_after_tool;  // the log's line after the INFO tool line and any status line
    };
    const Case cases[] = {
        {"done", 0, false, kExitClean, {"FINISHED: SFC Scan complete."}, "", ""},
        {"done, restart needed", 3010, false, kExitConcerns,
         {"FINISHED: SFC Scan complete.", "RESTART NEEDED: restart the computer to complete SFC Scan."}, "",
         "WARNING - Restart needed to complete SFC Scan."},
        {"failed", 1, false, kExitFailed, {}, "ERROR: Command 'sfc /scannow' returned non-zero exit status 1.",
         "ERROR - Command SFC Scan failed: Command 'sfc /scannow' returned non-zero exit status 1."},
        {"missing", 9009, false, kExitFailed, {},
         "ERROR: Command 'sfc /scannow' returned non-zero exit status 9009: the command was not found.",
         "ERROR - Command SFC Scan failed: Command 'sfc /scannow' returned non-zero exit status 9009: the command was "
         "not found."},
        {"hangs", 0, true, kExitFailed, {},
         "ERROR: Command 'sfc /scannow' was still running after 180 minutes, so it was ended with everything it "
         "started.",
         "ERROR - Command SFC Scan failed: Command 'sfc /scannow' was still running after 180 minutes, so it was "
         "ended with everything it started."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sfc() = tool(c.status, "Beginning system scan.\r\n", c.hangs);
        fake.streamed_shell_calls.clear();
        EXPECT_EQ(run({"--repair", "sfc"}), c.exit);
        Lines expected{"Initiating SFC Scan...", "Beginning system scan."};
        expected.insert(expected.end(), c.printed_after_tool.begin(), c.printed_after_tool.end());
        EXPECT_EQ(printed, expected);
        EXPECT_EQ(errors, c.error.empty() ? Lines{} : Lines{c.error});
        ASSERT_EQ(fake.streamed_shell_calls.size(), 1u);
        EXPECT_EQ(fake.streamed_shell_calls[0].timeout, std::chrono::minutes(180));
        Lines logged{"INFO - Command line repair: SFC Scan (sfc /scannow)", "INFO - SFC Scan: Beginning system scan."};
        if (!c.hangs) logged.push_back("INFO - Command SFC Scan ended with exit status " + std::to_string(c.status) + ".");
        if (!c.log_after_tool.empty()) logged.push_back(c.log_after_tool);
        EXPECT_EQ(log(), logged);
    }
    EXPECT_TRUE(fake.shell_calls.empty()) << "never the window's uncaptured run";
}

TEST_F(RepairRun, TheNetworkResetAlwaysNeedsARestart) {
    fake.shell_programs["netsh winsock reset && ipconfig /flushdns"] = tool(0, "Successfully reset the Winsock Catalog.\r\n");
    EXPECT_EQ(run({"--repair", "network-reset", "--oneline"}), kExitConcerns);
    EXPECT_EQ(printed, Lines{"network-reset: done, restart needed: Successfully reset the Winsock Catalog."});
    EXPECT_EQ(fake.streamed_shell_calls[0].timeout, std::chrono::minutes(10));
}

TEST_F(RepairRun, OneLineAndQuiet) {
    sfc() = tool(0, "Beginning system scan.\r\nVerification 100% complete.\r\n\r\nNo integrity violations.\r\n\r\n");
    EXPECT_EQ(run({"--repair", "sfc", "--oneline"}), kExitClean);
    EXPECT_EQ(printed, Lines{"sfc: done: No integrity violations."}) << "the last line that says something";
    EXPECT_TRUE(errors.empty());

    EXPECT_EQ(run({"--repair", "sfc", "--quiet"}), kExitClean);
    EXPECT_TRUE(printed.empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(log().size(), 5u) << "the log has it all";

    sfc() = tool(2, "Windows Resource Protection could not perform the requested operation.\r\n");
    EXPECT_EQ(run({"--repair", "sfc", "--oneline"}), kExitFailed);
    EXPECT_EQ(printed, Lines{"sfc: failed (Command 'sfc /scannow' returned non-zero exit status 2.): Windows Resource "
                             "Protection could not perform the requested operation."});
    EXPECT_EQ(errors, Lines{"ERROR: Command 'sfc /scannow' returned non-zero exit status 2."});

    EXPECT_EQ(run({"--repair", "sfc", "--quiet"}), kExitFailed);
    EXPECT_TRUE(printed.empty());
    EXPECT_EQ(errors, Lines{"ERROR: Command 'sfc /scannow' returned non-zero exit status 2."}) << "errors still";
}

TEST_F(RepairRun, WithoutAdministratorRightsNothingRuns) {
    fake.elevated = false;
    for (const char* extra : {"--quiet", "--oneline"}) {
        EXPECT_EQ(run({"--repair", "dism", extra}), kExitFailed);
        const std::string says =
            "--repair dism needs administrator rights: run it from an elevated prompt or as SYSTEM. Nothing was run.";
        EXPECT_EQ(errors, Lines{"ERROR: " + says});
        EXPECT_EQ(printed, std::string(extra) == "--oneline" ? Lines{"dism: failed (" + says + ")"} : Lines{});
    }
    EXPECT_TRUE(fake.streamed_shell_calls.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/Users/tech/Desktop/kolvari_debug.log")) << "no log either";
}

TEST_F(RepairRun, CtrlCStopsTheCommandAndTheLogSaysSo) {
    sfc() = tool(0, "Beginning system scan.\r\nVerification 5% complete.\r\nVerification 6% complete.\r\n", true);
    stop_at = "Verification 5% complete.";
    EXPECT_EQ(run({"--repair", "sfc"}), kExitFailed);
    const std::string says = "Command 'sfc /scannow' was stopped (Ctrl+C), with everything it started.";
    EXPECT_EQ(errors, Lines{"ERROR: " + says});
    EXPECT_EQ(printed.back(), "Verification 6% complete.") << "what it printed before it was ended";
    EXPECT_EQ(log().back(), "ERROR - Command SFC Scan failed: " + says);
}

TEST_F(RepairRun, ThousandsOfLinesAndTextThatIsNotText) {
    std::string flood;
    for (int i = 0; i < 5000; ++i) flood += "line " + std::to_string(i) + "\r\n";
    flood += "caf\xE9 \x1B[31mred\x07\r\n";
    sfc() = tool(0, flood);
    EXPECT_EQ(run({"--repair", "sfc"}), kExitClean);
    ASSERT_EQ(printed.size(), 5003u);
    EXPECT_EQ(printed[1], "line 0");
    EXPECT_EQ(printed[5000], "line 4999");
    EXPECT_EQ(printed[5001], "caf\\xE9 \\x1B[31mred\\x07") << "well-formed UTF-8: what is not, and control characters, shown";
    const Lines logged = log();
    EXPECT_EQ(logged.size(), 5003u);
    EXPECT_EQ(logged[5001], "INFO - SFC Scan: caf\\xE9 \\x1B[31mred\\x07");
}

TEST_F(RepairRun, TheCommandInterpreterCannotStart) {
    sfc().start_error = "The system cannot find the file specified.";
    EXPECT_EQ(run({"--repair", "sfc", "--oneline"}), kExitFailed);
    EXPECT_EQ(errors, Lines{"ERROR: SFC Scan could not be run: The system cannot find the file specified."});
    EXPECT_EQ(printed, Lines{"sfc: failed (SFC Scan could not be run: The system cannot find the file specified.)"});
    EXPECT_EQ(log().back(), "ERROR - Command SFC Scan failed: The system cannot find the file specified.");
}

TEST_F(RepairRun, TheLogGoesToOutOrIsLeftOutWithoutADesktop) {
    EXPECT_EQ(run({"--repair", "wmi-verify", "--out", "C:\\logs"}), kExitClean);
    EXPECT_EQ(log("C:\\logs\\kolvari_repair_PC-01.log").front(),
              "INFO - Command line repair: WMI Verify (winmgmt /verifyrepository)");

    fake.add_file("C:\\afile", "x");
    EXPECT_EQ(run({"--repair", "wmi-verify", "--out", "C:\\afile"}), kExitFailed);
    EXPECT_EQ(errors, Lines{"ERROR: 'C:\\afile' is a file, not a folder."});
    EXPECT_EQ(fake.streamed_shell_calls.size(), 1u) << "nothing ran the second time";

    // SYSTEM, as a management agent runs it, has no Desktop: the repair runs without a log.
    fake.desktop_error = "The system cannot find the path specified.";
    EXPECT_EQ(run({"--repair", "wmi-verify"}), kExitClean);
    EXPECT_EQ(errors, Lines{"WARNING: The diagnostic log could not be created: The system cannot find the path specified."});
    EXPECT_EQ(fake.streamed_shell_calls.size(), 2u);
}

class DhcpRepair : public RepairRun {
protected:
    const std::string netsh = "C:\\Windows\\System32\\netsh.exe";
    twin::FakeWmiClass& adapters() { return fake.wmi_class("root\\cimv2", "Win32_NetworkAdapter"); }
    static WmiObject adapter(bool enabled, const std::string& name) {
        return twin::FakePlatform::object(
            {{"NetEnabled", WmiValue::of_bool(enabled)}, {"NetConnectionID", WmiValue::of_text(name)}});
    }
};

TEST_F(DhcpRepair, RunsNetshForTheFirstEnabledAdapterAsTheButtonDoes) {
    adapters().instances = {adapter(false, "Ethernet 2"), adapter(true, "Wi-Fi")};
    fake.programs[netsh] = tool(0, "Ok.\r\n");
    EXPECT_EQ(run({"--repair", "dhcp"}), kExitClean);
    EXPECT_EQ(printed, (Lines{"Initiating DHCP Reset...", "Ok.", "FINISHED: DHCP Reset complete."}));
    ASSERT_EQ(fake.program_calls.size(), 1u);
    EXPECT_EQ(fake.program_calls[0].args, (Lines{"interface", "ip", "set", "address", "Wi-Fi", "dhcp"}));
    EXPECT_EQ(fake.com_inits, fake.com_uninits);

    fake.programs[netsh] = tool(1, "The filename, directory name, or volume label syntax is incorrect.\r\n");
    EXPECT_EQ(run({"--repair", "dhcp"}), kExitFailed);
    EXPECT_EQ(errors,
              Lines{"ERROR: Command 'netsh interface ip set address Wi-Fi dhcp' returned non-zero exit status 1."});

    fake.programs.erase(netsh);
    EXPECT_EQ(run({"--repair", "dhcp"}), kExitFailed);
    EXPECT_EQ(errors, Lines{"ERROR: DHCP Reset could not be run: The system cannot find the file specified."});

    adapters().instances = {adapter(false, "Ethernet 2")};
    EXPECT_EQ(run({"--repair", "dhcp"}), kExitFailed);
    EXPECT_EQ(errors, Lines{"ERROR: No NIC found: no network adapter is enabled."});
    EXPECT_EQ(log().back(), "ERROR - Command DHCP Reset failed: no enabled network adapter was found.");
}

}  // namespace
}  // namespace kolvari
