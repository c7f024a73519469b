// Scan results as the program writes them, for the fleet tests: one PC each,
// with the findings a test names.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fake_platform.h"
#include "report/json_result.h"
#include "run/unattended.h"
#include "report/scan_results.h"
#include "scan/hardware_rules.h"
#include "scan/rule_catalogue.h"

namespace kolvari::fleetfixture {

struct Pc {
    std::string host;
    LocalTime started = twin::at(2026, 12, 15, 9, 30, 0);
    int utc_offset = 60;
    std::vector<std::string> concerns;
    ResultList startup;
    ResultList programs;
    ResultList extensions;
    std::optional<ResultList> software;  // none: a result without the Software sheet
    ResultList crash_dumps{{{"Status", std::string("No recent event logged.")}}};
    std::string bios = "1.2.3 (2025-03-01)";
    std::optional<double> celsius;  // the thermal reading; none: "Sensor Locked"
    std::string user = "CORP\\ana";
    std::optional<ResultList> checks;  // none: a scan that did not run them (the window's, an older program's)
    std::optional<std::string> machine_id;
    // Security Center's products; none: it could not be read.
    std::optional<std::vector<AntivirusFact>> antivirus =
        std::vector<AntivirusFact>{{std::string("Windows Defender"), 0x61100u, true}};
    std::string bitlocker_state = "protected";  // "unknown": manage-bde failed with status 2
    bool joined = true;  // to the domain CORP, else in the workgroup WORKGROUP
    std::optional<ResultList> autostart;  // none: a scan that did not read them
};

// One row of the Checks sheet.
inline Record check(const std::string& name, const std::string& area, const std::string& status,
                    const std::string& value = "") {
    return Record{{"Check", name}, {"Area", area}, {"Status", status}, {"Value", value},
                  {"Expected", std::string()}, {"Source", std::string("HKLM\\K\\V")}, {"Note", std::string()}};
}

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
    // The dashboard's text: any protection off reads as suspended there.
    r.bitlocker = pc.bitlocker_state == "protected" ? "Protected" : pc.bitlocker_state == "unknown" ? "N/A" : "SUSPENDED (Risk!)";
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
    r.crash_dumps = pc.crash_dumps;
    r.startup = pc.startup;
    r.programs = pc.programs;
    r.extensions = pc.extensions;
    r.checks = pc.checks;
    r.software = pc.software;
    r.autostart = pc.autostart;
    r.concerns = pc.concerns;
    // Each with the rule that words it, as the probe that raised it records it.
    for (const std::string& c : pc.concerns) {
        const Rule* rule = rule_of_text(c);
        r.concern_rules.push_back(rule != nullptr ? ConcernRule{std::string(rule->id), std::string(rule_area(*rule)), {}}
                                                  : ConcernRule{{}, std::string(concern_area(c)), {}});
    }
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
    f.machine_id = pc.machine_id;
    f.uptime_seconds = 3 * 86400 + 7200;
    f.ram_bytes = 17179869184ULL;
    f.c_total_bytes = 512ULL << 30;
    f.c_free_bytes = 128ULL << 30;
    f.temperature_celsius = pc.celsius;
    f.benchmark_ms = 12.5;
    if (pc.bitlocker_state != "unknown") f.bitlocker = pc.bitlocker_state == "protected" ? "protected" : "suspended";
    f.bitlocker_state = pc.bitlocker_state;
    if (pc.bitlocker_state == "unknown") f.bitlocker_state_reason = "manage-bde exited with status 2 and printed nothing";
    f.domain = pc.joined ? "CORP" : "WORKGROUP";
    f.part_of_domain = pc.joined;
    f.ip_addresses = std::vector<std::string>{"10.0.0.7", "fe80::1c2d:3e4f:5a6b:7c8d"};
    f.boot_time = add_micros(pc.started, -*f.uptime_seconds * kMicrosPerSecond);
    f.antivirus = pc.antivirus;
    return r;
}

inline std::string result_of(const Pc& pc) { return result_json(scan_of(pc)); }

inline Record program(const std::string& name, const std::string& version) {
    return {{"Name", name}, {"Version", version}, {"Publisher", std::string("Contoso")}, {"Install Date", Value{}}};
}

// Text as Windows saves it "Unicode": UTF-16, little-endian unless `big`,
// with or without its byte order mark.
inline std::string utf16(std::u16string_view text, bool big, bool mark) {
    std::string out;
    auto unit = [&](char16_t u) {
        const char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
        out += big ? std::string{high, low} : std::string{low, high};
    };
    if (mark) unit(u'\uFEFF');
    for (const char16_t u : text) unit(u);
    return out;
}

// ASCII text as UTF-16 behind its mark, as Notepad's "Unicode" and PowerShell
// 5's Out-File save it.
inline std::string as_utf16(const std::string& ascii) {
    return utf16(std::u16string(ascii.begin(), ascii.end()), false, true);
}

// The folder of results a roll-up reads, on the twin, with its files on the
// host too for the independent readers.
inline const std::string kFolder = "C:\\results";

class FleetFolder : public ::testing::Test {
protected:
    void SetUp() override {
        fake.host_root = dir.path();
        fake.add_dir(kFolder);
        std::filesystem::create_directories(host_folder());
    }

    std::string host_folder() const { return dir.path() + "/results"; }

    // A file in the folder, for the roll-up (through the twin) and for the
    // independent reader (on the host) alike.
    void put(const std::string& name, const std::string& bytes) {
        fake.files[kFolder + "\\" + name].bytes = bytes;
        fake.dirs[kFolder].entries.push_back(DirEntry{name, false, {}, bytes.size()});
        std::ofstream(host_folder() + "/" + name, std::ios::binary) << bytes;
    }

    int run(std::vector<std::string> args) {
        printed.clear();
        errors.clear();
        return run_command_line(args, {[this](const std::string& line) { printed.push_back(line); },
                                       [this](const std::string& line) { errors.push_back(line); }});
    }

    twin::TempDir dir;
    twin::FakePlatform fake;
    twin::ScopedPlatform scoped{fake};
    std::vector<std::string> printed;  // standard output
    std::vector<std::string> errors;   // standard error
};

}  // namespace kolvari::fleetfixture
