#include "posix/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace kolvari::posix {
namespace {

// As on Windows: files are read whole, and none larger than this.
constexpr std::size_t kReadLimit = 256u << 20;

std::string native(const std::string& path) {
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

[[noreturn]] void fail(const char* api, const std::string& path, int err) {
    throw PlatformError(std::string(api) + " '" + native(path) + "': " + std::strerror(err));
}

LocalTime local_of(std::time_t t, long nanoseconds) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return make_local(CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                tm.tm_sec > 59 ? 59 : tm.tm_sec, static_cast<int>(nanoseconds / 1000)});
}

// Closes a descriptor when it goes.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

class FileSink : public TextSink {
public:
    explicit FileSink(std::FILE* f) : f_(f) {}
    ~FileSink() override { std::fclose(f_); }
    std::size_t write(const std::string& bytes) override {
        const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f_);
        return std::fflush(f_) == 0 ? written : 0;
    }

private:
    std::FILE* f_;
};

}  // namespace

bool PosixFiles::dir_exists(const std::string& path) {
    struct stat st {};
    return ::stat(native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PosixFiles::file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(native(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string PosixFiles::full_path(const std::string& path) {
    std::string p = native(path);
    if (p.empty() || p[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr) fail("getcwd", ".", errno);
        p = std::string(cwd) + "/" + p;
    }
    p = std::filesystem::path(p).lexically_normal().string();  // "results/./" is "results"
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

void PosixFiles::create_directories(const std::string& path) {
    const std::string p = native(path);
    for (std::size_t at = p.find('/', 1);; at = p.find('/', at + 1)) {
        const std::string part = p.substr(0, at);
        if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) fail("mkdir", part, errno);
        if (at == std::string::npos) break;
    }
    if (!dir_exists(p)) fail("mkdir", p, ENOTDIR);
}

std::vector<DirEntry> PosixFiles::list_dir(const std::string& path) {
    const std::string dir = native(path);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) fail("opendir", dir, errno);
    std::vector<DirEntry> entries;
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        DirEntry entry;
        entry.name = name;
        // An entry that vanished meanwhile is listed as it was named; reading it will say so.
        if (::fstatat(::dirfd(d), e->d_name, &st, 0) == 0) {
            entry.is_dir = S_ISDIR(st.st_mode);
            entry.size = static_cast<std::uint64_t>(st.st_size);
            entry.created = local_of(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);  // Linux keeps no creation time here
        }
        entries.push_back(std::move(entry));
        errno = 0;
    }
    const int err = errno;
    ::closedir(d);
    if (err != 0) fail("readdir", dir, err);
    return entries;
}

namespace {

// Reads at most `max_bytes` of a regular file. Anything else that a folder can
// hold under a file's name is refused unread: it is opened without waiting (a
// FIFO's open waits for a writer, a read of it for data) and a FIFO, a device
// or a socket is then named as such.
std::string read_regular_file(const std::string& path, std::size_t max_bytes) {
    const Fd fd(::open(native(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) fail("open", path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail("fstat", path, errno);
    if (S_ISDIR(st.st_mode)) fail("read", path, EISDIR);
    if (!S_ISREG(st.st_mode))
        throw PlatformError("read '" + native(path) + "': not a regular file but " +
                            (S_ISFIFO(st.st_mode)   ? "a FIFO"
                             : S_ISSOCK(st.st_mode) ? "a socket"
                                                    : "a device") +
                            ", so it is not read");
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(st.st_size, max_bytes)), '\0');
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {  // at the limit, or it grew since
            if (done >= max_bytes) break;
            bytes.resize(std::min(max_bytes, done + 65536));
        }
        const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail("read", path, errno);
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace

std::string PosixFiles::read_file(const std::string& path) {
    std::string bytes = read_regular_file(path, kReadLimit + 1);
    if (bytes.size() > kReadLimit) fail("read", path, EFBIG);
    return bytes;
}

std::string PosixFiles::read_file_head(const std::string& path, std::size_t max_bytes) {
    return read_regular_file(path, max_bytes);
}

std::string PosixFiles::read_file_limited(const std::string& path, std::size_t max_bytes) {
    return read_regular_file(path, std::min(max_bytes, kReadLimit));
}

FileIdentity PosixFiles::file_identity(const std::string& path) {
    struct stat st {};
    if (::stat(native(path).c_str(), &st) != 0) fail("stat", path, errno);
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), 0, static_cast<std::uint64_t>(st.st_ino)};
}

std::unique_ptr<TextSink> PosixFiles::create_file(const std::string& path) {
    std::FILE* f = std::fopen(native(path).c_str(), "wb");
    if (f == nullptr) fail("fopen", path, errno);
    return std::make_unique<FileSink>(f);
}

bool PosixFiles::create_new_file(const std::string& path) {
    const Fd fd(::open(native(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() >= 0) return true;
    if (errno == EEXIST) return false;
    fail("open", path, errno);
}

std::string PosixFiles::c_runtime_path(const std::string& path) { return native(path); }

std::string PosixFiles::utf8_path(const std::string& path) { return native(path); }

void PosixFiles::replace_file(const std::string& from, const std::string& to) {
    if (::rename(native(from).c_str(), native(to).c_str()) != 0) fail("rename", to, errno);
}

void PosixFiles::remove_file(const std::string& path) noexcept { ::unlink(native(path).c_str()); }

LocalTime PosixFiles::now() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return local_of(ts.tv_sec, ts.tv_nsec);
}

std::string PosixFiles::temp_dir() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

}  // namespace kolvari::posix
