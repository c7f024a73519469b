// The four security probes on the real backend, in the private prefix.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/concerns.h"
#include "base/diag_log.h"
#include "com_environment.h"
#include "log_lines.h"
#include "scan/probes.h"
#include "win/raii.h"
#include "win/wide.h"
#include "win/win_platform.h"
#include "wine_support.h"

namespace kolvari {
namespace {

using namespace winetest;
using Concerns = std::vector<std::string>;
using Lines = std::vector<std::string>;

const auto* const com_env = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

const std::string kMachineRun = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kUserRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class SecurityProbesWineTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_platform(&real);
        ASSERT_FALSE(diag_log().open(desktop_log_path()));
        master_concerns.clear();
    }
    void TearDown() override {
        diag_log().close();
        remove_tree(desktop_log_path());
        master_concerns.clear();
    }

    static Lines log_lines() { return testlog::log_lines(read_file(desktop_log_path())); }

    win::WinPlatform real;
};

TEST_F(SecurityProbesWineTest, WithoutSecurityCenterThePlaceholderAndTheConcernFollow) {
    const ResultList rows = get_security_suite();
    EXPECT_EQ(rows, (ResultList{Record{{"Type", std::string("Security")},
                                       {"Name", std::string("Windows Defender")},
                                       {"Status", std::string("Unknown")}}}));
    EXPECT_EQ(master_concerns.entries(), Concerns{"Security: Could not verify Antivirus status via WMI."});
    const Lines lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "INFO - Starting Security Suite scan...");
    EXPECT_EQ(lines[1],
              "ERROR - Security Suite failed: IWbemLocator::ConnectServer 'root\\SecurityCenter2': "
              "Invalid namespace (0x8004100E)");
}

TEST_F(SecurityProbesWineTest, RunKeysOfBothHivesWithAStopAtBinaryData) {
    const std::string remote_name = "Caf\xC3\xA9 remote \xE2\x82\xAC";
    const std::string long_data = "C:\\" + std::string(40000, 'L') + "\\tool.exe";
    // Wine lists values by name, so the names fix the order.
    reg_set_text(HKEY_LOCAL_MACHINE, kMachineRun, "kolvari 1 first", "C:\\Kolvari\\first.exe");
    reg_set(HKEY_LOCAL_MACHINE, kMachineRun, "kolvari 2 blob", REG_BINARY, std::string("\x01\x02\x03", 3));
    reg_set_text(HKEY_LOCAL_MACHINE, kMachineRun, "kolvari 3 after", "C:\\AnyDesk\\AnyDesk.exe");
    reg_set_text(HKEY_CURRENT_USER, kUserRun, remote_name, "\"C:\\Program Files\\TeamViewer\\TeamVIEWER.exe\" -min");
    reg_set_text(HKEY_CURRENT_USER, kUserRun, "kolvari expand", "%ProgramFiles%\\Kolvari\\tool.exe", REG_EXPAND_SZ);
    reg_set_text(HKEY_CURRENT_USER, kUserRun, "kolvari long", long_data);

    const ResultList rows = get_startup_registry();

    reg_delete_value(HKEY_LOCAL_MACHINE, kMachineRun, "kolvari 1 first");
    reg_delete_value(HKEY_LOCAL_MACHINE, kMachineRun, "kolvari 2 blob");
    reg_delete_value(HKEY_LOCAL_MACHINE, kMachineRun, "kolvari 3 after");
    reg_delete_value(HKEY_CURRENT_USER, kUserRun, remote_name);
    reg_delete_value(HKEY_CURRENT_USER, kUserRun, "kolvari expand");
    reg_delete_value(HKEY_CURRENT_USER, kUserRun, "kolvari long");

    auto run_row = [](const std::string& name, const std::string& path, const std::string& status) {
        return Record{{"Name", name}, {"Path", path}, {"AI Status", status}};
    };
    const ResultList expected = {
        run_row("kolvari 1 first", "C:\\Kolvari\\first.exe", "Healthy"),
        run_row(remote_name, "\"C:\\Program Files\\TeamViewer\\TeamVIEWER.exe\" -min", "ALERT: Unauthorized Startup"),
        run_row("kolvari expand", "%ProgramFiles%\\Kolvari\\tool.exe", "Healthy"),
        run_row("kolvari long", long_data, "Healthy"),
    };
    // Only our own rows are compared: the prefix may hold Run values of its own.
    ResultList ours;
    for (const auto& r : rows)
        if (std::find(expected.begin(), expected.end(), r) != expected.end() || r.text("Name").find("kolvari") == 0)
            ours.push_back(r);
    EXPECT_EQ(ours, expected);
    EXPECT_EQ(master_concerns.entries(),
              Concerns{"Security: Unauthorized tool in Startup Registry (" + remote_name + ")"});
    EXPECT_EQ(log_lines(), (Lines{"INFO - Starting Startup Registry scan...",
                                  "WARNING - Could not read registry path " + kMachineRun +
                                      ": the value 'kolvari 2 blob' holds REG_BINARY data, not a single text",
                                  "INFO - Startup Registry scan complete."}));
}

TEST_F(SecurityProbesWineTest, WinesNullRestorePointIsAReadFailureWithoutConcern) {
    EXPECT_EQ(get_last_restore_point(), "Access Denied / Disabled");
    EXPECT_EQ(master_concerns.entries(), Concerns{});
    EXPECT_EQ(log_lines(),
              (Lines{"INFO - Retrieving last System Restore Point...",
                     "ERROR - Restore point retrieval failed: the newest restore point has no CreationTime"}));
}

TEST_F(SecurityProbesWineTest, BitLockerFromAStandInManageBde) {
    struct Case {
        std::string output;
        int exit_code;
        std::string result;
        Concerns concerns;
        Lines log;
    };
    const std::string banner =
        "BitLocker Drive Encryption: Configuration Tool version 10.0.19041\r\n"
        "Copyright (C) 2013 Microsoft Corporation. All rights reserved.\r\n\r\n";
    const std::vector<Case> cases = {
        {banner + "Volume C: [OS]\r\n    Protection Status:    Protection Off\r\n",
         0,
         "SUSPENDED (Risk!)",
         {"Security: BitLocker is SUSPENDED on C: drive."},
         {"INFO - Checking BitLocker status..."}},
        {banner + "ERROR: An attempt to access a required resource was denied.\r\n",
         -2147024891,
         "N/A",
         {},
         {"INFO - Checking BitLocker status...",
          "ERROR - BitLocker status unavailable: manage-bde exited with status -2147024891 (0x80070005): "
          "ERROR: An attempt to access a required resource was denied."}},
        {banner + "Volume C: [OS]\r\n    Protection Status:    Protection On\r\n",
         0,
         "Protected",
         {},
         {"INFO - Checking BitLocker status..."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        master_concerns.clear();
        ASSERT_FALSE(diag_log().open(desktop_log_path()));
        place_tool("manage-bde.exe", StubBehaviour{c.output, c.exit_code});
        EXPECT_EQ(get_bitlocker(), c.result);
        EXPECT_EQ(master_concerns.entries(), c.concerns);
        EXPECT_EQ(log_lines(), c.log);
        EXPECT_EQ(tool_args("manage-bde.exe"), (std::vector<std::string>{"-status", "C:"}));
    }
    remove_tool("manage-bde.exe");

    master_concerns.clear();
    ASSERT_FALSE(diag_log().open(desktop_log_path()));
    EXPECT_EQ(get_bitlocker(), "N/A");
    EXPECT_EQ(master_concerns.entries(), Concerns{});
    EXPECT_EQ(log_lines(), Lines{"INFO - Checking BitLocker status..."});
}

}  // namespace
}  // namespace kolvari
