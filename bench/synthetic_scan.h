// A scan of any size with realistic texts, for the native benchmarks: the
// share of rows per sheet and the alarm words follow a troubled real PC.
#pragma once

#include <cstdint>
#include <string>

#include "report/scan_results.h"
#include "scan/rule_catalogue.h"

namespace kolvari::bench {

// Builds a complete ScanResults in memory from pseudo-random draws, so benchmarks can run on a
// chosen row count without scanning a machine. synthetic_scan seeds one generator from the row
// count, sets the fixed summary texts and facts, then fills the tables one after another. The same
// generator is passed by reference through the text helpers, and each draw advances its state.
// Adding, removing or reordering a draw therefore changes the random content that follows it,
// while repeated calls in one build with the same row count give equal data.
struct Rng {
    std::uint64_t s;
    std::uint32_t next() {
        // Unsigned arithmetic wraps modulo 2^64, which this linear congruential step relies on.
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        // Keeps the top 31 bits, because the low bits of such a generator repeat with short
        // periods.
        return static_cast<std::uint32_t>(s >> 33);
    }
    // Gives 0 to n - 1; n must not be zero, since it is the divisor.
    std::size_t below(std::size_t n) { return next() % n; }
};

inline const char* kWords[] = {"Microsoft", "Windows",   "Update",   "Service", "Driver", "Intel",  "Realtek", "Audio",
                        "Network",   "Adapter",   "Host",     "Manager", "Helper", "Client", "Runtime", "Graphics",
                        "Storage",   "Bluetooth", "Security", "Sync",    "Cloud",  "Agent",  "Monitor", "Device"};

// Takes one draw per word, so words may repeat; n of zero or less gives an empty string and leaves
// the generator untouched.
inline std::string words(Rng& rng, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (i) out += ' ';
        out += kWords[rng.below(sizeof kWords / sizeof *kWords)];
    }
    return out;
}

// About one cell in twenty carries an alarm word, as on a machine with trouble.
inline std::string maybe_alarm(Rng& rng, std::string text) {
    // The second draw happens only when the first hits, so a call uses one or two draws. "OK"
    // becomes "OK Error" or "OK (ALERT: check)".
    if (rng.below(20) == 0) text += rng.below(2) ? " Error" : " (ALERT: check)";
    return text;
}

inline ScanResults synthetic_scan(std::size_t rows) {
    Rng rng{rows * 7919 + 1};
    ScanResults r;
    r.computer_name = "BENCH-PC";
    // A start of its own: without one the workbook's creation time would be
    // the moment it is written, and two writers' files would differ by it.
    r.started = make_local(CivilTime{2026, 12, 15, 11, 33, 25});
    r.utc_offset_minutes = 60;
    r.hardware.model = "Contoso Desk 5000";
    r.hardware.bios = "1.2.3 (2025-03-01)";
    r.hardware.temp = "Sensor Locked";
    r.bitlocker = "Protected";
    r.network = "Connected";
    r.restore_point = "2026-12-01 10:00";
    r.benchmark = "ALERT: Poor Performance";
    r.os_build = "10, 0, 19045";
    r.total_ram = "16.0 GB";
    r.c_space = "128.0 / 512.0 GB";
    r.uptime = "3 days";
    r.crash_dumps = {{{"Status", std::string("No recent event logged.")}}};
    for (int i = 0; i < 12; ++i) r.concerns.push_back(rule_text(rules::kAutoServiceStopped, {words(rng, 3)}));
    ScanFacts& f = r.facts;
    f.os_caption = "Microsoft Windows 10 Pro";
    f.os_edition = "Professional";
    f.os_version = "10.0.19045";
    f.os_build = 19045;
    f.manufacturer = "Contoso";
    f.model = "Desk 5000";
    f.serial_number = "SN-BENCH";
    f.bios_version = "1.2.3";
    f.bios_release_date = make_local(CivilTime{2025, 3, 1});
    f.domain = "corp.example";
    f.part_of_domain = true;
    f.user = "CORP\\bench";
    f.ip_addresses = std::vector<std::string>{"192.168.1.20", "fe80::1c2d:3e4f:5a6b:7c8d"};
    f.boot_time = make_local(CivilTime{2026, 12, 12, 8, 0});
    f.uptime_seconds = 264600;
    f.ram_bytes = 17179869184ULL;
    f.c_total_bytes = 512ULL << 30;
    f.c_free_bytes = 128ULL << 30;
    f.benchmark_ms = 12.5;
    f.bitlocker = "protected";
    f.antivirus = std::vector<AntivirusFact>{{std::string("Defender"), 397568u, true}};
    f.firewalls = std::vector<FirewallFact>{{std::string("Windows Firewall")}};

    auto share = [&](double f) { return static_cast<std::size_t>(static_cast<double>(rows) * f); };
    for (std::size_t i = 0; i < share(0.005) + 2; ++i)
        r.security.push_back({{"Name", words(rng, 2)},
                              {"Type", std::string("Antivirus")},
                              {"AI Status", std::string(rng.below(4) ? "Active" : "ALERT: Disabled")}});
    for (std::size_t i = 0; i < share(0.02); ++i)
        r.startup.push_back({{"Name", words(rng, 2)},
                             {"Command", "\"C:\\Program Files\\" + words(rng, 2) + "\\app.exe\" --background"},
                             {"Location", std::string("HKLM Run")},
                             {"AI Status", maybe_alarm(rng, "OK")}});
    for (std::size_t i = 0; i < share(0.20); ++i)
        r.programs.push_back({{"Name", words(rng, 3)},
                              {"Version", std::to_string(rng.below(30)) + "." + std::to_string(rng.below(100))},
                              {"Publisher", words(rng, 2)},
                              {"Install Date", std::string("20250101")}});
    for (std::size_t i = 0; i < share(0.25); ++i)
        r.drivers.push_back({{"Device", words(rng, 3)},
                             {"Provider", words(rng, 1)},
                             {"Version", std::to_string(rng.below(40)) + ".0." + std::to_string(rng.below(9999))},
                             {"Date", std::string("2024-05-17")},
                             {"Status", maybe_alarm(rng, "OK")}});
    for (std::size_t i = 0; i < share(0.20); ++i) {
        Record rec{{"Name", words(rng, 1) + ".exe"}, {"PID", std::to_string(rng.below(60000))}};
        rec.fields.emplace_back("Memory (MB)",
                                rng.below(50) ? Value{static_cast<double>(rng.below(400000)) / 100.0} : Value{});
        rec.fields.emplace_back("AI Status", maybe_alarm(rng, "Healthy"));
        r.processes.push_back(std::move(rec));
    }
    for (std::size_t i = 0; i < share(0.25); ++i)
        r.services.push_back({{"Name", words(rng, 1)},
                              {"Display Name", maybe_alarm(rng, words(rng, 3))},
                              {"Status", std::string(rng.below(3) ? "Running" : "Stopped")},
                              {"Start Type", std::string("Automatic")}});
    for (std::size_t i = 0; i < share(0.05); ++i)
        r.extensions.push_back({{"Browser", std::string(rng.below(2) ? "Chrome" : "Edge")},
                                {"Name", words(rng, 3)},
                                {"ID", std::string(32, static_cast<char>('a' + rng.below(16)))},
                                {"Version", std::string("1.0.") + std::to_string(rng.below(99))}});
    for (std::size_t i = 0; i < share(0.02); ++i)
        r.hardware_errors.push_back(
            {{"Time", std::string("20261214101500.000000+060")},
             {"Type", std::string(rng.below(3) ? "Warning" : "Critical")},
             {"Message", "A corrected hardware error has occurred. Component: " + words(rng, 1)}});
    return r;
}

}  // namespace kolvari::bench
