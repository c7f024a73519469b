// Helpers for tests that run under Wine: seeding the private prefix with
// registry keys, files and stand-in tools, and finding the build's programs.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kolvari::winetest {

// A Unix path from the environment (as CTest passes it) as a Windows path on Z:.
std::string windows_path_of_unix(const std::string& unix_path);
// An environment variable holding a Unix path, as a Windows path; empty when unset.
std::string env_path(const char* name);

// ---- Registry (64-bit view) ----
void reg_set(HKEY root, const std::string& path, const std::string& name, DWORD type, const std::string& bytes);
void reg_set_text(HKEY root, const std::string& path, const std::string& name, const std::string& utf8,
                  DWORD type = REG_SZ);
void reg_set_dword(HKEY root, const std::string& path, const std::string& name, DWORD value);
void reg_create_key(HKEY root, const std::string& path);
void reg_delete_tree(HKEY root, const std::string& path);                            // no error when absent
void reg_delete_value(HKEY root, const std::string& path, const std::string& name);  // no error when absent
// A text value; throws std::runtime_error when it cannot be read.
std::string reg_text(HKEY root, const std::string& path, const std::string& name);

// The names Windows (and Wine) report for the machine, NetBIOS and DNS, and
// its machine GUID, as the registry holds them: a prefix seeded as one PC
// after another. A PC named without a GUID gets one made from its names, so
// that two seeded PCs are never one machine that the fleet sees renamed.
struct MachineNames {
    std::string netbios, host, domain;
    std::string machine_guid = {};  // empty: one made from the names
};
MachineNames machine_names();
void name_machine(const MachineNames& names);

// ---- Files ----
void make_dirs(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);  // throws std::runtime_error when missing
// How often `what` occurs in `text`, overlapping occurrences included.
int count_of(const std::string& text, const std::string& what);
bool file_exists(const std::string& path);
void remove_tree(const std::string& path);  // no error when absent
// Sets a file's or folder's creation time (UTC), and its access and write times with it.
void set_creation_time(const std::string& path, const FILETIME& utc);
// The FILETIME that is `seconds_ago` before now.
FILETIME filetime_ago(double seconds_ago);

// Sets TEMP and TMP to `temp` (removes them when it is empty) and makes
// `start` the working folder, for the process and its C runtime, while the
// object lives.
class ScopedTempAndStartFolder {
public:
    ScopedTempAndStartFolder(const std::string& temp, const std::string& start);
    ~ScopedTempAndStartFolder();
    ScopedTempAndStartFolder(const ScopedTempAndStartFolder&) = delete;
    ScopedTempAndStartFolder& operator=(const ScopedTempAndStartFolder&) = delete;

private:
    std::wstring temp_, tmp_, start_;
};

// The prefix's user profile and system folders.
std::string profile_dir();
std::string desktop_dir();
std::string system_dir();

// ---- Stand-in tools ----
struct StubBehaviour {
    std::string output;  // written to standard output
    int exit_code = 0;
    unsigned sleep_ms = 0;  // how long it takes before it ends
};
// Puts the stand-in under `exe_name` (e.g. "manage-bde.exe") in the system folder.
void place_tool(const std::string& exe_name, const StubBehaviour& behaviour);
// The ids of the running processes of that image name.
std::vector<DWORD> processes_named(const std::string& exe_name);
// Ends every running process of that image name: a stand-in that a scan
// started can outlive a window closed mid-scan (and under Wine one whose parent
// died while it started may never end), holding its file and the test
// runner's output open.
void end_stand_ins(const std::string& exe_name);
// Removes the stand-in (ending any still running) and its records.
void remove_tool(const std::string& exe_name);
// The arguments the stand-in last received; nullopt when it never ran.
std::optional<std::vector<std::string>> tool_args(const std::string& exe_name);

// ---- Processes ----
struct ChildRun {
    DWORD exit_code = 0;
    std::string output;
};
// Runs a program with a command line, waits (up to timeout_ms), captures stdout.
ChildRun run_program(const std::string& command_line, DWORD timeout_ms = 120000);
// This process's open handles, counted by asking after every possible value
// (Wine's GetProcessHandleCount answers 0).
DWORD open_handles();

}  // namespace kolvari::winetest
