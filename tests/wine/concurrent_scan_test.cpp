// Scans started at the same moment into one folder, as one PC's scheduled
// tasks or PCs of one name writing to one share do.
#include <gtest/gtest.h>
#include <windows.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fleet/fleet.h"
#include "scan/sheets.h"
#include "wine_support.h"
#include "win/win_platform.h"

namespace kolvari {
namespace {

using namespace winetest;

struct Started {
    ChildRun run;
    std::string error;  // why it could not be run
};

std::string report_line(const std::string& output) {
    const std::size_t at = output.find("REPORT: ");
    if (at == std::string::npos) return {};
    return output.substr(at + 8, output.find_first_of("\r\n", at) - (at + 8));
}

TEST(ConcurrentScans, StampedScansStartedTogetherEachWriteAFileOfTheirOwn) {
    const std::string folder = "C:\\together";
    remove_tree(folder);
    const std::string command = "\"" + env_path("KOLVARI_EXE") + "\" --scan --out " + folder + " --stamp --format json";
    constexpr int kRounds = 4;
    constexpr int kTogether = 3;
    std::set<std::string> reported;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<Started> runs(kTogether);
        std::vector<std::thread> starters;
        for (Started& s : runs)
            starters.emplace_back([&command, &s] {
                try {
                    s.run = run_program(command);
                } catch (const std::exception& e) {
                    s.error = e.what();
                }
            });
        for (std::thread& t : starters) t.join();
        for (const Started& s : runs) {
            ASSERT_EQ(s.error, "");
            EXPECT_LE(s.run.exit_code, 1u) << s.run.output;
            const std::string path = report_line(s.run.output);
            ASSERT_FALSE(path.empty()) << s.run.output;
            EXPECT_TRUE(reported.insert(path).second) << "two scans reported " << path;
        }
    }

    // Each reported file holds a whole scan and has a log of its own, named
    // with the same suffix, that holds that one scan; nothing else was left.
    win::WinPlatform real;
    std::set<std::string> results, logs, expected_logs;
    for (const DirEntry& e : real.list_dir(folder))
        (e.name.rfind("kolvari_debug", 0) == 0 ? logs : results).insert(folder + "\\" + e.name);
    EXPECT_EQ(results, reported);
    for (const std::string& path : reported) {
        SCOPED_TRACE(path);
        const nlohmann::json doc = nlohmann::json::parse(read_file(path));
        EXPECT_EQ(doc.at("sheets").size(), kDataSheetCount)
            << "every data sheet, the unattended scan's Checks, Software and Autostart too";
        const std::string name = path.substr(path.rfind('\\') + 1);
        const std::string log = folder + "\\kolvari_debug_" +
                                name.substr(std::string("Kolvari_Result_").size(), name.size() - 20) + ".log";
        expected_logs.insert(log);
        if (!file_exists(log)) continue;
        const std::string text = read_file(log);
        EXPECT_EQ(count_of(text, " - INFO - === STARTING FULL EXCEL EXPORT ==="), 1) << text;
        EXPECT_EQ(count_of(text, " - INFO - Excel export finished successfully."), 1) << text;
    }
    EXPECT_EQ(logs, expected_logs);

    // A scan after them compares itself with the scan that the roll-up takes
    // for its baseline: the newest of the last round, by start and then name.
    const ChildRun after = run_program(command);
    ASSERT_LE(after.exit_code, 1u) << after.output;
    const std::string newest = report_line(after.output);
    const nlohmann::json doc = nlohmann::json::parse(read_file(newest));
    set_platform(&real);
    FleetRequest request;
    request.now_utc_micros = real.now().micros - std::int64_t{real.utc_offset_minutes()} * 60 * kMicrosPerSecond;
    const FleetSelection fleet = select_fleet(folder, request);
    set_platform(nullptr);
    ASSERT_EQ(fleet.machines.size(), 1u);
    EXPECT_EQ(folder + "\\" + fleet.machines[0].file, newest);
    ASSERT_TRUE(fleet.machines[0].baseline_file.has_value());
    EXPECT_EQ(doc.at("changes").at("baseline").at("file").get<std::string>(), *fleet.machines[0].baseline_file);
    remove_tree(folder);
}

}  // namespace
}  // namespace kolvari
