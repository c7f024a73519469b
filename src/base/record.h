// Rows handed back by the probes, and the small value type they hold.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kolvari {

// A cell value: absent (empty cell), a text, or a real number.
using Value = std::variant<std::monostate, std::string, double>;

// One table row: (column name, value) pairs in column order.
struct Record {
    std::vector<std::pair<std::string, Value>> fields;

    Record() = default;
    Record(std::initializer_list<std::pair<std::string, Value>> init) : fields(init) {}

    // The value of a column, or nullptr when the record has no such column.
    const Value* find(const std::string& column) const {
        for (const auto& [name, value] : fields)
            if (name == column) return &value;
        return nullptr;
    }
    // The text of a column; empty when absent or not a text.
    std::string text(const std::string& column) const {
        const Value* v = find(column);
        if (v == nullptr) return {};
        if (const auto* s = std::get_if<std::string>(v)) return *s;
        return {};
    }
};

// Records in the order the probe read its source.
using ResultList = std::vector<Record>;

inline bool operator==(const Record& a, const Record& b) { return a.fields == b.fields; }

}  // namespace kolvari
