// The concern register: one line per rule a machine breaks, in the order found.
#pragma once

#include <string>
#include <vector>

#include "base/texts.h"

namespace kolvari {

class ConcernRegister {
public:
    void clear() { entries_.clear(); }
    // Names read from the machine can hold line breaks; shown escaped, they
    // cannot split one concern into several (or forge one).
    void add(const std::string& text) { entries_.push_back(escape_controls(text)); }
    const std::vector<std::string>& entries() const { return entries_; }
    std::size_t count() const { return entries_.size(); }

private:
    std::vector<std::string> entries_;
};

// Process-wide register. Only the scan worker touches it during a scan.
extern ConcernRegister master_concerns;

}  // namespace kolvari
