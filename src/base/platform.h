// The seam between the scan engine and Windows.
//
// Everything the probes, the scan run, the log and the workers read from or do
// to the machine goes through `Platform`. The real implementation lives in
// src/win and compiles only for Windows; the in-memory twin under tests/twin
// feeds the same probe code natively and can inject every failure.
//
// All texts are UTF-8. Every operation that can fail throws PlatformError (or
// another std::exception) whose what() is the system's own description, or,
// for the failures a technician can put right, an ActionableError that says
// what to do and keeps the system's text beside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/paths.h"
#include "base/platform_error.h"
#include "base/texts.h"
#include "base/wmi_value.h"

namespace kolvari {

// ---- WMI ----------------------------------------------------------------

// Forward-only walk over a result set. next() throws when WMI fails mid-walk.
class WmiCursor {
public:
    virtual ~WmiCursor() = default;
    virtual bool next(WmiObject& out) = 0;
};

class WmiConnection {
public:
    virtual ~WmiConnection() = default;
    // All instances of `cls`, in WMI's order, with the named properties.
    virtual std::unique_ptr<WmiCursor> list(const std::string& cls, const std::vector<std::string>& properties) = 0;
    // A WQL query as given; every property of each instance is read.
    virtual std::unique_ptr<WmiCursor> query(const std::string& wql) = 0;
    // How long each later list() or query() may take, from its start to its
    // last instance: a walk that reaches the deadline fails with a text that
    // says so, so that a provider that never answers cannot hold the scan.
    // Without it a walk waits as long as WMI does.
    virtual void set_deadline(std::chrono::milliseconds per_query) = 0;
};

// ---- Registry (read-only, 64-bit view) ----------------------------------

// HKEY_USERS holds the hives loaded now: the signed-in users' (by SID) and the
// service accounts'.
enum class Hive { LocalMachine, CurrentUser, Users };

// Registry value types, with the numbers Windows uses.
enum class RegType : std::uint32_t {
    None = 0,
    Sz = 1,
    ExpandSz = 2,
    Binary = 3,
    Dword = 4,
    DwordBigEndian = 5,
    Link = 6,
    MultiSz = 7,
    ResourceList = 8,
    FullResourceDescriptor = 9,
    ResourceRequirementsList = 10,
    Qword = 11,
};

struct RegValue {
    std::string name;
    std::uint32_t type = 0;           // one of RegType, or any number the registry holds
    std::optional<std::string> text;  // REG_SZ / REG_EXPAND_SZ (unexpanded) as UTF-8; empty otherwise
};

struct RegSetting;

class RegKey {
public:
    virtual ~RegKey() = default;
    virtual std::uint32_t value_count() = 0;
    virtual RegValue value_at(std::uint32_t index) = 0;
    virtual std::uint32_t subkey_count() = 0;
    // The name of the subkey at `index`, in the registry's order.
    virtual std::string subkey_name_at(std::uint32_t index) = 0;
    // The subkey of that name (as subkey_name_at() gives it); throws, with
    // the Missing fault when there is none.
    virtual std::unique_ptr<RegKey> open_subkey(const std::string& name) = 0;
    // A named value's text; throws when missing or not a single text.
    virtual std::string string_value(const std::string& name) = 0;
    // A named value read whole, as Platform::reg_setting() reads it, or
    // nullopt when the key has none of that name; throws when it is there but
    // cannot be read. Several values of one key are read through it without
    // opening the key for each.
    virtual std::optional<RegSetting> setting(const std::string& name) = 0;
};

// ---- What a file is and who may change it --------------------------------

// What Windows' trust verification answered for a file, as its HRESULTs
// (0: trusted), read without the network: no revocation check, no download.
struct FileSignature {
    std::int32_t embedded = 0;  // for the file's own (Authenticode) signature
    // Where the file has no signature of its own: the answer for the system
    // catalog that lists its hash, or nullopt when no catalog lists it.
    std::optional<std::int32_t> catalog;
    std::string signer;  // the signing (leaf) certificate's subject name; empty without one
};

// Verifies files' signatures one after another, keeping what the
// verification needs between them (the system catalogs' contexts). A
// verifier is used by one thread at a time; each thread that verifies makes
// its own.
class SignatureVerifier {
public:
    virtual ~SignatureVerifier() = default;
    // Throws when the file cannot be read.
    virtual FileSignature verify(const std::string& path) = 0;
};

// One entry of a discretionary access list.
struct AccessEntry {
    std::string sid;  // as text, e.g. "S-1-5-32-545"
    bool allow = true;  // false: a deny entry
    std::uint32_t mask = 0;  // the access rights it grants or denies
    bool inherit_only = false;  // applies to the children only, not the object itself
};

struct FileAccess {
    bool null_dacl = false;  // no access list at all: everyone may do anything
    std::vector<AccessEntry> entries;  // in the list's order
};

// A shell link (.lnk) as the shell reads it.
struct ShortcutTarget {
    std::string path;  // the target, environment references left as stored
    std::string arguments;
};

// A registry value read whole, for settings that are numbers or lists.
// `size` is the data's length as stored. The data is decoded only when its
// type and size fit and it is at most kMaxSettingBytes long: a REG_DWORD of
// exactly 4 bytes or a REG_QWORD of 8 gives `number`; REG_SZ and
// REG_EXPAND_SZ give one text (unexpanded), REG_MULTI_SZ one text per string
// (empty ones inside the list too, but not the empty string that ends it).
// Anything else leaves both unset.
struct RegSetting {
    std::uint32_t type = 0;  // one of RegType, or any number the registry holds
    std::uint64_t size = 0;
    std::optional<std::uint64_t> number;
    std::optional<std::vector<std::string>> texts;
};

// The one text a setting holds (a REG_SZ, a REG_EXPAND_SZ unexpanded, a
// REG_MULTI_SZ of one string), or nullopt for an absent value or any other.
inline std::optional<std::string> one_text(const std::optional<RegSetting>& s) {
    if (s && s->texts && s->texts->size() == 1) return s->texts->front();
    return std::nullopt;
}

// Larger values than this are not read: no setting is so long, and a value
// that is (a registry filled on purpose) must not take the scan's memory.
inline constexpr std::uint64_t kMaxSettingBytes = 1 << 20;

// ---- Windows Update ------------------------------------------------------

// One entry of the update agent's own history of what it did, newest first.
struct UpdateHistoryEntry {
    std::optional<LocalTime> date;  // local time; absent when the agent gave none
    std::uint32_t operation = 0;    // UpdateOperation: 1 installation, 2 uninstallation
    std::uint32_t result = 0;       // OperationResultCode: 2 succeeded, 3 succeeded with errors, 4 failed, 5 aborted
    std::string title;
};

// ---- Processes and services ---------------------------------------------

struct ProcessEntry {
    std::string name;
    std::optional<std::uint64_t> resident_bytes;  // absent when it could not be read
};

struct ServiceEntry {
    std::optional<std::string> name;
    std::optional<std::string> display_name;
    std::optional<std::uint32_t> state;       // SERVICE_STOPPED (1) .. SERVICE_PAUSED (7)
    std::optional<std::uint32_t> start_type;  // SERVICE_BOOT_START (0) .. SERVICE_DISABLED (4)
};

class ServiceCursor {
public:
    virtual ~ServiceCursor() = default;
    virtual bool next(ServiceEntry& out) = 0;  // throws when the enumeration itself fails
};

// ---- Launching -----------------------------------------------------------

struct CapturedRun {
    int exit_code = 0;
    std::string output;      // standard output, decoded to UTF-8
    bool timed_out = false;  // still running at the deadline, so stopped; exit_code is then meaningless
};

// How a command whose output was handed over as it came ended.
struct StreamedRun {
    enum class End { Exited, TimedOut, Stopped };
    End end = End::Exited;
    int exit_code = 0;  // when it exited
};

// Takes one line of a running command's output as UTF-8, without its line end.
using OutputLine = std::function<void(const std::string&)>;

// ---- Network ---------------------------------------------------------------

// What Windows' own network list knows about the PC's reach, without sending
// anything: it keeps this from its connection probes and the adapters' state.
struct NetworkConnectivity {
    bool internet = false;       // IPv4 or IPv6 reaches the internet
    bool local_network = false;  // connected to a subnet or a local network at least
};

// ---- System figures ------------------------------------------------------

struct DiskSpace {
    std::uint64_t total_bytes = 0;
    std::uint64_t free_bytes = 0;
};

struct OsVersion {
    std::uint32_t major = 0, minor = 0, build = 0;
};

// A thread's membership of a COM apartment; the thread leaves it when this goes.
class ComApartmentMembership {
public:
    virtual ~ComApartmentMembership() = default;
};

class Platform : public Files {
public:
    // Clock (now() is the files' clock)
    virtual double monotonic_seconds() = 0;

    // Joins the calling thread to a single-threaded COM apartment, which it
    // leaves when the returned object goes. Throws when COM cannot be initialised.
    virtual std::unique_ptr<ComApartmentMembership> com_apartment() = 0;

    // WMI; an empty namespace means root\cimv2.
    virtual std::unique_ptr<WmiConnection> wmi_connect(const std::string& wmi_namespace) = 0;

    // Registry. An empty path opens the hive's root (HKEY_USERS, to list its hives).
    virtual std::unique_ptr<RegKey> reg_open(Hive hive, const std::string& path) = 0;
    // One value of a key, or nullopt when the key or the value does not
    // exist; throws for any other failure (access denied).
    virtual std::optional<RegSetting> reg_setting(Hive hive, const std::string& path, const std::string& name) = 0;
    // Whether a key exists; throws when that cannot be told (access denied).
    virtual bool reg_key_present(Hive hive, const std::string& path) = 0;

    // The update agent's history (its COM server, Microsoft.Update.Session),
    // read locally without asking any update service, newest first; throws
    // when the agent is missing or fails. The calling thread is in a COM
    // apartment. The agent has no deadline of its own and may never answer:
    // a caller that must go on calls it from a thread of its own (DeadlineCall).
    virtual std::vector<UpdateHistoryEntry> update_history() = 0;

    // Files as Windows judges them; each read throws when the file cannot be read.
    virtual std::unique_ptr<SignatureVerifier> signature_verifier() = 0;
    // Opens the store of trusted root certificates, which every verification
    // reads, and makes what every verification builds its chains with (the
    // process's chain engine, which opens the system's stores), then closes
    // the store again; throws when either cannot be done. The first opening
    // in a process may take long (Wine imports the host's roots into it
    // then), so a scan that will verify signatures opens it early, on a
    // thread of its own while other probes run.
    virtual void open_trusted_roots() = 0;
    // The access list of a file or folder, from its security descriptor.
    virtual FileAccess file_access(const std::string& path) = 0;
    virtual ShortcutTarget read_shortcut(const std::string& path) = 0;
    // A variable of the process's environment, or nullopt when it is not set.
    virtual std::optional<std::string> environment_variable(const std::string& name) = 0;

    // Folders of the account and the system (paths use backslashes)
    virtual std::string profile_dir() = 0;
    // The Desktop the user sees: the shell's known folder, which follows
    // redirection (folder backup to a cloud drive, redirection by policy).
    virtual std::string desktop_dir() = 0;
    virtual std::string system_dir() = 0;

    // Processes and services
    virtual std::vector<ProcessEntry> list_processes() = 0;
    virtual std::unique_ptr<ServiceCursor> list_services() = 0;

    // Programs. `program` is a full path; arguments are passed one by one
    // (quoted for the child's command-line parser), without a command interpreter.
    // A captured program still running after `timeout` is stopped, so that a
    // tool that hangs cannot hold the scan: the run says so, with what it printed.
    virtual CapturedRun run_capture(const std::string& program, const std::vector<std::string>& args,
                                    std::chrono::milliseconds timeout) = 0;
    virtual int run_wait(const std::string& program, const std::vector<std::string>& args) = 0;
    // A command line run through the command interpreter (cmd.exe /c), not captured.
    virtual int run_shell(const std::string& command_line) = 0;
    // A command line through the command interpreter as run_shell runs it, or
    // a program with its arguments as run_wait runs it, with standard output
    // and standard error captured together and handed to `line` as they come,
    // cut as OutputLines cuts them, from a thread of the run's own (none after
    // the call returns). The command and every process it started are ended
    // at `timeout`, when stop_commands() is called, and when it exits, so that
    // nothing it left behind holds its output open.
    virtual StreamedRun run_shell_streamed(const std::string& command_line, const OutputLine& line,
                                           std::chrono::milliseconds timeout) = 0;
    virtual StreamedRun run_streamed(const std::string& program, const std::vector<std::string>& args,
                                     const OutputLine& line, std::chrono::milliseconds timeout) = 0;
    // Any thread (a console's Ctrl+C handler): ends the streamed commands that
    // run, and any started from now on. Returns whether one was running.
    virtual bool stop_commands() = 0;

    // System figures
    virtual std::string computer_name() = 0;
    // The fully qualified DNS name; unlike the network name it is not cut to 15 characters.
    virtual std::string dns_host_name() = 0;
    // The account a SID (as text, "S-1-5-21-...") names, as DOMAIN\name;
    // throws when no account has it (one deleted since) or it cannot be told.
    virtual std::string account_name(const std::string& sid) = 0;
    // The SID of the account the process runs as, as text: the owner of
    // HKEY_CURRENT_USER, whose hive HKEY_USERS lists under that name too.
    virtual std::string process_user_sid() = 0;
    // This computer's account in its domain as a share's permissions name it
    // (CORP\PC-07$): the account SYSTEM and NETWORK SERVICE reach other
    // computers as. Throws when the computer is in no domain, or it cannot be told.
    virtual std::string computer_account() = 0;
    // The process's account; on a share, for SYSTEM and NETWORK SERVICE,
    // which reach other computers as the computer itself, "this computer's
    // account CORP\PC-07$ (as which SYSTEM reaches a share)" (PC-07$ outside
    // a domain).
    std::string writing_account(const std::string& folder) override;
    // Whether the process runs with an administrator's full (elevated) rights.
    virtual bool is_elevated() = 0;
    // Local wall-clock time minus UTC, in minutes, as it stands now.
    virtual int utc_offset_minutes() = 0;
    virtual LocalTime boot_time() = 0;
    virtual std::uint64_t total_physical_memory() = 0;
    virtual DiskSpace disk_space(const std::string& root) = 0;
    virtual OsVersion os_version() = 0;
    // The network list's connectivity, read locally; throws when it cannot be read.
    virtual NetworkConnectivity network_connectivity() = 0;
    // The IPv4 and IPv6 addresses of the network adapters with IP enabled, in
    // the adapters' order; throws when the adapters cannot be read.
    virtual std::vector<std::string> ip_addresses() = 0;
};

// The platform in use. Set once at start (or by a test); never null afterwards.
// Installing a platform installs its files too.
Platform& platform();
void set_platform(Platform* p);

}  // namespace kolvari
