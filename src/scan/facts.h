// The facts of one scan as typed values, for scripts and the fleet: what the
// probes and the host reads found, beside the texts the dashboard shows. A
// value that could not be read stays absent; it is never made up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/texts.h"

namespace kolvari {

struct AntivirusFact {
    std::optional<std::string> name;
    std::optional<std::uint32_t> product_state;  // Security Center's productState
    bool healthy = false;                        // as the antivirus rule judges the state
};

struct FirewallFact {
    std::optional<std::string> name;
};

struct ScanFacts {
    // The operating system
    std::optional<std::string> os_caption;       // "Microsoft Windows 11 Pro"
    std::optional<std::string> os_edition;       // "Professional" (the registry's EditionID)
    std::optional<std::string> os_version;       // "10.0.22631"
    std::optional<std::uint32_t> os_build;       // 22631
    std::optional<std::string> os_architecture;  // "64-bit", in the system's language
    // The hardware
    std::optional<std::string> manufacturer, model, serial_number, bios_version;
    // Windows' own identity of the installation (HKLM\SOFTWARE\Microsoft\Cryptography
    // MachineGuid), in lower case; it survives a rename, and a cloned image
    // that was never generalised shares it.
    std::optional<std::string> machine_id;
    std::optional<LocalTime> bios_release_date;  // local midnight of the date
    // Where it belongs and who uses it
    std::optional<std::string> domain;   // the domain's name, or the workgroup's when not joined
    std::optional<bool> part_of_domain;  // joined to a domain rather than in a workgroup
    std::optional<std::string> user;     // signed in at the console, "DOMAIN\user"
    std::optional<std::vector<std::string>> ip_addresses;  // of the adapters with IP enabled
    // Figures
    std::optional<LocalTime> boot_time;
    std::optional<std::int64_t> uptime_seconds;
    std::optional<std::uint64_t> ram_bytes, c_total_bytes, c_free_bytes;
    std::optional<double> temperature_celsius;
    std::optional<double> benchmark_ms;  // as the Summary shows it, to two places
    // Protection and recovery
    std::optional<std::string> bitlocker;  // "protected" or "suspended", as the dashboard's verdict
    // What it is: "protected", "suspended", "off" or "unknown" (bitlocker_state_name()),
    // and for "unknown" why.
    std::optional<std::string> bitlocker_state, bitlocker_state_reason;
    std::optional<LocalTime> newest_restore_point;
    std::optional<std::vector<AntivirusFact>> antivirus;
    std::optional<std::vector<FirewallFact>> firewalls;
};

// The facts of the scan in progress. The probes add what they read; the scan
// run clears it first. Only the scan worker touches it during a scan.
extern ScanFacts scan_facts;

// A MachineGuid value as a machine id: a GUID of 8-4-4-4-12 hex digits,
// without braces, in lower case; nullopt for anything else (empty, braces,
// other lengths or characters), which identifies nothing.
std::optional<std::string> machine_id_of(std::string_view guid);

// The reads no probe needs for its own rules: the operating system's
// caption, edition and architecture, the serial number, the machine id, the domain or
// workgroup, the signed-in user and the IP addresses. Each read that fails
// leaves its facts absent, logs a warning and ends nothing else.
void read_host_facts(ScanFacts& facts);

}  // namespace kolvari
