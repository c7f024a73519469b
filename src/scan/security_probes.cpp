// Security and recovery probes: antivirus and firewall products, Run-key
// start-up programs, the newest restore point and BitLocker on C:.
#include <array>

#include "base/diag_log.h"
#include "base/platform.h"
#include "base/registry_types.h"
#include "scan/facts.h"
#include "scan/probes.h"
#include "scan/rule_catalogue.h"
#include "scan/rule_settings.h"
#include "scan/sheets.h"
#include "scan/security_rules.h"
#include "scan/threshold_rules.h"

namespace kolvari {
namespace {

// Absent text becomes a default-constructed Value, while text that is present, even if empty, is
// passed on as text.
Value value_of(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

struct RunKey {
    Hive hive;
    const char* path;
};

// The registry is read in its 64-bit view, where 32-bit installers' Run
// entries (which Windows runs at every logon all the same) lie under
// WOW6432Node: naming that key is how a 64-bit reader sees them.
constexpr std::array<RunKey, 3> kRunKeys = {{
    {Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"},
    {Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"},
    {Hive::LocalMachine, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"},
}};

// Reads one Run key into `rows`; a failure part-way leaves the rows read so far.
void read_run_key(RegKey& key, ResultList& rows) {
    const std::uint32_t count = key.value_count();
    for (std::uint32_t i = 0; i < count; ++i) {
        const RegValue value = key.value_at(i);
        if (!value.text)
            throw PlatformError("the value '" + value.name + "' holds " + reg_type_name(value.type) +
                                " data, not a single text");
        const bool remote = names_remote_access_tool(*value.text);
        if (remote) raise(rules::kRemoteAccessStartup, {value.name});
        rows.push_back(Record{{column::kName, value.name},
                              {column::kPath, *value.text},
                              {column::kVerdict, std::string(remote ? "ALERT: Unauthorized Startup" : "Healthy")}});
    }
}

}  // namespace

ResultList get_security_suite() {
    log_info("Starting Security Suite scan...");
    ResultList rows;
    // The products are facts only when both lists were read to the end.
    std::vector<AntivirusFact> antivirus_facts;
    std::vector<FirewallFact> firewall_facts;
    try {
        auto wmi = platform().wmi_connect("root\\SecurityCenter2");
        {
            auto products = wmi->list("AntivirusProduct", {"displayName", "productState"});
            WmiObject product;
            while (products->next(product)) {
                // Both are read before anything is judged, so a bad value adds
                // neither a row nor a concern for this product.
                const auto name = product.text("displayName");
                const auto state = product.uint32("productState");
                const bool healthy = is_healthy_antivirus_state(state);
                if (!healthy) raise(rules::kAntivirusUnhealthy, {text_or_absent(name)});
                antivirus_facts.push_back(AntivirusFact{name, state, healthy});
                rows.push_back(Record{{column::kType, std::string("Antivirus")},
                                      {column::kName, value_of(name)},
                                      {column::kStatus, std::string(healthy ? "Healthy" : "ALERT: Check Status")}});
            }
        }
        auto firewalls = wmi->list("FirewallProduct", {"displayName"});
        WmiObject firewall;
        while (firewalls->next(firewall)) {
            const auto name = firewall.text("displayName");
            rows.push_back(
                Record{{column::kType, std::string("Firewall")}, {column::kName, value_of(name)}, {column::kStatus, std::string("Active")}});
            firewall_facts.push_back(FirewallFact{name});
        }
        scan_facts.antivirus = std::move(antivirus_facts);
        scan_facts.firewalls = std::move(firewall_facts);
        log_info("Security Suite scan complete.");
    } catch (const std::exception& e) {
        log_error(std::string("Security Suite failed: ") + e.what());
        raise(rules::kAntivirusUnreadable);
    }
    if (rows.empty())
        rows.push_back(Record{{column::kType, std::string("Security")},
                              {column::kName, std::string("Windows Defender")},
                              {column::kStatus, std::string("Unknown")}});
    return rows;
}

ResultList get_startup_registry() {
    log_info("Starting Startup Registry scan...");
    ResultList rows;
    // Each key has its own try block, so a machine key that cannot be opened does not keep the
    // user's key from being read.
    for (const RunKey& run : kRunKeys) {
        try {
            auto key = platform().reg_open(run.hive, run.path);
            read_run_key(*key, rows);
        } catch (const std::exception& e) {
            log_warning(std::string("Could not read registry path ") + run.path + ": " + e.what());
        }
    }
    log_info("Startup Registry scan complete.");
    return rows;
}

std::string get_last_restore_point() {
    log_info("Retrieving last System Restore Point...");
    try {
        auto wmi = platform().wmi_connect("root\\default");
        auto points = wmi->list("SystemRestore", {"CreationTime", "Description"});
        // WMI lists restore points oldest first: the last one is the newest.
        std::optional<WmiObject> newest;
        WmiObject point;
        while (points->next(point)) newest = std::move(point);
        if (!newest) {
            raise(rules::kNoRestorePoint);
            return "NONE FOUND";
        }
        // Everything is read before the age is judged, so a read failure
        // never leaves a stale-point concern behind.
        const auto created_text = newest->text("CreationTime");
        if (!created_text) throw PlatformError("the newest restore point has no CreationTime");
        const LocalTime created = parse_dmtf14(*created_text);
        const auto description = newest->text("Description");
        scan_facts.newest_restore_point = created;
        if (restore_point_is_old(created, platform().now(), rule_settings())) raise(rules::kRestorePointStale);
        return format_short_datetime(created) + " (" + text_or_absent(description) + ")";
    } catch (const std::exception& e) {
        log_error(std::string("Restore point retrieval failed: ") + e.what());
        return "Access Denied / Disabled";
    }
}

std::string get_bitlocker() {
    log_info("Checking BitLocker status...");
    CapturedRun run;
    try {
        run = platform().run_capture(join_path(platform().system_dir(), "manage-bde.exe"),
                                     {"-status", "C:", "-ProtectionAsErrorLevel"}, kManageBdeTimeout);
    } catch (const std::exception& e) {
        scan_facts.bitlocker_state = bitlocker_state_name(BitLockerState::Unknown);
        scan_facts.bitlocker_state_reason = std::string("manage-bde could not be started: ") + e.what();
        return "N/A";  // not installed (Home editions) or not startable: nothing to judge
    }
    const BitLockerReading state = bitlocker_state(run);
    scan_facts.bitlocker_state = bitlocker_state_name(state.state);
    scan_facts.bitlocker_state_reason =
        state.state == BitLockerState::Unknown ? std::optional<std::string>(state.why) : std::nullopt;
    switch (judge_bitlocker(run)) {
        case BitLockerVerdict::Suspended:
            scan_facts.bitlocker = "suspended";
            raise(rules::kBitLockerSuspended);
            return "SUSPENDED (Risk!)";
        case BitLockerVerdict::Unavailable:
            log_error("BitLocker status unavailable: " + bitlocker_failure_text(run));
            return "N/A";
        case BitLockerVerdict::Protected: scan_facts.bitlocker = "protected"; break;
    }
    return "Protected";
}

}  // namespace kolvari
