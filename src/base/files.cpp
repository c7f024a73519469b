#include "base/files.h"

#include <algorithm>
#include <atomic>

#include "base/paths.h"

namespace kolvari {
namespace {
std::atomic<Files*> g_files{nullptr};
}

FileInUseError file_in_use(const std::string& path, std::string system_text) {
    return FileInUseError("The file '" + path + "' is open in another program. Close it and try again.",
                          std::move(system_text));
}

FolderInTheWayError folder_in_the_way(const std::string& path) {
    return FolderInTheWayError("'" + path + "' is a folder, so the report cannot be saved there; remove or rename it.",
                               "'" + path + "' is a folder, not a file", path);
}

std::string Files::read_file(const std::string& path) {
    std::string bytes = read_at_most(path, kReadLimit + 1);
    if (bytes.size() > kReadLimit)
        throw PlatformError("'" + path + "' is larger than " + std::to_string(kReadLimit >> 20) + " MB");
    return bytes;
}

std::string Files::read_file_head(const std::string& path, std::size_t max_bytes) {
    return read_at_most(path, max_bytes);
}

std::string Files::read_file_limited(const std::string& path, std::size_t max_bytes) {
    return read_at_most(path, std::min(max_bytes, kReadLimit));
}

bool same_file(Files& fs, const std::string& a, const std::string& b) {
    try {
        return fs.file_identity(a) == fs.file_identity(b);
    } catch (const PlatformError&) {
        // A missing file is told as such when it is read; the names alone say whether it was given twice.
        return same_path(a, b);
    }
}

Files& files() {
    Files* f = g_files.load(std::memory_order_acquire);
    if (f == nullptr) throw std::logic_error("no files installed");
    return *f;
}

void set_files(Files* f) { g_files.store(f, std::memory_order_release); }

}  // namespace kolvari
