// One difference between two scans of one computer, and what a scan says
// about the scan it was compared with. The comparison itself is in changes.h.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kolvari {

enum class ChangeKind { Added, Removed, Changed };

struct Change {
    std::string sheet;  // a data sheet's name, "Summary" or "Concerns"
    ChangeKind kind = ChangeKind::Changed;
    std::string item;   // the row's identity, the Summary's label, or the concern's text
    std::string field;  // the compared column whose value changed; empty otherwise
    // The compared values: of the row before (removed) or after (added), or the
    // field's two values (changed). Absent: nothing to show, or an empty cell.
    std::optional<std::string> before, after;
};

inline bool operator==(const Change& a, const Change& b) {
    return a.sheet == b.sheet && a.kind == b.kind && a.item == b.item && a.field == b.field &&
           a.before == b.before && a.after == b.after;
}

// What a scan's result says about changes since an earlier scan of its computer.
struct ScanComparison {
    // The result compared with: its file name and scan start, as written.
    // Absent when there was none to compare with, or it could not be used.
    std::optional<std::string> baseline_file, baseline_started;
    std::vector<Change> changes;  // only when compared
    std::string missing;          // when not compared, why: "first scan" or what went wrong
};

// "added", "removed", "changed"
const char* change_word(ChangeKind kind);

}  // namespace kolvari
