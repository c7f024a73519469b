// A policy: the file that says what counts on a fleet's PCs. It turns rules
// off, moves their thresholds and accepts known findings (by rule, and by the
// item and the computer they name) with a reason, until a date. It is read and
// checked whole before anything runs, and judged in pure functions here.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/concerns.h"
#include "scan/rule_settings.h"

namespace kolvari {

// A calendar date as a number: 2027-06-30 is 20270630, so dates compare as numbers.
using DateNumber = int;

struct Acceptance {
    std::string rule;      // the rule's id
    std::string item;      // a pattern of the concern's item; empty: any
    std::string computer;  // a pattern of the network or DNS name; empty: any
    std::string reason;
    std::string until;      // YYYY-MM-DD, the last day it holds; empty: no end
    DateNumber until_date = 0;
};

struct Policy {
    std::string name;
    std::string version;
    std::set<std::string> off;  // rule ids
    // Thresholds by rule id, then by name.
    std::map<std::string, std::map<std::string, double>> thresholds;
    std::vector<Acceptance> accept;
};

// What is wrong with a policy, in one line naming the file, where and what is expected.
struct PolicyError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// The most a policy file may hold.
inline constexpr std::size_t kMaxPolicyBytes = std::size_t{8} << 20;

// Reads a policy from its bytes (UTF-8, with or without its mark). Throws
// PolicyError naming `file` and the line and column of a JSON fault, or the
// member that is wrong (accept[2].until) and what it should be.
Policy parse_policy(std::string_view bytes, std::string_view file);

// The settings a policy gives the scan's rules.
RuleSettings settings_of(const Policy& policy);

// Whether `text` matches `pattern`: `*` any run of characters, `?` any one,
// letters of either case alike.
bool wildcard_match(std::string_view pattern, std::string_view text);

// The date of a local time as a DateNumber.
DateNumber date_number(int year, int month, int day);

// How a policy stands to one concern: open (nothing accepts it), accepted, or
// once accepted by an acceptance now past its date, which counts again.
struct Standing {
    enum class State { Open, Accepted, Expired } state = State::Open;
    const Acceptance* acceptance = nullptr;  // the one that accepts it or expired
    bool counts() const { return state != State::Accepted; }
};

// The acceptances of a policy indexed by rule, to judge many concerns.
class AcceptanceIndex {
public:
    explicit AcceptanceIndex(const Policy& policy);
    // The standing of a concern of `rule_id` naming `item`, on the computer of
    // these names, judged on `today`. An acceptance in force wins over one
    // that expired; among those, the first in the file.
    Standing judge(std::string_view rule_id, std::string_view item, std::string_view computer,
                   std::string_view dns_host_name, DateNumber today) const;

    // The standing of each concern of a register (texts and their rules, as a
    // scan or a result holds them): a concern without its rule id (a result of
    // version 1) is traced to its rule by its text, and one without its item
    // has it read back from the text.
    std::vector<Standing> judge_all(const std::vector<std::string>& texts, const std::vector<ConcernRule>& rules,
                                    std::string_view computer, std::string_view dns_host_name, DateNumber today) const;

private:
    std::map<std::string, std::vector<const Acceptance*>, std::less<>> by_rule_;
};

// The policy as its outputs quote it: "Lab 3", or its name alone.
std::string policy_label(const Policy& policy);

// What a standing adds to its concern's line, in words: "accepted by policy
// Lab 3 until 2027-06-30: no printer", "acceptance expired 2026-12-31 (policy
// Lab 3: no printer)"; empty for an open concern.
std::string standing_note(const Standing& standing, const Policy& policy);

}  // namespace kolvari
