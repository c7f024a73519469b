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
#include "checkers.h"
#include "fake_platform.h"
#include "log_lines.h"
#include "scan/rule_settings.h"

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
        rule_settings() = RuleSettings{};
    }

    // The log's lines as "LEVEL - message"; every line carries the twin's fixed stamp.
    std::vector<std::string> log_lines() const {
        return testlog::log_lines(checkers::read_host_file(fake.host_path(desktop_log_path())),
                                  "2026-12-15 09:30:00,000 - ");
    }

    TempDir dir;
    FakePlatform fake;
    ScopedPlatform scoped{fake};
};

}  // namespace kolvari::twin
