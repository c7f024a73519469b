// The file operations the reports and the fleet roll-up use: a part of the
// seam that a machine without the rest of Windows (the Linux file server that
// collects the results) can serve on its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/platform_error.h"
#include "base/texts.h"

namespace kolvari {

// ---- Files ---------------------------------------------------------------

struct DirEntry {
    std::string name;
    bool is_dir = false;
    LocalTime created;       // creation time, local wall clock
    std::uint64_t size = 0;  // a file's length in bytes, as listed
};

// Which file a path leads to, however it is reached: the volume, and the
// file's number on it (Windows' 128-bit file id, or its 64-bit file index
// where the file system gives no such id; a POSIX device and inode). Two
// paths that lead to one file, through a symbolic or a hard link or another
// spelling of the name, give equal identities, and two files never do.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file_high = 0, file_low = 0;

    friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
        return a.volume == b.volume && a.file_high == b.file_high && a.file_low == b.file_low;
    }
    friend bool operator!=(const FileIdentity& a, const FileIdentity& b) { return !(a == b); }
};

class TextSink {
public:
    virtual ~TextSink() = default;
    // Writes the bytes in order and returns how many of them reached the file:
    // all, or fewer when writing failed part-way (a full disk). Never throws.
    virtual std::size_t write(const std::string& bytes) = 0;
};

// An exclusive claim on an existing file that is about to be replaced (see
// Files::claim_file). Ending it without replace_with() leaves the file as it was.
class FileClaim {
public:
    virtual ~FileClaim() = default;
    // Moves `from` over the claimed file in one step, with the claimed file's
    // permissions, and ends the claim. Throws FileInUseError as
    // Files::replace_file does.
    virtual void replace_with(const std::string& from) = 0;
};

// Marks a file of this run as in use for as long as the object lives (see
// Files::create_held_file).
class FileHold {
public:
    virtual ~FileHold() = default;
};

// Paths use backslashes (a Linux implementation takes them as slashes).
class Files {
public:
    virtual ~Files() = default;

    virtual bool dir_exists(const std::string& path) = 0;
    virtual bool file_exists(const std::string& path) = 0;
    // The full path of a path given relative to the current folder.
    virtual std::string full_path(const std::string& path) = 0;
    // Creates a folder and any missing parents (local or UNC); an existing one is fine.
    virtual void create_directories(const std::string& path) = 0;
    virtual std::vector<DirEntry> list_dir(const std::string& path) = 0;
    // Files are read whole, and none larger than this.
    static constexpr std::size_t kReadLimit = std::size_t{256} << 20;
    // Only files on a disk are read: a FIFO, device or socket under a file's
    // name is refused unread (PlatformError), without waiting on it. A file
    // over kReadLimit is refused too.
    std::string read_file(const std::string& path);
    // The first `max_bytes` of a file (all of a shorter one), without reading the rest.
    std::string read_file_head(const std::string& path, std::size_t max_bytes);
    // A file read whole, as read_file() reads it, but never beyond `max_bytes`
    // (nor kReadLimit): a longer file (one that grew since it was listed)
    // gives its first `max_bytes`, so asking for one byte over a limit tells
    // whether it is over.
    std::string read_file_limited(const std::string& path, std::size_t max_bytes);
    // Which file `path` leads to, following links. Throws PlatformError when
    // it cannot be opened (missing, denied) or the system tells no identity.
    virtual FileIdentity file_identity(const std::string& path) = 0;
    // Creates or truncates a file for writing.
    virtual std::unique_ptr<TextSink> create_file(const std::string& path) = 0;
    // Creates an empty file unless the name is taken: true when this call made
    // it. Of programs asking for one name at once, exactly one gets true.
    virtual bool create_new_file(const std::string& path) = 0;
    // The path in the form the C runtime's fopen() takes (for libraries that
    // only open files by a narrow name). Throws when it cannot be expressed.
    virtual std::string c_runtime_path(const std::string& path) = 0;
    // The path in the form a library that opens files by a UTF-8 name takes
    // (SQLite), which reaches every name the system has.
    virtual std::string utf8_path(const std::string& path) = 0;
    // Moves `from` over `to` in one step, replacing `to`; a read-only `to`
    // stays read-only (its mode bits are kept, or on Windows it is not
    // replaced at all). Throws FileInUseError when another program holds `to` open.
    virtual void replace_file(const std::string& from, const std::string& to) = 0;
    // The file a path names once symbolic links are followed (the path itself
    // when it names none, or nothing yet), so that a file replaced through a
    // link is the one the link points to, with its temporary file and its
    // journals beside it, as SQLite names journals.
    virtual std::string final_path(const std::string& path) = 0;
    // Claims the existing file `path` for replacing it: null when no file has
    // that name. Throws FileInUseError when another program has it open (a
    // SQLite connection, idle or in a transaction, reading or writing), after
    // waiting a moment for a claim that another run holds to end. While the
    // claim lasts no other program opens the file: one that tries waits or fails.
    virtual std::unique_ptr<FileClaim> claim_file(const std::string& path) = 0;
    // Creates `path` as a new empty file and holds it for as long as the
    // returned object lives, so that remove_unheld_file() by any run leaves it
    // alone; other programs may open and write it meanwhile. Null when the
    // name is taken; throws when the file cannot be made.
    virtual std::unique_ptr<FileHold> create_held_file(const std::string& path) = 0;
    // Removes the file `path` unless a live run holds it through
    // create_held_file() (or any program has it open, where the system cannot
    // tell the two apart); true when it is gone. Never throws.
    virtual bool remove_unheld_file(const std::string& path) noexcept = 0;
    // Deletes a file; never throws (a file that is already gone is fine).
    virtual void remove_file(const std::string& path) noexcept = 0;
    // The local wall clock, in which file times are given.
    virtual LocalTime now() = 0;
    // The account a file made in `folder` is made as, in the words a
    // permission names it ("the account CORP\anna"), for a sentence that says
    // whose access was denied; empty when it cannot be told.
    virtual std::string writing_account(const std::string& folder) = 0;
    // The account's folder for short-lived files, as the system names it (it
    // may be missing, full or read-only: whoever uses it finds that out).
    // Throws when the system names none.
    virtual std::string temp_dir() = 0;
    // How many processors this process may run on: those of its affinity
    // mask that the machine has, at least 1. Work spread over threads takes
    // no more than this: a process held to one core gains nothing from more.
    virtual unsigned usable_processors() = 0;

protected:
    // The one read a backend makes, under each of the reads above: at most
    // `max_bytes` of a file on a disk (all of a shorter one, however much it
    // grew since it was listed); anything else under a file's name is refused
    // unread, with PlatformError.
    virtual std::string read_at_most(const std::string& path, std::size_t max_bytes) = 0;
};

// Whether two full paths lead to one file: by their identities when both
// can be told, else by the paths as Windows compares them (same_path()).
bool same_file(Files& fs, const std::string& a, const std::string& b);

// The files in use: the platform's, or those installed on their own. Never
// null once set.
Files& files();
void set_files(Files* f);

}  // namespace kolvari
