// The dashboard workbook: everything one scan hands over, and the builder.
#pragma once

#include <string>
#include <vector>

#include "scan/probes.h"
#include "scan/record.h"

namespace kolvari {

struct ScanResults {
    std::string computer_name;
    HardwareSummary hardware;
    ResultList security;
    std::string updates = "SKIPPED FOR TEST";
    std::string bitlocker;
    std::string restore_point;
    std::string benchmark;
    ResultList hardware_errors;
    ResultList crash_dumps;
    bool crash_dumps_found = false;  // real dump rows rather than the placeholder
    ResultList startup;
    ResultList programs;
    ResultList drivers;
    ResultList processes;
    ResultList services;
    ResultList extensions;
    std::string os_build;
    std::string total_ram;
    std::string c_space;
    std::string uptime;
    std::vector<std::string> concerns;
};

// Writes the whole workbook to `path`, replacing any file there. Failures
// (path not writable, file locked by another program) are thrown.
void build_dashboard_workbook(const ScanResults& results, const std::string& path);

}  // namespace kolvari
