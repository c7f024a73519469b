#include "win/command_line.h"

namespace kolvari {

std::string quote_windows_arg(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are doubled, and the quote escaped.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    // Backslashes before the closing quote are doubled so it stays a quote.
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

std::string build_command_line(const std::string& program, const std::vector<std::string>& args) {
    // The program name is parsed by different rules (no escapes): quote it plainly.
    std::string line = "\"" + program + "\"";
    for (const auto& a : args) {
        line.push_back(' ');
        line += quote_windows_arg(a);
    }
    return line;
}

}  // namespace kolvari
