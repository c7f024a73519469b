// The concern register: one line per rule a machine breaks, in the order found.
#pragma once

#include <string>
#include <vector>

namespace kolvari {

class ConcernRegister {
public:
    void clear() { entries_.clear(); }
    void add(std::string text) { entries_.push_back(std::move(text)); }
    const std::vector<std::string>& entries() const { return entries_; }
    std::size_t count() const { return entries_.size(); }

private:
    std::vector<std::string> entries_;
};

// Process-wide register. Only the scan worker touches it during a scan.
extern ConcernRegister master_concerns;

}  // namespace kolvari
