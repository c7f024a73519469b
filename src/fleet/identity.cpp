#include "fleet/identity.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <utility>

#include "base/texts.h"

namespace kolvari {
namespace {

// A name's scans of one machine id: when the first and the last started,
// and when Windows had started before the first.
struct Span {
    std::size_t name = 0;
    std::int64_t first = 0, last = 0;
    std::optional<std::int64_t> first_boot;
};

bool overlap(const Span& a, const Span& b) { return a.first <= b.last && b.first <= a.last; }

class Joined {
public:
    explicit Joined(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), std::size_t{0}); }
    std::size_t root(std::size_t i) {
        while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
        return i;
    }
    void join(std::size_t a, std::size_t b) {
        a = root(a);
        b = root(b);
        if (a != b) parent_[std::max(a, b)] = std::min(a, b);  // the name seen first leads
    }

private:
    std::vector<std::size_t> parent_;
};

}  // namespace

std::vector<ComputerScans> computers_of(const std::vector<ScanIdentity>& scans) {
    // The names, in the order of their first scan.
    std::map<std::pair<std::string, std::string>, std::size_t> name_of;
    std::vector<std::size_t> name(scans.size());
    for (std::size_t i = 0; i < scans.size(); ++i)
        name[i] = name_of.try_emplace({ascii_lower(scans[i].host), ascii_lower(scans[i].network)}, name_of.size())
                      .first->second;

    // Per machine id, the span of each name's scans of it.
    std::map<std::string, std::vector<Span>> spans;
    for (std::size_t i = 0; i < scans.size(); ++i) {
        if (!scans[i].machine_id) continue;
        std::vector<Span>& of_id = spans[*scans[i].machine_id];
        const std::int64_t t = scans[i].started_utc;
        auto it = std::find_if(of_id.begin(), of_id.end(), [&](const Span& s) { return s.name == name[i]; });
        if (it == of_id.end())
            of_id.push_back(Span{name[i], t, t, scans[i].boot_utc});
        else if (t < it->first)
            *it = Span{it->name, t, it->last, scans[i].boot_utc};
        else
            it->last = std::max(it->last, t);
    }

    Joined joined(name_of.size());
    std::set<std::pair<std::size_t, std::size_t>> clone_names;
    for (auto& [id, of_id] : spans) {
        std::sort(of_id.begin(), of_id.end(), [](const Span& a, const Span& b) {
            return a.first != b.first ? a.first < b.first : a.name < b.name;
        });
        // A rename follows the name before it, after a restart; a name beside another breaks the line.
        const Span* before = nullptr;
        for (const Span& s : of_id) {
            bool beside = false;
            for (const Span& other : of_id)
                if (other.name != s.name && overlap(s, other)) {
                    beside = true;
                    clone_names.insert({s.name, other.name});
                }
            if (beside) {
                before = nullptr;
                continue;
            }
            if (before != nullptr) {
                if (s.first_boot && *s.first_boot > before->last) {
                    joined.join(before->name, s.name);
                } else {
                    clone_names.insert({s.name, before->name});
                    clone_names.insert({before->name, s.name});
                }
            }
            before = &s;
        }
    }

    std::vector<ComputerScans> out;
    std::map<std::size_t, std::size_t> computer_of_root;
    std::vector<std::size_t> computer_of_name(name_of.size());
    for (std::size_t i = 0; i < scans.size(); ++i) {
        const std::size_t root = joined.root(name[i]);
        const auto [it, fresh] = computer_of_root.try_emplace(root, out.size());
        if (fresh) out.emplace_back();
        out[it->second].scans.push_back(i);
        computer_of_name[name[i]] = it->second;
    }
    for (const auto& [a, b] : clone_names) {
        std::vector<std::size_t>& of_a = out[computer_of_name[a]].clones;
        const std::size_t other = computer_of_name[b];
        if (other != computer_of_name[a] && std::find(of_a.begin(), of_a.end(), other) == of_a.end())
            of_a.push_back(other);
    }
    for (ComputerScans& c : out) std::sort(c.clones.begin(), c.clones.end());
    return out;
}

}  // namespace kolvari
