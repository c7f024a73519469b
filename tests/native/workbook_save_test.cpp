// Saving the dashboard: the old file replaced in one step, temporary and
// streaming files cleaned up, and a missing folder, a full disk or a workbook
// held open named in a sentence with nothing left open.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/platform_error.h"
#include "checkers.h"
#include "fake_platform.h"
#include "report/workbook.h"
#include "report/xlsx_writer.h"
#include "workbook_fixture.h"

namespace kolvari {
namespace {

using namespace workbookfixture;

TEST_F(WorkbookTest, ReplacesTheOldFileAndLeavesNoTemporaryFile) {
    {
        std::ofstream old(path, std::ios::binary);
        old << "old workbook";
    }
    build(sample());
    EXPECT_EQ(checkers::read_host_file(path).substr(0, 2), "PK");
    EXPECT_EQ(folder_names(), std::vector<std::string>{"Kolvari_Dashboard_PC-01.xlsx"});

    // Written beside the target under a temporary name, then moved over it.
    ASSERT_EQ(fake.replaced.size(), 1u);
    const std::string& move = fake.replaced[0];
    const std::string prefix = dir.path() + "/~Kolvari_Dashboard_PC-01.xlsx.";
    EXPECT_EQ(move.rfind(prefix, 0), 0u) << move;
    EXPECT_NE(move.find(".tmp -> " + path), std::string::npos) << move;
}

TEST_F(WorkbookTest, TemporaryFilesAbandonedByAnEarlierRunAreRemoved) {
    // Left by runs that ended mid-write, however recently, beside files that
    // only look alike and one that a live run is writing.
    const std::string live = "~Kolvari_Dashboard_PC-01.xlsx.fedcba9876543210.tmp";
    const std::vector<std::pair<std::string, bool>> names = {
        {"~Kolvari_Dashboard_PC-01.xlsx.0123456789abcdef.tmp", false},  // abandoned a day ago: removed
        {"~Kolvari_Dashboard_PC-01.xlsx.00000000000000aa.tmp", false},  // killed a second ago: removed
        {"~Kolvari_Dashboard_PC-01.xlsx.notahexnumber00.tmp", true},    // not our form: kept
        {"~Kolvari_Dashboard_PC-02.xlsx.0123456789abcdef.tmp", true},   // another target: kept
        {"Kolvari_Dashboard_PC-01.xlsx.0123456789abcdef.tmp", true},    // no tilde: kept
        {live, true},                                                   // a live run's: kept
    };
    std::vector<DirEntry> listing;
    for (const auto& [n, kept] : names) {
        if (n != live) std::ofstream(dir.path() + "/" + n) << "partial";
        const bool recent = n.find("aa.tmp") != std::string::npos;
        listing.push_back(DirEntry{n, false, recent ? LocalTime{fake.clock.micros - kMicrosPerSecond}
                                                    : LocalTime{fake.clock.micros - kMicrosPerDay}});
    }
    fake.add_dir(dir.path(), listing);
    const std::unique_ptr<FileHold> writing = fake.create_held_file(dir.path() + "\\" + live);
    ASSERT_TRUE(writing);
    build(sample());
    std::vector<std::string> expected{"Kolvari_Dashboard_PC-01.xlsx"};
    for (const auto& [n, kept] : names)
        if (kept) expected.push_back(n);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_names(), expected);
}

TEST_F(WorkbookTest, FailedReplaceKeepsTheOldFileAndRemovesTheTemporaryOne) {
    {
        std::ofstream old(path, std::ios::binary);
        old << "old workbook";
    }
    fake.replace_error = "The process cannot access the file because it is being used by another process.";
    try {
        build_dashboard_workbook(sample(), path);
        FAIL() << "no error";
    } catch (const PlatformError& e) {
        EXPECT_EQ(std::string(e.what()), *fake.replace_error);
    }
    EXPECT_EQ(checkers::read_host_file(path), "old workbook");
    EXPECT_EQ(folder_names(), std::vector<std::string>{"Kolvari_Dashboard_PC-01.xlsx"});
}

// The sentence names the folder and says it is missing; the log keeps the writer's description.
TEST_F(WorkbookTest, MissingFolderIsNamedWithTheWritersDescriptionForTheLog) {
    const std::string folder = dir.path() + "/no-such-folder";
    const std::string missing = folder + "/Kolvari_Dashboard_PC-01.xlsx";
    try {
        build_dashboard_workbook(sample(), missing);
        FAIL() << "no error";
    } catch (const UnwritableFolderError& e) {
        EXPECT_EQ(std::string(e.what()), "The folder '" + folder + "' does not exist. Create it and try again.");
        EXPECT_EQ(e.folder(), folder);
        EXPECT_EQ(e.why(), UnwritableFolderError::Why::Missing);
        const std::string& text = e.system_text();
        EXPECT_NE(text.find(missing), std::string::npos) << text;
        EXPECT_NE(text.find("Error creating output xlsx file"), std::string::npos) << text;
        EXPECT_NE(text.find("(No such file or directory)"), std::string::npos) << text;
    }
    EXPECT_TRUE(folder_names().empty());
    EXPECT_TRUE(fake.replaced.empty());
}

TEST_F(WorkbookTest, FailureWhileWritingKeepsTheOldFileAndRemovesTheTemporaryOne) {
    {
        std::ofstream old(path, std::ios::binary);
        old << "old workbook";
    }
    // More columns than a worksheet has.
    ScanResults r = sample();
    Record wide;
    for (int i = 0; i <= 16384; ++i) wide.fields.emplace_back("Column " + std::to_string(i), std::string("v"));
    r.drivers = {wide};
    try {
        build_dashboard_workbook(r, path);
        FAIL() << "no error";
    } catch (const PlatformError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(path), std::string::npos) << what;
        EXPECT_NE(what.find("Worksheet row or column index out of range"), std::string::npos) << what;
    }
    EXPECT_EQ(checkers::read_host_file(path), "old workbook");
    EXPECT_EQ(folder_names(), std::vector<std::string>{"Kolvari_Dashboard_PC-01.xlsx"});
    EXPECT_TRUE(fake.replaced.empty());
}

// ---- Streaming files, a full disk, a workbook held open ----------------------

// The process's open file descriptors.
std::size_t open_descriptors() {
    std::size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

// Rows on every data sheet.
ScanResults full_scan() {
    ScanResults r = sample();
    r.programs = {{{"Name", std::string("7-Zip")}, {"Version", std::string("23.01")}}};
    r.drivers = {{{"Device", std::string("Audio")}, {"Status", std::string("OK")}}};
    r.extensions = {{{"Browser", std::string("Chrome")}, {"Name", std::string("Reader")}}};
    r.concerns = {"Service: Spooler is stopped."};
    return r;
}

// Rows on no data sheet but the two with a footnote (a fresh PC whose WMI lists nothing).
ScanResults bare_scan() {
    ScanResults r;
    r.computer_name = "PC-01";
    return r;
}

TEST_F(WorkbookTest, ManyBuildsInOneProcessLeaveNoStreamingFileOpen) {
    // Sheets with and without rows in every mix; a sheet without rows is the
    // one the writer itself never closes.
    const std::vector<ScanResults> scans{sample(), full_scan(), bare_scan()};
    build_dashboard_workbook(scans[0], path);
    const std::size_t descriptors = open_descriptors();
    const std::vector<std::string> files = folder_names();
    for (std::size_t i = 0; i < 300; ++i) build_dashboard_workbook(scans[i % scans.size()], path);
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(folder_names(), files);
    const json wb = read_workbook(path);  // the last one, from the bare scan, is whole
    EXPECT_EQ(wb["sheets"].size(), 10u);
    EXPECT_TRUE(sheet_cells(wb, "Drivers")["cells"].empty());
    EXPECT_EQ(value(sheet_cells(wb, "Startup"), "A3"), "Startup programs based on registry items.");
}

TEST_F(WorkbookTest, StreamingFilesAreMadeInTheTempFolder) {
    twin::TempDir temp;
    fake.temp = temp.path();
    std::vector<std::string> in_temp;
    const std::vector<std::string> beside = checkers::names_created_in(dir.path(), [&] {
        in_temp = checkers::names_created_in(temp.path(), [&] { build_dashboard_workbook(full_scan(), path); });
    });
    // The writer names its streaming and packaging files "tmp." and ten random characters.
    const auto scratch = std::count_if(in_temp.begin(), in_temp.end(),
                                       [](const std::string& n) { return n.size() == 14 && n.rfind("tmp.", 0) == 0; });
    EXPECT_GE(scratch, 10) << "at least one streaming file per sheet";
    for (const std::string& n : beside)  // the workbook and its temporary copy, nothing else
        EXPECT_TRUE(n == "Kolvari_Dashboard_PC-01.xlsx" || n.rfind("~Kolvari_Dashboard_PC-01.xlsx.", 0) == 0) << n;
    EXPECT_TRUE(fs::is_empty(temp.path()));
    EXPECT_EQ(folder_names(), std::vector<std::string>{"Kolvari_Dashboard_PC-01.xlsx"});
}

TEST_F(WorkbookTest, WithoutATempFolderStreamingFilesAreMadeBesideTheWorkbook) {
    fake.temp_error = "GetTempPathW: The system cannot find the path specified.";
    const std::vector<std::string> created =
        checkers::names_created_in(dir.path(), [&] { build_dashboard_workbook(full_scan(), path); });
    // The writer names its streaming and packaging files "tmp." and ten random characters.
    const auto scratch = std::count_if(created.begin(), created.end(),
                                       [](const std::string& n) { return n.size() == 14 && n.rfind("tmp.", 0) == 0; });
    EXPECT_GE(scratch, 10) << "at least one streaming file per sheet";
    EXPECT_EQ(folder_names(), std::vector<std::string>{"Kolvari_Dashboard_PC-01.xlsx"});
}

TEST_F(WorkbookTest, AFullDiskIsNamedInASentenceAndLeavesNothingOpen) {
    {
        std::ofstream old(path, std::ios::binary);
        old << "old workbook";
    }
    fake.full_folders = {dir.path()};
    auto build_and_fail = [&](const ScanResults& r) {
        try {
            build_dashboard_workbook(r, path);
            ADD_FAILURE() << "no error";
        } catch (const ActionableError& e) {
            EXPECT_EQ(std::string(e.what()), "The disk holding the folder '" + dir.path() +
                                                 "' is full or not writable. Free some space there and scan again.");
            EXPECT_EQ(e.system_text().rfind("'" + path + "': Zip", 0), 0u) << e.system_text();
            EXPECT_NE(e.system_text().find("(No space left on device)"), std::string::npos) << e.system_text();
        }
    };
    EXPECT_EQ(checkers::standard_error_of([&] { build_and_fail(sample()); }), "")
        << "the writer's own error lines stay off standard error";
    const std::size_t descriptors = open_descriptors();
    for (int i = 0; i < 50; ++i) build_and_fail(i % 2 == 0 ? full_scan() : bare_scan());
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(checkers::read_host_file(path), "old workbook");
    EXPECT_EQ(folder_names(), std::vector<std::string>{"Kolvari_Dashboard_PC-01.xlsx"});
}

// A folder under the report's own name: the error names it before anything is written.
TEST_F(WorkbookTest, AFolderInTheWayIsNamed) {
    const std::string in_the_way = dir.path() + "/Kolvari_Dashboard_PC-02.xlsx";
    fs::create_directory(in_the_way);
    fake.add_dir(in_the_way);
    try {
        build_dashboard_workbook(sample(), in_the_way);
        ADD_FAILURE() << "written over a folder";
    } catch (const FolderInTheWayError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "'" + in_the_way + "' is a folder, so the report cannot be saved there; remove or rename it.");
        EXPECT_EQ(e.path(), in_the_way);
    }
    EXPECT_TRUE(fs::is_empty(in_the_way));
    EXPECT_EQ(folder_names(), std::vector<std::string>{"Kolvari_Dashboard_PC-02.xlsx"}) << "no temporary file left";
}

// Muting is process-wide and counted: standard error comes back only when the
// last of overlapping owners goes, and then writes reach it again.
TEST(WriterOutputMuted, StandardErrorComesBackWhenTheLastOwnerGoes) {
    const std::string seen = checkers::standard_error_of([] {
        auto first = std::make_unique<WriterOutputMuted>();
        {
            const WriterOutputMuted second;
            std::fputs("while both\n", stderr);
        }
        std::fputs("while the first\n", stderr);
        first.reset();
        std::fputs("after\n", stderr);
    });
    EXPECT_EQ(seen, "after\n");
}

// Files may grow to `bytes` at most while the object lives, as on a disk with
// that much room left: a write beyond fails (EFBIG) instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

// The disk fills while the sheets are packaged: the sheets packaged before
// that point had their streaming files closed by the writer, the later ones
// did not. Every one is closed, and none twice (the sanitizers would see it).
TEST_F(WorkbookTest, ADiskThatFillsWhileTheSheetsArePackagedLeavesNothingOpen) {
    // Rows that hardly compress on the first two data sheets (about 40 KB each),
    // so the package outgrows the room while the second is added; every later
    // sheet has rows too.
    ScanResults r = full_scan();
    std::mt19937 random(20261215);
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    auto noise = [&] {
        std::string text(1000, ' ');
        for (char& c : text) c = letters[random() % letters.size()];
        return text;
    };
    for (ResultList* list : {&r.security, &r.startup})
        for (int i = 0; i < 40; ++i) list->push_back({{"Name", noise()}});

    std::size_t descriptors = 0;
    for (int i = 0; i < 20; ++i) {
        if (i == 1) descriptors = open_descriptors();
        FileSizeLimit room(64 << 10);
        EXPECT_THROW(build_dashboard_workbook(r, path), ActionableError);
    }
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_TRUE(folder_names().empty());
}

TEST_F(WorkbookTest, AWorkbookHeldOpenIsNamedInASentence) {
    {
        std::ofstream old(path, std::ios::binary);
        old << "old workbook";
    }
    fake.replace_in_use = "MoveFileExW '" + path + "': Access is denied.";
    try {
        build_dashboard_workbook(sample(), path);
        FAIL() << "no error";
    } catch (const FileInUseError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The dashboard '" + path + "' is open in another program. Close it and scan again.");
        EXPECT_EQ(e.system_text(), *fake.replace_in_use);
    }
    EXPECT_EQ(checkers::read_host_file(path), "old workbook");
    EXPECT_EQ(folder_names(), std::vector<std::string>{"Kolvari_Dashboard_PC-01.xlsx"});
}

}  // namespace
}  // namespace kolvari
