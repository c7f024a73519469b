#include "report/changes.h"

#include <algorithm>
#include <unordered_map>

#include "base/texts.h"

namespace kolvari {
namespace {

constexpr const char* kSummarySheet = "Summary";
constexpr const char* kConcernsSheet = "Concerns";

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

// Cells [from, to) of a row joined by `between`; nullopt when none has a value.
std::optional<std::string> joined(const ComparedRow& row, std::size_t from, std::size_t to, const char* between) {
    std::optional<std::string> out;
    for (std::size_t i = from; i < to; ++i) {
        const std::optional<std::string>& text = row.cells[i];
        if (!text) continue;
        if (out) {
            *out += between;
            *out += *text;
        } else {
            out = *text;
        }
    }
    return out;
}

bool has_identity(const ComparedRow& row, std::size_t identity_cells) {
    return std::any_of(row.cells.begin(), row.cells.begin() + static_cast<std::ptrdiff_t>(identity_cells),
                       [](const std::optional<std::string>& c) { return c.has_value(); });
}

// Orders rows by their identity cells, an empty cell as an empty text.
int identity_order(const ComparedRow& a, const ComparedRow& b, std::size_t identity_cells) {
    for (std::size_t i = 0; i < identity_cells; ++i) {
        const std::string_view x = a.cells[i] ? std::string_view(*a.cells[i]) : std::string_view();
        const std::string_view y = b.cells[i] ? std::string_view(*b.cells[i]) : std::string_view();
        if (const int c = x.compare(y); c != 0) return c;
    }
    return 0;
}

void compare_sheet(const std::vector<ComparedRow>& before, const std::vector<ComparedRow>& after,
                   const SheetIdentity& id, std::vector<Change>& out) {
    const std::string sheet = id.sheet;
    const std::size_t n = id.identity.size(), width = n + id.compared.size();
    auto item_of = [&](const ComparedRow& row) { return joined(row, 0, n, " / ").value_or(""); };
    auto compared_of = [&](const ComparedRow& row) { return joined(row, n, width, "; "); };

    // The later scan's items sorted by identity, each identity's run in the
    // scan's order; matched ones are taken from the front of their run.
    std::vector<std::size_t> later;
    later.reserve(after.size());
    for (std::size_t i = 0; i < after.size(); ++i)
        if (has_identity(after[i], n)) later.push_back(i);
    std::stable_sort(later.begin(), later.end(), [&](std::size_t a, std::size_t b) {
        return identity_order(after[a], after[b], n) < 0;
    });
    std::vector<std::size_t> taken(later.size(), 0);  // at the start of each run: how many are matched
    std::vector<bool> matched(after.size(), false);

    for (const ComparedRow& row : before) {
        if (!has_identity(row, n)) continue;
        const auto run = std::lower_bound(later.begin(), later.end(), row, [&](std::size_t i, const ComparedRow& r) {
            return identity_order(after[i], r, n) < 0;
        });
        const std::size_t start = static_cast<std::size_t>(run - later.begin());
        const std::size_t at = start + (run == later.end() ? 0 : taken[start]);
        if (at >= later.size() || identity_order(after[later[at]], row, n) != 0) {
            out.push_back(Change{sheet, ChangeKind::Removed, item_of(row), {}, compared_of(row), {}});
            continue;
        }
        ++taken[start];
        const ComparedRow& now = after[later[at]];
        matched[later[at]] = true;
        for (std::size_t c = n; c < width; ++c) {
            if (row.cells[c] == now.cells[c]) continue;
            out.push_back(Change{sheet, ChangeKind::Changed, item_of(now), id.compared[c - n], row.cells[c],
                                 now.cells[c]});
        }
    }
    for (std::size_t i = 0; i < after.size(); ++i)
        if (!matched[i] && has_identity(after[i], n))
            out.push_back(Change{sheet, ChangeKind::Added, item_of(after[i]), {}, {}, compared_of(after[i])});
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

ComparedRowReader::ComparedRowReader(const SheetIdentity& id) : id_(&id) {
    row_.cells.resize(id.identity.size() + id.compared.size());
}

std::size_t ComparedRowReader::cell_of(std::string_view column) const {
    const std::size_t n = id_->identity.size();
    for (std::size_t i = 0; i < row_.cells.size(); ++i)
        if (column == (i < n ? id_->identity[i] : id_->compared[i - n]))
            return (seen_ & (std::uint64_t{1} << i)) == 0 ? i : kNotKept;
    return kNotKept;
}

void ComparedRowReader::set(std::size_t cell, const Value& value) {
    seen_ |= std::uint64_t{1} << cell;
    row_.cells[cell] = compared(&value);
}

ComparedRow ComparedRowReader::take() {
    ComparedRow row = std::move(row_);
    row_.cells.assign(id_->identity.size() + id_->compared.size(), std::nullopt);
    seen_ = 0;
    return row;
}

ComparedRow compared_row(const Record& row, const SheetIdentity& id) {
    ComparedRowReader reader(id);
    for (const auto& [column, value] : row.fields) reader.field(column, value);
    return reader.take();
}

std::vector<ComparedRow> compared_rows(const ResultList& rows, const SheetIdentity& id) {
    std::vector<ComparedRow> out;
    out.reserve(rows.size());
    for (const Record& row : rows) out.push_back(compared_row(row, id));
    return out;
}

ComparedScan compared_scan(const ScanResults& r) {
    ComparedScan s;
    for (const SummaryRow& row : summary_rows(r)) s.summary.emplace_back(row.label, row.value);
    s.concerns = r.concerns;
    const auto sheets = data_sheets(r);
    for (std::size_t i = 0; i < sheets.size(); ++i)
        if (sheet_identities()[i].compared_at_all) s.sheets[i] = compared_rows(*sheets[i].list, sheet_identities()[i]);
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
