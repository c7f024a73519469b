// The independent checkers the native tests run: Python scripts that read what
// the program wrote with other libraries than the program's own.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kolvari::checkers {

// A file of the source tree, by its path from the top folder.
std::string source_file(const std::string& relative);

// The bytes of a file on the host; empty when it cannot be read.
std::string file_bytes(const std::string& path);

// A file's bytes, as written (empty when it cannot be read).
std::string read_host_file(const std::string& path);

// Runs a command; returns its exit status and, in `output`, what it printed.
int run(const std::string& command, std::string& output);

// The workbook as tests/native/read_workbook.py describes it.
nlohmann::json read_workbook(const std::string& path);

// Each sheet's view and print settings and the document properties, as
// tests/native/read_sheet_setup.py describes them.
nlohmann::json read_sheet_setup(const std::string& path);

// Validates result JSON files against the published schema (python3-jsonschema);
// returns what the validator printed, empty when every file is valid.
std::string schema_problems(const std::vector<std::string>& paths);

}  // namespace kolvari::checkers
