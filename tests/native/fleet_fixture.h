// Scan results as the program writes them, for the fleet tests: one PC each,
// with the findings a test names.
#pragma once

#include <string>
#include <vector>

#include "fake_platform.h"
#include "report/json_result.h"
#include "report/scan_results.h"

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
    r.hardware.temp = "Sensor Locked";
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
    return r;
}

inline std::string result_of(const Pc& pc) { return result_json(scan_of(pc)); }

inline Record program(const std::string& name, const std::string& version) {
    return {{"Name", name}, {"Version", version}, {"Publisher", std::string("Contoso")}, {"Install Date", Value{}}};
}

}  // namespace kolvari::fleetfixture
