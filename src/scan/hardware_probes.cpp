// Hardware and stability probes: model, BIOS and temperature; WHEA events of
// the last day; recent crash minidumps; a fixed CPU benchmark.
#include "scan/hardware_rules.h"

#include <cmath>
#include <exception>

#include "base/diag_log.h"
#include "base/platform.h"
#include "scan/benchmark_workload.h"
#include "scan/facts.h"
#include "scan/probes.h"
#include "scan/rule_catalogue.h"
#include "scan/rule_settings.h"
#include "scan/sheets.h"
#include "scan/threshold_rules.h"

namespace kolvari {
namespace {

constexpr std::size_t kWheaMessageChars = 150;

ResultList placeholder_list() { return {Record{{column::kStatus, std::string(kNoEventText)}}}; }

bool ends_with(const std::string& text, std::string_view tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Steps 2 and 3 of get_hardware_info; any failure ends both.
void read_model_and_bios(HardwareSummary& summary) {
    Platform& p = platform();
    const auto cimv2 = p.wmi_connect("");
    WmiObject obj;
    const auto systems = cimv2->list("Win32_ComputerSystem", {"Manufacturer", "Model"});
    while (systems->next(obj)) {
        const auto maker = obj.text("Manufacturer");
        const auto model = obj.text("Model");
        summary.model = text_or_absent(maker) + " " + text_or_absent(model);
        scan_facts.manufacturer = maker;
        scan_facts.model = model;
    }
    const LocalTime now = p.now();
    const auto bioses = cimv2->list("Win32_BIOS", {"SMBIOSBIOSVersion", "ReleaseDate"});
    while (bioses->next(obj)) {
        summary.bios = obj.text("SMBIOSBIOSVersion");
        scan_facts.bios_version = summary.bios;
        const auto released = obj.text("ReleaseDate");
        if (!released || released->empty()) continue;
        const LocalTime release_date = parse_yyyymmdd(*released);
        scan_facts.bios_release_date = release_date;
        if (bios_is_outdated(release_date, now, rule_settings())) raise(rules::kBiosOutdated);
    }
}

// Step 4 of get_hardware_info. Many machines expose no thermal zone or deny it
// to ordinary users; the caller ignores every failure here.
void read_temperature(HardwareSummary& summary) {
    const auto wmi = platform().wmi_connect("root\\wmi");
    const auto zones = wmi->list("MSAcpi_ThermalZoneTemperature", {"CurrentTemperature"});
    WmiObject first;
    if (!zones->next(first)) return;
    const auto tenths = first.uint32("CurrentTemperature");
    if (!tenths) return;  // a zone without a reading shows nothing
    const double celsius = celsius_from_tenths_kelvin(*tenths);
    summary.temp = temperature_text(celsius);
    scan_facts.temperature_celsius = celsius;
    if (runs_hot(celsius, rule_settings())) raise(rules::kRunningHot);
}

}  // namespace

HardwareSummary get_hardware_info() {
    log_info("Getting Model/BIOS/Temp info...");
    HardwareSummary summary;
    try {
        read_model_and_bios(summary);
    } catch (...) {
        log_error("Hardware info failed: " + current_error());
        return summary;
    }
    try {
        read_temperature(summary);
    } catch (...) {
        // Deliberately silent: a locked or missing sensor is the common case.
    }
    return summary;
}

ResultList get_hardware_stability() {
    log_info("Checking WHEA logs for hardware stability...");
    ResultList rows;
    int corrected = 0;
    try {
        Platform& p = platform();
        const auto cimv2 = p.wmi_connect("");
        // The local time's digits, labelled as offset zero. WMI reads them as
        // UTC, so away from UTC the day's window shifts by the local offset.
        const std::string limit =
            format_dmtf14(add_micros(p.now(), -rules::kCorrectedErrorsWindowHours * kMicrosPerHour)) + ".000000+000";
        const auto events = cimv2->query(
            "SELECT * FROM Win32_NTLogEvent WHERE Logfile='System' AND SourceName='Microsoft-Windows-WHEA-Logger' "
            "AND TimeGenerated >= '" +
            limit + "'");
        WmiObject event;
        while (events->next(event)) {
            const auto message = event.text("Message");
            const auto generated = event.text("TimeGenerated");
            const bool is_corrected = message && ascii_lower(*message).find("corrected") != std::string::npos;
            if (is_corrected) ++corrected;
            // The digits as WMI gives them; an event without a time keeps an empty cell.
            Value time;
            if (generated) time = generated->substr(0, generated->find('.'));
            const std::string shown =
                message && !message->empty() ? first_characters(*message, kWheaMessageChars) : std::string("Error");
            rows.push_back(Record{{column::kTime, time},
                                  {column::kType, std::string(is_corrected ? "Corrected" : "Critical")},
                                  {column::kSource, std::string("WHEA")},
                                  {column::kMessage, shown}});
        }
        if (corrected > 0) raise(rules::kCorrectedErrors, {std::to_string(corrected)});
    } catch (...) {
        log_error("WHEA scan failed: " + current_error());
    }
    return rows.empty() ? placeholder_list() : rows;
}

ResultList get_recent_crashes() {
    log_info("Checking for recent crash dumps...");
    ResultList rows;
    try {
        Platform& p = platform();
        if (p.dir_exists(std::string(rules::kMinidumpDir))) {
            const LocalTime now = p.now();
            for (const DirEntry& entry : p.list_dir(std::string(rules::kMinidumpDir))) {
                if (!ends_with(entry.name, ".dmp")) continue;
                if (!dump_is_recent(entry.created, now, rule_settings())) continue;
                const std::string date = format_short_datetime(entry.created);
                raise(rules::kCrashDump, {date});
                rows.push_back(Record{{column::kCrashDate, date}, {column::kFile, entry.name}});
            }
        }
    } catch (...) {
        log_error("Crash dump check failed: " + current_error());
    }
    return rows.empty() ? placeholder_list() : rows;
}

std::string run_benchmark() {
    log_info("Running CPU Benchmark...");
    Platform& p = platform();
    // The workload's result is of no interest, so the optimiser would be free
    // to drop it or move it out of the timed span: its bound is hidden after
    // the first reading and its count used before the second.
    const double start = p.monotonic_seconds();
    int upper = kBenchmarkUpper;
    hide_value(upper);
    const std::uint64_t divisions = benchmark_workload(upper);
    use_value(divisions);
    const double stop = p.monotonic_seconds();

    const double duration = round_places((stop - start) * 1000.0, 2);
    const std::string shown = number_text(duration);
    scan_facts.benchmark_ms = duration;
    std::string status = "Healthy";
    if (benchmark_is_slow(duration, rule_settings())) {
        status = "ALERT: Poor Performance";
        raise(rules::kSlowCpu, {shown});
    }
    log_info("Benchmark finished: " + shown + "ms");
    return shown + " ms (" + status + ")";
}

const char* placeholder_text(const ResultList& list) {
    static const ResultList placeholder = placeholder_list();
    return list == placeholder ? kNoEventText : nullptr;
}

bool has_crash_dumps(const ResultList& crashes) {
    return !crashes.empty() && crashes.front().find("Crash Date") != nullptr;
}

}  // namespace kolvari
