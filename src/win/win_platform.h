// The real Windows implementation of the seam. Its methods are spread over the
// files of this folder by kind of resource.
#pragma once

#include <windows.h>

#include <atomic>

#include "base/platform.h"
#include "win/raii.h"

namespace kolvari::win {

class WinPlatform final : public Platform {
public:
    // `console_code_page` is the code page in which console tools write to a
    // pipe; 0 (the program's choice) asks the system for its OEM code page, so
    // a Russian Windows reads as CP866 and a Chinese one as CP936.
    explicit WinPlatform(UINT console_code_page = 0)
        : console_code_page_(console_code_page), stop_event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    LocalTime now() override;
    double monotonic_seconds() override;
    std::unique_ptr<ComApartmentMembership> com_apartment() override;
    std::unique_ptr<WmiConnection> wmi_connect(const std::string& wmi_namespace) override;
    std::unique_ptr<RegKey> reg_open(Hive hive, const std::string& path) override;
    std::optional<RegSetting> reg_setting(Hive hive, const std::string& path, const std::string& name) override;
    bool reg_key_present(Hive hive, const std::string& path) override;
    std::vector<UpdateHistoryEntry> update_history() override;
    std::unique_ptr<SignatureVerifier> signature_verifier() override;
    void open_trusted_roots() override;
    FileAccess file_access(const std::string& path) override;
    ShortcutTarget read_shortcut(const std::string& path) override;
    std::optional<std::string> environment_variable(const std::string& name) override;
    std::string profile_dir() override;
    std::string desktop_dir() override;
    std::string system_dir() override;
    bool dir_exists(const std::string& path) override;
    bool file_exists(const std::string& path) override;
    std::string full_path(const std::string& path) override;
    void create_directories(const std::string& path) override;
    std::vector<DirEntry> list_dir(const std::string& path) override;
    FileIdentity file_identity(const std::string& path) override;
    std::unique_ptr<TextSink> create_file(const std::string& path) override;
    bool create_new_file(const std::string& path) override;
    std::string c_runtime_path(const std::string& path) override;
    std::string utf8_path(const std::string& path) override { return path; }
    void replace_file(const std::string& from, const std::string& to) override;
    // The path as given: a symbolic link on Windows takes an administrator or
    // developer mode to make, and MoveFileExW replaces a link itself.
    std::string final_path(const std::string& path) override { return path; }
    // The file opened without sharing: the system refuses that while any
    // other handle is open (SQLite shares reading and writing, not this), and
    // refuses every other open while it lasts. It is closed just before the
    // move, which itself fails on a handle opened meanwhile.
    std::unique_ptr<FileClaim> claim_file(const std::string& path) override;
    // The holder keeps the file open, sharing everything, so other programs
    // write it as usual and it can be moved; a file that can be opened without
    // sharing has no handle open, so it is no live run's.
    std::unique_ptr<FileHold> create_held_file(const std::string& path) override;
    bool remove_unheld_file(const std::string& path) noexcept override;
    void remove_file(const std::string& path) noexcept override;
    std::string temp_dir() override;
    unsigned usable_processors() override;
    std::vector<ProcessEntry> list_processes() override;
    std::unique_ptr<ServiceCursor> list_services() override;
    CapturedRun run_capture(const std::string& program, const std::vector<std::string>& args,
                            std::chrono::milliseconds timeout) override;
    int run_wait(const std::string& program, const std::vector<std::string>& args) override;
    int run_shell(const std::string& command_line) override;
    StreamedRun run_shell_streamed(const std::string& command_line, const OutputLine& line,
                                   std::chrono::milliseconds timeout) override;
    StreamedRun run_streamed(const std::string& program, const std::vector<std::string>& args,
                             const OutputLine& line, std::chrono::milliseconds timeout) override;
    bool stop_commands() override;
    std::string computer_name() override;
    std::string dns_host_name() override;
    std::string account_name(const std::string& sid) override;
    std::string process_user_sid() override;
    std::string computer_account() override;
    bool is_elevated() override;
    int utc_offset_minutes() override;
    LocalTime boot_time() override;
    std::uint64_t total_physical_memory() override;
    DiskSpace disk_space(const std::string& root) override;
    OsVersion os_version() override;
    NetworkConnectivity network_connectivity() override;
    std::vector<std::string> ip_addresses() override;

protected:
    std::string read_at_most(const std::string& path, std::size_t max_bytes) override;

private:
    StreamedRun stream(const std::string& program, const std::wstring& command_line, const OutputLine& line,
                       std::chrono::milliseconds timeout);

    UINT console_code_page_;
    UniqueHandle stop_event_;  // manual reset: once stopped, every streamed run stops
    std::atomic<int> streaming_{0};
};

// A UTC FILETIME as local wall-clock time (with the daylight-saving rule of that date).
LocalTime local_from_filetime(const FILETIME& utc);

}  // namespace kolvari::win
