// A table's columns, merged from its rows in order of first appearance.
#pragma once

#include <cstddef>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kolvari {

// Rows of one table normally repeat one column order, so the column after the
// one found last is tried before the lookup: a row in the usual order finds
// each of its columns without hashing. A table holds at most `max_columns`
// columns (the sheet's or the reader's limit); a name beyond that is not
// added, and column_of() says so to the caller.
class ColumnIndex {
public:
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

    explicit ColumnIndex(std::size_t max_columns = kNone) : max_(max_columns) {}
    // Its names are referred to by the lookup, so it is not copied.
    ColumnIndex(const ColumnIndex&) = delete;
    ColumnIndex& operator=(const ColumnIndex&) = delete;
    ColumnIndex(ColumnIndex&&) = default;
    ColumnIndex& operator=(ColumnIndex&&) = default;

    // A row starts: its first column is tried at the first place.
    void begin_row() { next_ = 0; }

    // The column of `name`, the next in the current row; a new name is added
    // as the last column. kNone when it is new and the table is full.
    [[nodiscard]] std::size_t column_of(std::string_view name) {
        if (next_ < names_.size() && names_[next_] == name) return next_++;
        std::size_t col = find(name);
        if (col == kNone) {
            if (names_.size() >= max_) return kNone;
            col = names_.size();
            index_.emplace(names_.emplace_back(name), col);
        }
        next_ = col + 1;
        return col;
    }

    // The column of `name`, kNone when the table has none such; adds nothing.
    std::size_t find(std::string_view name) const {
        const auto it = index_.find(name);
        return it == index_.end() ? kNone : it->second;
    }

    std::size_t size() const { return names_.size(); }
    bool empty() const { return names_.empty(); }
    const std::string& name(std::size_t col) const { return names_[col]; }
    std::vector<std::string> names() const { return {names_.begin(), names_.end()}; }

private:
    std::size_t max_;
    std::deque<std::string> names_;  // a deque keeps each name in place for the views below
    std::unordered_map<std::string_view, std::size_t> index_;
    std::size_t next_ = 0;  // where the next column of the current row is expected
};

}  // namespace kolvari
