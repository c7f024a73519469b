#include "run/scan_run.h"

#include <algorithm>
#include <cctype>

#include "base/concerns.h"
#include "scan/rule_settings.h"
#include "base/diag_log.h"
#include "base/paths.h"
#include "fleet/result_file.h"
#include "report/events.h"
#include "report/json_result.h"
#include "report/workbook.h"
#include "run/scan_changes.h"
#include "scan/facts.h"
#include "scan/host_figures.h"

namespace kolvari {
namespace {

// The names of one scan's files in its folder, all ending in one suffix:
// Kolvari_Dashboard_{computer}{suffix}.xlsx, Kolvari_Result_{computer}{suffix}.json,
// Kolvari_Events_{computer}{suffix}.ndjson and the log beside them,
// kolvari_debug_{computer}{suffix}.log.
struct ScanNames {
    std::string xlsx, json, ndjson, log;

    // The reports `formats` asks for, in the order they are written.
    std::vector<std::string> reports(const ReportFormats& formats) const {
        std::vector<std::string> out;
        for (const auto& [wanted, path] : {std::pair{formats.xlsx, &xlsx}, {formats.json, &json}, {formats.ndjson, &ndjson}})
            if (wanted) out.push_back(*path);
        return out;
    }
};

ScanNames names_with(const std::string& folder, const std::string& computer, const std::string& suffix) {
    return ScanNames{join_path(folder, "Kolvari_Dashboard_" + computer + suffix + ".xlsx"),
                     join_path(folder, "Kolvari_Result_" + computer + suffix + ".json"),
                     join_path(folder, "Kolvari_Events_" + computer + suffix + ".ndjson"),
                     join_path(folder, "kolvari_debug_" + computer + suffix + ".log")};
}

// A stamped scan's suffix: its local start time, from `attempt` 2 on with a counter.
std::string stamp_suffix(LocalTime started, int attempt) {
    return "_" + format_file_stamp(started) + (attempt > 1 ? "_" + std::to_string(attempt) : "");
}

bool name_taken(Platform& p, const std::string& path) { return p.file_exists(path) || p.dir_exists(path); }

// Whether the report names that `request` writes under `names` are free.
bool reports_free(Platform& p, const ScanRequest& request, const ScanNames& names) {
    for (const std::string& path : names.reports(request.formats))
        if (name_taken(p, path)) return false;
    return true;
}

// A stamped scan's counter, taken by creating its log exclusively where no
// report of that suffix exists: of scans that start within one second (on
// one PC, or on PCs of one name writing into one folder) each gets a log of
// its own, and its reports are then claimed under the same suffix. A log
// that cannot be created at all is no claim: the attempt is kept, and
// opening the log says why.
int claim_log(Platform& p, const ScanRequest& request, const std::string& folder, const std::string& computer,
              LocalTime started) {
    for (int attempt = 1;; ++attempt) {
        const ScanNames names = names_with(folder, computer, stamp_suffix(started, attempt));
        if (!reports_free(p, request, names)) continue;
        try {
            if (p.create_new_file(names.log)) return attempt;
        } catch (const std::exception&) {
            return attempt;
        }
    }
}

// A stamped name is claimed by creating it, empty, where no file of that name
// exists, from the counter the log took: no stamped report is overwritten,
// and a name taken since the log was named (by a program that names no log
// first) moves the scan's reports on together. The reports are then moved
// over their claims; `claimed` lists them. Unstamped names are replaced.
ScanNames claim_report_paths(Platform& p, const ScanRequest& request, const std::string& folder,
                             const std::string& computer, LocalTime started, int from_attempt,
                             std::vector<std::string>& claimed) {
    for (int attempt = from_attempt;; ++attempt) {
        const ScanNames names = names_with(folder, computer, stamp_suffix(started, attempt));
        const std::vector<std::string> reports = names.reports(request.formats);
        std::size_t taken = 0;
        try {
            while (taken < reports.size() && p.create_new_file(reports[taken])) ++taken;
        } catch (const SystemError& e) {
            while (taken > 0) p.remove_file(reports[--taken]);
            if (auto unwritable = unwritable_folder(folder, e)) throw *unwritable;
            throw;
        }
        if (taken == reports.size()) {
            claimed.insert(claimed.end(), reports.begin(), reports.end());
            if (attempt != from_attempt)
                log_warning("The reports end in " + stamp_suffix(started, attempt) +
                            ": a report name of this log's suffix was taken meanwhile.");
            return names;
        }
        while (taken > 0) p.remove_file(reports[--taken]);  // a partner's name is taken
    }
}

// The DNS host name as part of a file name: a character that is no letter,
// digit, '-' or '.' becomes '_' (a DNS name holds none, as a rule).
std::string file_name_part(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x80 && !std::isalnum(static_cast<unsigned char>(c)) && c != '-' &&
            c != '.')
            c = '_';
    return out;
}

// Why the result at `path` is not this computer's: whose it is (its DNS host
// name), or why it cannot be read (a share lets no PC read what another
// wrote). Nullopt when there is no file, or it is this computer's (the same
// DNS host name and network name, as the roll-up tells computers apart), or
// it is no result at all: that is replaced as any report is.
std::optional<std::string> other_owner(Platform& p, const std::string& path, const ScanResults& r) {
    if (!p.file_exists(path)) return std::nullopt;
    std::optional<ResultHead> head;
    try {
        head = read_result_head(p.read_file_head(path, kResultHeadBytes));
    } catch (const std::exception& e) {
        return std::string("it cannot be read: ") + e.what();
    }
    if (!head || (ascii_lower(head->dns_host_name) == ascii_lower(r.dns_host_name) &&
                  ascii_lower(head->computer_name) == ascii_lower(r.computer_name)))
        return std::nullopt;
    return "the result of " + escape_controls(head->dns_host_name);
}

// The names of an unstamped scan into a folder of its own: the usual ones,
// unless a result of another computer holds them (one network name, two
// PCs); then its dashboard and log are that computer's too, and this scan
// takes names that end in its own DNS host name, which the roll-up still
// reads as this computer's. `note` then says so. When those hold another
// computer's result too, the scan stops before anything is written.
ScanNames unstamped_names(Platform& p, const std::string& folder, const ScanResults& r, std::string& note) {
    const ScanNames usual = names_with(folder, r.computer_name, "");
    const auto owner = other_owner(p, usual.json, r);
    if (!owner) return usual;
    const ScanNames own = names_with(folder, r.computer_name, "_" + file_name_part(r.dns_host_name));
    const auto also = r.dns_host_name.empty() ? std::optional<std::string>("this computer has no DNS host name")
                                              : other_owner(p, own.json, r);
    if (also)
        throw ActionableError("Neither '" + usual.json + "' nor '" + own.json +
                                  "' is this computer's result, so this scan has no name of its own there; use "
                                  "--stamp or another --out folder.",
                              usual.json + ": " + *owner + "; " + own.json + ": " + *also);
    note = "NOTE: '" + usual.json + "' is not this computer's (" + *owner +
           "), so this scan's reports and log are named for " + escape_controls(r.dns_host_name) + ": '" +
           file_name_of(own.json) + "'.";
    return own;
}

}  // namespace

std::string dashboard_path(const std::string& computer_name) {
    return join_path(desktop_dir(), "Kolvari_Dashboard_" + computer_name + ".xlsx");
}

ScanOutcome run_scan(const ScanRequest& request, const LogCallback& log_callback, const LogOpener& open_log) {
    Platform& p = platform();
    // Only the unattended scan verifies signatures; the window's scan starts
    // no thread. Started first, the opening has all of the scan's own start
    // (COM, the names, the log) to run beside.
    std::optional<TrustedRootsOpening> roots;
    if (request.autostart) roots.emplace(p);
    const auto com = p.com_apartment();  // left on every path out of the run

    ScanResults r;
    r.started = p.now();
    r.utc_offset_minutes = p.utc_offset_minutes();
    r.computer_name = p.computer_name();
    r.dns_host_name = p.dns_host_name();
    const std::string folder = request.folder.empty() ? desktop_dir() : request.folder;
    // The names are known before the probes run, so that the log beside the
    // reports is named as they will be and holds the whole scan.
    std::string renamed;
    int attempt = 1;
    ScanNames names;
    if (request.stamp) {
        if (open_log && !request.folder.empty()) attempt = claim_log(p, request, folder, r.computer_name, r.started);
        names = names_with(folder, r.computer_name, stamp_suffix(r.started, attempt));
    } else {
        names = request.folder.empty() ? names_with(folder, r.computer_name, "")
                                       : unstamped_names(p, folder, r, renamed);
    }
    if (open_log && !request.folder.empty()) open_log(names.log);
    log_info("=== STARTING FULL EXCEL EXPORT ===");
    master_concerns.clear();
    rule_settings() = request.policy != nullptr ? settings_of(*request.policy) : RuleSettings{};
    scan_facts = ScanFacts{};
    log_callback("Running Full Inventory...");
    if (!renamed.empty()) {
        log_warning(renamed);
        log_callback(renamed);
    }
    // A folder under a report's fixed name would fail the scan only after every
    // probe ran, and after the reports before it were written: say so now.
    if (!request.stamp) {
        for (const std::string& path : names.reports(request.formats))
            if (p.dir_exists(path)) throw folder_in_the_way(path);
    }

    r.hardware = get_hardware_info();
    r.security = get_security_suite();
    r.bitlocker = get_bitlocker();
    r.restore_point = get_last_restore_point();
    r.benchmark = run_benchmark();
    r.hardware_errors = get_hardware_stability();
    r.crash_dumps = get_recent_crashes();
    r.crash_dumps_found = has_crash_dumps(r.crash_dumps);
    r.startup = get_startup_registry();
    // The unattended scan's Software sheet lists what the Programs sheet's
    // read of the Uninstall keys reads already, with more of each entry.
    InstalledPrograms installed = get_installed_programs(request.software);
    r.programs = std::move(installed.programs);
    r.drivers = get_drivers();
    r.processes = get_processes();
    r.services = get_services();
    r.extensions = get_browser_extensions();
    if (request.checks) r.checks = get_checks();
    if (request.software) r.software = get_software(installed);
    if (request.autostart) r.autostart = get_autostarts(&*roots);
    r.updates = "SKIPPED FOR TEST";

    read_host_facts(scan_facts);

    const LocalTime boot = p.boot_time();
    const LocalTime now = p.now();
    r.uptime = uptime_text(boot, now);
    const std::uint64_t memory = p.total_physical_memory();
    r.total_ram = total_ram_text(memory);
    const DiskSpace c_drive = p.disk_space("C:/");
    r.c_space = disk_space_text(c_drive);
    const OsVersion os = p.os_version();
    r.os_build = os_build_text(os);
    r.network = get_network_status();
    scan_facts.boot_time = boot;
    scan_facts.uptime_seconds = (now.micros - boot.micros) / kMicrosPerSecond;
    scan_facts.ram_bytes = memory;
    scan_facts.c_total_bytes = c_drive.total_bytes;
    scan_facts.c_free_bytes = c_drive.free_bytes;
    scan_facts.os_version = r.os_build;
    scan_facts.os_build = os.build;
    r.facts = scan_facts;
    r.concerns = master_concerns.entries();
    r.concern_rules = master_concerns.rules();
    if (request.policy != nullptr) {
        const CivilTime day = civil(r.started);
        r.policy = request.policy;
        r.standings = AcceptanceIndex(*request.policy)
                          .judge_all(r.concerns, r.concern_rules, r.computer_name, r.dns_host_name,
                                     date_number(day.year, day.month, day.day));
    }
    r.elevated = p.is_elevated();
    r.finished = p.now();

    // Claimed when the reports are about to be written, so that a claimed
    // name stands empty for as short a time as possible.
    std::vector<std::string> unwritten;
    const ScanNames paths =
        request.stamp ? claim_report_paths(p, request, folder, r.computer_name, r.started, attempt, unwritten) : names;
    ScanOutcome outcome;
    try {
        // Once the names are claimed, so that the earlier result is never
        // this scan's own; before the reports, for it may be the file the new one replaces.
        if (request.formats.json || request.formats.ndjson)
            r.comparison = compare_with_earlier(r, EarlierResult{paths.json, request.stamp, request.baseline});
        if (request.formats.xlsx) {
            build_dashboard_workbook(r, paths.xlsx);
            outcome.written.push_back(paths.xlsx);
        }
        if (request.formats.json) {
            write_result_json(r, paths.json);
            outcome.written.push_back(paths.json);
        }
        if (request.formats.ndjson) {
            write_events_ndjson(r, paths.ndjson);
            outcome.written.push_back(paths.ndjson);
        }
    } catch (...) {
        // A claim that holds no report is not left behind as an empty file.
        for (const std::string& claim : unwritten)
            if (std::find(outcome.written.begin(), outcome.written.end(), claim) == outcome.written.end())
                p.remove_file(claim);
        throw;
    }
    log_callback(request.folder.empty() ? std::string("SUCCESS: Report saved to Desktop.")
                                        : "SUCCESS: Report saved to " + request.folder + ".");
    log_info("Excel export finished successfully.");
    for (std::size_t i = 0; i < r.concerns.size(); ++i) {
        const Standing standing = i < r.standings.size() ? r.standings[i] : Standing{};
        const std::string note = r.policy != nullptr ? standing_note(standing, *r.policy) : std::string();
        if (standing.counts()) {
            outcome.concerns.push_back(r.concerns[i]);
            outcome.concern_notes.push_back(note);
        } else {
            outcome.accepted.push_back(r.concerns[i] + " (" + note + ")");
        }
    }
    outcome.comparison = std::move(r.comparison);
    return outcome;
}

void export_to_excel(const LogCallback& log_callback) { run_scan(ScanRequest{}, log_callback); }

}  // namespace kolvari
