// The dashboard workbook written through the real backend: narrow C-runtime
// names for the writer, the move over the target, and a target held open.
#include <gtest/gtest.h>

#include <io.h>

#include <algorithm>
#include <cstdio>

#include "report/workbook.h"
#include "report/xlsx_writer.h"
#include "win/raii.h"
#include "win/wide.h"
#include "win/win_platform.h"
#include "wine_support.h"

namespace kolvari {
namespace {

using namespace winetest;

ScanResults small_scan() {
    ScanResults r;
    r.computer_name = "PC-01";
    r.benchmark = "ALERT: Poor Performance";
    r.restore_point = "Access Denied / Disabled";
    r.startup = {{{"Name", std::string("Caf\xC3\xA9 Sync")}, {"Command", std::string("C:\\Apps\\sync.exe")}}};
    r.processes = {{{"Name", std::string("explorer.exe")}, {"Memory (MB)", 85.25}}};
    r.concerns = {"Performance: CPU is slow."};
    return r;
}

class WineWorkbookTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_platform(&p);
        remove_tree(dir);
        make_dirs(dir);
    }
    void TearDown() override {
        remove_tree(dir);
        set_platform(nullptr);
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const DirEntry& e : p.list_dir(dir)) out.push_back(e.name);
        std::sort(out.begin(), out.end());
        return out;
    }

    win::WinPlatform p;
    const std::string dir = desktop_dir() + "\\Kolvari B\xC3\xBCr\xC3\xB8";
    const std::string path = dir + "\\Kolvari_Dashboard_PC-01.xlsx";
};

TEST_F(WineWorkbookTest, WritesAndReplacesTheWorkbookInANonAsciiFolder) {
    write_file(path, "old workbook");
    build_dashboard_workbook(small_scan(), path);
    const std::string first = read_file(path);
    EXPECT_EQ(first.substr(0, 2), "PK");
    EXPECT_GT(first.size(), 4000u);
    EXPECT_EQ(names(), std::vector<std::string>{"Kolvari_Dashboard_PC-01.xlsx"});

    build_dashboard_workbook(small_scan(), path);  // over its own earlier file
    EXPECT_EQ(read_file(path).substr(0, 2), "PK");
    EXPECT_EQ(names(), std::vector<std::string>{"Kolvari_Dashboard_PC-01.xlsx"});
}

TEST_F(WineWorkbookTest, TargetHeldOpenWithoutSharingFailsAndKeepsTheOldFile) {
    write_file(path, "old workbook");
    std::string error, system_text;
    {
        const win::UniqueFileHandle held(::CreateFileW(win::widen(path).c_str(), GENERIC_READ, 0, nullptr,
                                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held);
        try {
            build_dashboard_workbook(small_scan(), path);
        } catch (const FileInUseError& e) {
            error = e.what();
            system_text = e.system_text();
        }
    }
    EXPECT_EQ(error, "The dashboard '" + path + "' is open in another program. Close it and scan again.");
    EXPECT_EQ(system_text.rfind("MoveFileExW '" + path + "': ", 0), 0u) << system_text;
    EXPECT_EQ(read_file(path), "old workbook");
    EXPECT_EQ(names(), std::vector<std::string>{"Kolvari_Dashboard_PC-01.xlsx"});
}

TEST_F(WineWorkbookTest, WritesIntoAFolderOutsideTheAnsiCodePage) {
    const std::string other = dir + "\\\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xE5\xA0\xB1\xE5\x91\x8A";
    make_dirs(other);
    const std::string target = other + "\\Kolvari_Dashboard_PC-01.xlsx";
    build_dashboard_workbook(small_scan(), target);
    EXPECT_EQ(read_file(target).substr(0, 2), "PK");
    std::vector<std::string> left;
    for (const DirEntry& e : p.list_dir(other)) left.push_back(e.name);
    EXPECT_EQ(left, std::vector<std::string>{"Kolvari_Dashboard_PC-01.xlsx"});
}

// A TEMP that the ANSI code page cannot express (as under a Cyrillic user
// name), a start folder no one can write to, and a target folder outside the
// code page too: the streaming files go beside the workbook all the same.
TEST_F(WineWorkbookTest, NeedsNeitherTempNorAWritableStartFolder) {
    const std::string other = dir + "\\\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82";
    const std::string temp = dir + "\\\xD0\x92\xD1\x80\xD0\xB5\xD0\xBC\xD0\xB5\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5";
    make_dirs(other);
    make_dirs(temp);
    const std::string target = other + "\\Kolvari_Dashboard_PC-01.xlsx";
    {
        ScopedTempAndStartFolder scratch_elsewhere(temp, "Z:\\proc");
        build_dashboard_workbook(small_scan(), target);
    }
    EXPECT_EQ(read_file(target).substr(0, 2), "PK");
    std::vector<std::string> left;
    for (const DirEntry& e : p.list_dir(other)) left.push_back(e.name);
    EXPECT_EQ(left, std::vector<std::string>{"Kolvari_Dashboard_PC-01.xlsx"});
    EXPECT_TRUE(p.list_dir(temp).empty());
}

// The writer prints its own error lines with the C runtime's fprintf(stderr).
// While a workbook is open that descriptor points at NUL; afterwards it is the
// one it was, and takes lines again.
TEST_F(WineWorkbookTest, TheWritersOwnLinesStayOffStandardError) {
    const std::string capture = dir + "\\standard error.txt";
    std::FILE* file = _wfopen(win::widen(capture).c_str(), L"wb");
    ASSERT_NE(file, nullptr);
    std::fflush(stderr);
    const int saved = _dup(2);
    ASSERT_GE(saved, 0);
    _dup2(_fileno(file), 2);
    {
        const WriterOutputMuted muted;
        std::fputs("[ERROR] a line of the writer's\n", stderr);
        build_dashboard_workbook(small_scan(), path);
    }
    std::fputs("after\n", stderr);
    std::fflush(stderr);
    _dup2(saved, 2);
    _close(saved);
    std::fclose(file);
    std::string text = read_file(capture);
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    EXPECT_EQ(text, "after\n");
    EXPECT_EQ(read_file(path).substr(0, 2), "PK");
}

}  // namespace
}  // namespace kolvari
