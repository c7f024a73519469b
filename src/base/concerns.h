// The concern register: one line per rule a machine breaks, in the order found,
// each beside the rule it was raised by.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/texts.h"

namespace kolvari {

// The area of a concern or of a rule's text: the text before its first colon ("Security").
inline std::string_view concern_area(std::string_view text) { return text.substr(0, text.find(':')); }

// The rule a concern was raised by: its stable id and its area, and the item
// it names where its rule names one (the tool, service, process or device), as
// the machine gave it, so that a policy can accept it by name.
struct ConcernRule {
    std::string id;
    std::string area;
    std::string item;
    friend bool operator==(const ConcernRule& a, const ConcernRule& b) {
        return a.id == b.id && a.area == b.area && a.item == b.item;
    }
};

class ConcernRegister {
public:
    void clear() {
        entries_.clear();
        rules_.clear();
    }
    // Names read from the machine can hold line breaks; shown escaped, they
    // cannot split one concern into several (or forge one).
    void add(const std::string& text, ConcernRule rule) {
        entries_.push_back(escape_controls(text));
        rules_.push_back(std::move(rule));
    }
    // A concern of no rule of the catalogue: its area is its text's.
    void add(const std::string& text) { add(text, ConcernRule{{}, std::string(concern_area(text)), {}}); }
    // The texts, in the order raised.
    const std::vector<std::string>& entries() const { return entries_; }
    // The rule of each text, in the same order.
    const std::vector<ConcernRule>& rules() const { return rules_; }
    std::size_t count() const { return entries_.size(); }

private:
    std::vector<std::string> entries_;
    std::vector<ConcernRule> rules_;
};

// Process-wide register. Only the scan worker touches it during a scan.
extern ConcernRegister master_concerns;

}  // namespace kolvari
