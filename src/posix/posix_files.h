// The files of a Linux machine, as the reports and the fleet roll-up read and
// write them, so that the roll-up runs on a file server that collects the
// results. Paths may use backslashes, as the portable code joins them; they
// are taken as slashes.
#pragma once

#include "base/files.h"

namespace kolvari::posix {

class PosixFiles final : public Files {
public:
    bool dir_exists(const std::string& path) override;
    bool file_exists(const std::string& path) override;
    std::string full_path(const std::string& path) override;
    void create_directories(const std::string& path) override;
    std::vector<DirEntry> list_dir(const std::string& path) override;
    FileIdentity file_identity(const std::string& path) override;
    std::unique_ptr<TextSink> create_file(const std::string& path) override;
    bool create_new_file(const std::string& path) override;
    std::string c_runtime_path(const std::string& path) override;
    std::string utf8_path(const std::string& path) override;
    void replace_file(const std::string& from, const std::string& to) override;
    std::string final_path(const std::string& path) override;
    // A write lease on the file: the system grants it only while no other
    // descriptor of the file is open, and makes any program that opens the
    // file meanwhile wait until it ends. Where the file system grants no
    // lease (a network share) or the account does not own the file, another
    // program's lock on any part of it (as SQLite takes while it reads or
    // writes, and for as long as it has a WAL database open) counts instead.
    std::unique_ptr<FileClaim> claim_file(const std::string& path) override;
    // The holder keeps an flock() lock on the file (which SQLite's own POSIX
    // record locks on it never meet); a file whose lock can be taken is no
    // live run's.
    std::unique_ptr<FileHold> create_held_file(const std::string& path) override;
    bool remove_unheld_file(const std::string& path) noexcept override;
    void remove_file(const std::string& path) noexcept override;
    std::string temp_dir() override;
    unsigned usable_processors() override;
    // The effective user's name: "the account nobody".
    std::string writing_account(const std::string& folder) override;
    LocalTime now() override;

protected:
    std::string read_at_most(const std::string& path, std::size_t max_bytes) override;
};

}  // namespace kolvari::posix
