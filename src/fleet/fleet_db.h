// The fleet database: the fleet workbook's roll-up as a SQLite file, for
// queries across the fleet. One table per sheet of the workbook (machines,
// concerns, rules, changes, not_reporting, skipped), one per data sheet of a
// result with every row of each computer's newest scan (startup, programs,
// services, ...), `meta`, and program_search, for finding programs by a part
// of their name. Its tables and indexes are published as
// schema/kolvari-fleet-db.sql, which is fleet_db_schema() word for word.
//
// It is written in the same reading of the results as the workbook (a
// FleetPass), into a temporary file that is moved into place only when
// complete.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fleet/fleet_workbook.h"

namespace kolvari {

// The version of the database's layout, in meta.db_schema_version and in
// PRAGMA user_version: raised whenever a table or column changes.
inline constexpr int kFleetDbSchemaVersion = 2;

// The statements that make the tables and indexes, as published.
std::string fleet_db_schema();

// What the meta table says about the roll-up besides the selection.
struct FleetDbRun {
    std::string folder;
    std::int64_t rolled_up_utc_micros = 0;
    std::optional<int> since_days;
    int stale_after_days = 7;
};

class FleetDb final : public FleetPass {
public:
    // Creates the database in `file` (a new file, by the name SQLite opens:
    // files().utf8_path()); `path` is the name errors show. With `threads`
    // above 1 (0: one per processor) the rows are inserted on a thread of
    // their own while the next machines' are read; the database is the same
    // either way.
    FleetDb(const std::string& file, const std::string& path, const FleetSelection& selection, FleetDbRun run,
            unsigned threads = 0);
    ~FleetDb() override;
    FleetDb(const FleetDb&) = delete;
    FleetDb& operator=(const FleetDb&) = delete;

    void machine(SaxWorkspace& workspace, const MachineRow& row, std::string_view bytes) override;
    // Writes the fleet-wide tables, the indexes and meta, commits and closes
    // the file.
    void finish(const FleetWritten& written) override;

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace kolvari
