#include "scan/policy.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/texts.h"

namespace kolvari {
namespace {

using Json = nlohmann::json;

class Checker {
public:
    explicit Checker(std::string_view file) : file_(file) {}

    [[noreturn]] void fail(const std::string& where, const std::string& what) const {
        throw PolicyError("The policy '" + file_ + "', " + where + ": " + what);
    }
    [[noreturn]] void member_fail(const std::string& member, const std::string& what) const {
        fail("member " + member, what);
    }

    std::string text_of(const Json& value, const std::string& member, bool required_non_empty) const {
        if (!value.is_string()) member_fail(member, "expected a string, not " + shown(value));
        std::string text = value.get<std::string>();
        if (required_non_empty && text.empty()) member_fail(member, "expected a text that is not empty");
        return text;
    }

    static std::string shown(const Json& value) {
        const std::string dumped = value.dump(-1, ' ', false, Json::error_handler_t::replace);
        return escape_controls(first_characters(dumped, 60) + (dumped.size() > 60 ? "..." : ""));
    }

private:
    std::string file_;
};

std::string known_thresholds(const Rule& rule) {
    std::string names;
    for (const RuleThreshold& threshold : kRuleThresholds) {
        if (threshold.rule != &rule) continue;
        if (!names.empty()) names += ", ";
        names += std::string(threshold.name);
    }
    return names;
}

// A bound as a policy writes it: 36500, 20.5.
std::string bound_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

std::string range_text(const RuleThreshold& threshold) {
    return std::string(threshold.whole ? "a whole number" : "a number") + " from " + bound_text(threshold.minimum) +
           " to " + bound_text(threshold.maximum);
}

void read_rules(const Checker& check, const Json& rules, Policy& policy) {
    if (!rules.is_object()) check.member_fail("rules", "expected an object of rule ids, not " + Checker::shown(rules));
    for (const auto& [id, setting] : rules.items()) {
        const std::string member = "rules." + id;
        const Rule* rule = rule_by_id(id);
        if (rule == nullptr)
            check.member_fail(member, "no rule has this id; expected one of the README's rule catalogue");
        if (setting.is_string() && setting.get<std::string>() == "off") {
            policy.off.insert(id);
            continue;
        }
        if (!setting.is_object())
            check.member_fail(member, "expected \"off\" or an object of thresholds, not " + Checker::shown(setting));
        const std::string names = known_thresholds(*rule);
        for (const auto& [name, value] : setting.items()) {
            const RuleThreshold* threshold = rule_threshold(id, name);
            if (threshold == nullptr)
                check.member_fail(member + "." + name, names.empty() ? "this rule has no thresholds"
                                                                     : "no threshold has this name; expected " + names);
            const bool whole_number = value.is_number_integer() || value.is_number_unsigned();
            const bool fits = value.is_number() && (whole_number || !threshold->whole) &&
                              value.get<double>() >= threshold->minimum && value.get<double>() <= threshold->maximum;
            if (!fits)
                check.member_fail(member + "." + name, "expected " + range_text(*threshold) + ", not " + Checker::shown(value));
            policy.thresholds[id][name] = value.get<double>();
        }
    }
}

// YYYY-MM-DD of a real day.
bool read_date(std::string_view text, DateNumber& date) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    int parts[3] = {0, 0, 0};
    const std::size_t starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
    for (int i = 0; i < 3; ++i)
        for (std::size_t k = starts[i]; k < starts[i] + lengths[i]; ++k) {
            if (text[k] < '0' || text[k] > '9') return false;
            parts[i] = parts[i] * 10 + (text[k] - '0');
        }
    CivilTime day;
    day.year = parts[0];
    day.month = parts[1];
    day.day = parts[2];
    if (parts[0] < 1970 || !try_make_local(day)) return false;
    const CivilTime back = civil(*try_make_local(day));
    if (back.year != day.year || back.month != day.month || back.day != day.day) return false;
    date = date_number(parts[0], parts[1], parts[2]);
    return true;
}

void read_acceptances(const Checker& check, const Json& list, Policy& policy) {
    if (!list.is_array()) check.member_fail("accept", "expected a list of acceptances, not " + Checker::shown(list));
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Json& entry = list[i];
        const std::string member = "accept[" + std::to_string(i) + "]";
        if (!entry.is_object())
            check.member_fail(member, "expected an object with rule and reason, not " + Checker::shown(entry));
        Acceptance a;
        for (const auto& [key, value] : entry.items()) {
            const std::string at = member + "." + key;
            if (key == "rule") {
                a.rule = check.text_of(value, at, true);
                if (rule_by_id(a.rule) == nullptr)
                    check.member_fail(at, "no rule has the id '" + escape_controls(a.rule) +
                                              "'; expected one of the README's rule catalogue");
            } else if (key == "item") {
                a.item = check.text_of(value, at, true);
            } else if (key == "computer") {
                a.computer = check.text_of(value, at, true);
            } else if (key == "reason") {
                a.reason = check.text_of(value, at, true);
            } else if (key == "until") {
                a.until = check.text_of(value, at, true);
                if (!read_date(a.until, a.until_date))
                    check.member_fail(at, "expected a date as YYYY-MM-DD (the last day it holds), not " +
                                              Checker::shown(value));
            } else {
                check.member_fail(at, "unknown member; expected rule, item, computer, reason or until");
            }
        }
        if (a.rule.empty()) check.member_fail(member + ".rule", "missing; expected the id of the rule accepted");
        if (a.reason.empty()) check.member_fail(member + ".reason", "missing; expected why the finding is accepted");
        if (!a.item.empty() && !rule_names_item(*rule_by_id(a.rule)))
            check.member_fail(member + ".item", "rule " + a.rule + " names no item; leave item out");
        policy.accept.push_back(std::move(a));
    }
}

// The bytes of the character at `at`: `?` stands for one character, not one
// byte of it; a byte that is no UTF-8 counts as one.
std::size_t character_length(std::string_view text, std::size_t at) {
    char32_t cp = 0;
    return std::max<std::size_t>(1, utf8_sequence_at(text, at, cp));
}

// The line and column of byte `at` (counted from 1) of `text`.
std::string position_of(std::string_view text, std::size_t at) {
    const std::size_t end = std::min(at == 0 ? 0 : at - 1, text.size());
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < end; ++i)
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    return "line " + std::to_string(line) + ", column " + std::to_string(end - line_start + 1);
}

}  // namespace

DateNumber date_number(int year, int month, int day) { return year * 10000 + month * 100 + day; }

Policy parse_policy(std::string_view bytes, std::string_view file) {
    const Checker check(file);
    if (bytes.size() > kMaxPolicyBytes)
        check.fail("size", "it is larger than " + std::to_string(kMaxPolicyBytes >> 20) + " MB, the most a policy may be");
    if (text_encoding_of(bytes) != TextEncoding::Utf8)
        check.fail("encoding", "it is UTF-16; expected JSON saved as UTF-8");
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    Json doc;
    try {
        doc = Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::parse_error& e) {
        std::string what = e.what();
        // nlohmann's text is "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
        const std::size_t colon = what.find(": ", what.find("parse error"));
        check.fail(position_of(bytes, e.byte),
                   "not valid JSON (" + escape_controls(colon == std::string::npos ? what : what.substr(colon + 2)) + ")");
    }
    if (!doc.is_object()) check.fail("line 1, column 1", "expected an object with name, rules and accept");
    Policy policy;
    bool named = false;
    for (const auto& [key, value] : doc.items()) {
        if (key == "name") {
            policy.name = check.text_of(value, "name", true);
            named = true;
        } else if (key == "version") {
            if (value.is_number_integer() || value.is_number_unsigned())
                policy.version = value.dump();
            else
                policy.version = check.text_of(value, "version", true);
        } else if (key == "rules") {
            read_rules(check, value, policy);
        } else if (key == "accept") {
            read_acceptances(check, value, policy);
        } else if (key != "$schema") {
            check.member_fail(key, "unknown member; expected name, version, rules or accept");
        }
    }
    if (!named) check.member_fail("name", "missing; expected the policy's name, which the reports quote");
    return policy;
}

RuleSettings settings_of(const Policy& policy) {
    RuleSettings settings;
    for (const std::string& id : policy.off) settings.turn_off(id);
    for (const auto& [id, values] : policy.thresholds)
        for (const auto& [name, value] : values) settings.set(id, name, value);
    return settings;
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The classic greedy walk with one back-track point: linear in practice,
    // and never exponential, whatever the stars.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(text[t]))) {
            t += pattern[p] == '?' ? character_length(text, t) : 1;
            ++p;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            resume += character_length(text, resume);
            t = resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

AcceptanceIndex::AcceptanceIndex(const Policy& policy) {
    for (const Acceptance& a : policy.accept) by_rule_[a.rule].push_back(&a);
}

Standing AcceptanceIndex::judge(std::string_view rule_id, std::string_view item, std::string_view computer,
                                std::string_view dns_host_name, DateNumber today) const {
    Standing standing;
    const auto found = by_rule_.find(rule_id);
    if (found == by_rule_.end()) return standing;
    for (const Acceptance* a : found->second) {
        if (!a->item.empty() && !wildcard_match(a->item, item)) continue;
        if (!a->computer.empty() && !wildcard_match(a->computer, computer) &&
            !(dns_host_name.size() > 0 && wildcard_match(a->computer, dns_host_name)))
            continue;
        if (a->until_date == 0 || today <= a->until_date) return Standing{Standing::State::Accepted, a};
        if (standing.state == Standing::State::Open) standing = Standing{Standing::State::Expired, a};
    }
    return standing;
}

std::vector<Standing> AcceptanceIndex::judge_all(const std::vector<std::string>& texts,
                                                 const std::vector<ConcernRule>& rules, std::string_view computer,
                                                 std::string_view dns_host_name, DateNumber today) const {
    std::vector<Standing> standings;
    standings.reserve(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const ConcernRule* kept = i < rules.size() ? &rules[i] : nullptr;
        const Rule* rule = kept != nullptr && !kept->id.empty() ? rule_by_id(kept->id) : rule_of_text(texts[i]);
        if (rule == nullptr || by_rule_.empty()) {
            standings.emplace_back();
            continue;
        }
        const std::string item =
            kept != nullptr && !kept->item.empty() ? kept->item : item_of_text(*rule, texts[i]);
        standings.push_back(judge(rule->id, item, computer, dns_host_name, today));
    }
    return standings;
}

std::string policy_label(const Policy& policy) {
    return policy.version.empty() ? policy.name : policy.name + " " + policy.version;
}

std::string standing_note(const Standing& standing, const Policy& policy) {
    if (standing.acceptance == nullptr) return {};
    const Acceptance& a = *standing.acceptance;
    if (standing.state == Standing::State::Expired)
        return "acceptance expired " + a.until + " (policy " + policy_label(policy) + ": " + a.reason + ")";
    return "accepted by policy " + policy_label(policy) + (a.until.empty() ? "" : " until " + a.until) + ": " + a.reason;
}

}  // namespace kolvari
