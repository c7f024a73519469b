// Scan results as the program writes them, for the fleet tests: one PC each,
// with the findings a test names.
#pragma once

#include <string>
#include <vector>

#include "fake_platform.h"
#include "report/json_result.h"
#include "report/scan_results.h"
#include "scan/hardware_rules.h"

namespace kolvari::fleetfixture {

struct Pc {
    std::string host;
    LocalTime started = twin::at(2026, 12, 15, 9, 30, 0);
    int utc_offset = 60;
    std::vector<std::string> concerns;
    ResultList startup;
    ResultList programs;
    ResultList extensions;
    std::string bios = "1.2.3 (2025-03-01)";
    std::optional<double> celsius;  // the thermal reading; none: "Sensor Locked"
    std::string user = "CORP\\ana";
};

inline ScanResults scan_of(const Pc& pc) {
    ScanResults r;
    r.computer_name = pc.host.substr(0, pc.host.find('.')).substr(0, 15);
    r.dns_host_name = pc.host;
    r.started = pc.started;
    r.finished = add_micros(pc.started, 42 * kMicrosPerSecond + 125000);
    r.utc_offset_minutes = pc.utc_offset;
    r.elevated = true;
    r.hardware.model = "Contoso Desk 5000";
    r.hardware.bios = pc.bios;
    r.hardware.temp = pc.celsius ? temperature_text(*pc.celsius) : "Sensor Locked";
    r.bitlocker = "Protected";
    r.restore_point = "2026-12-01 10:00";
    r.benchmark = "12.5 ms (Healthy)";
    r.os_build = "10.0.19045";
    r.total_ram = "16.0 GB";
    r.c_space = "128.0 GB Free / 512.0 GB Total";
    r.uptime = "3 Days";
    r.security = {{{"Name", std::string("Defender")}, {"Type", std::string("Antivirus")}}};
    r.services = {{{"Name", std::string("Spooler")}, {"Status", std::string("Running")}}};
    r.processes = {{{"Process Name", std::string("explorer.exe")}, {"Memory (MB)", 120.5}}};
    r.hardware_errors = {{{"Status", std::string("No recent event logged.")}}};
    r.crash_dumps = {{{"Status", std::string("No recent event logged.")}}};
    r.startup = pc.startup;
    r.programs = pc.programs;
    r.extensions = pc.extensions;
    r.concerns = pc.concerns;
    // The facts behind those texts, as a scan of such a PC finds them.
    ScanFacts& f = r.facts;
    f.os_caption = "Microsoft Windows 10 Pro";
    f.os_version = r.os_build;
    f.os_build = 19045;
    f.manufacturer = "Contoso";
    f.model = "Desk 5000";
    f.serial_number = "SN-" + r.computer_name;
    f.bios_version = pc.bios;
    f.user = pc.user;
    f.uptime_seconds = 3 * 86400 + 7200;
    f.ram_bytes = 17179869184ULL;
    f.c_total_bytes = 512ULL << 30;
    f.c_free_bytes = 128ULL << 30;
    f.temperature_celsius = pc.celsius;
    f.benchmark_ms = 12.5;
    f.bitlocker = "protected";
    return r;
}

inline std::string result_of(const Pc& pc) { return result_json(scan_of(pc)); }

inline Record program(const std::string& name, const std::string& version) {
    return {{"Name", name}, {"Version", version}, {"Publisher", std::string("Contoso")}, {"Install Date", Value{}}};
}

}  // namespace kolvari::fleetfixture
