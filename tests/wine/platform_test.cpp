// The real backend's clock, files, system figures and program launching, and
// the Win32 error texts and COM apartment owner it is built on.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "win/delay_load.h"
#include "win/error.h"
#include "win/raii.h"
#include "win/wide.h"
#include "win/win_platform.h"
#include "win/wmi_client.h"
#include "wine_support.h"

namespace kolvari {
namespace {

using namespace winetest;

constexpr std::chrono::milliseconds kLongEnough{60000};  // no stand-in here takes longer than it prints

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
    // Only half of the 20 ms sleep is demanded, 10,000 microseconds here and 0.010 seconds below,
    // so a coarse clock tick does not fail the test.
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
    // The last two bytes are UTF-8 for one accented letter, so each path below also exercises the
    // conversion to wide characters.
    const std::string dir = desktop_dir() + "\\listing caf\xC3\xA9";
    // A folder left by a stopped run would upset the exact entry count below.
    remove_tree(dir);
    make_dirs(dir + "\\sub");
    write_file(dir + "\\b.dmp", "x");
    write_file(dir + "\\a.txt", "hello");
    // 3 * 86400 is 259,200 seconds, which the listing must turn back into exactly 3 whole days.
    set_creation_time(dir + "\\b.dmp", filetime_ago(3 * 86400.0));
    ASSERT_TRUE(p.dir_exists(dir));
    EXPECT_FALSE(p.dir_exists(dir + "\\a.txt"));
    const auto entries = p.list_dir(dir);
    // The three are sub, b.dmp and a.txt, so the "." and ".." entries must be left out.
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
    // Four letters and two line-end bytes make 6; a text-mode write that expanded the line feed
    // would put an extra byte in the file.
    EXPECT_EQ(sink->write("line\r\n"), 6u);
    // The sink goes first so that its open handle cannot stand in the way of the move.
    sink.reset();
    // The target already exists and holds "hello", so this must overwrite it and leave no source
    // behind.
    p.replace_file(dir + "\\out.log", dir + "\\a.txt");
    EXPECT_EQ(read_file(dir + "\\a.txt"), "line\r\n");
    EXPECT_FALSE(file_exists(dir + "\\out.log"));
    remove_tree(dir);
}

// A file is one file by whatever name leads to it: a hard link, its name in
// other letters, even while another program holds it without sharing; a
// copy is another. A missing file says which call failed on what.
TEST_F(WinPlatformTest, AFileIsKnownByItsIdThroughEveryNameThatLeadsToIt) {
    const std::string dir = desktop_dir() + "\\identity caf\xC3\xA9";
    remove_tree(dir);
    make_dirs(dir);
    write_file(dir + "\\a.json", "{}");
    write_file(dir + "\\copy.json", "{}");
    ASSERT_TRUE(CreateHardLinkW(win::widen(dir + "\\link.json").c_str(), win::widen(dir + "\\a.json").c_str(), nullptr))
        << win::system_message(GetLastError());
    const FileIdentity a = p.file_identity(dir + "\\a.json");
    EXPECT_EQ(p.file_identity(dir + "\\link.json"), a);
    EXPECT_EQ(p.file_identity(dir + "\\A.JSON"), a);
    EXPECT_NE(p.file_identity(dir + "\\copy.json"), a);
    {
        const win::UniqueFileHandle held(CreateFileW(win::widen(dir + "\\a.json").c_str(), GENERIC_READ, 0, nullptr,
                                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held) << win::system_message(GetLastError());
        EXPECT_EQ(p.file_identity(dir + "\\link.json"), a) << "held without sharing";
    }
    try {
        p.file_identity(dir + "\\missing.json");
        ADD_FAILURE() << "a missing file has no identity";
    } catch (const PlatformError& e) {
        EXPECT_NE(std::string(e.what()).find("CreateFileW"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("missing.json"), std::string::npos) << e.what();
    }
    remove_tree(dir);
}

TEST_F(WinPlatformTest, ShellCommandsReportTheirExitStatus) {
    EXPECT_EQ(p.run_shell("exit 0"), 0);
    EXPECT_EQ(p.run_shell("exit 3"), 3);
    EXPECT_EQ(p.run_shell("exit 0 && exit 5"), 0);  // cmd runs the line as one command
    // The inner cmd ends with 4, so && skips the echo and the outer cmd passes the 4 on.
    EXPECT_EQ(p.run_shell("cmd /c exit 4 && echo never"), 4);
}

TEST_F(WinPlatformTest, ProgramsGetEachArgumentExactlyAndOutputIsCaptured) {
    place_tool("kolvari-echo.exe", StubBehaviour{"Protection Off\r\nline two\r\n", 7});
    // Each argument can break a naive command line: the third has spaces, quotes and a final
    // backslash that would escape its closing quote unless doubled, and the empty fourth vanishes
    // unless it is quoted.
    const std::vector<std::string> args = {"-status", "C:", "a \"quoted\" & | ^ %x% name\\", "", "tail\\"};
    const CapturedRun run = p.run_capture(system_dir() + "\\kolvari-echo.exe", args, kLongEnough);
    EXPECT_EQ(run.exit_code, 7);
    EXPECT_EQ(run.output, "Protection Off\r\nline two\r\n");
    EXPECT_EQ(tool_args("kolvari-echo.exe"), args);

    // A large output does not block the child.
    place_tool("kolvari-echo.exe", StubBehaviour{std::string(1 << 20, 'y'), 0});
    // 1,048,576 bytes are far more than a default pipe buffer holds, so output sent through a pipe
    // must be read while the child runs, not after it exits.
    EXPECT_EQ(p.run_capture(system_dir() + "\\kolvari-echo.exe", {}, kLongEnough).output.size(), 1u << 20);
    EXPECT_EQ(p.run_wait(system_dir() + "\\kolvari-echo.exe", {"x"}), 0);
    remove_tool("kolvari-echo.exe");
    // A program that cannot be started is an exception, not an exit status.
    EXPECT_THROW(p.run_capture(system_dir() + "\\kolvari-echo.exe", {}, kLongEnough), PlatformError);
}

TEST_F(WinPlatformTest, AProgramPastItsDeadlineIsStoppedWithWhatItPrinted) {
    // The deadline leaves the stand-in time to start and print under a loaded Wine; it then waits ten minutes.
    place_tool("kolvari-echo.exe", StubBehaviour{"half an answer\r\n", 0, 600000});
    const CapturedRun run = p.run_capture(system_dir() + "\\kolvari-echo.exe", {}, std::chrono::milliseconds(5000));
    EXPECT_TRUE(run.timed_out);
    EXPECT_EQ(run.output, "half an answer\r\n");
    // The process must be gone by the time run_capture returns, not merely given up on.
    for (const ProcessEntry& e : p.list_processes()) EXPECT_NE(ascii_lower(e.name), "kolvari-echo.exe");

    place_tool("kolvari-echo.exe", StubBehaviour{"in time\r\n", 3, 0});
    const CapturedRun quick = p.run_capture(system_dir() + "\\kolvari-echo.exe", {}, std::chrono::milliseconds(60000));
    EXPECT_FALSE(quick.timed_out);
    EXPECT_EQ(quick.exit_code, 3);
    remove_tool("kolvari-echo.exe");
}

}  // namespace
}  // namespace kolvari

namespace kolvari {
namespace {

// Every failure text has one shape, whatever kind of code the call returned.
TEST(Win32Errors, OneShapeForStatusCodesHresultsAndWmiCodes) {
    // The text is fetched at run time because its wording follows the system's language.
    const std::string denied = win::system_message(ERROR_ACCESS_DENIED);
    EXPECT_EQ(win::error_text("CreateFileW", "C:\\x", ERROR_ACCESS_DENIED), "CreateFileW 'C:\\x': " + denied);
    EXPECT_EQ(win::api_error("OpenSCManagerW", ERROR_ACCESS_DENIED), "OpenSCManagerW: " + denied);
    try {
        win::throw_if_failed(E_ACCESSDENIED, "CoCreateInstance", "WbemLocator");
        // Without this line the test would pass unnoticed if nothing were thrown.
        ADD_FAILURE() << "a failed HRESULT did not throw";
    } catch (const PlatformError& e) {
        EXPECT_EQ(std::string(e.what()), "CoCreateInstance 'WbemLocator': " + win::hresult_message(E_ACCESSDENIED));
    }
    // S_FALSE is a success code, which CoInitializeEx returns when the thread is already
    // initialised, so a check for S_OK alone would be too strict.
    EXPECT_NO_THROW(win::throw_if_failed(S_FALSE, "CoInitializeEx"));
    EXPECT_EQ(win::hex_code(static_cast<HRESULT>(0x8004100EL)), "0x8004100E");
    // rfind from position 0 finds only a prefix, which leaves the text after the colon open.
    EXPECT_EQ(win::wmi_error("IWbemLocator::ConnectServer", static_cast<HRESULT>(0x8004100EL)).rfind(
                  "IWbemLocator::ConnectServer: ", 0),
              0u);
}

// A thread that is already in the multithreaded apartment cannot join a
// single-threaded one: the owner is not made and the failure names the call.
TEST(ComApartment, EnterThrowsWhenTheThreadCannotJoinAndLeavesWhenItGoes) {
    std::string failure;
    bool left_cleanly = false;
    // An apartment belongs to its thread, so a thread of its own keeps the test from changing the
    // one gtest runs on.
    std::thread([&] {
        {
            // The inner block ends the owner's life before the next CoInitializeEx, which would
            // fail if the apartment were still held.
            const auto sta = win::ComApartment::enter();
        }
        // Left: the thread can now join the multithreaded apartment instead.
        left_cleanly = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        try {
            // If this does not throw, failure stays empty and the comparison after the join
            // reports it.
            const auto again = win::ComApartment::enter();
        } catch (const PlatformError& e) {
            failure = e.what();
        }
        // Only a successful CoInitializeEx may be balanced by CoUninitialize.
        if (left_cleanly) ::CoUninitialize();
    }).join();
    EXPECT_TRUE(left_cleanly) << "the single-threaded apartment was not left when its owner went";
    EXPECT_EQ(failure, "CoInitializeEx: " + win::hresult_message(RPC_E_CHANGED_MODE));
}

// The programs' COM libraries are delay-loaded, and the binding thunk keeps no
// floating-point register: VariantTimeToSystemTime, bound on its first call,
// saw 0 (the automation epoch) for its DATE. Called through the address
// system_function gives, it gets its argument. Each case runs in a process of
// its own, so nothing has bound it before.
TEST(SystemFunction, ADoubleArgumentReachesAFunctionCalledThroughItsAddress) {
    using VariantTimeToSystemTimeFn = INT(WINAPI*)(DOUBLE, LPSYSTEMTIME);
    const auto to_system_time = reinterpret_cast<VariantTimeToSystemTimeFn>(
        reinterpret_cast<void*>(win::system_function(L"oleaut32.dll", "VariantTimeToSystemTime")));
    SYSTEMTIME st{};
    ASSERT_TRUE(to_system_time(45000.75, &st));
    EXPECT_EQ(std::vector<int>({st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute}),
              std::vector<int>({2023, 3, 15, 18, 0}));
}

TEST(SystemFunction, AMissingLibraryOrFunctionIsAnErrorNamingIt) {
    const std::vector<std::pair<std::pair<const wchar_t*, const char*>, std::string>> cases = {
        {{L"kolvari-none.dll", "f"}, "LoadLibraryExW 'kolvari-none.dll': "},
        {{L"oleaut32.dll", "KolvariNone"}, "GetProcAddress 'oleaut32.dll!KolvariNone': "},
    };
    for (const auto& [call, prefix] : cases) {
        try {
            win::system_function(call.first, call.second);
            ADD_FAILURE() << "found " << call.second;
        } catch (const PlatformError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
        }
    }
}

}  // namespace
}  // namespace kolvari
