#include "report/changes.h"

#include <algorithm>
#include <unordered_map>

#include "base/texts.h"

namespace kolvari {
namespace {

constexpr const char* kSummarySheet = "Summary";
constexpr const char* kConcernsSheet = "Concerns";

using CellText = std::optional<std::string_view>;

// Copies the text, because a cell is a view into its ComparedRows and a Change may outlive that.
std::optional<std::string> owned(CellText c) { return c ? std::optional<std::string>(std::string(*c)) : std::nullopt; }

// Cells [from, to) of a row joined by `between`; nullopt when none has a value.
std::optional<std::string> joined(const ComparedRows& rows, std::size_t row, std::size_t from, std::size_t to,
                                  const char* between) {
    // The separator goes only between cells that have a value: "A", empty, "C" gives "A / C". An
    // empty range, as for a sheet without compared columns, gives nullopt.
    std::optional<std::string> out;
    for (std::size_t i = from; i < to; ++i) {
        const CellText text = rows.cell(row, i);
        if (!text) continue;
        if (out)
            *out += between;
        else
            out.emplace();
        *out += *text;
    }
    return out;
}

bool has_identity(const ComparedRows& rows, std::size_t row, std::size_t identity_cells) {
    for (std::size_t i = 0; i < identity_cells; ++i)
        if (rows.cell(row, i)) return true;
    return false;
}

// A row's identity as one text to match rows by, an empty cell as an empty
// text: of one cell the cell itself, of several each cell's length and bytes
// in `buffer`, so that no two identities come out alike.
std::string_view identity_of(const ComparedRows& rows, std::size_t row, std::size_t identity_cells,
                             std::string& buffer) {
    // The result views either the rows' own text or `buffer`, so it holds only until that one
    // changes. Without the lengths, the cells "ab", "c" and "a", "bc" would both read "abc".
    if (identity_cells == 1) return rows.cell(row, 0).value_or(std::string_view());
    buffer.clear();
    for (std::size_t i = 0; i < identity_cells; ++i) {
        const std::string_view c = rows.cell(row, i).value_or(std::string_view());
        const std::size_t length = c.size();
        buffer.append(reinterpret_cast<const char*>(&length), sizeof length);
        buffer += c;
    }
    return buffer;
}

void compare_sheet(const ComparedRows& before, const ComparedRows& after, const SheetSpec& id,
                   std::vector<Change>& out) {
    const std::string sheet = id.name;
    const std::size_t n = id.identity.size(), width = n + id.compared.size();
    auto item_of = [&](const ComparedRows& rows, std::size_t r) { return joined(rows, r, 0, n, " / ").value_or(""); };
    auto compared_of = [&](const ComparedRows& rows, std::size_t r) { return joined(rows, r, n, width, "; "); };
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // The later scan's items of each identity, chained in the scan's order
    // from the first not yet matched.
    std::vector<std::string> keys(n > 1 ? after.size() : 0);  // where identities of several cells lie
    std::string buffer;
    std::unordered_map<std::string_view, std::size_t> first;
    first.reserve(after.size());
    std::vector<std::size_t> next(after.size(), kNone);
    for (std::size_t i = after.size(); i-- > 0;) {
        if (!has_identity(after, i, n)) continue;
        const auto [it, fresh] = first.try_emplace(identity_of(after, i, n, n > 1 ? keys[i] : buffer), i);
        if (!fresh) {
            next[i] = it->second;
            it->second = i;
        }
    }
    std::vector<bool> matched(after.size(), false);

    for (std::size_t r = 0; r < before.size(); ++r) {
        if (!has_identity(before, r, n)) continue;
        const auto it = first.find(identity_of(before, r, n, buffer));
        if (it == first.end() || it->second == kNone) {
            out.push_back(Change{sheet, ChangeKind::Removed, item_of(before, r), {}, compared_of(before, r), {}});
            continue;
        }
        const std::size_t now = it->second;
        it->second = next[now];
        matched[now] = true;
        for (std::size_t c = n; c < width; ++c) {
            const CellText was = before.cell(r, c), is = after.cell(now, c);
            if (was == is) continue;
            out.push_back(Change{sheet, ChangeKind::Changed, item_of(after, now), id.compared[c - n], owned(was),
                                 owned(is)});
        }
    }
    for (std::size_t i = 0; i < after.size(); ++i)
        if (!matched[i] && has_identity(after, i, n))
            out.push_back(Change{sheet, ChangeKind::Added, item_of(after, i), {}, {}, compared_of(after, i)});
}

// Compares as multisets. With A, A, B before and A, C after, one A is kept, C is added, and the
// second A and B are removed.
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

// The pointer tells a label the scan lacks (nullptr) from a label without a value (an empty
// optional). It points into `s`.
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

ComparedRows::ComparedRows(const SheetSpec& sheet) : width_(sheet.identity.size() + sheet.compared.size()) {
    for (const auto* names : {&sheet.identity, &sheet.compared})
        for (const char* name : *names) {
            const SheetColumn* column = sheet.column(name);
            times_.push_back(column != nullptr ? column->written : TimeWritten::None);
        }
}

void ComparedRows::add_row() {
    cells_.resize(cells_.size() + width_);
    ++rows_;
}

// Needs a started row, since rows_ - 1 would wrap at zero. A value that is neither text nor number
// leaves the cell empty.
void ComparedRows::set(std::size_t i, const Value& value) {
    if (const auto* text = std::get_if<std::string>(&value))
        set_text(i, *text);
    else if (const auto* number = std::get_if<double>(&value))
        put(i, number_text(*number));  // never taken for a time
    else
        cells_[(rows_ - 1) * width_ + i] = Cell{};
}

// A time is compared to the minute as a local time, whichever way a result
// writes it (as the dashboard shows it, or in ISO 8601), so that results of
// different versions, and a scan and its own result, agree.
void ComparedRows::set_text(std::size_t i, std::string_view text) {
    if (const auto t = cell_instant(text, times_[i], 0)) {
        put(i, format_short_datetime(t->local));
        return;
    }
    put(i, text);
}

// Cells keep offsets, not pointers, so the buffer may move as it grows. At width 3, cell 1 of the
// second row is cells_[1 * 3 + 1], the fifth.
void ComparedRows::put(std::size_t i, std::string_view shown) {
    cells_[(rows_ - 1) * width_ + i] = Cell{text_.size(), shown.size(), true};
    text_ += shown;
}

ComparedRowReader::ComparedRowReader(const SheetSpec& sheet, ComparedRows& into) : sheet_(&sheet), into_(&into) {
    into = ComparedRows(sheet);
}

void ComparedRowReader::start_row() {
    into_->add_row();
    seen_ = 0;
}

std::size_t ComparedRowReader::cell_of(std::string_view column) const {
    const std::size_t n = sheet_->identity.size(), width = n + sheet_->compared.size();
    for (std::size_t i = 0; i < width; ++i)
        if (column == (i < n ? sheet_->identity[i] : sheet_->compared[i - n]))
            return (seen_ & (std::uint64_t{1} << i)) == 0 ? i : kNotKept;
    return kNotKept;
}

// The bit is set even for an empty value, so a later field of the same column cannot fill the
// cell.
void ComparedRowReader::set(std::size_t cell, const Value& value) {
    seen_ |= std::uint64_t{1} << cell;
    into_->set(cell, value);
}

void ComparedRowReader::set_text(std::size_t cell, std::string_view text) {
    seen_ |= std::uint64_t{1} << cell;
    into_->set_text(cell, text);
}

ComparedRows compared_rows(const ResultList& rows, const SheetSpec& sheet) {
    ComparedRows out;
    ComparedRowReader reader(sheet, out);
    for (const Record& row : rows) {
        reader.start_row();
        for (const auto& [column, value] : row.fields) reader.field(column, value);
    }
    return out;
}

ComparedScan compared_scan(const ScanResults& r) {
    ComparedScan s;
    for (const SummaryRow& row : summary_rows(r)) s.summary.emplace_back(row.label, row.value);
    s.concerns = r.concerns;
    for (const DataSheet& sheet : data_sheets(r)) {
        const auto i = static_cast<std::size_t>(sheet.catalogue_entry - sheet_catalogue().data());
        if (sheet.list == nullptr)
            s.absent[i] = true;
        else if (sheet.catalogue_entry->compared_at_all)
            s.sheets[i] = compared_rows(*sheet.list, *sheet.catalogue_entry);
    }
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
        if (sheet_catalogue()[i].compared_at_all && !before.absent[i] && !after.absent[i])
            compare_sheet(before.sheets[i], after.sheets[i], sheet_catalogue()[i], out);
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
        // A Summary change has no field, so a colon parts label and values: "CHANGED Summary:
        // BIOS: 1.2 -> 1.3".
        line = "CHANGED " + c.sheet + ": " + change_item_text(c) + (c.field.empty() ? ": " : " ") +
               c.before.value_or("(empty)") + " -> " + c.after.value_or("(empty)");
    } else {
        const std::optional<std::string>& detail = c.kind == ChangeKind::Added ? c.after : c.before;
        line = ascii_upper(change_word(c.kind)) + " " + c.sheet + ": " + c.item + (detail ? " (" + *detail + ")" : "");
    }
    // Escaping comes last, over the finished line, so that item, field and values all pass through
    // it.
    return escape_controls(line);
}

}  // namespace kolvari
