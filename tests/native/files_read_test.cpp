// The Files seam's reads over the one read each backend makes: how far each
// asks it to go, and the limit on a whole file, refused in one wording.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/files.h"
#include "fake_platform.h"

namespace kolvari {
namespace {

TEST(FilesRead, EachReadAsksTheBackendForItsBound) {
    twin::FakePlatform fake;
    fake.files["C:\\a.json"].bytes = "0123456789";
    constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
    const struct Case {
        const char* what;
        std::string (*read)(Files&);
        std::size_t asked;
        std::string bytes;
    } cases[] = {
        {"whole, one byte over the limit to tell an overlong file", [](Files& f) { return f.read_file("C:\\a.json"); },
         Files::kReadLimit + 1, "0123456789"},
        {"a head", [](Files& f) { return f.read_file_head("C:\\a.json", 4); }, 4, "0123"},
        {"a head longer than the file", [](Files& f) { return f.read_file_head("C:\\a.json", 400); }, 400,
         "0123456789"},
        {"limited", [](Files& f) { return f.read_file_limited("C:\\a.json", 5); }, 5, "01234"},
        {"limited beyond the limit", [](Files& f) { return f.read_file_limited("C:\\a.json", kAll); },
         Files::kReadLimit, "0123456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.reads.clear();
        EXPECT_EQ(c.read(fake), c.bytes);
        ASSERT_EQ(fake.reads.size(), 1u);
        EXPECT_EQ(fake.reads[0].path, "C:\\a.json");
        EXPECT_EQ(fake.reads[0].max_bytes, c.asked);
    }
}

// A file that gives as much as is asked of it: larger than any limit.
class EndlessFile : public twin::FakePlatform {
protected:
    std::string read_at_most(const std::string&, std::size_t max_bytes) override { return std::string(max_bytes, 'x'); }
};

TEST(FilesRead, AFileOverTheLimitIsRefusedWholeAndNamed) {
    EndlessFile endless;
    try {
        endless.read_file("C:\\huge.json");
        ADD_FAILURE() << "read";
    } catch (const PlatformError& e) {
        EXPECT_STREQ(e.what(), "'C:\\huge.json' is larger than 256 MB");
    }
    EXPECT_EQ(endless.read_file_head("C:\\huge.json", 3), "xxx") << "a head is no whole file";
}

}  // namespace
}  // namespace kolvari
