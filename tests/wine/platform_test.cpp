// The real backend's clock, files, system figures and program launching.
#include <gtest/gtest.h>

#include <map>

#include "win/win_platform.h"
#include "wine_support.h"

namespace kolvari {
namespace {

using namespace winetest;

class WinPlatformTest : public ::testing::Test {
protected:
    win::WinPlatform p;
};

TEST_F(WinPlatformTest, ClockAndSystemFigures) {
    const LocalTime a = p.now();
    const double m1 = p.monotonic_seconds();
    Sleep(20);
    const LocalTime b = p.now();
    const double m2 = p.monotonic_seconds();
    EXPECT_GT(b.micros - a.micros, 10000);
    EXPECT_GT(m2 - m1, 0.010);
    EXPECT_GE(civil(a).year, 2024);
    EXPECT_FALSE(p.computer_name().empty());
    EXPECT_LE(whole_days_between(p.boot_time(), p.now()), 365);
    EXPECT_GT(p.total_physical_memory(), 64ull << 20);
    const DiskSpace c = p.disk_space("C:/");
    EXPECT_GT(c.total_bytes, 0u);
    EXPECT_LE(c.free_bytes, c.total_bytes);
    EXPECT_GE(p.os_version().major, 6u);
}

TEST_F(WinPlatformTest, FoldersFilesAndCreationTimes) {
    const std::string dir = desktop_dir() + "\\listing caf\xC3\xA9";
    remove_tree(dir);
    make_dirs(dir + "\\sub");
    write_file(dir + "\\b.dmp", "x");
    write_file(dir + "\\a.txt", "hello");
    set_creation_time(dir + "\\b.dmp", filetime_ago(3 * 86400.0));
    ASSERT_TRUE(p.dir_exists(dir));
    EXPECT_FALSE(p.dir_exists(dir + "\\a.txt"));
    const auto entries = p.list_dir(dir);
    ASSERT_EQ(entries.size(), 3u);
    std::map<std::string, DirEntry> by_name;
    for (const auto& e : entries) by_name[e.name] = e;
    EXPECT_TRUE(by_name["sub"].is_dir);
    EXPECT_FALSE(by_name["a.txt"].is_dir);
    EXPECT_EQ(by_name["a.txt"].size, 5u) << "a file's length comes with the listing";
    EXPECT_EQ(whole_days_between(by_name["b.dmp"].created, p.now()), 3);
    EXPECT_EQ(p.read_file(dir + "\\a.txt"), "hello");
    EXPECT_THROW(p.read_file(dir + "\\missing.json"), PlatformError);
    EXPECT_THROW(p.list_dir(dir + "\\missing"), PlatformError);

    auto sink = p.create_file(dir + "\\out.log");
    EXPECT_EQ(sink->write("line\r\n"), 6u);
    sink.reset();
    p.replace_file(dir + "\\out.log", dir + "\\a.txt");
    EXPECT_EQ(read_file(dir + "\\a.txt"), "line\r\n");
    EXPECT_FALSE(file_exists(dir + "\\out.log"));
    remove_tree(dir);
}

TEST_F(WinPlatformTest, ShellCommandsReportTheirExitStatus) {
    EXPECT_EQ(p.run_shell("exit 0"), 0);
    EXPECT_EQ(p.run_shell("exit 3"), 3);
    EXPECT_EQ(p.run_shell("exit 0 && exit 5"), 0);  // cmd runs the line as one command
    EXPECT_EQ(p.run_shell("cmd /c exit 4 && echo never"), 4);
}

TEST_F(WinPlatformTest, ProgramsGetEachArgumentExactlyAndOutputIsCaptured) {
    place_tool("kolvari-echo.exe", StubBehaviour{"Protection Off\r\nline two\r\n", 7});
    const std::vector<std::string> args = {"-status", "C:", "a \"quoted\" & | ^ %x% name\\", "", "tail\\"};
    const CapturedRun run = p.run_capture(system_dir() + "\\kolvari-echo.exe", args);
    EXPECT_EQ(run.exit_code, 7);
    EXPECT_EQ(run.output, "Protection Off\r\nline two\r\n");
    EXPECT_EQ(tool_args("kolvari-echo.exe"), args);

    // A large output does not block the child.
    place_tool("kolvari-echo.exe", StubBehaviour{std::string(1 << 20, 'y'), 0});
    EXPECT_EQ(p.run_capture(system_dir() + "\\kolvari-echo.exe", {}).output.size(), 1u << 20);
    EXPECT_EQ(p.run_wait(system_dir() + "\\kolvari-echo.exe", {"x"}), 0);
    remove_tool("kolvari-echo.exe");
    EXPECT_THROW(p.run_capture(system_dir() + "\\kolvari-echo.exe", {}), PlatformError);
}

}  // namespace
}  // namespace kolvari
