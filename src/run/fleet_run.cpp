#include "run/fleet_run.h"

#include <new>

#include "base/files.h"
#include "base/paths.h"
#include "base/texts.h"
#include "fleet/expected_list.h"
#include "fleet/fleet.h"
#include "fleet/fleet_db.h"
#include "fleet/fleet_workbook.h"
#include "report/file_replace.h"
#include "run/folder_failure.h"
#include "run/policy_file.h"

namespace kolvari {

namespace {

// Makes the folder of a file the roll-up writes (a full path) when it is missing.
void make_parent_folder(Files& fs, const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    if (slash != std::string::npos) fs.create_directories(path.substr(0, slash));
}

// Why an output may not go to `path` (a full path), or nullopt: the roll-up
// never writes over a file it reads, nor over one that is not of the kind it
// writes there (a previous fleet workbook or database is replaced, as the
// default workbook is).
std::optional<std::string> refused_output(Files& fs, const std::string& path, const std::string& folder,
                                          const std::string& expect_path, bool database) {
    if (!expect_path.empty() && same_path(path, expect_path)) return "is the --expect file";
    const std::string name = file_name_of(path);
    if (is_result_name(name) && same_path(path, join_path(folder, name)))
        return "names a result file in the folder that the roll-up reads";
    if (!fs.file_exists(path)) return std::nullopt;
    if (database) {
        static constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};
        std::string head;
        try {
            head = fs.read_file_limited(path, kSqliteHeader.size());
        } catch (const std::exception&) {
            // Unreadable: the write says why.
        }
        if (head != kSqliteHeader) return "is an existing file that is not a SQLite database";
        return std::nullopt;
    }
    const bool xlsx = name.size() > 5 && ascii_lower(name.substr(name.size() - 5)) == ".xlsx";
    if (!xlsx) return "is an existing file that is not a workbook (.xlsx)";
    return std::nullopt;
}

// What went wrong, as the error line says it.
std::string reason_of(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
        return "the roll-up ran out of memory; close other programs, or run it on a machine with more memory.";
    return e.what();
}

// Why the results' folder cannot be read: a share that cannot be reached, or
// access denied, says so and what to check, the system's words after it.
std::string folder_unread(const std::string& folder, const std::exception& e) {
    if (const auto* system = dynamic_cast<const SystemError*>(&e)) {
        const auto unwritable = unwritable_folder(folder, *system);
        if (unwritable && system->fault() == Fault::Unreachable)
            return folder_failure_text(*unwritable, {}, "name another folder");
        if (unwritable && system->fault() == Fault::AccessDenied)
            return "The folder '" + folder + "' cannot be read: access is denied to " +
                   account_or_own(files().writing_account(folder)) + ". Give that account the right to read it, or name another "
                   "folder. (" + system->system_words() + ")";
    }
    return "The folder '" + folder + "' cannot be read: " + reason_of(e);
}

// What went wrong with an output and what to do about it: the reason's own
// sentence when it says that (a file held open, a folder in the way), else
// where to look, naming the option that chooses the output.
std::string output_failure(const std::exception& e, const char* option) {
    if (const auto* folder = dynamic_cast<const UnwritableFolderError*>(&e))
        return folder_failure_text(*folder, files().writing_account(folder->folder()),
                                   std::string("choose another ") + option);
    std::string line = reason_of(e);
    if (dynamic_cast<const ActionableError*>(&e) == nullptr && dynamic_cast<const std::bad_alloc*>(&e) == nullptr)
        line += std::string("; check that no program has it open and that its folder can be written and has room, "
                            "or choose another ") +
                option + ".";
    return line;
}

// The database's part of the workbook's reading, so that a failure of its own
// is told from the workbook's.
class DatabasePass final : public FleetPass {
public:
    DatabasePass(FleetPass& db, bool& failed) : db_(db), failed_(failed) {}
    void machine(SaxWorkspace& workspace, const MachineRow& row, std::string_view bytes) override {
        mark([&] { db_.machine(workspace, row, bytes); });
    }
    void finish(const FleetWritten& written) override {
        mark([&] { db_.finish(written); });
    }

private:
    template <class F>
    void mark(const F& f) {
        try {
            f();
        } catch (...) {
            failed_ = true;
            throw;
        }
    }
    FleetPass& db_;
    bool& failed_;
};

// The files that SQLite keeps beside a database and applies to whatever file
// has its name: none of an earlier database may meet the new one.
const std::vector<std::string> kDatabaseCompanions = {"-journal", "-wal", "-shm"};

}  // namespace

int run_fleet(const Options& options, const Output& output, std::int64_t now_utc_micros) {
    // Names, paths and reasons come from the folder's files and the machines
    // that wrote them: each line is shown as escape_controls shows it, so that
    // none of them can break a line, turn it around or hide part of it.
    auto say = [&](const std::string& line) {
        if (!options.quiet) output.out(escape_controls(line));
    };
    auto print = [&](const std::string& line) { output.err(escape_controls(line)); };
    Files& fs = files();
    // A policy is checked whole before anything runs: a wrong one is a wrong command line.
    std::optional<Policy> policy;
    if (!options.policy_file.empty()) {
        try {
            policy = read_policy_file(fs, options.policy_file);
        } catch (const UsageError& e) {
            print(std::string("ERROR: ") + e.what());
            return kExitUsage;
        }
    }
    std::string folder, path;
    FleetSelection selection;
    FleetRequest request;
    request.policy = policy ? &*policy : nullptr;
    request.now_utc_micros = now_utc_micros;
    request.since_days = options.since_days;
    request.stale_after_days = options.stale_after_days;
    std::string expect_path, db_path;
    try {
        folder = fs.full_path(options.fleet_folder);
        path = fs.full_path(options.out.empty() ? join_path(folder, kFleetWorkbookName) : options.out);
        if (!options.expect_file.empty()) expect_path = fs.full_path(options.expect_file);
        if (const auto why = refused_output(fs, path, folder, expect_path, false)) {
            print("ERROR: --out '" + path + "' " + *why + "; choose another --out.");
            return kExitUsage;
        }
        if (!options.db_file.empty()) {
            db_path = fs.full_path(options.db_file);
            if (same_path(db_path, path)) {
                print("ERROR: --db '" + db_path + "' is the workbook's file; choose another --db.");
                return kExitUsage;
            }
            if (const auto why = refused_output(fs, db_path, folder, expect_path, true)) {
                print("ERROR: --db '" + db_path + "' " + *why + "; choose another --db.");
                return kExitUsage;
            }
        }
    } catch (const std::exception& e) {
        print("ERROR: " + folder_unread(options.fleet_folder, e));
        return kExitFailed;
    }
    if (!expect_path.empty()) {
        try {
            request.expected = read_expected_list(fs, expect_path);
        } catch (const std::exception& e) {
            print("ERROR: The list of expected computers '" + options.expect_file +
                  "' cannot be read: " + reason_of(e));
            return kExitFailed;
        }
    }
    try {
        selection = select_fleet(folder, request);
    } catch (const std::exception& e) {
        print("ERROR: " + folder_unread(folder, e));
        return kExitFailed;
    }
    if (selection.machines.empty()) {
        print("ERROR: No usable scan results in '" + folder + "'; the fleet workbook was not written.");
        for (const FleetSkip& s : selection.skipped) print("SKIPPED: " + s.file + ": " + s.reason);
        return kExitFailed;
    }

    FleetWritten written;
    // The database is written in the workbook's reading of the results and
    // closed before the workbook is moved into place; it is moved after it.
    // So a failure in either leaves both files as they were, but for a
    // database that cannot replace the earlier one (held open by another
    // program): the workbook is new then.
    enum class Stage { Database, Workbook, WorkbookWritten } stage = Stage::Workbook;
    bool database_failed = false;
    try {
        if (!options.out.empty()) make_parent_folder(fs, path);
        if (db_path.empty()) {
            written = write_fleet_workbook(selection, folder, path);
        } else {
            stage = Stage::Database;
            make_parent_folder(fs, db_path);
            write_then_replace(
                db_path,
                [&](const std::string& temp) {
                    FleetDb db(fs.utf8_path(temp), db_path, selection,
                               FleetDbRun{folder, now_utc_micros, options.since_days, options.stale_after_days});
                    DatabasePass pass(db, database_failed);
                    stage = Stage::Workbook;
                    written = write_fleet_workbook(selection, folder, path, &pass);
                    stage = Stage::WorkbookWritten;
                },
                kDatabaseCompanions);
        }
    } catch (const std::exception& e) {
        if (stage == Stage::Workbook && !database_failed) {
            print("ERROR: The fleet workbook could not be written: " + output_failure(e, "--out") +
                  (db_path.empty() ? "" : " The database was not written either."));
        } else {
            print("ERROR: The fleet database could not be written: " + output_failure(e, "--db") +
                  (stage == Stage::WorkbookWritten ? " The workbook was written: " + path
                                                   : std::string(" The workbook was not written either.")));
        }
        return kExitFailed;
    }
    if (written.machines.empty()) {
        print("ERROR: Every result in '" + folder + "' changed while the fleet workbook was written; run it again.");
        return kExitFailed;
    }

    bool attention = !selection.not_reporting.empty();
    for (const FleetLine& m : written.machines) {
        say(m.computer + ": " + std::to_string(m.concerns) + (m.concerns == 1 ? " concern" : " concerns") + ", " +
            (m.accepted > 0 ? std::to_string(m.accepted) + " accepted, " : std::string()) +
            (m.changes ? std::to_string(*m.changes) + (*m.changes == 1 ? " change" : " changes") : "no earlier scan") +
            (m.flag.empty() ? "" : "; FLAG: " + m.network_name + ": " + m.flag));
        attention = attention || m.concerns > 0 || !m.flag.empty();
    }
    for (const NotReporting& n : selection.not_reporting) say("NOT REPORTING: " + n.computer + ": " + n.reason);
    say("REPORT: " + path);
    if (!db_path.empty()) say("REPORT: " + db_path);
    return attention ? kExitConcerns : kExitClean;
}

}  // namespace kolvari
