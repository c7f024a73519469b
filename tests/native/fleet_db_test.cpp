// kolvari.exe --fleet FOLDER --db FILE against the twin: the database holds
// what the results hold (checked by an independent reader, which also runs
// the README's queries), the workbook is the same with or without it, the
// published schema is what the program runs, and a database that cannot be
// written or moved into place leaves the earlier one as it was.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "checkers.h"
#include "fleet/fleet_db.h"
#include "fleet/fleet_workbook.h"
#include "fleet_fixture.h"

namespace kolvari {
namespace {

using nlohmann::json;
using namespace fleetfixture;
namespace fs = std::filesystem;

Record program_row(const std::string& name) {
    return {{"Program Name", name}, {"AI Status", std::string("Healthy")}};
}

Record startup_row(const std::string& name, const std::string& path) {
    return {{"Name", name}, {"Path", path}, {"AI Status", std::string("Healthy")}};
}

Record crash_row(const std::string& shown_local_time, const std::string& file) {
    return {{"Crash Date", shown_local_time}, {"File", file}};
}

// A result as a version-1 program wrote it (no facts, notes or rules), with
// these Hardware Errors rows.
std::string as_version_1(const std::string& result, const ResultList& hardware_errors) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(result);
    doc["schema_version"] = 1;
    doc.erase("facts");
    doc.erase("notes");
    for (auto& c : doc["concerns"]) c.erase("rule");
    auto& rows = doc["sheets"]["Hardware Errors"] = nlohmann::ordered_json::array();
    for (const Record& r : hardware_errors) {
        nlohmann::ordered_json row = nlohmann::ordered_json::object();
        for (const auto& [column, value] : r.fields) row[column] = std::get<std::string>(value);
        rows.push_back(row);
    }
    return doc.dump(1, '\t');
}

std::string pc_name(int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "pc-%03d.corp.example", i);
    return buf;
}

TEST(FleetDbSchema, PublishedFileIsWhatTheProgramRuns) {
    const std::string published = checkers::read_host_file(checkers::source_file("schema/kolvari-fleet-db.sql"));
    if (published != fleet_db_schema()) {
        // Where the program's own statements are left, to publish once reviewed.
        const std::string made = fs::absolute("kolvari-fleet-db.sql").string();
        std::ofstream(made, std::ios::binary) << fleet_db_schema();
        ADD_FAILURE() << "schema/kolvari-fleet-db.sql differs from what the program runs: " << made;
    }
    EXPECT_NE(published.find("database schema version " + std::to_string(kFleetDbSchemaVersion) + "."),
              std::string::npos);
}

TEST(FleetDbSchema, ResultNamesBecomeSafeSqlNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"Program Name", "program_name"}, {"Memory (MB)", "memory_mb"},   {"AI Status", "ai_status"},
        {"Hardware Errors", "hardware_errors"}, {"ID", "id"},             {"Crash Date", "crash_date"},
        {"  Lead and trail  ", "lead_and_trail"}, {"x\"; DROP TABLE machines; --", "x_drop_table_machines"},
        {"2nd Disk", "c_2nd_disk"},             {"Größe", "gr_e"},         {"!!!", "column"},
        {"", "column"},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(field_name(name), want) << name;
}

TEST(FleetDbSchema, HasATablePerDataSheet) {
    const std::string schema = fleet_db_schema();
    for (const DataSheet& sheet : data_sheets(ScanResults{}))
        EXPECT_NE(schema.find("CREATE TABLE \"" + field_name(sheet.name) + "\" ("), std::string::npos) << sheet.name;
}

class FleetDbRun : public FleetFolder {
protected:
    std::string db_host_path() const { return host_folder() + "/fleet.db"; }

    // The independent reader's answers to the README's queries; fails the test
    // with what it printed when it finds a problem.
    json checked_answers(const std::string& folder, const std::string& db, const std::vector<std::string>& more = {}) {
        std::string said;
        std::vector<std::string> args{folder, db};
        args.insert(args.end(), more.begin(), more.end());
        const int status = checkers::run_python("tests/check_fleet_db.py", args, said, true);
        EXPECT_EQ(status, 0) << said;
        return status == 0 ? json::parse(said) : json();
    }
};

// A hundred and twenty PCs, so that a program on one of them is on fewer than 1%.
TEST_F(FleetDbRun, HoldsEveryResultRowAndTheReadmeQueriesAnswerWhatTheResultsSay) {
    for (int i = 0; i < 120; ++i) {
        Pc pc;
        pc.host = pc_name(i);
        pc.programs = {program_row("Contoso Suite")};
        if (i % 2 == 0) pc.programs.push_back(program_row("Notepad Plus"));
        if (i == 5) pc.programs.push_back(program_row("Rare Tool"));
        if (i == 6 || i == 7) pc.programs.push_back(program_row("Pair Tool"));  // 2 of 120: not under 1%
        if (i == 100) pc.programs.push_back(program_row("Odd One"));
        // Another program's columns: added to the table, the program name left empty.
        if (i == 119) pc.programs.push_back(program("Legacy App", "2.0"));
        if (i == 7) pc.startup = {startup_row("AnyDesk", "C:\\Program Files (x86)\\AnyDesk\\AnyDesk.exe")};
        if (i == 42) pc.startup = {startup_row("Remote Helper", "\"C:\\Tools\\anydesk.exe\" --tray")};
        if (i == 50) pc.startup = {startup_row("TeamViewer", "C:\\Program Files\\TeamViewer\\TeamViewer.exe")};
        // The roll-up runs at 2026-12-15 08:30 UTC (the twin's clock).
        if (i == 10) pc.crash_dumps = {crash_row("2026-12-14 22:15", "121426-01.dmp")};
        if (i == 11) pc.crash_dumps = {crash_row("2026-12-01 10:00", "120126-01.dmp")};
        if (i == 12) {
            // 04:00 at UTC-5 is 09:00 UTC, within the week; read as UTC it would not be.
            pc.utc_offset = -300;
            pc.started = twin::at(2026, 12, 15, 3, 30, 0);
            pc.crash_dumps = {crash_row("2026-12-08 04:00", "120826-01.dmp"), crash_row("2026-12-07 22:00", "120726-01.dmp")};
        }
        if (i == 20) pc.concerns = {"Firmware: BIOS is outdated (older than 2 years)."};
        if (i == 30 || i == 31) {
            const bool pending = i == 30;
            pc.checks = ResultList{
                check("Pending restart", "System",
                      pending ? "ALERT: Restart pending (Windows Update, computer rename)" : "OK", "none"),
                check("Firewall: Public profile", "Security", "OK", "1")};
            if (pending) pc.concerns = {"System: A restart is pending (Windows Update, computer rename)."};
        }
        // Unattended scans' autostarts: only an unsigned image that users may replace counts.
        auto autostart = [](const char* image, const char* signature, const char* writable) {
            return Record{{"Location", std::string("HKLM\\SYSTEM\\CurrentControlSet\\Services\\Svc")},
                          {"Entry", std::string("Svc (service)")},
                          {"Image Path", std::string(image)},
                          {"Signature", std::string(signature)},
                          {"User-Writable", std::string(writable)}};
        };
        if (i == 3) pc.autostart = ResultList{autostart("C:\\Users\\Public\\svc.exe", "Unsigned", "Yes"),
                                              autostart("C:\\Tools\\t.exe", "Unsigned", "Yes")};
        if (i == 4) pc.autostart = ResultList{autostart("C:\\Users\\Public\\svc.exe", "Unsigned", "No"),
                                              autostart("C:\\Users\\Public\\svc.exe", "Signed", "Yes"),
                                              autostart("C:\\Users\\Public\\svc.exe", "Unsigned", "Unknown")};
        // Named as the scan names it, for the computer's network name.
        const std::string file = "Kolvari_Result_" + pc_name(i).substr(0, 6) + ".json";
        if (i == 13) {
            // A version-1 result at +01:00 writes an event's time as WMI's 14 digits in the
            // scan's local time: 07:15 there is 06:15 UTC, which the independent reader checks.
            put(file, as_version_1(result_of(pc), {{{"Time", std::string("20261215071500")},
                                                   {"Type", std::string("Critical")},
                                                   {"Message", std::string("A fatal hardware error has occurred.")}}}));
            continue;
        }
        put(file, result_of(pc));
    }
    Pc before;  // an earlier scan of pc-000, for a change
    before.host = pc_name(0);
    before.started = twin::at(2026, 12, 8, 9, 30, 0);
    before.programs = {program_row("Contoso Suite"), program_row("Notepad Plus"), program_row("Old Tool")};
    put("Kolvari_Result_pc-000_20261208-093000.json", result_of(before));

    ASSERT_EQ(run({"--fleet", kFolder, "--db", kFolder + "\\fleet.db"}), kExitConcerns);
    ASSERT_GE(printed.size(), 2u);
    EXPECT_EQ(printed[printed.size() - 2], "REPORT: C:\\results\\Kolvari_Fleet.xlsx");
    EXPECT_EQ(printed.back(), "REPORT: C:\\results\\fleet.db");

    const json answers = checked_answers(host_folder(), db_host_path());
    auto computers = [&](const char* query) {
        std::vector<std::string> out;
        for (const json& row : answers[query]) out.push_back(row[0]);
        return out;
    };
    EXPECT_EQ(computers("anydesk-startup"), (std::vector<std::string>{pc_name(7), pc_name(42)}));
    EXPECT_EQ(computers("crash-dump-this-week"), (std::vector<std::string>{pc_name(10), pc_name(12)}));
    EXPECT_EQ(answers["crash-dump-this-week"][1], (json{pc_name(12), 1, "2026-12-08T09:00:00.000+00:00"}));
    EXPECT_EQ(answers["rare-programs"], json::array({json::array({"Odd One", 1}), json::array({"Rare Tool", 1})}));
    EXPECT_EQ(answers["program-name-search"].size(), 60u) << "Notepad Plus, on every second PC";
    EXPECT_EQ(answers["restart-pending"],
              json::array({json::array({pc_name(30), "ALERT: Restart pending (Windows Update, computer rename)"})}));
    EXPECT_EQ(answers["unsigned-writable-autostart"],
              json::array({json::array({pc_name(3), 2, "C:\\Users\\Public\\svc.exe; C:\\Tools\\t.exe"})}));

    // The workbook is the same without the database.
    const json with_db = checkers::read_workbook(host_folder() + "/Kolvari_Fleet.xlsx");
    ASSERT_EQ(run({"--fleet", kFolder, "--out", kFolder + "\\plain.xlsx"}), kExitConcerns);
    EXPECT_EQ(checkers::read_workbook(host_folder() + "/plain.xlsx")["sheets"], with_db["sheets"]);
}

TEST_F(FleetDbRun, RealScanResultsOfBothVersionsFitThePublishedTables) {
    for (const char* fixture : {"tests/fixtures/fleet", "tests/fixtures/fleet-v2"}) {
        SCOPED_TRACE(fixture);
        for (const auto& e : fs::directory_iterator(checkers::source_file(fixture)))
            put(e.path().filename().string(), checkers::read_host_file(e.path().string()));
        run({"--fleet", kFolder, "--db", kFolder + "\\fleet.db", "--quiet"});
        ASSERT_TRUE(errors.empty()) << errors.front();
        const json answers = checked_answers(host_folder(), db_host_path(), {"--layout-covers"});
        EXPECT_FALSE(answers.empty());
        fs::remove_all(host_folder());
        fs::create_directories(host_folder());
        fake.files.clear();
        fake.dirs[kFolder].entries.clear();
    }
}

// Columns beyond the published ones get names of their own, and a value keeps its type.
// Each row of a query over the database at `path`, its values as text
// after one another, '|' between them, NULL for none.
std::vector<std::string> rows_of(const std::string& path, const std::string& sql) {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    sqlite3_stmt* raw_st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw_st, nullptr), SQLITE_OK) << sql;
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw_st, sqlite3_finalize);
    std::vector<std::string> rows;
    while (sqlite3_step(st.get()) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(st.get()); ++c) {
            const unsigned char* v = sqlite3_column_text(st.get(), c);
            row += (c == 0 ? "" : "|") +
                   (v != nullptr ? std::string(reinterpret_cast<const char*>(v)) : std::string("NULL"));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

TEST_F(FleetDbRun, ColumnsAResultAddsGetNamesOfTheirOwn) {
    Pc pc;
    pc.host = "pc-a.corp.example";
    pc.programs = {{{"Program Name", std::string("Contoso Suite")},
                    {"Program-Name", std::string("second of the name")},
                    {"computer", std::string("not the computer")},
                    {"2nd Size", 2.5}}};
    put("Kolvari_Result_PC-A.json", result_of(pc));
    ASSERT_EQ(run({"--fleet", kFolder, "--db", kFolder + "\\fleet.db"}), kExitClean);

    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db_host_path().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    sqlite3_stmt* raw_st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(),
                                 "SELECT computer, program_name, program_name_2, computer_2, c_2nd_size, "
                                 "typeof(c_2nd_size) FROM programs",
                                 -1, &raw_st, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db.get());
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw_st, sqlite3_finalize);
    ASSERT_EQ(sqlite3_step(st.get()), SQLITE_ROW);
    auto text = [&](int col) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), col))); };
    EXPECT_EQ(text(0), "pc-a.corp.example");
    EXPECT_EQ(text(1), "Contoso Suite");
    EXPECT_EQ(text(2), "second of the name");
    EXPECT_EQ(text(3), "not the computer");
    EXPECT_EQ(sqlite3_column_double(st.get(), 4), 2.5);
    EXPECT_EQ(text(5), "real");
    EXPECT_EQ(sqlite3_step(st.get()), SQLITE_DONE);
}

// A column that turns up in a machine's 19th row, past the rows that go in
// together, is added before any of that machine's rows: the rows before it,
// and the next machine's, which lack it, hold NULL there, and every row keeps
// its place.
TEST_F(FleetDbRun, AColumnFirstSeenDeepInAMachinesRowsLeavesTheOthersNull) {
    Pc a, b;
    a.host = "pc-a.corp.example";
    b.host = "pc-b.corp.example";
    for (int i = 1; i <= 40; ++i) {
        a.programs.push_back(program_row("A" + std::to_string(i)));
        b.programs.push_back(program_row("B" + std::to_string(i)));
    }
    a.programs[18].fields.emplace_back("Size", 19.0);
    a.programs[39].fields.emplace_back("Size", 40.0);
    put("Kolvari_Result_PC-A.json", result_of(a));
    put("Kolvari_Result_PC-B.json", result_of(b));
    ASSERT_EQ(run({"--fleet", kFolder, "--db", kFolder + "\\fleet.db"}), kExitClean);
    std::vector<std::string> expected;
    for (const char* pc : {"A", "B"})
        for (int i = 1; i <= 40; ++i)
            expected.push_back(pc + std::to_string(i) + "|" +
                               (*pc == 'A' && (i == 19 || i == 40) ? std::to_string(i) + ".0" : std::string("NULL")));
    EXPECT_EQ(rows_of(db_host_path(), "SELECT program_name, size FROM programs ORDER BY rowid"), expected);
}

// Every row of every table, in row order, as text.
std::vector<std::string> every_row(const std::string& path) {
    std::vector<std::string> rows;
    // The search table's own tables without a rowid hold what the rest of it says.
    for (const std::string& t : rows_of(path, "SELECT name FROM sqlite_schema WHERE type = 'table' AND sql NOT LIKE "
                                              "'%WITHOUT ROWID%' ORDER BY name"))
        for (const std::string& row : rows_of(path, "SELECT * FROM \"" + t + "\" ORDER BY rowid"))
            rows.push_back(t + "|" + row);
    return rows;
}

// The database is written on a thread of its own: whatever the number of
// threads, it holds the same rows in the same order, and so does the workbook.
TEST_F(FleetDbRun, TheDatabaseIsTheSameRowForRowWithAnyThreadCount) {
    for (const char* fixture : {"tests/fixtures/fleet", "tests/fixtures/fleet-v2"})
        for (const auto& e : fs::directory_iterator(checkers::source_file(fixture)))
            put(e.path().filename().string(), checkers::read_host_file(e.path().string()));
    for (int i = 0; i < 40; ++i) {
        Pc pc;
        pc.host = pc_name(i);
        pc.programs = {program_row("Contoso Suite"), program_row("Tool " + std::to_string(i))};
        if (i % 3 == 0) pc.concerns = {"Firmware: BIOS is outdated (older than 2 years)."};
        put("Kolvari_Result_" + pc_name(i).substr(0, 6) + ".json", result_of(pc));
    }
    std::map<unsigned, std::vector<std::string>> dbs;
    std::map<unsigned, json> books;
    for (const unsigned threads : {1u, 2u, 5u}) {
        FleetRequest request;
        request.now_utc_micros = utc_micros(fake.clock, fake.utc_offset);
        request.threads = threads;
        const FleetSelection selection = select_fleet(kFolder, request);
        const std::string name = "fleet-" + std::to_string(threads);
        FleetDb db(host_folder() + "/" + name + ".db", name, selection,
                   kolvari::FleetDbRun{kFolder, request.now_utc_micros, {}, 7}, threads);
        write_fleet_workbook(selection, kFolder, kFolder + "\\" + name + ".xlsx", &db, threads);
        dbs[threads] = every_row(host_folder() + "/" + name + ".db");
        books[threads] = checkers::read_workbook(host_folder() + "/" + name + ".xlsx");
    }
    EXPECT_GT(dbs[1].size(), 300u) << "every kind of row is there";
    for (const unsigned threads : {2u, 5u}) {
        EXPECT_EQ(dbs[threads], dbs[1]) << threads << " threads";
        EXPECT_EQ(books[threads], books[1]) << threads << " threads";
    }
}

// The database's thread waits for its folder, never the workbook's writer:
// while the database is held at its first machine, every result is read for
// the workbook; those that waited beyond a few are read again by the
// database's thread, which then holds every machine, in order, as it would.
class HeldPass final : public FleetPass {
public:
    explicit HeldPass(FleetPass& inner) : inner_(inner) {}
    void machine(SaxWorkspace& workspace, const MachineRow& row, std::string_view bytes) override {
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return released; });
        }
        inner_.machine(workspace, row, bytes);
    }
    void finish(const FleetWritten& written) override { inner_.finish(written); }
    void release() {
        const std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

private:
    FleetPass& inner_;
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
};

// The twin, counting whole reads of results (not the looks at their tops).
class CountedReads : public twin::FakePlatform {
public:
    std::string read_at_most(const std::string& path, std::size_t max_bytes) override {
        std::string bytes = FakePlatform::read_at_most(path, max_bytes);
        const std::lock_guard<std::mutex> lock(mutex);
        if (max_bytes != kResultHeadBytes) ++whole;
        changed.notify_all();
        return bytes;
    }
    void wait_for_whole_reads(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return whole >= n; });
    }
    int whole_reads() {
        const std::lock_guard<std::mutex> lock(mutex);
        return whole;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int whole = 0;
};

TEST_F(FleetDbRun, ASlowDatabaseHoldsNoWorkbookBack) {
    constexpr int kPcs = 40;
    for (int i = 0; i < kPcs; ++i) {
        Pc pc;
        pc.host = pc_name(i);
        pc.programs = {program_row("Tool " + std::to_string(i))};
        put("Kolvari_Result_" + pc_name(i).substr(0, 6) + ".json", result_of(pc));
    }
    FleetRequest request;
    request.now_utc_micros = utc_micros(fake.clock, fake.utc_offset);
    request.threads = 1;
    const FleetSelection selection = select_fleet(kFolder, request);
    FleetDb plain(host_folder() + "/plain.db", "plain", selection, kolvari::FleetDbRun{kFolder, request.now_utc_micros, {}, 7});
    write_fleet_workbook(selection, kFolder, kFolder + "\\plain.xlsx", &plain, 1);

    CountedReads machine;
    machine.host_root = fake.host_root;
    machine.files = fake.files;
    machine.dirs = fake.dirs;
    twin::ScopedPlatform use(machine);
    FleetDb db(host_folder() + "/held.db", "held", selection, kolvari::FleetDbRun{kFolder, request.now_utc_micros, {}, 7});
    HeldPass held(db);
    // Every result read once for the workbook while the database is held: the writer went on.
    std::thread releaser([&] {
        machine.wait_for_whole_reads(kPcs);
        held.release();
    });
    write_fleet_workbook(selection, kFolder, kFolder + "\\held.xlsx", &held, 2);
    releaser.join();
    EXPECT_GT(machine.whole_reads(), kPcs) << "the machines that waited beyond a few were read again";
    EXPECT_EQ(every_row(host_folder() + "/held.db"), every_row(host_folder() + "/plain.db"));
}

// The earlier database stays as it was, and no temporary file is left. The
// line names the database, never the workbook, and says what to do.
TEST_F(FleetDbRun, ADatabaseThatCannotBeWrittenOrReplacedStaysAsItWas) {
    const std::string target = "C:\\reports\\fleet.db";
    struct Case {
        const char* name;
        std::function<void(twin::FakePlatform&)> fault;
        std::string error;  // the start of the one error line
        std::string ends;   // and its end
        bool workbook_written;
    } cases[] = {
        {"held open by another program",
         [&](twin::FakePlatform& f) {
             f.held_open[target] = "The process cannot access the file because it is being used by another process.";
         },
         "ERROR: The fleet database could not be written: The file 'C:\\reports\\fleet.db' is open in another "
         "program. Close it and try again.",
         " The workbook was written: C:\\results\\Kolvari_Fleet.xlsx", true},
        {"the disk fills up", [](twin::FakePlatform& f) { f.full_folders.insert("C:\\reports"); },
         "ERROR: The fleet database could not be written: 'C:\\reports\\fleet.db': sqlite3_",
         ": database or disk is full; check that no program has it open and that its folder can be written and has "
         "room, or choose another --db. The workbook was not written either.",
         false},
        {"a folder has its name", [&](twin::FakePlatform& f) { f.add_dir(target); },
         "ERROR: The fleet database could not be written: 'C:\\reports\\fleet.db' is a folder, so the report "
         "cannot be saved there; remove or rename it.",
         "remove or rename it. The workbook was not written either.", false},
        {"a folder has the workbook's name", [&](twin::FakePlatform& f) { f.add_dir(kFolder + "\\Kolvari_Fleet.xlsx"); },
         "ERROR: The fleet workbook could not be written: 'C:\\results\\Kolvari_Fleet.xlsx' is a folder",
         "remove or rename it. The database was not written either.", false},
    };
    Pc pc;
    pc.host = "pc-a.corp.example";
    pc.programs = {program_row("Contoso Suite")};
    put("Kolvari_Result_PC-A.json", result_of(pc));
    const std::string host_db = fake.host_path(target);
    const std::string host_book = host_folder() + "/Kolvari_Fleet.xlsx";
    // Only a database is replaced: the earlier one starts as every SQLite file does.
    const std::string earlier_db = std::string("SQLite format 3\0", 16) + "the earlier database";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.held_open.clear();
        fake.full_folders.clear();
        fs::create_directories(fs::path(host_db).parent_path());
        std::ofstream(host_db, std::ios::binary) << earlier_db;
        std::ofstream(host_book, std::ios::binary) << "the earlier workbook";
        c.fault(fake);
        EXPECT_EQ(run({"--fleet", kFolder, "--db", target}), kExitFailed);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << errors[0];
        EXPECT_TRUE(errors[0].size() >= c.ends.size() &&
                    errors[0].compare(errors[0].size() - c.ends.size(), c.ends.size(), c.ends) == 0)
            << errors[0];
        fake.dirs.erase(target);
        fake.dirs.erase(kFolder + "\\Kolvari_Fleet.xlsx");
        EXPECT_EQ(checkers::read_host_file(host_db), earlier_db);
        EXPECT_EQ(checkers::read_host_file(host_book) != "the earlier workbook", c.workbook_written);
        for (const std::string& folder : {fs::path(host_db).parent_path().string(), host_folder()})
            for (const auto& e : fs::directory_iterator(folder))
                EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
}

}  // namespace
}  // namespace kolvari
