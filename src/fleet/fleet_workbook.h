// The fleet workbook: one view over many PCs' scan results.
//   Machines   one row per computer, most concerns first, a flag where one needs a second look
//   Concerns   one row per concern
//   Rules      one row per rule broken in the fleet, most computers first
//   Changes    what changed on each computer since its baseline scan
//   Not Reporting  expected computers without a usable result, and stale ones
//   Startup, Programs, Extensions
//              every row of those sheets across the fleet, the computer in front
//              (continued on "Programs (2)" and so on when one sheet cannot hold them)
//   Skipped    every file that was not used, and why
// Written with the dashboard's writer, cell rules and temporary-file rule.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fleet/fleet.h"
#include "fleet/machine_row.h"

namespace kolvari {

inline constexpr const char* kFleetWorkbookName = "Kolvari_Fleet.xlsx";

struct FleetLine {
    std::string computer;
    std::size_t concerns = 0;
    std::optional<std::size_t> changes;  // absent: no earlier usable scan
    std::string network_name;
    std::string flag;  // as the Machines row's Flag column says it; empty when none
    std::size_t accepted = 0;  // concerns its policy accepts, which count for nothing
};

struct FleetWritten {
    std::vector<FleetLine> machines;  // as the Machines sheet lists them
    std::vector<FleetSkip> skipped;   // as the Skipped sheet lists them
};

// Another output made in the same reading of the chosen results (the fleet
// database), so that each file is read again only once.
class FleetPass {
public:
    virtual ~FleetPass() = default;
    // A machine whose result was read again and is unchanged, in the Machines
    // order: its row and its result's bytes, and the calling thread's
    // workspace to parse them in.
    virtual void machine(SaxWorkspace& workspace, const MachineRow& row, std::string_view bytes) = 0;
    // After the last machine, with what the workbook lists; the workbook is
    // complete but not yet moved into place. A throw here leaves it unwritten.
    virtual void finish(const FleetWritten& written) = 0;
};

// Writes the workbook of `selection` to `path`, replacing any file there only
// once it is complete. The chosen results' lists are read again from `folder`
// through files(), with `threads` above 1 (0: one per processor) on a thread
// of their own while the workbook is written; the workbook is the same
// either way. A result that changed since it was chosen is left out and
// listed under Skipped. `also`, when given, is fed from the same reading, on
// a thread of its own (with `threads` above 1), so that the workbook's writer
// never waits for it: when too many machines wait for it, it reads their
// results once more itself rather than hold them. Its finish() runs while
// the workbook is closed. Throws when the workbook (or `also`) cannot be written,
// or a result cannot be read as it was; the file at `path` then keeps what it
// held.
FleetWritten write_fleet_workbook(const FleetSelection& selection, const std::string& folder, const std::string& path,
                                  FleetPass* also = nullptr, unsigned threads = 0);

}  // namespace kolvari
