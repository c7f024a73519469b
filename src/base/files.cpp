#include "base/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "base/paths.h"

namespace kolvari {
namespace {
std::atomic<Files*> g_files{nullptr};
}

Fault fault_of_win32(std::uint32_t code) {
    switch (code) {
        case 2:     // ERROR_FILE_NOT_FOUND
        case 3:     // ERROR_PATH_NOT_FOUND
        case 15:    // ERROR_INVALID_DRIVE
            return Fault::Missing;
        case 5:     // ERROR_ACCESS_DENIED
        case 19:    // ERROR_WRITE_PROTECT
        case 65:    // ERROR_NETWORK_ACCESS_DENIED
            return Fault::AccessDenied;
        case 51:    // ERROR_REM_NOT_LIST
        case 53:    // ERROR_BAD_NETPATH
        case 59:    // ERROR_UNEXP_NET_ERR
        case 64:    // ERROR_NETNAME_DELETED
        case 67:    // ERROR_BAD_NET_NAME
        case 1222:  // ERROR_NO_NETWORK
        case 1231:  // ERROR_NETWORK_UNREACHABLE
        case 1232:  // ERROR_HOST_UNREACHABLE
        case 1311:  // ERROR_NO_LOGON_SERVERS
            return Fault::Unreachable;
        case 39:    // ERROR_HANDLE_DISK_FULL
        case 112:   // ERROR_DISK_FULL
        case 1295:  // ERROR_DISK_QUOTA_EXCEEDED
            return Fault::Full;
        default: return Fault::Other;
    }
}

Fault fault_of_errno(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR: return Fault::Missing;
        case EACCES:
        case EPERM: return Fault::AccessDenied;
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ENETDOWN:
        case ENOTCONN: return Fault::Unreachable;
#ifdef ESTALE  // an NFS server's, which the Windows C runtime has none of
        case ESTALE: return Fault::Unreachable;
#endif
        case ENOSPC: return Fault::Full;
#ifdef EDQUOT
        case EDQUOT: return Fault::Full;
#endif
        default: return Fault::Other;
    }
}

void throw_system_error(const std::string& what, Fault fault, const std::string& words) {
    if (fault == Fault::Other) throw PlatformError(what);
    throw SystemError(what, fault, words);
}

std::optional<UnwritableFolderError> unwritable_folder(const std::string& folder, const SystemError& error) {
    using Why = UnwritableFolderError::Why;
    switch (error.fault()) {
        case Fault::Other: break;
        case Fault::Missing:
            return UnwritableFolderError("The folder '" + folder + "' does not exist. Create it and try again.",
                                         error.what(), folder, Why::Missing, error.system_words());
        case Fault::AccessDenied:
            return UnwritableFolderError("The folder '" + folder + "' cannot be written. Check its permissions or "
                                         "free some space there and try again.",
                                         error.what(), folder, Why::AccessDenied, error.system_words());
        case Fault::Unreachable:
            return UnwritableFolderError("The folder '" + folder + "' cannot be reached over the network. Check the "
                                         "connection and the share, and try again.",
                                         error.what(), folder, Why::Unreachable, error.system_words());
        case Fault::Full:
            return UnwritableFolderError("The disk holding the folder '" + folder +
                                             "' is full or not writable. Free some space there and scan again.",
                                         error.what(), folder, Why::FullOrNotWritable, error.system_words());
    }
    return std::nullopt;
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
