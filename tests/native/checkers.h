// The independent checkers the native tests run: Python scripts that read what
// the program wrote with other libraries than the program's own.
#pragma once

#include <nlohmann/json.hpp>
#include <functional>
#include <string>
#include <vector>

namespace kolvari::checkers {

// A file of the source tree, by its path from the top folder.
std::string source_file(const std::string& relative);

// A file's bytes, as written (empty when it cannot be read).
std::string read_host_file(const std::string& path);

// Runs a command; returns its exit status and, in `output`, what it printed.
int run(const std::string& command, std::string& output);

// Runs a Python script of the source tree (by its path from the top folder)
// with Debian's interpreter; returns its exit status and, in `output`, what it
// printed (and, `with_errors`, what it printed on standard error too).
int run_python(const std::string& script, const std::vector<std::string>& args, std::string& output,
               bool with_errors = false);

// The workbook as tests/native/read_workbook.py describes it.
nlohmann::json read_workbook(const std::string& path);

// Each sheet's view and print settings and the document properties, as
// tests/read_sheet_setup.py describes them.
nlohmann::json read_sheet_setup(const std::string& path);

// Prints the workbook to PDF with LibreOffice and checks its view and print
// settings and pages (tests/print_check.py), keeping the Summary page as `png`
// when it is not empty. Returns the checker's exit status; `output` gets its lines.
int print_check(const std::string& path, const std::string& png, std::string& output);

// Validates result JSON files against the published schema (python3-jsonschema);
// returns what the validator printed, empty when every file is valid.
std::string schema_problems(const std::vector<std::string>& paths);

// Checks version-2 results' facts against their own Summary texts and their
// concerns' rules against the README's catalogue (tests/check_facts.py);
// returns what it printed, empty when every file agrees.
std::string fact_problems(const std::vector<std::string>& paths);

// The names of the files and folders created directly in the host folder
// `folder` while `run` runs (inotify).
std::vector<std::string> names_created_in(const std::string& folder, const std::function<void()>& run);

// What the process wrote on its standard error (descriptor 2, as the C
// runtime's stderr writes it) while `run` ran.
std::string standard_error_of(const std::function<void()>& run);

}  // namespace kolvari::checkers
