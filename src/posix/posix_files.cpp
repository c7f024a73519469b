#include "posix/posix_files.h"

#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

namespace kolvari::posix {
namespace {

std::string native(const std::string& path) {
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

[[noreturn]] void fail(const char* api, const std::string& path, int err) {
    throw_system_error(std::string(api) + " '" + native(path) + "': " + std::strerror(err), fault_of_errno(err),
                       std::strerror(err));
}

LocalTime local_of(std::time_t t, long nanoseconds) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    // tm counts years from 1900 and months from 0. A leap second, given as 60, is held at 59, and
    // nanoseconds are cut to whole microseconds: 1999 becomes 1.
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
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    int get() const { return fd_; }

private:
    int fd_;
};

// Owns the stream it is given and closes it when destroyed.
class FileSink : public TextSink {
public:
    explicit FileSink(std::FILE* f) : f_(f) {}
    ~FileSink() override { std::fclose(f_); }
    std::size_t write(const std::string& bytes) override {
        const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f_);
        // Flushing after each write brings a failure such as a full disk to light in this call; it
        // then counts as nothing written, even if fwrite() had buffered it all.
        return std::fflush(f_) == 0 ? written : 0;
    }

private:
    std::FILE* f_;
};

}  // namespace

bool PosixFiles::dir_exists(const std::string& path) {
    struct stat st {};
    // stat() follows symbolic links, so a link to a folder counts as one; any failure reads as
    // false.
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
    // Works on the text alone: the path need not exist and links are not resolved. A trailing
    // slash survives this step, so the next line drops it, except from the root "/".
    p = std::filesystem::path(p).lexically_normal().string();  // "results/./" is "results"
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

void PosixFiles::create_directories(const std::string& path) {
    const std::string p = native(path);
    // Makes each level in turn: "/a/b" gives "/a", then "/a/b". The search starts at 1 to pass
    // over a leading slash, and npos makes the last part the whole path.
    for (std::size_t at = p.find('/', 1);; at = p.find('/', at + 1)) {
        const std::string part = p.substr(0, at);
        if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) fail("mkdir", part, errno);
        if (at == std::string::npos) break;
    }
    // EEXIST is also what mkdir() reports when a plain file has the name, so the end result is
    // checked.
    if (!dir_exists(p)) fail("mkdir", p, ENOTDIR);
}

std::vector<DirEntry> PosixFiles::list_dir(const std::string& path) {
    const std::string dir = native(path);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) fail("opendir", dir, errno);
    std::vector<DirEntry> entries;
    // readdir() returns null both at the end and on an error, and only errno tells them apart. It
    // is cleared again after each entry because a failed fstatat() leaves its own code there.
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
    // Saved first, as closedir() may overwrite errno.
    const int err = errno;
    ::closedir(d);
    if (err != 0) fail("readdir", dir, err);
    return entries;
}

// Only a regular file is read. Anything else that a folder can hold under a
// file's name is refused unread: it is opened without waiting (a FIFO's open
// waits for a writer, a read of it for data) and a FIFO, a device or a socket
// is then named as such.
std::string PosixFiles::read_at_most(const std::string& path, std::size_t max_bytes) {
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
    // O_EXCL makes the test and the creation one step, so of two callers racing for a name only
    // one gets true. The new file is left empty and closed.
    const Fd fd(::open(native(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() >= 0) return true;
    if (errno == EEXIST) return false;
    fail("open", path, errno);
}

std::string PosixFiles::c_runtime_path(const std::string& path) { return native(path); }

std::string PosixFiles::utf8_path(const std::string& path) { return native(path); }

void PosixFiles::replace_file(const std::string& from, const std::string& to) {
    struct stat st {};
    if (::stat(native(to).c_str(), &st) == 0 && ::chmod(native(from).c_str(), st.st_mode & 07777) != 0)
        fail("chmod", from, errno);
    if (::rename(native(from).c_str(), native(to).c_str()) != 0) fail("rename", to, errno);
}

std::string PosixFiles::final_path(const std::string& path) {
    char* resolved = ::realpath(native(path).c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string p(resolved);
    std::free(resolved);
    return p;
}

namespace {

// Two runs that replace one file at once (two roll-ups into one database)
// take turns: a claim lasts as long as a rename, so one that finds the file
// claimed or still open by a run that has just replaced it asks again this
// many times before it counts the file as held by another program.
constexpr int kClaimAttempts = 50;
constexpr auto kClaimPause = std::chrono::milliseconds(20);

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

class PosixClaim final : public FileClaim {
public:
    PosixClaim(PosixFiles& files, std::string path, Fd fd) : files_(files), path_(std::move(path)), fd_(std::move(fd)) {}
    void replace_with(const std::string& from) override {
        files_.replace_file(from, path_);
        Fd ended(std::move(fd_));
    }

private:
    PosixFiles& files_;
    std::string path_;
    Fd fd_;  // its lease, while there is one, ends when it is closed
};

class PosixHold final : public FileHold {
public:
    explicit PosixHold(Fd fd) : fd_(std::move(fd)) {}

private:
    Fd fd_;  // its flock() lock ends when it is closed
};

}  // namespace

std::unique_ptr<FileClaim> PosixFiles::claim_file(const std::string& path) {
    const std::string p = native(path);
    std::string held_by;
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kClaimPause);
        // Without waiting: a file under another run's lease refuses at once.
        Fd fd(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.get() < 0) {
            if (errno == ENOENT) return nullptr;
            if (errno != EWOULDBLOCK) fail("open", path, errno);
            held_by = "open '" + p + "': another run is replacing it";
            continue;
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) fail("fstat", path, errno);
        if (!S_ISREG(st.st_mode)) fail("open", path, EISDIR);
        // A program opening it under the lease is made to wait, and this one
        // told by a signal that is ignored unless handled (SIGIO would end it).
        if (::fcntl(fd.get(), F_SETSIG, SIGURG) != 0) fail("fcntl F_SETSIG", path, errno);
        if (::fcntl(fd.get(), F_SETLEASE, F_WRLCK) != 0) {
            const int err = errno;
            if (err == EAGAIN || err == EBUSY) {
                held_by = "fcntl F_SETLEASE '" + p + "': another program has the file open";
                continue;
            }
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;  // from the start, to the end and beyond: SQLite locks bytes past 1 GiB
            if (::fcntl(fd.get(), F_OFD_GETLK, &lock) != 0) fail("fcntl F_OFD_GETLK", path, errno);
            if (lock.l_type != F_UNLCK) {
                held_by = "fcntl F_OFD_GETLK '" + p + "': another program holds a lock on the file";
                continue;
            }
        }
        // The name may have been given to another file while this one was opened.
        struct stat named {};
        if (::stat(p.c_str(), &named) != 0) {
            if (errno == ENOENT) return nullptr;
            fail("stat", path, errno);
        }
        if (!same_file(st, named)) {
            held_by = "stat '" + p + "': another run replaced it meanwhile";
            continue;
        }
        return std::make_unique<PosixClaim>(*this, p, std::move(fd));
    }
    throw file_in_use(path, held_by);
}

std::unique_ptr<FileHold> PosixFiles::create_held_file(const std::string& path) {
    const std::string p = native(path);
    Fd fd(::open(p.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        if (errno == EEXIST) return nullptr;
        fail("open", path, errno);
    }
    // Another run's tidying may have taken it between its making and its
    // lock: then the name is no longer this file's, and another is chosen.
    struct stat mine {}, named {};
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.get(), &mine) != 0 || ::stat(p.c_str(), &named) != 0 ||
        !same_file(mine, named))
        return nullptr;
    return std::make_unique<PosixHold>(std::move(fd));
}

bool PosixFiles::remove_unheld_file(const std::string& path) noexcept {
    const std::string p = native(path);
    const Fd fd(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return errno == ENOENT;
    // Holding the lock while removing it: no run can take the file up meanwhile.
    struct stat mine {}, named {};
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.get(), &mine) != 0) return false;
    if (::lstat(p.c_str(), &named) != 0) return errno == ENOENT;
    if (!S_ISREG(mine.st_mode) || !same_file(mine, named)) return false;
    return ::unlink(p.c_str()) == 0 || errno == ENOENT;
}

void PosixFiles::remove_file(const std::string& path) noexcept { ::unlink(native(path).c_str()); }

LocalTime PosixFiles::now() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return local_of(ts.tv_sec, ts.tv_nsec);
}

std::string PosixFiles::writing_account(const std::string&) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return "the account of user id " + std::to_string(::geteuid());
    return std::string("the account ") + found->pw_name;
}

std::string PosixFiles::temp_dir() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

unsigned PosixFiles::usable_processors() {
    // The set grows until it holds the machine's processors (the kernel
    // refuses one smaller than its own); the kernel counts only processors
    // that are online, so a mask wider than the machine counts what it has.
    for (int size = CPU_SETSIZE; size <= (1 << 16); size *= 2) {
        cpu_set_t* set = CPU_ALLOC(size);
        if (set == nullptr) break;
        const std::size_t bytes = CPU_ALLOC_SIZE(size);
        const int got = ::sched_getaffinity(0, bytes, set);
        const int count = got == 0 ? CPU_COUNT_S(bytes, set) : 0;
        const int error = errno;
        CPU_FREE(set);
        if (got == 0) return static_cast<unsigned>(std::max(1, count));
        if (error != EINVAL) break;
    }
    // No mask to be had: every processor the system reports.
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace kolvari::posix
