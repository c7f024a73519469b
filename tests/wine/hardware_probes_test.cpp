// The hardware and stability probes against the real backend in the prefix.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/concerns.h"
#include "base/diag_log.h"
#include "com_environment.h"
#include "log_lines.h"
#include "scan/probes.h"
#include "win/wide.h"
#include "win/win_platform.h"
#include "wine_support.h"

namespace kolvari {
namespace {

using namespace winetest;
using Strings = std::vector<std::string>;

// The environment is registered while globals are initialised, before any test can run, and
// googletest owns it from then on, so nothing here deletes it.
const auto* const com_env = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

constexpr const char* kMinidump = "C:\\Windows\\Minidump";

// The probes reach the platform, the log and the concern list through globals. Each test therefore
// gets its own platform object, a log in a folder of its own and an empty concern list, which lets
// it compare log and concerns as a whole: one unexpected line or entry fails it.
class HardwareProbesWineTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_platform(&p);
        log_dir = winetest::desktop_dir() + "\\kolvari hardware probes test";
        remove_tree(log_dir);
        make_dirs(log_dir);
        // The result of open converts to true on failure, hence ASSERT_FALSE.
        ASSERT_FALSE(diag_log().open(log_dir + "\\kolvari_debug.log"));
        master_concerns.clear();
    }
    void TearDown() override {
        // The log is closed before its folder is removed, as Windows does not delete a file held
        // open without delete sharing.
        diag_log().close();
        remove_tree(log_dir);
        master_concerns.clear();
        // The global pointer must not outlive p, which is destroyed with the fixture.
        set_platform(nullptr);
    }

    Strings log_lines() { return testlog::log_lines(read_file(log_dir + "\\kolvari_debug.log")); }

    win::WinPlatform p;
    std::string log_dir;
};

// Wine's first Win32_BIOS ReleaseDate, read without the probe.
std::optional<std::string> raw_release_date(Platform& p) {
    auto cursor = p.wmi_connect("")->list("Win32_BIOS", {"ReleaseDate"});
    WmiObject o;
    // No row at all gives nullopt, which the caller reports as a missing date. Further rows are
    // not looked at.
    if (!cursor->next(o)) return std::nullopt;
    return wmi_text(o.get("ReleaseDate"), "ReleaseDate");
}

TEST_F(HardwareProbesWineTest, HardwareInfoReadsWinesModelAndOldBiosWithoutASensor) {
    const auto release = raw_release_date(p);
    // The date is parsed from the leading yyyymmdd, so fewer than eight characters cannot be used.
    ASSERT_TRUE(release && release->size() >= 8) << "Wine reports no BIOS release date";
    const std::int64_t age = whole_days_between(parse_yyyymmdd(*release), p.now());

    const HardwareSummary s = get_hardware_info();
    ASSERT_TRUE(s.model);
    EXPECT_NE(*s.model, "Unknown");
    EXPECT_NE(s.model->find(' '), std::string::npos) << *s.model;
    EXPECT_NE(s.bios, "Unknown");        // replaced by SMBIOSBIOSVersion (or absent)
    EXPECT_EQ(s.temp, "Sensor Locked");  // Wine has no thermal zone
    // Wine's own firmware data carries a date years back; where Wine passes on
    // a host's recent firmware instead, no concern is due.
    RecordProperty("bios_release_date", *release);
    const Strings outdated = {"Firmware: BIOS is outdated (older than 2 years)."};
    // The limit is 730 days, twice 365, and is itself still in order: an age of 730 gives no
    // concern, 731 gives one.
    EXPECT_EQ(master_concerns.entries(), age > 730 ? outdated : Strings{}) << "BIOS date " << *release;
    EXPECT_EQ(log_lines(), Strings{"INFO - Getting Model/BIOS/Temp info..."});
}

TEST_F(HardwareProbesWineTest, WheaQueryRunsAndGivesThePlaceholderWithoutEvents) {
    const ResultList rows = get_hardware_stability();
    EXPECT_EQ(rows, (ResultList{Record{{"Status", std::string("No recent event logged.")}}}));
    EXPECT_TRUE(master_concerns.entries().empty());
    EXPECT_EQ(log_lines(), Strings{"INFO - Checking WHEA logs for hardware stability..."});
}

// Local wall-clock minute of a UTC FILETIME, worked out apart from the backend.
std::string local_minute(const FILETIME& utc) {
    SYSTEMTIME u, l;
    EXPECT_TRUE(FileTimeToSystemTime(&utc, &u));
    // A null zone means the machine's current one. This call applies the daylight rule in force on
    // the given date, so the hour is right even if the clocks changed since.
    EXPECT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &u, &l));
    char buf[32];
    // Seconds are cut off, not rounded: 10:41:59 gives 10:41.
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u", l.wYear, l.wMonth, l.wDay, l.wHour, l.wMinute);
    return buf;
}

TEST_F(HardwareProbesWineTest, OnlyRecentLowerCaseDumpsAreReported) {
    const bool had_folder = p.dir_exists(kMinidump);
    if (!had_folder) {
        // The folder's absence is the quiet case.
        EXPECT_EQ(get_recent_crashes(), (ResultList{Record{{"Status", std::string("No recent event logged.")}}}));
        EXPECT_EQ(log_lines(), Strings{"INFO - Checking for recent crash dumps..."});
        // The probe has now run once and logged its line. Opening the log again has to start it
        // afresh, because the check at the end expects that line once.
        ASSERT_FALSE(diag_log().open(log_dir + "\\kolvari_debug.log"));
    }
    make_dirs(kMinidump);
    // Only the first name may be reported. The second has an upper-case extension, the third is no
    // dump, and the fourth is made too old below.
    const Strings seeded = {"kolvari-121426-01.dmp", "kolvari-121326-01.DMP", "kolvari-notes.txt",
                            "kolvari-120126-01.dmp"};
    const FILETIME recent = filetime_ago(2 * 86400.0 + 123);
    for (const auto& name : seeded) write_file(std::string(kMinidump) + "\\" + name, "MDMP");
    // Creation times are set after the files are written, since a new file starts with the current
    // time. The digits in the names play no part in the expected date, which comes from this time
    // stamp.
    set_creation_time(std::string(kMinidump) + "\\kolvari-121426-01.dmp", recent);
    set_creation_time(std::string(kMinidump) + "\\kolvari-121326-01.DMP", filetime_ago(86400.0));
    set_creation_time(std::string(kMinidump) + "\\kolvari-notes.txt", filetime_ago(3600.0));
    // Eight days and a minute is outside the window, while the two days and 123 seconds of the
    // first file are inside it.
    set_creation_time(std::string(kMinidump) + "\\kolvari-120126-01.dmp", filetime_ago(8 * 86400.0 + 60));

    const ResultList rows = get_recent_crashes();

    // The seeded files go before the results are checked, so a failed check leaves none behind.
    // RemoveDirectoryW takes only an empty folder and so cannot remove other dumps.
    for (const auto& name : seeded) DeleteFileW(win::widen(std::string(kMinidump) + "\\" + name).c_str());
    if (!had_folder) RemoveDirectoryW(win::widen(kMinidump).c_str());

    const std::string date = local_minute(recent);
    EXPECT_EQ(rows, (ResultList{Record{{"Crash Date", date}, {"File", std::string("kolvari-121426-01.dmp")}}}));
    EXPECT_TRUE(has_crash_dumps(rows));
    EXPECT_EQ(master_concerns.entries(), Strings{"System Crash: BSOD MiniDump found from " + date});
    EXPECT_EQ(log_lines(), Strings{"INFO - Checking for recent crash dumps..."});
}

TEST_F(HardwareProbesWineTest, BenchmarkTextCarriesTheMeasuredDuration) {
    const std::string text = run_benchmark();
    std::smatch m;
    // The whole text has to match. Group 1 is the duration with one or two decimals, such as 12.5
    // or 12.53, and group 2 the verdict. The groups point into text, which must stay alive while m
    // is used.
    ASSERT_TRUE(
        std::regex_match(text, m, std::regex(R"(([0-9]+\.[0-9]{1,2}) ms \((Healthy|ALERT: Poor Performance)\))")))
        << text;
    const std::string shown = m[1];
    const double ms = std::stod(shown);
    EXPECT_GT(ms, 0.0) << "the workload ran between the readings";
    const bool slow = m[2] == "ALERT: Poor Performance";
    // 80.0 ms still counts as healthy, 80.01 as slow.
    EXPECT_EQ(slow, ms > 80.0);
    // The concern and the log line are built from the digits shown in the text, so all of them
    // must carry the same rounding.
    EXPECT_EQ(master_concerns.entries(),
              slow ? Strings{"Performance: CPU Benchmark took " + shown + "ms (Slow)."} : Strings{});
    EXPECT_EQ(log_lines(), (Strings{"INFO - Running CPU Benchmark...", "INFO - Benchmark finished: " + shown + "ms"}));
}

}  // namespace
}  // namespace kolvari
