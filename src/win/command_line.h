// Building a Windows command line from separate arguments.
#pragma once

#include <string>
#include <vector>

namespace kolvari {

// Quotes one argument so that the child's command-line parser (the C runtime's,
// and CommandLineToArgvW) gives it back exactly, whatever it holds. No command
// interpreter is involved, so & | ^ % < > have no meaning and are kept as they are.
std::string quote_windows_arg(const std::string& arg);

// The program path (quoted) followed by each quoted argument, separated by blanks.
std::string build_command_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace kolvari
