// The diagnostic log's lines as the tests compare them: "LEVEL - message",
// without the time stamp. Shared by the native and the Wine tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kolvari::testlog {

// Splits the log's text into its messages. Every line must end in CRLF and
// start with a stamp of the form "YYYY-MM-DD HH:MM:SS,mmm - " (exactly
// `stamp` when one is given); a line that does not is a test failure.
inline std::vector<std::string> log_lines(const std::string& text, const std::string& stamp = {}) {
    constexpr std::size_t kStampLength = 26;  // "2026-12-15 09:30:00,000 - "
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "log line without CRLF: " << text.substr(at);
            break;
        }
        const std::string line = text.substr(at, end - at);
        if (!stamp.empty()) {
            EXPECT_EQ(line.rfind(stamp, 0), 0u) << line;
        } else {
            EXPECT_TRUE(line.size() >= kStampLength && line[4] == '-' && line[7] == '-' && line[10] == ' ' &&
                        line[13] == ':' && line[16] == ':' && line[19] == ',' && line.compare(23, 3, " - ") == 0)
                << "log line without its time stamp: " << line;
        }
        lines.push_back(line.substr(std::min(kStampLength, line.size())));
        at = end + 2;
    }
    return lines;
}

}  // namespace kolvari::testlog
