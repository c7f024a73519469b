// kolvari-fleet, the roll-up built for Linux, run as a file server would run
// it: over results that real scans wrote under Wine (tests/fixtures/fleet is
// the folder that tests/wine/fleet_test left in its prefix as
// drive_c/fleet-results when results were version 1, tests/fixtures/fleet-v2
// its results of version 2), with its command line and the faults of a real
// file system. Also its file access on its own.
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "checkers.h"
#include "fake_platform.h"
#include "posix/posix_files.h"

namespace kolvari {
namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& s) { return "'" + s + "'"; }

struct ToolRun {
    int exit_code = -1;
    std::string output;  // standard output
    std::string errors;  // standard error
};

class FleetTool : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder);
        for (const auto& e : fs::directory_iterator(checkers::source_file("tests/fixtures/fleet")))
            fs::copy_file(e.path(), folder + "/" + e.path().filename().string());
    }
    // The same PCs scanned again by a version-2 program: one folder collected over months.
    void add_version_2_results() const {
        for (const auto& e : fs::directory_iterator(checkers::source_file("tests/fixtures/fleet-v2")))
            fs::copy_file(e.path(), folder + "/v2-" + e.path().filename().string());
    }

    // `as` goes in front of the program: another account's, for one.
    ToolRun fleet(const std::string& arguments, const std::string& as = "") const {
        ToolRun r;
        const std::string errors = dir.path() + "/stderr.txt";
        const int status =
            checkers::run(as + quoted(KOLVARI_FLEET_EXE) + " " + arguments + " 2>" + quoted(errors), r.output);
        r.errors = checkers::read_host_file(errors);
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }

    twin::TempDir dir;
    const std::string folder = dir.path() + "/collected results";
};

TEST_F(FleetTool, RollsUpResultsOfRealScansAndAnIndependentReaderAgrees) {
    for (const bool mixed : {false, true}) {
        SCOPED_TRACE(mixed ? "versions 1 and 2" : "version 1");
        if (mixed) add_version_2_results();
        const ToolRun run = fleet(quoted(folder));
        EXPECT_EQ(run.exit_code, 1) << run.output;
        const std::string book = folder + "/Kolvari_Fleet.xlsx";
        EXPECT_NE(run.output.find("REPORT: " + book + "\n"), std::string::npos) << run.output;
        std::ofstream(dir.path() + "/stdout.txt") << run.output;
        std::string said;
        const int status =
            checkers::run("/usr/bin/python3 " + quoted(checkers::source_file("tests/check_fleet.py")) + " " +
                              quoted(folder) + " " + quoted(book) + " --stdout " + quoted(dir.path() + "/stdout.txt") +
                              " --exit " + std::to_string(run.exit_code),
                          said);
        EXPECT_EQ(status, 0) << said;
        fs::remove(book);
    }
}

TEST_F(FleetTool, CommandLineAndFileSystemFaultsExitWithTheirCodes) {
    std::ofstream(dir.path() + "/plain file") << "x";
    fs::create_directories(dir.path() + "/taken.xlsx/inside");
    // One result reached by other names, and copies of it under names that give it away.
    const std::string pc2 = folder + "/Kolvari_Result_FLEET-PC2.json";
    fs::create_hard_link(pc2, dir.path() + "/hard link.json");
    fs::create_symlink(pc2, dir.path() + "/symbolic link.json");
    for (const char* copy : {"copy.json", ".hidden.json", "Kolvari_Result_FLEET-PC9.json"})
        fs::copy_file(pc2, dir.path() + "/" + copy);
    const std::string fifo = dir.path() + "/pcs.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // As PowerShell 5.1's Out-File saves it: UTF-16 LE behind its mark, lines ending in CR LF.
    std::string unicode = "\xFF\xFE";
    for (const char c : std::string("FLEET-PC2\r\nFLEET-PC9\r\n")) unicode += std::string{c, '\0'};
    std::ofstream(dir.path() + "/pcs.txt", std::ios::binary) << unicode;
    const std::string cannot_read = "ERROR: The list of expected computers '";
    struct Case {
        std::string arguments;
        int exit_code;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"", 3, "ERROR: Name the folder that holds the scan results.\nUsage: kolvari-fleet FOLDER"},
        {"--out x.xlsx", 3, "ERROR: Name the folder first, not '--out'."},
        {quoted(folder) + " --out", 3, "ERROR: --out needs a value."},
        {quoted(folder) + " --colour", 3, "ERROR: Unknown option '--colour'."},
        {quoted(folder) + " --scan", 3, "ERROR: --scan and --fleet cannot be used together."},
        {"--help", 0, "Usage: kolvari-fleet FOLDER [--out FILE] [--since DAYS] [--stale-after DAYS] [--expect FILE]"},
        {"--compare " + quoted(folder + "/Kolvari_Result_FLEET-PC2.json"), 3,
         "ERROR: --compare needs two result files: OLD.json NEW.json."},
        {"--compare " + quoted(folder + "/Kolvari_Result_FLEET-PC2.json") + " " +
             quoted(folder + "/Kolvari_Result_FLEET-PC3.json"),
         2, "are results of two different computers"},
        {"--compare " + quoted(pc2) + " " + quoted(dir.path() + "/hard link.json"), 2,
         "ERROR: '" + pc2 + "' and '" + dir.path() + "/hard link.json' are one file given twice"},
        {"--compare " + quoted(dir.path() + "/symbolic link.json") + " " + quoted(pc2), 2, "are one file given twice"},
        {"--compare " + quoted(pc2) + " " + quoted(dir.path() + "/copy.json"), 0, ""},
        {"--compare " + quoted(pc2) + " " + quoted(dir.path() + "/.hidden.json"), 2,
         "cannot be used: hidden file (its name starts with '.')"},
        {"--compare " + quoted(dir.path() + "/Kolvari_Result_FLEET-PC9.json") + " " + quoted(pc2), 2,
         "cannot be used: possible impersonation: the file is named for FLEET-PC9 but its result says FLEET-PC2"},
        {quoted(folder) + " --since a-week", 3, "ERROR: --since takes a whole number of days"},
        {quoted(dir.path() + "/plain file"), 2,
         "ERROR: The folder '" + dir.path() + "/plain file' cannot be read: opendir '" + dir.path() +
             "/plain file': Not a directory"},
        {quoted(dir.path() + "/missing"), 2, "No such file or directory"},
        // The output's name is taken by a folder: the write is refused, and the folder stays as it was.
        {quoted(folder) + " --out " + quoted(dir.path() + "/taken.xlsx"), 2,
         "ERROR: The fleet workbook could not be written: '" + dir.path() +
             "/taken.xlsx' is a folder, so the report cannot be saved there; remove or rename it.\n"},
        {quoted(folder) + " --quiet --out " + quoted(dir.path() + "/new/fleet.xlsx"), 1, ""},
        {quoted(folder) + " --out " + quoted(dir.path() + "/expected.xlsx") + " --expect " +
             quoted(dir.path() + "/pcs.txt"),
         1, "\nNOT REPORTING: FLEET-PC9: no usable scan result in the folder\n"},
        // Neither a FIFO nor a device is waited on or read without end.
        {quoted(folder) + " --expect " + quoted(fifo), 2,
         cannot_read + fifo + "' cannot be read: read '" + fifo +
             "': not a regular file but a FIFO, so it is not read\n"},
        {quoted(folder) + " --expect /dev/zero", 2,
         cannot_read +
             "/dev/zero' cannot be read: read '/dev/zero': not a regular file but a device, so it is not read\n"},
        {quoted(folder) + " --expect " + quoted(dir.path()), 2, cannot_read + dir.path() + "' cannot be read: read '"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = fleet(c.arguments);
        EXPECT_EQ(run.exit_code, c.exit_code);
        // Errors and the usage after a wrong command line go to standard error, results to standard output.
        const bool error = c.exit_code >= 2;
        if (c.says.empty()) {
            EXPECT_EQ(run.output, "");
            EXPECT_EQ(run.errors, "");
        } else {
            EXPECT_NE((error ? run.errors : run.output).find(c.says), std::string::npos) << run.output << run.errors;
            EXPECT_EQ((error ? run.output : run.errors), "");
        }
    }
    EXPECT_TRUE(fs::is_directory(dir.path() + "/taken.xlsx/inside"));
    EXPECT_TRUE(fs::is_regular_file(dir.path() + "/new/fleet.xlsx"));
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// Two roll-ups started together into one workbook (two scheduled tasks, two
// technicians): each writes its own temporary file, neither removes the
// other's, both succeed, and a whole workbook stands.
TEST_F(FleetTool, RollUpsIntoOneWorkbookAtOnceAllSucceed) {
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        ToolRun a, b;
        std::thread other([&] { a = fleet(quoted(folder)); });
        b = fleet(quoted(folder));
        other.join();
        EXPECT_EQ(a.exit_code, 1) << a.output;
        EXPECT_EQ(b.exit_code, 1) << b.output;
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() != ".json") left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"Kolvari_Fleet.xlsx"});
    EXPECT_EQ(checkers::read_host_file(folder + "/Kolvari_Fleet.xlsx").substr(0, 2), "PK");
}

// A connection of another program to a fleet database, through SQLite.
class Connection {
public:
    explicit Connection(const std::string& path) {
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        db_.reset(db);
        if (rc != SQLITE_OK) ADD_FAILURE() << "open " << path << ": " << sqlite3_errmsg(db);
    }
    // Runs `sql`; the first column of its last row, or the error.
    std::string exec(const std::string& sql) {
        std::string value;
        char* error = nullptr;
        const auto keep = [](void* to, int, char** row, char**) {
            *static_cast<std::string*>(to) = row[0] != nullptr ? row[0] : "";
            return 0;
        };
        if (sqlite3_exec(db_.get(), sql.c_str(), keep, &value, &error) != SQLITE_OK) {
            value = std::string("error: ") + error;
            sqlite3_free(error);
        }
        return value;
    }

private:
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db_{nullptr, sqlite3_close};
};

// Everything beside `file` whose name starts with its own.
std::vector<std::string> beside(const std::string& file) {
    std::vector<std::string> names;
    const std::string name = fs::path(file).filename().string();
    for (const auto& e : fs::directory_iterator(fs::path(file).parent_path()))
        if (e.path().filename().string().find(name) != std::string::npos) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class FleetToolDb : public FleetTool {
protected:
    void SetUp() override {
        FleetTool::SetUp();
        const ToolRun first = fleet(quoted(folder) + " --quiet --db " + quoted(db));
        ASSERT_EQ(first.exit_code, 1) << first.errors;
        programs = Connection(db).exec("SELECT count(*) FROM programs");
        ASSERT_NE(programs, "0");
    }
    // The database as another program finds it after a roll-up: whole, and with every program row.
    void expect_whole() {
        Connection after(db);
        EXPECT_EQ(after.exec("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(after.exec("SELECT count(*) FROM programs"), programs);
    }
    const std::string reports = dir.path() + "/reports";
    const std::string db = reports + "/fleet.db";
    std::string programs;  // rows of the programs table
};

// A leftover WAL, shared memory or rollback journal of an earlier database of
// the same shape (a program that was killed with it open) is never applied to
// the new one: it would put the earlier rows back, or break the file.
TEST_F(FleetToolDb, AnEarlierDatabasesJournalsNeverApplyToTheNewOne) {
    const std::string saved = dir.path() + "/saved";
    {
        // The earlier database, emptied in WAL mode and never checkpointed: its WAL says "no programs".
        Connection earlier(db);
        ASSERT_EQ(earlier.exec("PRAGMA journal_mode = WAL"), "wal");
        earlier.exec("PRAGMA wal_autocheckpoint = 0; DELETE FROM programs");
        for (const char* s : {"-wal", "-shm"}) fs::copy_file(db + s, saved + s);
    }
    for (const char* s : {"-wal", "-shm"}) fs::copy_file(saved + s, db + s, fs::copy_options::overwrite_existing);
    ASSERT_EQ(Connection(db).exec("SELECT count(*) FROM programs"), "0") << "the leftover WAL applies";
    for (const char* s : {"-wal", "-shm"}) fs::copy_file(saved + s, db + s, fs::copy_options::overwrite_existing);
    ToolRun run = fleet(quoted(folder) + " --quiet --db " + quoted(db));
    EXPECT_EQ(run.exit_code, 1) << run.errors;
    EXPECT_EQ(beside(db), std::vector<std::string>{"fleet.db"});
    expect_whole();

    // A writer killed mid-transaction leaves a hot journal, which SQLite rolls back into whatever file has the name.
    std::string said;
    ASSERT_EQ(checkers::run("/usr/bin/python3 -c " +
                                quoted("import os, sqlite3, sys\n"
                                       "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                       "c.execute(\"PRAGMA cache_size = 1\"); c.execute(\"BEGIN\")\n"
                                       "c.execute(\"DELETE FROM programs\"); c.execute(\"DELETE FROM machines\")\n"
                                       "os._exit(0)") +
                                " " + quoted(db),
                            said),
              0)
        << said;
    ASSERT_TRUE(fs::exists(db + "-journal"));
    run = fleet(quoted(folder) + " --quiet --db " + quoted(db));
    EXPECT_EQ(run.exit_code, 1) << run.errors;
    EXPECT_EQ(beside(db), std::vector<std::string>{"fleet.db"});
    expect_whole();
}

// Another program's connection to the database, in each state it can be in:
// the roll-up leaves the file exactly as it was (exit 2, naming it and why),
// the workbook is written, and what the holder then commits stays in the file.
TEST_F(FleetToolDb, ADatabaseAnotherConnectionHoldsIsLeftAsItWas) {
    struct Case {
        const char* holder;
        const char* starts;  // run on the held connection before the roll-up
    } cases[] = {
        {"idle", "SELECT count(*) FROM machines"},
        {"reading", "BEGIN; SELECT count(*) FROM programs"},
        {"writing", "BEGIN IMMEDIATE; INSERT INTO skipped VALUES ('held.json', 'by a writer')"},
        {"in WAL mode, idle", "PRAGMA journal_mode = WAL; SELECT count(*) FROM machines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holder);
        Connection holder(db);
        holder.exec(c.starts);
        const std::string before = checkers::read_host_file(db);
        const ToolRun run = fleet(quoted(folder) + " --quiet --db " + quoted(db));
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.errors.rfind("ERROR: The fleet database could not be written: The file '" + db +
                                       "' is open in another program. Close it and try again. The workbook was "
                                       "written: " + folder + "/Kolvari_Fleet.xlsx\n",
                                   0),
                  0u)
            << run.errors;
        EXPECT_EQ(checkers::read_host_file(db), before);
        for (const auto& e : fs::directory_iterator(reports))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
        EXPECT_EQ(holder.exec("INSERT INTO skipped VALUES ('after.json', 'kept'); SELECT count(*) FROM skipped WHERE "
                              "reason = 'kept'").rfind("error", 0),
                  std::string::npos);
        holder.exec("COMMIT");
    }
    Connection after(db);
    EXPECT_EQ(after.exec("SELECT count(*) FROM skipped WHERE reason IN ('kept', 'by a writer')"), "5");
}

// A read-only database is replaced by a read-only one; a database named
// through a symbolic link is the file the link names, written beside it; a
// folder under the database's name is refused, and left.
TEST_F(FleetToolDb, ADatabaseKeepsItsModeIsWrittenThroughALinkAndAFolderIsRefused) {
    ASSERT_EQ(::chmod(db.c_str(), 0444), 0);
    ToolRun run = fleet(quoted(folder) + " --quiet --db " + quoted(db));
    EXPECT_EQ(run.exit_code, 1) << run.errors;
    struct stat st {};
    ASSERT_EQ(::stat(db.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    expect_whole();

    const std::string link = dir.path() + "/elsewhere/fleet-link.db";
    fs::create_directories(fs::path(link).parent_path());
    fs::create_symlink(db, link);
    std::ofstream(db + "-wal") << "a leftover beside the file the link names";
    run = fleet(quoted(folder) + " --quiet --db " + quoted(link));
    EXPECT_EQ(run.exit_code, 1) << run.errors;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(beside(db), std::vector<std::string>{"fleet.db"});
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(link).parent_path()), fs::directory_iterator{}), 1);
    expect_whole();

    const std::string taken = reports + "/taken.db";
    fs::create_directories(taken + "/inside");
    run = fleet(quoted(folder) + " --quiet --db " + quoted(taken));
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.errors, "ERROR: The fleet database could not be written: '" + taken +
                              "' is a folder, so the report cannot be saved there; remove or rename it. The workbook "
                              "was not written either.\n");
    EXPECT_TRUE(fs::is_directory(taken + "/inside"));
}

// A database in a folder that takes no file: the line names the database and
// what to do, and the earlier one stays. Run as an account without the
// right to write there (root writes anywhere).
TEST_F(FleetToolDb, ADatabaseInAReadOnlyFolderIsNamedAndLeft) {
    const std::string as = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    fs::permissions(folder, fs::perms::all);  // the workbook's folder stays writable
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(reports, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::string before = checkers::read_host_file(db);
    const ToolRun run = fleet(quoted(folder) + " --quiet --db " + quoted(db), as);
    fs::permissions(reports, fs::perms::all);
    EXPECT_EQ(run.exit_code, 2);
    // Access denied, for the account that ran it; never a full disk.
    const std::string account = ::geteuid() == 0 ? "nobody" : ::getpwuid(::geteuid())->pw_name;
    EXPECT_EQ(run.errors, "ERROR: The fleet database could not be written: The folder '" + reports +
                              "' cannot be written: access is denied to the account " + account +
                              ". Give that account the right to create files there, or choose another --db. "
                              "(Permission denied) The workbook was not written either.\n");
    EXPECT_EQ(checkers::read_host_file(db), before);
    EXPECT_EQ(beside(db), std::vector<std::string>{"fleet.db"});
}

// The temporary files of runs that were killed are removed by the next run,
// however recent; one that a live run holds is never removed. Two roll-ups
// into one database at once both succeed, and a whole database stands.
TEST_F(FleetToolDb, TemporaryFilesOfKilledRunsGoAndALiveRunsStay) {
    posix::PosixFiles files;
    const std::string live = reports + "/~fleet.db.00000000000000aa.tmp";
    const std::unique_ptr<FileHold> writing = files.create_held_file(live);
    ASSERT_TRUE(writing);
    for (const char* killed : {"~fleet.db.0123456789abcdef.tmp", "~Kolvari_Fleet.xlsx.fedcba9876543210.tmp"}) {
        const std::string where = std::string(killed).find("xlsx") != std::string::npos ? folder : reports;
        std::ofstream(where + "/" + killed) << "partial";
    }
    for (int round = 0; round < 4; ++round) {
        ToolRun a, b;
        std::thread other([&] { a = fleet(quoted(folder) + " --quiet --db " + quoted(db)); });
        b = fleet(quoted(folder) + " --quiet --db " + quoted(db));
        other.join();
        EXPECT_EQ(a.exit_code, 1) << a.errors;
        EXPECT_EQ(b.exit_code, 1) << b.errors;
    }
    EXPECT_EQ(beside(db), (std::vector<std::string>{"fleet.db", "~fleet.db.00000000000000aa.tmp"}));
    EXPECT_FALSE(fs::exists(folder + "/~Kolvari_Fleet.xlsx.fedcba9876543210.tmp"));
    expect_whole();
    EXPECT_FALSE(files.remove_unheld_file(live)) << "held";
    EXPECT_TRUE(fs::exists(live));
}

TEST_F(FleetTool, RowsBeyondWhatASheetHoldsContinueOnTheNextSheet) {
    // Two PCs with 530,000 programs each: more than one sheet's 1,048,575 rows below its header.
    const std::string base = checkers::read_host_file(folder + "/Kolvari_Result_FLEET-PC2.json");
    for (const char* host : {"big-0.example", "big-1.example"}) {
        nlohmann::json doc = nlohmann::json::parse(base);
        doc["dns_host_name"] = host;
        doc["sheets"]["Programs"] = nlohmann::json::array();
        std::string programs = "[";
        for (int k = 0; k < 530000; ++k)
            programs += (k ? ",{\"Name\":\"p" : "{\"Name\":\"p") + std::to_string(k) + "\"}";
        programs += "]";
        std::string bytes = doc.dump();
        const std::string empty = "\"Programs\":[]";
        bytes.replace(bytes.find(empty), empty.size(), "\"Programs\":" + programs);
        std::ofstream(dir.path() + "/" + host + ".json", std::ios::binary) << bytes;
    }
    const ToolRun run = fleet(quoted(dir.path()) + " --quiet");
    ASSERT_EQ(run.exit_code, 1) << run.output;
    // Read as stored, without loading a million rows into a spreadsheet model.
    std::string said;
    const std::string script = R"py(
import re, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = re.findall(r'<sheet name="([^"]+)"', z.read("xl/workbook.xml").decode())
print(names)
for n in ("xl/worksheets/sheet7.xml", "xl/worksheets/sheet8.xml"):
    data = z.read(n).decode()
    print(re.findall(r'<dimension ref="([^"]+)"', data), re.findall(r'autoFilter ref="([^"]+)"', data),
          re.findall(r'<c r="[AB]2"[^>]*><is><t>([^<]*)</t>', data), "ySplit=\"1\"" in data)
)py";
    std::ofstream(dir.path() + "/read.py") << script;
    ASSERT_EQ(checkers::run("/usr/bin/python3 " + quoted(dir.path() + "/read.py") + " " +
                                quoted(dir.path() + "/Kolvari_Fleet.xlsx"),
                            said),
              0)
        << said;
    EXPECT_EQ(said,
              "['Machines', 'Concerns', 'Rules', 'Changes', 'Not Reporting', 'Startup', 'Programs', "
              "'Programs (2)', 'Extensions', 'Checks', 'Autostart', 'Software Titles', 'Skipped']\n"
              "['A1:B1048576'] ['A1:B1048576'] ['big-0.example', 'p0'] True\n"
              "['A1:B11426'] ['A1:B11426'] ['big-1.example', 'p518575'] True\n");
}

TEST(PosixFiles, ListsReadsAndReplacesLocalFilesThroughTheSeam) {
    const twin::TempDir dir;
    posix::PosixFiles files;
    fs::create_directories(dir.path() + "/sub");
    std::ofstream(dir.path() + "/a.json", std::ios::binary) << "hello";
    const std::string windowsy = dir.path() + "\\a.json";  // as the portable code joins paths
    EXPECT_EQ(files.read_file(windowsy), "hello");
    EXPECT_TRUE(files.file_exists(windowsy));
    EXPECT_TRUE(files.dir_exists(dir.path() + "\\sub"));
    EXPECT_EQ(files.full_path(dir.path() + "\\sub"), dir.path() + "/sub");
    EXPECT_EQ(files.full_path(dir.path() + "/sub/./x/../"), dir.path() + "/sub");
    EXPECT_EQ(files.full_path("."), fs::current_path().string());

    std::map<std::string, DirEntry> by_name;
    for (const DirEntry& e : files.list_dir(dir.path())) by_name[e.name] = e;
    ASSERT_EQ(by_name.size(), 2u);
    EXPECT_EQ(by_name["a.json"].size, 5u);
    EXPECT_FALSE(by_name["a.json"].is_dir);
    EXPECT_TRUE(by_name["sub"].is_dir);

    auto sink = files.create_file(dir.path() + "\\b.tmp");
    EXPECT_TRUE(sink->write("new"));
    sink.reset();
    files.replace_file(dir.path() + "\\b.tmp", windowsy);
    EXPECT_EQ(checkers::read_host_file(dir.path() + "/a.json"), "new");
    files.remove_file(windowsy);
    EXPECT_FALSE(fs::exists(dir.path() + "/a.json"));
    files.create_directories(dir.path() + "\\x\\y");
    EXPECT_TRUE(fs::is_directory(dir.path() + "/x/y"));

    EXPECT_THROW(files.read_file(dir.path() + "/missing"), PlatformError);
    EXPECT_THROW(files.list_dir(dir.path() + "/missing"), PlatformError);
}

// The processors counted are those of the calling thread's affinity mask
// (what taskset gives a process): held to one, the roll-up starts no more
// threads than that one.
TEST(PosixFiles, CountsTheProcessorsOfTheAffinityMask) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    posix::PosixFiles files;
    EXPECT_EQ(files.usable_processors(), static_cast<unsigned>(CPU_COUNT(&all)));
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned held = files.usable_processors();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(held, 1u);
}

// Programs that want one new name at once (scans stamped in the same second):
// each name goes to exactly one of them.
TEST(PosixFiles, ANewFileNameIsClaimedByExactlyOneOfManyAtOnce) {
    const twin::TempDir dir;
    posix::PosixFiles files;
    constexpr int kNames = 64;
    constexpr int kClaimants = 8;
    std::vector<std::atomic<int>> winners(kNames);
    std::vector<std::thread> claimants;
    for (int t = 0; t < kClaimants; ++t)
        claimants.emplace_back([&] {
            for (int n = 0; n < kNames; ++n)
                if (files.create_new_file(dir.path() + "\\claim-" + std::to_string(n))) ++winners[n];
        });
    for (auto& t : claimants) t.join();
    for (int n = 0; n < kNames; ++n) EXPECT_EQ(winners[n].load(), 1) << n;
    EXPECT_FALSE(files.create_new_file(dir.path() + "\\claim-0"));
    EXPECT_THROW(files.create_new_file(dir.path() + "\\missing\\x"), PlatformError);
}

// What a folder can hold under a result's name besides a file: refused at
// once and named, never waited on or read without end.
TEST(PosixFiles, OnlyRegularFilesAreReadAndNeverBeyondTheirLimit) {
    const twin::TempDir dir;
    posix::PosixFiles files;
    ASSERT_EQ(::mkfifo((dir.path() + "/fifo.json").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir.path() + "/zero.json");
    const std::vector<std::pair<std::string, std::string>> refused = {{"/fifo.json", "a FIFO"},
                                                                      {"/zero.json", "a device"}};
    for (const auto& [name, kind] : refused) {
        SCOPED_TRACE(name);
        for (const bool head : {false, true}) {
            try {
                head ? files.read_file_head(dir.path() + name, 10) : files.read_file(dir.path() + name);
                ADD_FAILURE() << "read";
            } catch (const PlatformError& e) {
                EXPECT_NE(std::string(e.what()).find("not a regular file but " + kind), std::string::npos) << e.what();
            }
        }
    }
    std::ofstream(dir.path() + "/long.json", std::ios::binary) << std::string(100000, 'x');
    EXPECT_EQ(files.read_file_head(dir.path() + "/long.json", 10), std::string(10, 'x'));
    EXPECT_EQ(files.read_file_head(dir.path() + "/long.json", 70000).size(), 70000u);
    EXPECT_EQ(files.read_file_head(dir.path() + "/long.json", 200000).size(), 100000u);
}

// Results are read whole but never past a bound: a file that grows while it
// is read, or that is larger than it was listed, gives no more than asked.
TEST(PosixFiles, ABoundedReadStopsAtItsBound) {
    const twin::TempDir dir;
    posix::PosixFiles files;
    const std::string path = dir.path() + "/long.json";
    std::ofstream(path, std::ios::binary) << std::string(100000, 'x');
    EXPECT_EQ(files.read_file_limited(path, 11), std::string(11, 'x'));
    EXPECT_EQ(files.read_file_limited(path, 70001).size(), 70001u) << "past the first 64 KiB read";
    EXPECT_EQ(files.read_file_limited(path, 100001).size(), 100000u) << "a shorter file is read whole";
    fs::create_symlink("/dev/zero", dir.path() + "/zero.json");
    EXPECT_THROW(files.read_file_limited(dir.path() + "/zero.json", 11), PlatformError) << "a device is not read";
}

}  // namespace
}  // namespace kolvari
