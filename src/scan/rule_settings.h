// How the unattended scan's rules are set for this run: the rules a policy
// turned off and the thresholds it moved. The window never sets them, so its
// scan judges by the catalogue's defaults.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "scan/rule_catalogue.h"

namespace kolvari {

class RuleSettings {
public:
    void turn_off(std::string_view rule_id) { off_.emplace(rule_id); }
    void set(std::string_view rule_id, std::string_view name, double value) {
        values_[{std::string(rule_id), std::string(name)}] = value;
    }
    bool is_off(const Rule& rule) const { return off_.count(std::string(rule.id)) != 0; }
    // The threshold as set, else the catalogue's default. Throws
    // std::logic_error for a name the catalogue does not give the rule.
    double value(const Rule& rule, std::string_view name) const;

private:
    std::set<std::string> off_;
    std::map<std::pair<std::string, std::string>, double> values_;
};

// The settings the probes judge by; only the scan's caller sets them, before the scan.
RuleSettings& rule_settings();

}  // namespace kolvari
