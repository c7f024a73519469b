// What a Machines row shows of one computer: its Summary texts and the figures
// behind them, read from its result. The fleet workbook and the fleet database
// both show it, so they never disagree.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "fleet/fleet.h"
#include "scan/rule_catalogue.h"

namespace kolvari {

// The Summary values a Machines row is made from, by their Summary labels.
inline constexpr std::array<const char*, 10> kMachineValues{
    "OS Build", "Model",     "BIOS",      "Total RAM",          "C: Space",
    "Uptime",   "Bitlocker", "Temperature", "Last Restore Point", "Benchmark Score"};

// The checks a Machines row shows, by the Check of their rows in the
// result's Checks sheet (its beginning, where one check has a row per disk or
// profile): the worst Status of those rows, an alert before Unknown before OK
// before N/A; absent for a result whose scan did not run the checks.
struct HeadlineCheck {
    const char* header;  // the Machines column
    const char* check;   // the Check, or the beginning of it
    bool prefix;
};
inline constexpr std::array<HeadlineCheck, 5> kHeadlineChecks{{
    {"Disk Health", "Disk health", true},
    {"Defender", "Defender: real-time protection", false},
    {"Pending Restart", "Pending restart", false},
    {"Last Update", "Windows Update: newest install", false},
    {"Firewall", "Firewall: ", true},
}};

// A computer's Summary texts (by kMachineValues) and its figures, from the
// result's facts or, for a version-1 result, read back from those texts.
struct MachineRow {
    const FleetMachine& m;
    std::array<std::optional<std::string>, kMachineValues.size()> values;
    std::optional<double> ram_gb, c_free_gb, c_free_share, uptime_days, celsius;
    std::array<std::optional<std::string>, kHeadlineChecks.size()> checks;  // Status texts, by kHeadlineChecks
    // From a version-2 result's facts: the boot time, and the lists as one
    // text each, in the result's order, ", " between: the addresses, the
    // antivirus products (or "none listed") and each product's state as the
    // Security sheet words it, "Healthy" or "ALERT: Check Status (productState 0x51000)".
    std::optional<OffsetTime> last_boot;
    std::optional<std::string> ip_addresses, antivirus, antivirus_state;

    const std::optional<std::string>& value(std::string_view label) const;
    bool raised(const Rule& rule) const { return m.rules.count(std::string(rule.id)) != 0; }
};

// A text of a version-2 result's facts; nullopt for a version-1 result.
std::optional<std::string> figure_text(const FleetMachine& m, std::optional<std::string> MachineFigures::*member);

// The row of `m`, whose result's bytes are `bytes`, parsed in `workspace`.
MachineRow machine_row(SaxWorkspace& workspace, const FleetMachine& m, std::string_view bytes);

}  // namespace kolvari
