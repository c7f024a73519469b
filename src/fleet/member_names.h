// The member names of one open JSON object, to find a name given twice. A
// result's objects have a handful of members: they are looked through in
// turn, in strings reused from object to object, so that checking costs no
// allocation. Past kFew names (only a made-up file has such an object) a set
// takes over, so that a huge object stays cheap too.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace kolvari {

class MemberNames {
public:
    void clear() {
        used_ = 0;
        many_.clear();
    }
    // False when `name` was given already.
    bool insert(const std::string& name) {
        if (used_ == kFew) {
            if (many_.empty()) many_.insert(few_.begin(), few_.end());
            return many_.insert(name).second;
        }
        for (std::size_t i = 0; i < used_; ++i)
            if (few_[i] == name) return false;
        if (used_ == few_.size()) few_.emplace_back();
        few_[used_++].assign(name);
        return true;
    }

private:
    static constexpr std::size_t kFew = 32;
    std::vector<std::string> few_;
    std::size_t used_ = 0;
    std::set<std::string> many_;
};

}  // namespace kolvari
