// The in-memory machine: a Platform whose every answer is set by the test,
// and which can fail at each step the real one can.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/platform.h"

namespace kolvari::twin {

using Error = std::optional<std::string>;  // set: the step fails with this text

struct FakeWmiClass {
    std::vector<WmiObject> instances;
    Error list_error;                       // the listing itself fails
    std::optional<std::size_t> fail_after;  // next() fails after this many instances
    // The provider never answers: next() waits for the connection's deadline
    // and fails as a walk does that reaches it. Without a deadline Windows
    // would wait for ever: the twin fails the walk and notes it in
    // wmi_hung_without_deadline.
    bool hangs = false;
    std::string fail_after_error = "WMI enumeration failed (0x80041001)";
};

struct FakeWmiNamespace {
    Error connect_error;
    std::map<std::string, FakeWmiClass> classes;  // by class name
};

struct FakeRegValue {
    std::string name;
    std::uint32_t type = static_cast<std::uint32_t>(RegType::Sz);
    std::string text;  // for REG_SZ / REG_EXPAND_SZ
    Error read_error;  // reading this value fails
    std::uint64_t number = 0;        // for REG_DWORD / REG_QWORD
    std::vector<std::string> lines = {};  // for REG_MULTI_SZ
    // The data's length as stored, when not the type's own (a REG_DWORD of 2
    // bytes, a value of absurd size).
    std::optional<std::uint64_t> size = std::nullopt;
};

struct FakeRegKey {
    Error open_error;
    Error count_error;
    std::vector<FakeRegValue> values;
    std::vector<std::pair<std::string, FakeRegKey>> subkeys;
};

struct FakeFile {
    std::string bytes;
    Error read_error;
};

// What the machine says of a file's signature, access list or shortcut; each
// read of a path the test did not set fails as a missing file does.
struct FakeSignature {
    FileSignature answer;
    Error read_error;
};

struct FakeAccess {
    FileAccess answer;
    Error read_error;
};

struct FakeShortcut {
    ShortcutTarget answer;
    Error read_error;
};

struct FakeDir {
    std::vector<DirEntry> entries;
    Error list_error;
};

struct FakeProgram {
    int exit_code = 0;
    std::string output;
    Error start_error;
    bool hangs = false;  // never ends on its own: stopped at the caller's deadline, having printed `output`
};

struct FileRead {
    std::string path;
    std::size_t max_bytes = 0;
};

struct ProgramCall {
    std::string program;
    std::vector<std::string> args;
    std::chrono::milliseconds timeout{};  // a captured run's deadline; max() for a run waited on to its end
};

class FakePlatform : public Platform {
public:
    FakePlatform();

    // ---- What the machine holds (set by the test) ----
    LocalTime clock;                // now()
    std::vector<double> monotonic;  // successive monotonic_seconds() readings
    Error com_error;
    std::map<std::string, FakeWmiNamespace> wmi;      // by namespace, e.g. "root\\cimv2"
    std::map<std::string, FakeWmiClass> wmi_queries;  // WQL answers, by the class after FROM
    // By hive and path; a key below one of these is reached by path too,
    // through the subkeys it lists. HKEY_USERS' own subkeys (the loaded
    // hives, by SID) are those of {Hive::Users, ""}.
    std::map<std::pair<Hive, std::string>, FakeRegKey> registry;
    // Account names by SID; a SID not here names no account.
    std::map<std::string, std::string> accounts{{"S-1-5-21-1-2-3-1001", "PC-01\\tech"}};
    std::string user_sid = "S-1-5-21-1-2-3-1001";  // the process's account
    Error user_sid_error;
    // This computer's account in its domain; unset: the computer is in none.
    std::optional<std::string> domain_account = "CORP\\PC-01$";
    // Folders (by full path) where making a file or a folder, or listing one,
    // fails with this Windows error code, as the real seam fails: 5 access
    // denied, 53 the network path not found, 1231 the network unreachable,
    // 112 the disk full.
    std::map<std::string, std::uint32_t> folder_errors;
    std::map<std::string, FakeSignature> signatures;  // by full path
    std::map<std::string, FakeAccess> access;         // by full path of a file or folder
    std::map<std::string, FakeShortcut> shortcuts;    // by full path of the .lnk
    std::map<std::string, std::string> environment;   // by variable name, as set
    std::vector<std::string> signature_reads;         // paths whose signature was read, in order
    int signature_verifiers = 0;                      // verifiers made
    std::atomic<int> trusted_root_openings{0};        // open_trusted_roots() calls
    Error trusted_roots_error;                        // opening the trusted roots fails
    std::string profile = "C:\\Users\\tech";
    std::string sysdir = "C:\\Windows\\System32";
    std::string current_dir = "C:\\Work";
    std::optional<std::string> desktop;  // unset: the profile's "Desktop" subfolder
    Error desktop_error;
    Error mkdir_error;
    std::map<std::string, FakeDir> dirs;    // by full path
    std::map<std::string, FakeFile> files;  // by full path
    std::string host_root;                  // created files go below this real folder
    Error create_error;
    // Room left on the disk for files made by create_file, when limited: they
    // share it, and a write beyond it is cut short (a disk that fills up).
    std::optional<std::size_t> disk_room;
    // Folders (by path) on a full disk, for the files that the C runtime opens
    // there by the name c_runtime_path gives: each such file is made a link
    // to /dev/full, where every write fails for want of space.
    std::set<std::string> full_folders;
    Error replace_error;
    // Telling which file a path leads to fails (a share that gives no file id).
    Error identity_error;
    std::string temp = "C:\\Users\\tech\\AppData\\Local\\Temp";  // temp_dir()
    Error temp_error;
    unsigned processors = 4;  // usable_processors()
    Error replace_in_use;  // the target is held open: FileInUseError with this system text
    // Targets another program holds open, by path: claiming or replacing one
    // of them (and only them) fails with FileInUseError with this system text.
    std::map<std::string, std::string> held_open;
    std::vector<ProcessEntry> processes;
    Error processes_error;
    std::vector<ServiceEntry> services;
    Error services_error;
    std::optional<std::size_t> services_fail_after;
    std::map<std::string, FakeProgram> programs;  // by full path; missing: cannot start
    std::map<std::string, int> shell_exit;        // by command line; missing: exit 0
    // What a command line run with its output streamed does, by command line;
    // missing: exit 0 without output. Its start_error is the interpreter's.
    std::map<std::string, FakeProgram> shell_programs;
    Error shell_error;
    std::string computer = "PC-01";
    Error computer_error;
    std::string dns_name = "pc-01.corp.example";
    bool elevated = true;
    int utc_offset = 60;
    LocalTime boot;
    Error boot_error;
    std::uint64_t memory_bytes = 17179869184ULL;
    Error memory_error;
    std::map<std::string, DiskSpace> disks{{"C:/", DiskSpace{512ULL << 30, 128ULL << 30}}};
    OsVersion os{10, 0, 19045};
    Error os_error;
    NetworkConnectivity connectivity{true, true};
    Error connectivity_error;  // the network list cannot be read
    std::vector<std::string> addresses{"192.168.1.20", "fe80::1c2d:3e4f:5a6b:7c8d"};
    Error addresses_error;  // the adapters cannot be read
    std::vector<UpdateHistoryEntry> update_entries;  // newest first
    Error update_error;  // the update agent is missing or fails
    // The update agent never answers: update_history() waits until
    // answer_update_history() (or the twin's end) lets it answer as set.
    bool update_hangs = false;

    // ---- What happened (read by the test) ----
    int com_inits = 0, com_uninits = 0;
    std::vector<std::string> wmi_connects;
    std::vector<std::string> wmi_lists;  // "namespace:class:prop1,prop2"
    std::vector<std::string> wmi_query_texts;
    std::vector<std::string> wmi_hung_without_deadline;  // WQL of walks that would never have ended
    std::vector<ProgramCall> program_calls;
    std::vector<std::string> shell_calls;
    std::vector<ProgramCall> streamed_shell_calls;  // the command line as `program`, no args
    std::atomic<bool> stopped{false};  // stop_commands() was called
    std::vector<std::string> replaced;  // "from -> to"
    std::vector<FileRead> reads;        // every file read, in order, with how far it might go

    // Lets every update_history() that hangs answer, and those to come.
    void answer_update_history();
    // Waits until `calls` update_history() calls have returned and every COM
    // apartment joined is left: a call that was given up runs on meanwhile.
    void wait_for_update_calls(int calls);
    // With update_hangs, the twin outlives every caller: it lets a hung call
    // answer and waits for those in it and for their COM apartments.
    ~FakePlatform() override;

    // Adds one entry to a record above under the twin's lock: workers on other
    // threads call in while a test reads the records.
    void note(std::vector<std::string>& record, std::string entry);

    // Convenience builders
    static WmiObject object(std::vector<std::pair<std::string, WmiValue>> props) { return WmiObject{std::move(props)}; }
    static FakeRegValue dword(std::string name, std::uint64_t value) {
        return FakeRegValue{std::move(name), static_cast<std::uint32_t>(RegType::Dword), {}, std::nullopt, value};
    }
    FakeWmiClass& wmi_class(const std::string& ns, const std::string& cls) { return wmi[ns].classes[cls]; }
    void add_dir(const std::string& path, std::vector<DirEntry> entries = {});
    void add_file(const std::string& path, std::string bytes);
    // Host path of a created file (backslashes become slashes below host_root).
    std::string host_path(const std::string& path) const;
    // Throws as Windows' `api` fails on `path` (a file, or a folder with
    // `is_folder`) where folder_errors holds its folder or one above it.
    void fail_in_folder(const char* api, const std::string& path, bool is_folder) const;
    // How many of `wanted` bytes fit in disk_room; takes them from it.
    std::size_t take_disk_room(std::size_t wanted);

    // ---- Platform ----
    LocalTime now() override;
    double monotonic_seconds() override;
    std::unique_ptr<ComApartmentMembership> com_apartment() override;
    std::unique_ptr<WmiConnection> wmi_connect(const std::string& ns) override;
    std::unique_ptr<RegKey> reg_open(Hive hive, const std::string& path) override;
    std::optional<RegSetting> reg_setting(Hive hive, const std::string& path, const std::string& name) override;
    bool reg_key_present(Hive hive, const std::string& path) override;
    std::vector<UpdateHistoryEntry> update_history() override;
    std::unique_ptr<SignatureVerifier> signature_verifier() override;
    void open_trusted_roots() override;
    FileAccess file_access(const std::string& path) override;
    ShortcutTarget read_shortcut(const std::string& path) override;
    std::optional<std::string> environment_variable(const std::string& name) override;
    std::string profile_dir() override { return profile; }
    std::string desktop_dir() override;
    std::string system_dir() override { return sysdir; }
    bool dir_exists(const std::string& path) override;
    bool file_exists(const std::string& path) override;
    std::string full_path(const std::string& path) override;
    void create_directories(const std::string& path) override;
    std::vector<DirEntry> list_dir(const std::string& path) override;
    // A file on the host is its device and inode, so that links made there
    // lead to one file; one held here alone is its place among `files`.
    FileIdentity file_identity(const std::string& path) override;
    std::unique_ptr<TextSink> create_file(const std::string& path) override;
    bool create_new_file(const std::string& path) override;
    std::string c_runtime_path(const std::string& path) override;
    // The host's name, as c_runtime_path gives it (a full folder's file too).
    std::string utf8_path(const std::string& path) override { return c_runtime_path(path); }
    // Keeps the mode bits of the host file it replaces.
    void replace_file(const std::string& from, const std::string& to) override;
    std::string final_path(const std::string& path) override { return path; }
    std::unique_ptr<FileClaim> claim_file(const std::string& path) override;
    // Held until the holder goes, by name, in this twin alone.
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
    // The output goes through OutputLines as the real seam's does (its code
    // page's bytes kept as they are); a command that hangs is Stopped when stop_commands()
    // was called, else TimedOut, and one asked to stop while it printed is Stopped.
    StreamedRun run_shell_streamed(const std::string& command_line, const OutputLine& line,
                                   std::chrono::milliseconds timeout) override;
    StreamedRun run_streamed(const std::string& program, const std::vector<std::string>& args,
                             const OutputLine& line, std::chrono::milliseconds timeout) override;
    bool stop_commands() override;
    std::string computer_name() override;
    std::string dns_host_name() override { return dns_name; }
    std::string account_name(const std::string& sid) override;
    std::string process_user_sid() override;
    std::string computer_account() override;
    bool is_elevated() override { return elevated; }
    int utc_offset_minutes() override { return utc_offset; }
    LocalTime boot_time() override;
    std::uint64_t total_physical_memory() override;
    DiskSpace disk_space(const std::string& root) override;
    OsVersion os_version() override;
    NetworkConnectivity network_connectivity() override;
    std::vector<std::string> ip_addresses() override;

protected:
    // Serves `files`, and else a file the program wrote below host_root;
    // recorded in `reads`. A test's own override serves every read through it.
    std::string read_at_most(const std::string& path, std::size_t max_bytes) override;

private:
    friend class HostFileSink;
    friend class FakeHold;
    std::mutex mutex_;  // guards every record of what happened, and held_; workers may call from other threads
    std::condition_variable changed_;  // an update call or a COM apartment began or ended
    bool update_answers_ = false;
    int update_calls_in_ = 0, update_calls_returned_ = 0;
    std::set<std::string> held_;  // host paths made by create_held_file whose holder lives
    std::size_t monotonic_next_ = 0;
};

// Installs a FakePlatform for the lifetime of the object and restores the previous one.
class ScopedPlatform {
public:
    explicit ScopedPlatform(Platform& p);
    ~ScopedPlatform();
    ScopedPlatform(const ScopedPlatform&) = delete;
    ScopedPlatform& operator=(const ScopedPlatform&) = delete;

private:
    Platform* previous_;
};

// A fresh empty folder on the host, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A local time from its fields.
LocalTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0);

}  // namespace kolvari::twin
