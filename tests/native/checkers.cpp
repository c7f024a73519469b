#include "checkers.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kolvari::checkers {
namespace {

// Debian's interpreter, which has openpyxl and jsonschema whatever python3 is first on PATH.
const char* const kPython = "/usr/bin/python3";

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

int run_python(const std::string& script, const std::vector<std::string>& args, std::string& output, bool with_errors) {
    std::string command = quoted(kPython) + " " + quoted(source_file(script));
    for (const std::string& a : args) command += " " + quoted(a);
    return run(with_errors ? command + " 2>&1" : command, output);
}

namespace {

// A reader's JSON description of a file; throws with what it printed when it fails.
nlohmann::json read_with(const std::string& script, const std::string& path) {
    std::string out;
    if (const int status = run_python(script, {path}, out); status != 0)
        throw std::runtime_error(script + " failed (" + std::to_string(status) + ") on " + path + "\n" + out);
    return nlohmann::json::parse(out);
}

}  // namespace

nlohmann::json read_workbook(const std::string& path) { return read_with("tests/native/read_workbook.py", path); }

nlohmann::json read_sheet_setup(const std::string& path) { return read_with("tests/read_sheet_setup.py", path); }

int print_check(const std::string& path, const std::string& png, std::string& output) {
    std::vector<std::string> args{path};
    if (!png.empty()) args.insert(args.end(), {"--png", png});
    return run_python("tests/print_check.py", args, output, true);
}

std::string schema_problems(const std::vector<std::string>& paths) {
    std::string out;
    const int status = run_python("tests/validate_result.py", paths, out);
    if (status != 0 && out.empty()) out = "validator failed with status " + std::to_string(status);
    return status == 0 ? std::string() : out;
}

std::string fact_problems(const std::vector<std::string>& paths) {
    std::string out;
    const int status = run_python("tests/check_facts.py", paths, out);
    if (status != 0 && out.empty()) out = "fact checker failed with status " + std::to_string(status);
    return status == 0 ? std::string() : out;
}

std::vector<std::string> names_created_in(const std::string& folder, const std::function<void()>& run) {
    const int events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (events < 0 || ::inotify_add_watch(events, folder.c_str(), IN_CREATE) < 0)
        throw std::runtime_error("inotify: " + std::string(std::strerror(errno)));
    run();
    std::vector<std::string> names;
    alignas(inotify_event) char buf[1 << 16];
    for (ssize_t n; (n = ::read(events, buf, sizeof buf)) > 0;) {
        for (const char* at = buf; at < buf + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(at);
            if (e->len > 0) names.emplace_back(e->name);
            at += sizeof(inotify_event) + e->len;
        }
    }
    ::close(events);
    return names;
}

namespace {

// Descriptor 2 pointed at a file for the object's lifetime, then put back.
class StandardErrorInto {
public:
    explicit StandardErrorInto(std::FILE* file) : saved_(::dup(2)) {
        if (saved_ < 0) throw std::runtime_error("dup: " + std::string(std::strerror(errno)));
        std::fflush(stderr);
        ::dup2(::fileno(file), 2);
    }
    ~StandardErrorInto() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    StandardErrorInto(const StandardErrorInto&) = delete;
    StandardErrorInto& operator=(const StandardErrorInto&) = delete;

private:
    int saved_;
};

}  // namespace

std::string standard_error_of(const std::function<void()>& run) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
    if (!file) throw std::runtime_error("tmpfile: " + std::string(std::strerror(errno)));
    {
        const StandardErrorInto into(file.get());
        run();
    }
    std::rewind(file.get());
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file.get())) > 0;) text.append(buf, n);
    return text;
}

}  // namespace kolvari::checkers
