// What every probe test starts from: the twin installed, the diagnostic log
// open on the twin's Desktop, and an empty concern register.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/concerns.h"
#include "base/diag_log.h"
#include "fake_platform.h"

namespace kolvari::twin {

class ProbeFixture : public ::testing::Test {
public:
    void SetUp() override {
        fake.host_root = dir.path();
        std::filesystem::create_directories(dir.path() + "/Users/tech/Desktop");
        ASSERT_FALSE(diag_log().open(desktop_log_path()));
        master_concerns.clear();
    }
    void TearDown() override {
        diag_log().close();
        master_concerns.clear();
    }

    // The log's lines as "LEVEL - message". Every line must carry the twin's
    // fixed stamp and end in CRLF.
    std::vector<std::string> log_lines() const {
        std::ifstream in(fake.host_path(desktop_log_path()), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string all = ss.str();
        const std::string stamp = "2026-12-15 09:30:00,000 - ";
        std::vector<std::string> lines;
        std::size_t pos = 0;
        while (pos < all.size()) {
            const std::size_t end = all.find("\r\n", pos);
            if (end == std::string::npos) {
                ADD_FAILURE() << "unterminated log line: " << all.substr(pos);
                break;
            }
            const std::string line = all.substr(pos, end - pos);
            EXPECT_EQ(line.rfind(stamp, 0), 0u) << line;
            lines.push_back(line.substr(std::min(stamp.size(), line.size())));
            pos = end + 2;
        }
        return lines;
    }

    TempDir dir;
    FakePlatform fake;
    ScopedPlatform scoped{fake};
};

}  // namespace kolvari::twin
