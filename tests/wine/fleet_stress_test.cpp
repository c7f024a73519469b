// The parallel roll-up, run again and again over one folder on every core:
// each run must end, end as the first did, and leave the same workbook. Its
// reader threads start and end by the dozen in each run, which is where the
// Windows build's runtime has failed before (destroying a thread's objects
// at its exit) while the native build never did.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "base/parallel.h"
#include "base/texts.h"
#include "win/win_platform.h"
#include "wine_support.h"

namespace kolvari {
namespace {

using namespace winetest;

const char* const kFolder = "C:\\fleet-stress";
const char* const kOutFolder = "C:\\fleet-stress-out";
constexpr int kComputers = 240;
constexpr int kRuns = 60;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A scan's start as a result writes it, in UTC, `minutes_ago` before now:
// recent, so that no computer is stale and no day count changes between runs.
std::string started(int minutes_ago) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t{};
    t.LowPart = now.dwLowDateTime;
    t.HighPart = now.dwHighDateTime;
    t.QuadPart -= static_cast<std::uint64_t>(minutes_ago) * 60 * 10000000;
    const FILETIME then{t.LowPart, t.HighPart};
    SYSTEMTIME s;
    FileTimeToSystemTime(&then, &s);
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.000+00:00", s.wYear, s.wMonth, s.wDay, s.wHour,
                  s.wMinute, s.wSecond);
    return text;
}

// The fixture's result of one real scan of `pc` (in capitals), as the
// computer `name` (likewise) scanned `minutes_ago` before now.
std::string result_of(const std::string& fixture, const std::string& pc, const std::string& name, int minutes_ago) {
    std::string bytes = replaced(replaced(read_file(fixture), pc, name), ascii_lower(pc), ascii_lower(name));
    const std::string key = "\"scan_started\": \"";
    const std::size_t at = bytes.find(key) + key.size();
    return bytes.replace(at, bytes.find('"', at) - at, started(minutes_ago));
}

// What a workbook holds: each part's name, size and CRC-32 from the ZIP's
// central directory, less the document properties, which hold the time it
// was written.
std::map<std::string, std::string> workbook_parts(const std::string& bytes) {
    auto u16 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]) |
                                          static_cast<unsigned char>(bytes[at + 1]) << 8);
    };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    std::map<std::string, std::string> parts;
    const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos || end + 22 > bytes.size()) return parts;
    std::size_t at = u32(end + 16);
    for (std::uint32_t n = u16(end + 10); n > 0 && at + 46 <= bytes.size() && u32(at) == 0x02014b50; --n) {
        const std::string name = bytes.substr(at + 46, u16(at + 28));
        if (name != "docProps/core.xml")
            parts[name] = std::to_string(u32(at + 24)) + " bytes, CRC " + std::to_string(u32(at + 16));
        at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
    }
    return parts;
}

std::size_t lines_with(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The roll-up's threads come from the process's affinity mask, as
// GetProcessAffinityMask gives it: held to one processor, it counts one.
TEST(FleetStress, TheProcessorsCountedAreThoseOfTheAffinityMask) {
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    win::WinPlatform p;
    EXPECT_EQ(p.usable_processors(), processors_allowed(process, system));
    const DWORD_PTR first = process & (~process + 1);
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), first));
    const unsigned held = p.usable_processors();
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process));
    EXPECT_EQ(held, 1u);
}

TEST(FleetStress, TheParallelRollUpEndsAlikeInEveryRunOnAllCores) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: the roll-up starts no threads";
    remove_tree(kFolder);
    remove_tree(kOutFolder);
    make_dirs(kFolder);
    make_dirs(kOutFolder);
    // Computers of two real scans' kinds; every fourth also has an earlier
    // scan, so that choosing reads two files and the Changes sheet has rows.
    const std::string fixtures = env_path("KOLVARI_SOURCE_DIR") + "\\tests\\fixtures\\fleet-v2\\";
    for (int i = 0; i < kComputers; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "STRESS-%03d", i);
        const bool two = i % 2 == 0;
        const std::string fixture =
            fixtures + (two ? "Kolvari_Result_FLEET-PC2.json" : "Kolvari_Result_FLEET-PC3.json");
        const std::string pc = two ? "FLEET-PC2" : "FLEET-PC3";
        write_file(std::string(kFolder) + "\\Kolvari_Result_" + name + ".json", result_of(fixture, pc, name, 1));
        if (i % 4 == 0)
            write_file(std::string(kFolder) + "\\Kolvari_Result_" + name + "_earlier.json",
                       result_of(fixtures + "Kolvari_Result_FLEET-PC3.json", "FLEET-PC3", name, 60));
    }
    const std::string workbook = std::string(kOutFolder) + "\\Kolvari_Fleet.xlsx";
    const std::string command =
        "\"" + env_path("KOLVARI_EXE") + "\" --fleet " + kFolder + " --out " + workbook + " --stale-after 30";

    std::string first_output;
    std::map<std::string, std::string> first_parts;
    win::WinPlatform p;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        // A deadline many times a run's own time: a hung run fails here.
        const ChildRun r = run_program(command, 60000);
        ASSERT_EQ(r.exit_code, 1u) << "every computer has concerns\n" << r.output.substr(0, 2000);
        ASSERT_NE(r.output.find("REPORT: " + workbook), std::string::npos) << r.output.substr(0, 2000);
        const std::map<std::string, std::string> parts = workbook_parts(read_file(workbook));
        for (const DirEntry& e : p.list_dir(kOutFolder)) ASSERT_EQ(e.name, "Kolvari_Fleet.xlsx");
        if (run == 0) {
            first_output = r.output;
            first_parts = parts;
            ASSERT_GT(parts.count("xl/worksheets/sheet1.xml"), 0u) << "a workbook's parts";
            // Every computer is a Machines row, and every fourth was compared with its earlier scan.
            EXPECT_EQ(lines_with(r.output, " concerns, "), std::size_t{kComputers}) << r.output;
            EXPECT_EQ(lines_with(r.output, " concerns, no earlier scan"), std::size_t{kComputers - kComputers / 4})
                << r.output;
            continue;
        }
        ASSERT_EQ(r.output, first_output);
        ASSERT_EQ(parts, first_parts);
    }
    remove_tree(kFolder);
    remove_tree(kOutFolder);
}

}  // namespace
}  // namespace kolvari
