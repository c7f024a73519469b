// The fleet roll-up: which scan result in a folder stands for which computer.
// Every "*.json" file directly in the folder is read once through platform()
// and checked whole; what is kept of it is small (the Machines row, where its
// lists lie, their columns), so memory does not grow with the rows of the
// files. The rows themselves are copied later, file by file, by the workbook.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "report/result_file.h"

namespace kolvari {

// A result larger than this is not read: the program writes a few hundred
// kilobytes for a PC, and a few megabytes for one with a hundred times the
// usual programs, services and processes.
inline constexpr std::uint64_t kMaxResultBytes = 64ull << 20;

// The Summary values the Machines sheet shows, by their Summary labels, in its column order.
inline constexpr std::array<const char*, 9> kMachineValues{
    "OS Build",           "Model",          "BIOS", "Total RAM", "C: Space", "Uptime", "Bitlocker",
    "Last Restore Point", "Benchmark Score"};

// One computer, as its newest usable result shows it.
struct FleetMachine {
    std::string computer;   // the DNS host name as that result writes it
    std::string scan_time;  // its start: "2026-12-15 10:04:05 +01:00"
    std::string file;       // its file name in the folder
    std::uint64_t file_size = 0;
    std::uint64_t file_hash = 0;  // to notice the file changing before its rows are copied
    std::size_t earlier_scans = 0;
    std::array<std::optional<std::string>, kMachineValues.size()> values;
    std::size_t concerns = 0;
    std::map<std::string, std::size_t> concern_areas;
    ByteSpan concern_list;
    std::array<GatheredSheet, kGatheredSheets.size()> sheets;
};

// A file that was not used, and why.
struct FleetSkip {
    std::string file;
    std::string reason;
};

struct FleetSelection {
    std::vector<FleetMachine> machines;  // most concerns first, then by name
    std::vector<FleetSkip> skipped;      // by file name
    std::vector<std::string> areas;      // every concern area of the machines, sorted
    // Per gathered sheet: the union of the machines' columns, in machine order.
    std::array<std::vector<std::string>, kGatheredSheets.size()> columns;
};

// Reads the results in `folder` (not its subfolders). Throws PlatformError
// when the folder cannot be listed; every file that cannot be used is listed
// in `skipped` instead.
FleetSelection select_fleet(const std::string& folder);

// Why a file's bytes cannot stand for a computer, or nullopt when they can.
// On success `facts` holds what they say.
std::optional<std::string> judge_result(std::string_view bytes, std::optional<ResultFacts>& facts);

// The fingerprint of a file's bytes that select_fleet() keeps.
std::uint64_t fingerprint(std::string_view bytes);

}  // namespace kolvari
