#include "report/changes.h"

#include <deque>
#include <unordered_map>

#include "base/texts.h"

namespace kolvari {
namespace {

constexpr const char* kSummarySheet = "Summary";
constexpr const char* kConcernsSheet = "Concerns";
// Between the parts of an identity: a character no text of a scan is compared by.
constexpr char kKeySeparator = '\x1f';

// A cell as shown: its text, a number's shortest text, nothing for an empty cell.
std::optional<std::string> shown(const Value* v) {
    if (v == nullptr) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(v)) return *s;
    if (const auto* d = std::get_if<double>(v)) return number_text(*d);
    return std::nullopt;
}

bool all_digits(std::string_view text) {
    return text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A cell as compared and as a change shows it. Times are taken to the minute
// as local times, whichever way a result writes them (as the dashboard shows
// them, as WMI's 14 digits, or in ISO 8601), so results of different versions,
// and a scan and its own result, agree.
std::optional<std::string> compared(const Value* v) {
    std::optional<std::string> text = shown(v);
    if (!text || std::holds_alternative<double>(*v)) return text;
    try {
        if (text->size() == 14 && all_digits(*text)) return format_short_datetime(parse_dmtf14(*text));
        int offset = 0;
        if (text->size() > 19 && (*text)[10] == 'T') return format_short_datetime(parse_iso8601(*text, offset));
    } catch (const std::invalid_argument&) {
        // not a time: compared as it is
    }
    return text;
}

std::optional<std::string> joined(const Record& row, const std::vector<const char*>& columns, const char* between) {
    std::optional<std::string> out;
    for (const char* c : columns) {
        const std::optional<std::string> text = compared(row.find(c));
        if (!text) continue;
        out = out ? *out + between + *text : *text;
    }
    return out;
}

// The identity of a row, or nullopt when it has none (a placeholder).
std::optional<std::string> identity_key(const Record& row, const SheetIdentity& id) {
    std::string key;
    bool any = false;
    for (const char* c : id.identity) {
        const std::optional<std::string> text = compared(row.find(c));
        any = any || text.has_value();
        key += text.value_or("");
        key += kKeySeparator;
    }
    return any ? std::optional<std::string>(key) : std::nullopt;
}

void compare_sheet(const ResultList& before, const ResultList& after, const SheetIdentity& id,
                   std::vector<Change>& out) {
    const std::string sheet = id.sheet;
    auto item_of = [&](const Record& row) { return joined(row, id.identity, " / ").value_or(""); };

    // Each identity's rows of the later scan, in order; matched ones are taken from the front.
    std::unordered_map<std::string, std::deque<std::size_t>> later;
    std::vector<bool> matched(after.size(), false);
    for (std::size_t i = 0; i < after.size(); ++i)
        if (auto key = identity_key(after[i], id)) later[*key].push_back(i);

    for (const Record& row : before) {
        const auto key = identity_key(row, id);
        if (!key) continue;
        const auto it = later.find(*key);
        if (it == later.end() || it->second.empty()) {
            out.push_back(Change{sheet, ChangeKind::Removed, item_of(row), {}, joined(row, id.compared, "; "), {}});
            continue;
        }
        const Record& now = after[it->second.front()];
        matched[it->second.front()] = true;
        it->second.pop_front();
        for (const char* c : id.compared) {
            if (compared(row.find(c)) == compared(now.find(c))) continue;
            out.push_back(Change{sheet, ChangeKind::Changed, item_of(now), c, compared(row.find(c)),
                                 compared(now.find(c))});
        }
    }
    for (std::size_t i = 0; i < after.size(); ++i)
        if (!matched[i] && identity_key(after[i], id))
            out.push_back(Change{sheet, ChangeKind::Added, item_of(after[i]), {}, {}, joined(after[i], id.compared, "; ")});
}

void compare_concerns(const std::vector<std::string>& before, const std::vector<std::string>& after,
                      std::vector<Change>& out) {
    std::unordered_map<std::string, std::size_t> earlier;
    for (const std::string& c : before) ++earlier[c];
    std::unordered_map<std::string, std::size_t> kept;  // occurrences of each text found in both
    for (const std::string& c : after) {
        std::size_t& left = earlier[c];
        if (left > 0) {
            --left;
            ++kept[c];
        } else {
            out.push_back(Change{kConcernsSheet, ChangeKind::Added, c, {}, {}, {}});
        }
    }
    for (const std::string& c : before) {
        std::size_t& k = kept[c];
        if (k > 0)
            --k;
        else
            out.push_back(Change{kConcernsSheet, ChangeKind::Removed, c, {}, {}, {}});
    }
}

const std::optional<std::string>* summary_value(const ComparedScan& s, const char* label) {
    for (const auto& [l, v] : s.summary)
        if (l == label) return &v;
    return nullptr;
}

}  // namespace

const char* change_word(ChangeKind kind) {
    switch (kind) {
        case ChangeKind::Added: return "added";
        case ChangeKind::Removed: return "removed";
        case ChangeKind::Changed: return "changed";
    }
    return "changed";
}

const std::array<SheetIdentity, kDataSheetCount>& sheet_identities() {
    static const std::array<SheetIdentity, kDataSheetCount> table{{
        {"Security", {"Type", "Name"}, {"Status"}},
        {"Startup", {"Name"}, {"Path"}},
        {"Programs", {"Program Name"}, {}},
        {"Drivers", {"Device"}, {"Version"}},
        {"Processes", {}, {}, false},
        {"Services", {"Service Name"}, {"Start Type"}},
        {"Extensions", {"Browser", "ID"}, {"Extension Name"}},
        {"Hardware Errors", {"Time", "Type", "Source", "Message"}, {}},
        {"Crash Dumps", {"File"}, {"Crash Date"}},
    }};
    return table;
}

ComparedScan compared_scan(const ScanResults& r) {
    ComparedScan s;
    for (const SummaryRow& row : summary_rows(r)) s.summary.emplace_back(row.label, row.value);
    s.concerns = r.concerns;
    const auto sheets = data_sheets(r);
    for (std::size_t i = 0; i < sheets.size(); ++i)
        if (sheet_identities()[i].compared_at_all) s.sheets[i] = *sheets[i].list;
    return s;
}

std::vector<Change> compare_scans(const ComparedScan& before, const ComparedScan& after) {
    std::vector<Change> out;
    compare_concerns(before.concerns, after.concerns, out);
    for (const char* label : kComparedSummary) {
        const auto* was = summary_value(before, label);
        const auto* is = summary_value(after, label);
        if (was != nullptr && is != nullptr && *was != *is)
            out.push_back(Change{kSummarySheet, ChangeKind::Changed, label, {}, *was, *is});
    }
    for (std::size_t i = 0; i < kDataSheetCount; ++i)
        if (sheet_identities()[i].compared_at_all)
            compare_sheet(before.sheets[i], after.sheets[i], sheet_identities()[i], out);
    return out;
}

std::string change_item_text(const Change& c) {
    return c.field.empty() ? c.item : c.item + ": " + ascii_lower(c.field);
}

std::string change_line(const Change& c) {
    std::string line;
    if (c.sheet == kConcernsSheet) {
        line = (c.kind == ChangeKind::Added ? "NEW CONCERN " : "RESOLVED CONCERN ") + c.item;
    } else if (c.kind == ChangeKind::Changed) {
        line = "CHANGED " + c.sheet + ": " + change_item_text(c) + (c.field.empty() ? ": " : " ") +
               c.before.value_or("(empty)") + " -> " + c.after.value_or("(empty)");
    } else {
        const std::optional<std::string>& detail = c.kind == ChangeKind::Added ? c.after : c.before;
        line = ascii_upper(change_word(c.kind)) + " " + c.sheet + ": " + c.item + (detail ? " (" + *detail + ")" : "");
    }
    return escape_controls(line);
}

}  // namespace kolvari
