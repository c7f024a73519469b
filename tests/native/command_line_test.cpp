#include <gtest/gtest.h>

#include "win/command_line.h"

namespace kolvari {
namespace {

// Splits a command line by the C runtime's rules (as CommandLineToArgvW does
// for arguments after the program name), to check that quoting round-trips.
std::vector<std::string> split_args(const std::string& line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= n) break;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            std::size_t bs = 0;
            while (i < n && line[i] == '\\') ++bs, ++i;
            if (i < n && line[i] == '"') {
                arg.append(bs / 2, '\\');
                if (bs % 2 == 1) {
                    arg.push_back('"');
                    ++i;
                } else if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg.push_back('"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg.append(bs, '\\');
                if (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg.push_back(line[i++]);
            }
        }
        out.push_back(arg);
    }
    return out;
}

TEST(CommandLine, EveryArgumentComesBackExactly) {
    const std::vector<std::string> awkward = {
        "Ethernet",
        "Wi-Fi 2",
        "",
        "say \"hi\"",
        "trailing\\",
        "two\\\\",
        "back\\\"quote",
        "a & b | c ^ d %PATH% <x> !y!",
        "\"",
        "\\\\server\\share\\",
        "tab\there",
        "caf\xC3\xA9 \xE2\x80\xA2",
        "Name \"&\" end\\",
    };
    for (const auto& arg : awkward) {
        const std::string line = build_command_line("C:\\Windows\\System32\\netsh.exe", {"interface", arg, "dhcp"});
        const auto parts = split_args(line.substr(line.find("\" ") + 2));
        ASSERT_EQ(parts.size(), 3u) << line;
        EXPECT_EQ(parts[1], arg) << line;
    }
}

TEST(CommandLine, PlainArgumentsAreLeftBare) {
    EXPECT_EQ(build_command_line("C:\\Windows\\System32\\manage-bde.exe", {"-status", "C:"}),
              "\"C:\\Windows\\System32\\manage-bde.exe\" -status C:");
    EXPECT_EQ(quote_windows_arg("a&b"), "a&b");
    EXPECT_EQ(quote_windows_arg(""), "\"\"");
}

}  // namespace
}  // namespace kolvari
