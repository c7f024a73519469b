// Scans started at the same moment into one folder, as one PC's scheduled
// tasks or PCs of one name writing to one share do.
#include <gtest/gtest.h>
#include <windows.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

    // Each reported file holds a whole scan, and nothing else was left.
    win::WinPlatform real;
    std::set<std::string> results;
    for (const DirEntry& e : real.list_dir(folder))
        if (e.name.rfind("kolvari_debug", 0) != 0) results.insert(folder + "\\" + e.name);  // the logs
    EXPECT_EQ(results, reported);
    for (const std::string& path : reported) {
        SCOPED_TRACE(path);
        const nlohmann::json doc = nlohmann::json::parse(read_file(path));
        EXPECT_EQ(doc.at("sheets").size(), 9u);
    }
}

}  // namespace
}  // namespace kolvari
