// Everything one scan hands to its reports.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/concerns.h"
#include "base/record.h"
#include "base/texts.h"
#include "report/change.h"
#include "scan/facts.h"
#include "scan/policy.h"
#include "scan/probes.h"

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
    std::optional<ResultList> checks;  // absent: the scan did not run them (the window's)
    std::optional<ResultList> software;  // absent likewise: the window's scan lists Programs only
    std::optional<ResultList> autostart;  // absent: the scan did not read them (the window's)
    std::string os_build;
    std::string total_ram;
    std::string c_space;
    std::string uptime;
    std::string network = kAbsentText;  // get_network_status
    std::vector<std::string> concerns;
    // The rule each of `concerns` was raised by, in the same order; a concern
    // beyond its end was raised by no rule (its area is its text's).
    std::vector<ConcernRule> concern_rules;
    // The policy the unattended scan was given (nullptr: none, as in the
    // window's scan) and how it stands to each of `concerns`, in the same order.
    const Policy* policy = nullptr;
    std::vector<Standing> standings;
    ScanFacts facts;  // the typed values behind the texts above, for the JSON result

    // Where and when the scan ran, for the machine-readable result and the
    // workbook's document properties.
    std::string dns_host_name;
    LocalTime started;
    LocalTime finished;
    int utc_offset_minutes = 0;  // local time minus UTC when the scan started
    bool elevated = false;

    // What changed since the computer's earlier scan; absent when not asked
    // (the window's scan, a scan without its JSON result).
    std::optional<ScanComparison> comparison;
};

}  // namespace kolvari
