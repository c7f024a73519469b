#include "checkers.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kolvari::checkers {
namespace {

std::string python() {
    const char* v = std::getenv("KOLVARI_PYTHON");
    return v == nullptr || *v == '\0' ? "/usr/bin/python3" : v;
}

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

std::string source_file(const std::string& relative) {
    const char* top = std::getenv("KOLVARI_SOURCE_DIR");
    const std::filesystem::path root = top != nullptr && *top != '\0'
                                           ? std::filesystem::path(top)
                                           : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    return (root / relative).string();
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string read_host_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int run(const std::string& command, std::string& output) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
    return ::pclose(pipe);
}

nlohmann::json read_workbook(const std::string& path) {
    std::string out;
    const std::string command =
        quoted(python()) + " " + quoted(source_file("tests/native/read_workbook.py")) + " " + quoted(path);
    if (const int status = run(command, out); status != 0)
        throw std::runtime_error("reader failed (" + std::to_string(status) + "): " + command + "\n" + out);
    return nlohmann::json::parse(out);
}

nlohmann::json read_sheet_setup(const std::string& path) {
    std::string out;
    const std::string command =
        quoted(python()) + " " + quoted(source_file("tests/native/read_sheet_setup.py")) + " " + quoted(path);
    if (const int status = run(command, out); status != 0)
        throw std::runtime_error("reader failed (" + std::to_string(status) + "): " + command + "\n" + out);
    return nlohmann::json::parse(out);
}

std::string schema_problems(const std::vector<std::string>& paths) {
    std::string command = quoted(python()) + " " + quoted(source_file("tests/validate_result.py"));
    for (const std::string& p : paths) command += " " + quoted(p);
    std::string out;
    const int status = run(command, out);
    if (status != 0 && out.empty()) out = "validator failed with status " + std::to_string(status);
    return status == 0 ? std::string() : out;
}

}  // namespace kolvari::checkers
