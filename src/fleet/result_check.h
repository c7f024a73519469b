// What the parts of a result's check share while the parser reads the file:
// the kind of value it just gave, that value and the member it belongs to,
// and the first problem found, which is the one a refused result names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kolvari {

enum class ValueKind : std::uint8_t { Null, Bool, Whole, Float, String };

// A kind as a problem's text names it: "'elevated' is a text, not true or false".
inline const char* kind_name(ValueKind k) {
    switch (k) {
        case ValueKind::Null: return "null";
        case ValueKind::Bool: return "true or false";
        case ValueKind::Whole:
        case ValueKind::Float: return "a number";
        case ValueKind::String: return "a text";
    }
    return "a value";
}

// Whether the bytes are JSON's blanks alone (or none).
inline bool all_blank(std::string_view bytes) {
    for (const char c : bytes)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

struct CheckState {
    std::string key;                    // the member whose value comes next
    const std::string* text = nullptr;  // the last text read (the parser's, valid while its event lasts)
    double number = 0;                  // the last number read
    bool boolean = false;               // the last true or false read
    std::string first_problem;          // empty while the result fits its shape

    // Only the first problem counts: the rest follow from it as often as not.
    void problem(const std::string& what) {
        if (first_problem.empty()) first_problem = what;
    }
};

}  // namespace kolvari
