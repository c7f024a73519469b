#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "base/concerns.h"
#include "base/diag_log.h"
#include "checkers.h"
#include "fake_platform.h"
#include "run/scan_run.h"
#include "scan/host_figures.h"
#include "scan/probes.h"

namespace kolvari {
namespace {

namespace fs = std::filesystem;
using twin::at;

TEST(HostFigures, TextsFollowTheNumberRules) {
    const LocalTime now = at(2026, 12, 15, 12, 0, 0);
    EXPECT_EQ(uptime_text(at(2026, 12, 14, 16, 0, 0), now), "0 Days");  // 20 hours
    EXPECT_EQ(uptime_text(at(2026, 12, 14, 6, 0, 0), now), "1 Days");   // 30 hours
    EXPECT_EQ(uptime_text(at(2026, 12, 12, 11, 0, 0), now), "3 Days");
    EXPECT_EQ(total_ram_text(17179869184ULL), "16.0 GB");
    EXPECT_EQ(total_ram_text(17029623808ULL), "15.86 GB");
    EXPECT_EQ(disk_space_text(DiskSpace{511ULL << 30, 3ULL << 29}), "1.5 GB Free / 511.0 GB Total");
    EXPECT_EQ(disk_space_text(DiskSpace{0, 0}), "0.0 GB Free / 0.0 GB Total");
    EXPECT_EQ(os_build_text(OsVersion{10, 0, 22631}), "10.0.22631");
}

class ScanRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake.host_root = dir.path();
        fake.profile = "C:\\Users\\tech";
        fs::create_directories(desktop());
        ASSERT_FALSE(diag_log().open(desktop_log_path()));
    }
    void TearDown() override { diag_log().close(); }

    std::string desktop() const { return dir.path() + "/Users/tech/Desktop"; }
    std::string target() const { return desktop() + "/Kolvari_Dashboard_PC-01.xlsx"; }
    std::string log_text() const { return checkers::read_host_file(desktop() + "/kolvari_debug.log"); }
    std::vector<std::string> desktop_files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(desktop())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    void run() {
        export_to_excel([this](const std::string& line) { console.push_back(line); });
    }

    twin::TempDir dir;
    twin::FakePlatform fake;
    twin::ScopedPlatform scoped{fake};
    std::vector<std::string> console;
};

TEST_F(ScanRunTest, WritesTheDashboardAndCallsEveryProbeInOrder) {
    master_concerns.add("Security: left over from an earlier scan");
    run();
    EXPECT_EQ(console, (std::vector<std::string>{"Running Full Inventory...", "SUCCESS: Report saved to Desktop."}));
    EXPECT_EQ(fake.com_inits, 1);
    EXPECT_EQ(fake.com_uninits, 1);
    EXPECT_TRUE(fs::exists(target()));
    EXPECT_EQ(desktop_files(), (std::vector<std::string>{"Kolvari_Dashboard_PC-01.xlsx", "kolvari_debug.log"}));
    for (const auto& c : master_concerns.entries()) EXPECT_NE(c, "Security: left over from an earlier scan");

    const std::vector<std::string> expected = {
        "INFO - === STARTING FULL EXCEL EXPORT ===",
        "INFO - Getting Model/BIOS/Temp info...",
        "INFO - Starting Security Suite scan...",
        "INFO - Checking BitLocker status...",
        "INFO - Retrieving last System Restore Point...",
        "INFO - Running CPU Benchmark...",
        "INFO - Checking WHEA logs for hardware stability...",
        "INFO - Checking for recent crash dumps...",
        "INFO - Starting Startup Registry scan...",
        "INFO - Scanning installed programs...",
        "INFO - Scanning PNP Drivers...",
        "INFO - Scanning running processes...",
        "INFO - Scanning Windows services...",
        "INFO - Scanning browser extensions...",
        "INFO - Excel export finished successfully.",
    };
    const std::string log = log_text();
    std::size_t pos = 0;
    for (const auto& line : expected) {
        const auto found = log.find(line + "\r\n", pos);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
        pos = found;
    }
}

TEST_F(ScanRunTest, SecondScanReplacesTheFileAndStartsWithAnEmptyRegister) {
    run();
    const auto first = fs::last_write_time(target());
    master_concerns.add("Process: from between the scans");
    run();
    EXPECT_GE(fs::last_write_time(target()), first);
    for (const auto& c : master_concerns.entries()) EXPECT_NE(c, "Process: from between the scans");
    EXPECT_EQ(fake.com_inits, 2);
    EXPECT_EQ(fake.com_uninits, 2);
}

TEST_F(ScanRunTest, ComFailureEndsTheRunWithNothingToRelease) {
    fake.com_error = "CoInitializeEx: Not enough memory resources are available. (0x8007000E)";
    try {
        run();
        FAIL() << "the COM failure must reach the caller";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "CoInitializeEx: Not enough memory resources are available. (0x8007000E)");
    }
    EXPECT_EQ(fake.com_uninits, 0);
    EXPECT_TRUE(console.empty());
    EXPECT_FALSE(fs::exists(target()));
}

// Each failing step after COM: the failure reaches the caller unchanged, COM is
// released, no success line, and a workbook from before stays as it was.
TEST_F(ScanRunTest, FailingStepsPassTheirErrorOnAndKeepThePreviousWorkbook) {
    struct Case {
        const char* name;
        std::function<void(twin::FakePlatform&)> break_it;
        const char* error;
        bool inventory_printed;
    } cases[] = {
        {"computer name", [](auto& f) { f.computer_error = "GetComputerNameW: Access is denied."; },
         "GetComputerNameW: Access is denied.", false},
        {"process walk", [](auto& f) { f.processes_error = "CreateToolhelp32Snapshot: Access is denied."; },
         "CreateToolhelp32Snapshot: Access is denied.", true},
        {"extension folder",
         [](auto& f) {
             f.dirs["C:\\Users\\tech\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Extensions"].list_error =
                 "FindFirstFileExW: Access is denied.";
         },
         "FindFirstFileExW: Access is denied.", true},
        {"boot time", [](auto& f) { f.boot_error = "boot time unreadable"; }, "boot time unreadable", true},
        {"memory", [](auto& f) { f.memory_error = "GlobalMemoryStatusEx: failed"; }, "GlobalMemoryStatusEx: failed",
         true},
        {"disk", [](auto& f) { f.disks.clear(); }, "The system cannot find the path specified.", true},
        {"os version", [](auto& f) { f.os_error = "RtlGetVersion failed"; }, "RtlGetVersion failed", true},
        {"locked target",
         [](auto& f) {
             f.replace_error =
                 "MoveFileExW 'C:\\Users\\tech\\Desktop\\Kolvari_Dashboard_PC-01.xlsx': The process "
                 "cannot access the file because it is being used by another process.";
         },
         "MoveFileExW 'C:\\Users\\tech\\Desktop\\Kolvari_Dashboard_PC-01.xlsx': The process cannot access the file "
         "because it is being used by another process.",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        twin::FakePlatform broken;
        broken.host_root = fake.host_root;
        broken.profile = fake.profile;
        if (std::string(c.name) == "extension folder")
            broken.add_dir("C:\\Users\\tech\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Extensions");
        c.break_it(broken);
        twin::ScopedPlatform use(broken);
        { std::ofstream(target(), std::ios::binary) << "previous workbook"; }
        console.clear();
        try {
            run();
            ADD_FAILURE() << "the failure must reach the caller";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        EXPECT_EQ(broken.com_inits, 1);
        EXPECT_EQ(broken.com_uninits, 1);
        EXPECT_EQ(console, c.inventory_printed ? std::vector<std::string>{"Running Full Inventory..."}
                                               : std::vector<std::string>{});
        EXPECT_EQ(checkers::read_host_file(target()), "previous workbook");
        EXPECT_EQ(desktop_files(), (std::vector<std::string>{"Kolvari_Dashboard_PC-01.xlsx", "kolvari_debug.log"}));
        EXPECT_EQ(log_text().find("Excel export finished successfully."), std::string::npos);
    }
}

TEST_F(ScanRunTest, AMissingDesktopFailsAfterTheProbesAndReleasesCom) {
    diag_log().close();
    fs::remove_all(desktop());
    try {
        run();
        FAIL() << "writing into a missing folder must fail the scan";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Kolvari_Dashboard_PC-01.xlsx"), std::string::npos) << e.what();
    }
    EXPECT_EQ(console, std::vector<std::string>{"Running Full Inventory..."});
    EXPECT_EQ(fake.com_uninits, 1);
    EXPECT_FALSE(fs::exists(desktop()));
}

}  // namespace
}  // namespace kolvari
