#include "fleet/result_file.h"

#include <nlohmann/json.hpp>

#include <iterator>

#include "fleet/fast_sax.h"
#include "fleet/result_check.h"
#include "fleet/result_shape_check.h"

namespace kolvari {
namespace {

using Json = nlohmann::json;

// Hands the parser one byte at a time, as any iterator over the bytes would,
// and keeps how far it has read: when the parser reports a list's '[' or ']',
// that is the byte just read, so the list's place in the file is known.
class TrackedBytes {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // The parser takes its iterators by value, so the position is kept behind a pointer that all
    // copies share; kept in the iterator alone, it would be lost to the caller.
    TrackedBytes(const char* at, const char** read_to) : at_(at), read_to_(read_to) {}
    reference operator*() const { return *at_; }
    // The shared position moves when a byte is stepped past: once the parser has taken a '[' at
    // offset 120, it stands at 121.
    TrackedBytes& operator++() {
        *read_to_ = ++at_;
        return *this;
    }
    TrackedBytes operator++(int) {
        TrackedBytes before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const TrackedBytes& a, const TrackedBytes& b) { return a.at_ == b.at_; }
    friend bool operator!=(const TrackedBytes& a, const TrackedBytes& b) { return a.at_ != b.at_; }

private:
    const char* at_;
    const char** read_to_;
};

// read_result() but for emptying `compared` when the result is refused.
ResultReading check_result(SaxWorkspace& workspace, std::string_view bytes, ComparedScan* compared) {
    if (text_encoding_of(bytes) != TextEncoding::Utf8)
        return ResultReading{std::nullopt, "UTF-16 text; results are UTF-8"};
    if (all_blank(bytes)) return ResultReading{std::nullopt, "the file is empty"};
    // A UTF-8 byte order mark (PowerShell's Out-File writes one) is passed
    // over by the parser; places in the file still count from its first byte.
    const char* read_to = bytes.data();
    {
        ResultChecker checker(bytes.data(), &read_to, compared);
        // Taken whole, nothing after the result: simdjson leaves any tail to nlohmann.
        if (fast_sax_parse(workspace, bytes, checker, &read_to) == FastParse::Done)
            return checker.verdict(bytes.size(), {});
    }
    // Not plain sailing: nlohmann's parser decides, and words what is wrong.
    // What the first parse took for comparing is taken again.
    if (compared != nullptr) *compared = ComparedScan{};
    read_to = bytes.data();
    ResultChecker checker(bytes.data(), &read_to, compared);
    // Not strict: the parser stops after the result's last '}', so that what
    // follows is told apart from a syntax error.
    Json::sax_parse(TrackedBytes(bytes.data(), &read_to), TrackedBytes(bytes.data() + bytes.size(), &read_to), &checker,
                    nlohmann::json::input_format_t::json, false);
    return checker.verdict(bytes.size(), bytes.substr(static_cast<std::size_t>(read_to - bytes.data())));
}

}  // namespace

ResultReading read_result(SaxWorkspace& workspace, std::string_view bytes, ComparedScan* compared) {
    if (compared != nullptr) *compared = ComparedScan{};
    ResultReading reading = check_result(workspace, bytes, compared);
    if (!reading.facts && compared != nullptr) *compared = ComparedScan{};
    return reading;
}

}  // namespace kolvari
