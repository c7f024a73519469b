// How the fleet's own policy re-judges the results it rolls up, so that one
// file on the server governs every PC: a rule it turns off counts nowhere,
// its acceptances replace the scans' own, and a threshold it moves judges the
// facts a result holds, by the scan's own judges. Where a result lacks what a
// rule judges, the result's own judgement stands. Without a policy each
// result's own acceptances stand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fleet/fleet.h"
#include "scan/threshold_rules.h"

namespace kolvari {

class SaxWorkspace;

struct CentralPolicy {
    // The policy judges on the roll-up's UTC date: an acceptance that ran
    // out since a scan counts again.
    CentralPolicy(const Policy* policy, std::int64_t now_utc_micros);

    const Policy* policy = nullptr;
    std::optional<AcceptanceIndex> index;
    RuleSettings settings;
    std::vector<const Rule*> moved;  // the rules whose thresholds it sets
    DateNumber today = 0;

    bool moves(const Rule& rule) const;
};

// What the policy's moved thresholds raise from one result, per rule of
// CentralPolicy::moved: the concerns, or nullopt where the result lacks what
// the rule judges.
using Rejudged = std::vector<std::optional<std::vector<RaisedConcern>>>;

// Judges the moved thresholds from what the result whose bytes are `bytes`
// holds: its facts, and its Processes and Crash Dumps rows when a moved
// threshold judges them.
Rejudged judge_thresholds(SaxWorkspace& workspace, std::string_view bytes, const ResultFacts& f,
                          const CentralPolicy& central);

// Judges the concerns of the result `f` into `m`: each one's standing, the
// concerns the policy raises besides them, what counts and is accepted, the
// areas and the rules.
void judge_concerns(FleetMachine& m, const ResultFacts& f, const CentralPolicy& central, const Rejudged& rejudged);

// A concern as the Concerns sheet and the database list it.
struct ListedConcern {
    std::optional<std::string> area, rule, text;
    std::string acceptance;  // acceptance_text(), or empty
};

// The concerns listed of a machine whose result's bytes are `bytes`: its
// result's, in their order, less those of a rule the fleet's policy turns off
// or no longer raises; then those the policy raises besides.
std::vector<ListedConcern> listed_concerns(SaxWorkspace& workspace, const FleetMachine& m, std::string_view bytes);

// An acceptance as the Concerns sheet and the database show it: its reason,
// or "expired 2027-06-30: its reason" once past its last day.
std::string acceptance_text(std::string_view reason, std::string_view until, bool expired);

}  // namespace kolvari
