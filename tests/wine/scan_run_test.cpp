// A whole scan against the real backend, on a worker thread as the window runs it.
#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/diag_log.h"
#include "com_environment.h"
#include "run/scan_run.h"
#include "scan/host_figures.h"
#include "scan/probes.h"
#include "win/raii.h"
#include "win/wide.h"
#include "win/win_platform.h"
#include "wine_support.h"

namespace kolvari {
namespace {

using namespace winetest;

// Runs scans on a fresh thread and judges them by their console lines and by the files they leave.
// The fixture installs its platform with set_platform and opens the log before each test, and a
// scan depends on both. The COM environment is registered during static initialisation, so gtest
// sets it up before the first test and deletes it at the end.
const auto* const com_env = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

// Runs one scan on its own thread; returns the failure text, empty on success,
// followed by the system's own text where the failure carries one.
std::string scan_on_worker(std::vector<std::string>& console) {
    // The worker writes this and the console lines, and they are read only after the join, so no
    // lock is needed.
    std::string failure;
    std::thread worker([&] {
        // An exception that left the thread's function would end the whole test program.
        try {
            export_to_excel([&](const std::string& line) { console.push_back(line); });
        } catch (const ActionableError& e) {
            failure = std::string(e.what()) + " | " + e.system_text();
        } catch (const std::exception& e) {
            failure = e.what();
            // An empty message would otherwise be taken for success.
            if (failure.empty()) failure = "(empty error)";
        }
    });
    worker.join();
    return failure;
}

// Uses a platform of its own, so it does not depend on the installed one, and matches ".tmp"
// anywhere in a name.
std::vector<std::string> desktop_temp_files() {
    std::vector<std::string> names;
    win::WinPlatform p;
    for (const auto& e : p.list_dir(winetest::desktop_dir()))
        if (e.name.find(".tmp") != std::string::npos) names.push_back(e.name);
    return names;
}

class ScanRunWineTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_platform(&p);
        // A true result from open means failure.
        ASSERT_FALSE(diag_log().open(desktop_log_path()));
        target = dashboard_path(p.computer_name());
        // Removed first, so a dashboard found later must come from the scan under test.
        remove_tree(target);
    }
    void TearDown() override {
        diag_log().close();
        remove_tree(target);
        // The platform is a member of the fixture, so the pointer must be cleared before the
        // fixture is destroyed.
        set_platform(nullptr);
    }

    win::WinPlatform p;
    std::string target;
};

TEST_F(ScanRunWineTest, WritesTheDashboardAndASecondScanReplacesIt) {
    std::vector<std::string> console;
    ASSERT_EQ(scan_on_worker(console), "");
    EXPECT_EQ(console, (std::vector<std::string>{"Running Full Inventory...", "SUCCESS: Report saved to Desktop."}));
    ASSERT_TRUE(file_exists(target));
    // An .xlsx workbook is a ZIP archive, and those begin with the letters PK.
    EXPECT_EQ(read_file(target).substr(0, 2), "PK");

    // This text begins with "an", so finding PK afterwards proves that the file was replaced.
    write_file(target, "an older file");
    // The helper appends, so lines of the first scan would otherwise remain.
    console.clear();
    ASSERT_EQ(scan_on_worker(console), "");
    EXPECT_EQ(read_file(target).substr(0, 2), "PK");
    EXPECT_EQ(console.back(), "SUCCESS: Report saved to Desktop.");
    EXPECT_TRUE(desktop_temp_files().empty());
}

TEST_F(ScanRunWineTest, AWorkbookHeldOpenFailsTheScanAndStaysIntact) {
    write_file(target, "held open by a spreadsheet program");
    // Share mode 0 keeps every other open of the file out, as a program holding the workbook
    // would.
    win::UniqueFileHandle lock(
        CreateFileW(win::widen(target).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(lock);
    std::vector<std::string> console;
    const std::string failure = scan_on_worker(console);
    // Only the part up to the last colon is compared, since the system's own wording follows it.
    EXPECT_EQ(
        failure.rfind("The dashboard '" + target +
                          "' is open in another program. Close it and scan again. | MoveFileExW '" + target + "': ",
                      0),
        0u)
        << failure;
    EXPECT_EQ(console, std::vector<std::string>{"Running Full Inventory..."});
    // The handle must go before the file is read, because its share mode shuts out this process
    // too.
    lock.reset();
    EXPECT_EQ(read_file(target), "held open by a spreadsheet program");
    EXPECT_TRUE(desktop_temp_files().empty());
}

// The Network value is what Wine's network list reports for this machine,
// read locally; the test prints it, since it follows the host's network.
TEST_F(ScanRunWineTest, TheNetworkValueIsWhatTheNetworkListReports) {
    const NetworkConnectivity read = p.network_connectivity();
    const std::string expected = network_text(read);
    std::cout << "Wine's network list: internet " << read.internet << ", local network " << read.local_network
              << ": \"" << expected << "\"" << std::endl;
    RecordProperty("network", expected);
    EXPECT_EQ(get_network_status(), expected);

    ScanRequest request;
    // With the first format off and the second on, one JSON file is expected and no dashboard.
    request.formats = ReportFormats{false, true};
    std::vector<std::string> written;
    std::thread worker([&] { written = run_scan(request, [](const std::string&) {}).written; });
    worker.join();
    ASSERT_EQ(written.size(), 1u);
    const nlohmann::json result = nlohmann::json::parse(read_file(written[0]));
    // TearDown removes only the dashboard, so this file has to be deleted here.
    remove_tree(written[0]);
    std::vector<std::string> network;
    // Collects each matching row, so a missing or doubled Network row fails the comparison with a
    // one-entry list.
    for (const auto& row : result["summary"])
        if (row["label"] == "Network") network.push_back(row["value"]);
    EXPECT_EQ(network, std::vector<std::string>{expected});
    EXPECT_EQ(read_file(desktop_log_path()).find("Network status unavailable"), std::string::npos);
}

}  // namespace
}  // namespace kolvari
