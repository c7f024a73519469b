// kolvari-fleet, the roll-up built for Linux, run as a file server would run
// it: over results that real scans wrote under Wine (tests/fixtures/fleet is
// the folder that tests/wine/fleet_test left in its prefix as
// drive_c/fleet-results when results were version 1, tests/fixtures/fleet-v2
// its results of version 2), with its command line and the faults of a real
// file system. Also its file access on its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

    ToolRun fleet(const std::string& arguments) const {
        ToolRun r;
        const std::string errors = dir.path() + "/stderr.txt";
        const int status = checkers::run(quoted(KOLVARI_FLEET_EXE) + " " + arguments + " 2>" + quoted(errors), r.output);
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
              "'Programs (2)', 'Extensions', 'Skipped']\n"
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
