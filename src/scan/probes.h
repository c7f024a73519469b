// The probes. Each probe takes no arguments (but the checks' deadlines, which
// a test shortens), writes its INFO
// line to the diagnostic log first, reads the machine through platform(),
// raises a concern of the rule catalogue (into master_concerns) for every rule
// broken, notes the typed facts it read in scan_facts, and returns rows or a
// short text. Only the two failures named at get_processes and
// get_browser_extensions ever escape a probe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/record.h"
#include "scan/software_rules.h"

namespace kolvari {

class Platform;

// What stands in a composed text (a concern, the Model value) where a value
// read from the system is absent. Inside a Record an absent value stays absent.
inline constexpr const char* kAbsentText = "Unknown";

inline std::string text_or_absent(const std::optional<std::string>& v) { return v ? *v : kAbsentText; }

// ---- Security and recovery ----
ResultList get_security_suite();
ResultList get_startup_registry();
std::string get_last_restore_point();
std::string get_bitlocker();

// ---- Hardware and stability ----
struct HardwareSummary {
    std::optional<std::string> model = std::string("Unknown");
    std::optional<std::string> bios = std::string("Unknown");
    std::optional<std::string> temp = std::string("Sensor Locked");
};

HardwareSummary get_hardware_info();
ResultList get_hardware_stability();
ResultList get_recent_crashes();
std::string run_benchmark();

// True when the crash-dump list holds dump rows rather than the placeholder.
bool has_crash_dumps(const ResultList& crashes);

// The text a sheet shows in place of rows when its probe found nothing to
// list ("No recent event logged."), or nullptr when `list` holds real rows.
const char* placeholder_text(const ResultList& list);

// ---- Network ----
// The Summary's Network value from Windows' network list (network_text), or
// "Unknown" with an ERROR line when the list cannot be read.
std::string get_network_status();

// ---- Inventory ----
ResultList get_processes();
ResultList get_services();
ResultList get_drivers();
// The Uninstall keys as read once, for the Programs sheet and the Software sheet.
struct InstalledPrograms {
    ResultList programs;  // the Programs sheet's rows
    // With the Software sheet's values: HKLM's 64-bit view, its 32-bit view,
    // the process's own user, then every other user hive loaded; else empty.
    std::vector<SoftwareSource> sources;
    std::vector<std::string> warnings;  // the WARNING lines get_software() writes
};
// The Programs sheet's display names of HKLM's 64-bit view, HKCU and HKLM's
// 32-bit view and, with `software`, each entry's other values and the other
// users' keys for get_software(), read once and on several threads.
InstalledPrograms get_installed_programs(bool software);
// The Programs sheet alone, on the calling thread: the window's scan starts no thread.
ResultList get_installed_programs();
ResultList get_browser_extensions();
// Every installed program as Windows' own list shows it, with version,
// publisher and install date: HKLM's 64-bit and 32-bit views, the process's
// own user and every other user hive loaded, from what
// get_installed_programs(true) read. See software_rules.h.
ResultList get_software(const InstalledPrograms& read);
// Every autostart entry (Run and RunOnce keys of every loaded hive, Startup
// folders, Winlogon, AppInit DLLs, debuggers, scheduled tasks, services and
// drivers outside the Windows folder) with its image, signature and who may
// replace it. A location that cannot be read gives one WARNING line. With
// `roots`, the locations are read while it goes on, and the first
// verification waits for it to end.
class TrustedRootsOpening;
ResultList get_autostarts(TrustedRootsOpening* roots = nullptr);
// Opens the trusted root certificates on a thread of its own while the
// probes before the Autostart sheet's verifications run, for the first
// opening in a process may be slow and its first verification would wait for
// it. wait(), and the destructor on every other way out, return once that
// thread has ended. A failure is left to the verifications, which report it
// file by file.
class TrustedRootsOpening {
public:
    explicit TrustedRootsOpening(Platform& p);
    ~TrustedRootsOpening();
    TrustedRootsOpening(const TrustedRootsOpening&) = delete;
    TrustedRootsOpening& operator=(const TrustedRootsOpening&) = delete;
    void wait();

private:
    std::thread thread_;
};

// ---- The unattended scan's checks (the Checks sheet) ----
// Disk health, Defender, a pending restart, update recency, devices with a
// problem, Secure Boot and the TPM, the firewall's profiles, the hardening
// settings and the battery: one row each (one per disk, device, profile or
// battery), with a concern for each failure. See check_rules.h.
//
// No read may hold the scan: each WMI query, and the update agent's history,
// has a deadline, after which its check is Unknown with the reason.
struct CheckDeadlines {
    // A healthy provider answers in well under a second; one stuck on a
    // failing disk or a broken driver never does.
    std::chrono::milliseconds wmi_query{20000};
    // The agent reads its own datastore, which on a slow disk takes seconds.
    std::chrono::milliseconds update_history{30000};
};
ResultList get_checks(const CheckDeadlines& deadlines = {});

// A progress callback that takes one console line; callable from any thread.
using LogCallback = std::function<void(const std::string&)>;

}  // namespace kolvari
