// A workbook packaged fast: zlib's fastest level where a FastPackage lives on
// the closing thread, the library's own level everywhere else, and the same
// package either way once inflated.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "checkers.h"
#include "fake_platform.h"
#include "report/fast_package.h"
#include "report/table_writer.h"
#include "report/xlsx_writer.h"

namespace kolvari {
namespace {

using nlohmann::json;

// The package's members as tests/zip_members.py describes them.
json zip_members(const std::string& path) {
    std::string out;
    const int status = checkers::run_python("tests/zip_members.py", {path}, out);
    if (status != 0) throw std::runtime_error("zip_members.py failed on " + path + ":\n" + out);
    return json::parse(out);
}

class FastPackageTest : public ::testing::Test {
protected:
    // A table of texts, numbers, red cells and times, closed as asked.
    void write(const std::string& path, OpenWorkbook::Deflate deflate) {
        OpenWorkbook wb(path, path, dir.path());
        Formats formats(wb.get());
        set_document_properties(wb.get(), path, "Fleet", 1765792800, "two sheets");
        TableLayout layout;
        layout.headers = {"Computer", "Program", "Memory", "Seen"};
        layout.widths = {32, 50, 12, 20};
        ReadyRows rows;
        for (int i = 0; i < 2000; ++i) {
            rows.add_row();
            rows.text(0, "PC-" + std::to_string(i % 97), Style{});
            rows.data(1, Value{std::string(i % 13 == 0 ? "OUTDATED runtime " : "Runtime ") + std::to_string(i)});
            rows.number(2, i * 1.25, Style{});
            Style day;
            day.shape = NumberShape::DateTime;
            rows.time(3, make_local(CivilTime{2026, 12, 15, 9, i % 60, 0, 0}), day);
        }
        TableWriter table(wb, formats, path, "Programs", layout, rows.rows());
        table.write(rows);
        table.finish();
        TableWriter empty(wb, formats, path, "Skipped", layout, 0);
        empty.finish();
        wb.close(deflate);
    }

    twin::TempDir dir;
    twin::FakePlatform fake;
    twin::ScopedPlatform scoped{fake};
    std::string plain = dir.path() + "/plain.xlsx", fast = dir.path() + "/fast.xlsx";
};

TEST_F(FastPackageTest, FastIsDeflatedAtTheFastestLevelWithTheSameMembersAndCells) {
    write(plain, OpenWorkbook::Deflate::Default);
    write(fast, OpenWorkbook::Deflate::Fast);
    const json a = zip_members(plain), b = zip_members(fast);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GT(a.size(), 8u);  // the package's parts and both sheets
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i]["name"], b[i]["name"]);
        EXPECT_EQ(a[i]["sha256"], b[i]["sha256"]) << a[i]["name"];
        EXPECT_EQ(a[i]["made"], "normal") << a[i]["name"];
        EXPECT_EQ(b[i]["made"], "super fast") << b[i]["name"];
    }
    EXPECT_EQ(checkers::read_workbook(plain), checkers::read_workbook(fast));
}

// The choice belongs to the thread that closes: a workbook closed while
// another thread packages fast keeps the library's level, and one closed
// after a FastPackage went is back to it.
TEST_F(FastPackageTest, OnlyTheThreadWithAFastPackageDeflatesFast) {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, done = false;
    std::thread other([&] {
        FastPackage fast_here;
        std::unique_lock<std::mutex> lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return done; });
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return held; });
    }
    write(plain, OpenWorkbook::Deflate::Default);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
        changed.notify_all();
    }
    other.join();
    { FastPackage gone; }
    write(fast, OpenWorkbook::Deflate::Default);
    for (const std::string& path : {plain, fast})
        for (const json& member : zip_members(path)) EXPECT_EQ(member["made"], "normal") << path << member["name"];
}

}  // namespace
}  // namespace kolvari
