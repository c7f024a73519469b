#include "scan/rule_settings.h"

#include <stdexcept>

namespace kolvari {

double RuleSettings::value(const Rule& rule, std::string_view name) const {
    const RuleThreshold* threshold = rule_threshold(rule.id, name);
    if (threshold == nullptr)
        throw std::logic_error("rule " + std::string(rule.id) + " has no threshold " + std::string(name));
    const auto set = values_.find({std::string(rule.id), std::string(name)});
    return set != values_.end() ? set->second : threshold->default_value;
}

RuleSettings& rule_settings() {
    static RuleSettings settings;
    return settings;
}

}  // namespace kolvari
