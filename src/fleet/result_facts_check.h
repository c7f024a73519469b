// The check of a result's "facts": each member of its kind, each list of
// facts and each entry of a list of products of its shape, none missing, and
// the figures the Machines sheet shows kept. The shape check hands it what
// the parser reads inside "facts".
#pragma once

#include "fleet/result_check.h"
#include "fleet/result_file.h"
#include "report/json_result.h"

namespace kolvari {

class FactsCheck {
public:
    explicit FactsCheck(CheckState& state) : state_(state) {}

    // "facts" opens: no member is seen yet, and the figures go to `figures`.
    void begin(MachineFigures& figures);
    // A value directly in "facts", named by the state's key.
    void member_value(ValueKind kind);
    // A list or object directly in "facts": true for a list of facts, whose
    // items follow; false when it does not belong, the problem told.
    bool open_member(bool object);
    // A value in the list of facts being read.
    void list_value(ValueKind kind);
    // A list or object in the list of facts: true for an entry of a list of
    // products; false when it does not belong, the problem told.
    bool open_entry(bool object);
    // A value in the entry being read, and its end.
    void entry_value(ValueKind kind);
    void end_entry();
    // "facts" closes: a member not seen is missing.
    void end();

private:
    const FactMember* seen(const std::string& name);
    void keep_figure(ValueKind kind);

    CheckState& state_;
    MachineFigures* figures_ = nullptr;
    const FactMember* list_ = nullptr;  // the list of facts being read
    unsigned members_seen_ = 0, entry_seen_ = 0;
};

}  // namespace kolvari
