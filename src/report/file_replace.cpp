#include "report/file_replace.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>

#include "base/files.h"
#include "base/paths.h"

namespace kolvari {
namespace {

// A fresh name beside `path`, so that the finished file can be moved over the
// target in one step: "~{name}.{random}.tmp".
std::string temporary_sibling(const std::string& path) {
    static std::atomic<std::uint64_t> counter{0};
    std::random_device device;
    const std::uint64_t noise =
        (std::uint64_t{device()} << 32) ^ device() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(noise));
    const std::size_t slash = path.find_last_of("\\/");
    const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, name_at) + "~" + path.substr(name_at) + suffix;
}

// How old a temporary sibling must be to count as abandoned: far longer than
// any run takes to write one, so that of runs writing one target at once (two
// roll-ups into one workbook) none removes another's file mid-write.
constexpr std::int64_t kAbandonedAfterMicros = std::int64_t{60} * 60 * kMicrosPerSecond;

// Removes temporary files that an earlier run left beside `path` when it was
// ended mid-write (the window closed during a scan). Only names of exactly the
// form temporary_sibling makes, made over an hour ago, are touched; a folder
// that cannot be listed is left as it is.
void remove_abandoned_siblings(Files& fs, const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return;
    const std::string folder = path.substr(0, slash);
    const std::string prefix = "~" + path.substr(slash + 1) + ".";
    constexpr std::size_t kHexDigits = 16;
    try {
        const LocalTime now = fs.now();
        for (const DirEntry& e : fs.list_dir(folder)) {
            if (now.micros - e.created.micros < kAbandonedAfterMicros) continue;
            if (e.is_dir || e.name.size() != prefix.size() + kHexDigits + 4 || e.name.rfind(prefix, 0) != 0 ||
                e.name.compare(e.name.size() - 4, 4, ".tmp") != 0)
                continue;
            const std::string hex = e.name.substr(prefix.size(), kHexDigits);
            if (hex.find_first_not_of("0123456789abcdef") == std::string::npos)
                fs.remove_file(join_path(folder, e.name));
        }
    } catch (const std::exception&) {
        // Tidying up is a courtesy; the scan goes on without it.
    }
}

}  // namespace

void write_then_replace(const std::string& path, const std::function<void(const std::string& temp)>& write) {
    Files& fs = files();
    // Moving a file over a folder fails with a bare "access denied"; say what is in the way before writing.
    if (fs.dir_exists(path)) throw folder_in_the_way(path);
    remove_abandoned_siblings(fs, path);
    const std::string temp = temporary_sibling(path);
    try {
        write(temp);
        fs.replace_file(temp, path);
    } catch (...) {
        fs.remove_file(temp);
        throw;
    }
}

void write_text_file(const std::string& path, const std::string& bytes) {
    write_then_replace(path, [&](const std::string& temp) {
        std::unique_ptr<TextSink> sink = files().create_file(temp);
        const bool written = sink->write(bytes) == bytes.size();
        sink.reset();  // closed before it is moved
        if (!written)
            throw PlatformError("'" + path +
                                "' could not be written: the disk may be full or the folder no longer reachable.");
    });
}

}  // namespace kolvari
