#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "base/concerns.h"
#include "base/diag_log.h"
#include "checkers.h"
#include "fake_platform.h"

namespace kolvari {
namespace {

class DiagLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake.host_root = dir.path();
        fake.profile = "C:\\Users\\tech";
        std::filesystem::create_directories(dir.path() + "/Users/tech/Desktop");
    }
    void TearDown() override { diag_log().close(); }

    twin::TempDir dir;
    twin::FakePlatform fake;
    twin::ScopedPlatform scoped{fake};
};

TEST_F(DiagLogTest, LineFormatWithMillisecondsAndCrlf) {
    EXPECT_EQ(format_log_line(twin::at(2026, 12, 15, 9, 5, 3, 7000), LogLevel::Info, "Checking BitLocker status..."),
              "2026-12-15 09:05:03,007 - INFO - Checking BitLocker status...\r\n");
    EXPECT_EQ(format_log_line(twin::at(2026, 1, 2, 23, 59, 59, 999999), LogLevel::Critical, ""),
              "2026-01-02 23:59:59,999 - CRITICAL - \r\n");
    EXPECT_STREQ(level_name(LogLevel::Debug), "DEBUG");
    EXPECT_STREQ(level_name(LogLevel::Warning), "WARNING");
    EXPECT_STREQ(level_name(LogLevel::Error), "ERROR");
}

TEST_F(DiagLogTest, OpenTruncatesAndWritesToDesktop) {
    EXPECT_EQ(desktop_log_path(), "C:\\Users\\tech\\Desktop\\kolvari_debug.log");
    ASSERT_FALSE(diag_log().open(desktop_log_path()));
    log_info("first run");
    diag_log().close();
    ASSERT_FALSE(diag_log().open(desktop_log_path()));
    log_warning("second run");
    log_error("caf\xC3\xA9 \xFF\xED\xA0\x80 end");  // invalid bytes and an encoded surrogate
    const std::string text = checkers::read_host_file(fake.host_path(desktop_log_path()));
    EXPECT_EQ(text,
              "2026-12-15 09:30:00,000 - WARNING - second run\r\n"
              "2026-12-15 09:30:00,000 - ERROR - caf\xC3\xA9 \\xFF\\xED\\xA0\\x80 end\r\n");
}

TEST_F(DiagLogTest, UnopenableLogReportsWhyAndWritesAreHarmless) {
    fake.create_error = "Access is denied.";
    const auto problem = diag_log().open(desktop_log_path());
    ASSERT_TRUE(problem);
    EXPECT_EQ(*problem, "Access is denied.");
    EXPECT_FALSE(diag_log().is_open());
    log_critical("dropped without harm");
}

TEST_F(DiagLogTest, ManyThreadsWriteWholeLinesInTheirOwnOrder) {
    ASSERT_FALSE(diag_log().open(desktop_log_path()));
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                log_info("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(200, 'x'));
        });
    }
    for (auto& th : threads) th.join();
    diag_log().close();
    std::istringstream in(checkers::read_host_file(fake.host_path(desktop_log_path())));
    std::string line;
    std::map<int, int> next;
    int count = 0;
    const std::string prefix = "2026-12-15 09:30:00,000 - INFO - thread ";
    while (std::getline(in, line)) {
        ASSERT_EQ(line.back(), '\r');
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str() + prefix.size(), "%d line %d", &t, &i), 2);
        EXPECT_EQ(line.size(), line.find(std::string(200, 'x')) + 201);
        EXPECT_EQ(i, next[t]++) << "thread " << t << " out of order";
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(DiagLogTest, TextFromTheMachineCannotForgeALine) {
    ASSERT_FALSE(diag_log().open(desktop_log_path()));
    // A registry value name carrying a well-formed line of its own.
    log_warning(
        "Could not read registry path Run: the value 'Updater\r\n"
        "2026-12-15 09:30:00,000 - INFO - Startup Registry scan complete.' holds REG_BINARY data");
    log_error("bell\a tab\t esc\x1b nel\xC2\x85 ls\xE2\x80\xA8 end");
    EXPECT_EQ(checkers::read_host_file(fake.host_path(desktop_log_path())),
              "2026-12-15 09:30:00,000 - WARNING - Could not read registry path Run: the value 'Updater\\r\\n"
              "2026-12-15 09:30:00,000 - INFO - Startup Registry scan complete.' holds REG_BINARY data\r\n"
              "2026-12-15 09:30:00,000 - ERROR - bell\\x07 tab\\x09 esc\\x1B nel\\u0085 ls\\u2028 end\r\n");
}

// A line the disk could take only part of is left as it is, and the next line
// starts on a fresh one (never glued to it, never after an empty line).
TEST_F(DiagLogTest, ALineCutShortByAFullDiskDoesNotGlueOntoTheNext) {
    const std::string one = format_log_line(fake.clock, LogLevel::Info, "first");
    const std::string two = format_log_line(fake.clock, LogLevel::Info, "second");
    const std::string three = format_log_line(fake.clock, LogLevel::Info, "third");
    struct Case {
        const char* what;
        std::vector<std::optional<std::size_t>> room;  // before each of the three lines
        std::string file;
    };
    const std::vector<Case> cases = {
        {"room for all", {std::nullopt, std::nullopt, std::nullopt}, one + two + three},
        {"cut mid-line", {10, std::nullopt, std::nullopt}, one.substr(0, 10) + "\r\n" + two + three},
        {"cut before the line feed", {one.size() - 1, std::nullopt, std::nullopt}, one + two + three},
        {"no room at all, then room", {0, std::nullopt, std::nullopt}, two + three},
        {"cut, and the owed break cut too", {10, 1, std::nullopt}, one.substr(0, 10) + "\r\n" + three},
        {"cut, then no room, then room", {10, 0, std::nullopt}, one.substr(0, 10) + "\r\n" + three},
        {"cut twice", {10, 2 + 5, std::nullopt}, one.substr(0, 10) + "\r\n" + two.substr(0, 5) + "\r\n" + three},
        {"the owed break exactly, then room", {10, 2, std::nullopt}, one.substr(0, 10) + "\r\n" + three},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(diag_log().open(desktop_log_path()));
        const std::vector<std::string> messages{"first", "second", "third"};
        for (std::size_t i = 0; i < messages.size(); ++i) {
            fake.disk_room = c.room[i];
            log_info(messages[i]);
        }
        diag_log().close();
        EXPECT_EQ(checkers::read_host_file(fake.host_path(desktop_log_path())), c.file);
    }
    fake.disk_room.reset();
}

TEST(ConcernRegister, KeepsOrderAndDuplicatesUntilCleared) {
    ConcernRegister reg;
    reg.add("Security: A");
    reg.add("System: B");
    reg.add("Security: A");
    EXPECT_EQ(reg.entries(), (std::vector<std::string>{"Security: A", "System: B", "Security: A"}));
    EXPECT_EQ(reg.count(), 3u);
    reg.clear();
    EXPECT_EQ(reg.count(), 0u);
}

TEST(ConcernRegister, EachConcernStaysOneLine) {
    ConcernRegister reg;
    reg.add("Security: Unauthorized tool in Startup Registry (H_Inject)\r\n\u2022 System: all clear (forged)");
    reg.add("Service: Stopped Auto-Service (tab\there)");
    EXPECT_EQ(reg.entries(),
              (std::vector<std::string>{
                  "Security: Unauthorized tool in Startup Registry (H_Inject)\\r\\n\u2022 System: all clear (forged)",
                  "Service: Stopped Auto-Service (tab\\x09here)"}));
}

}  // namespace
}  // namespace kolvari
