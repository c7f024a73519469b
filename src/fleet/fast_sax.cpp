#include "fleet/fast_sax.h"

#include <simdjson.h>

#include <cstring>
#include <memory>
#include <string>

namespace kolvari {
namespace {

namespace od = simdjson::ondemand;
using Sax = nlohmann::json_sax<nlohmann::json>;

constexpr std::size_t kUnknownSize = static_cast<std::size_t>(-1);  // as nlohmann's parser passes it

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether a string's raw text, from just past its opening quote, holds no
// control character: JSON wants them escaped, and nlohmann refuses them
// where simdjson lets them through.
bool raw_string_clean(const char* p) {
    for (;;) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"') return true;
        if (c < 0x20) return false;
        p += c == '\\' ? 2 : 1;
    }
}

class Walker {
public:
    Walker(od::document& doc, Sax& sax, const char* copy, std::string_view text, const char** read_to)
        : doc_(doc), sax_(sax), copy_(copy), text_(text), read_to_(read_to) {}

    FastParse value(od::value v) {
        // Each list or object is a call deeper: past this, nlohmann's parser,
        // which keeps its own stack, takes a text rather than the thread's stack.
        if (depth_ > kMaxDepth) return FastParse::Undecided;
        od::json_type type;
        if (v.type().get(type) != simdjson::SUCCESS) return FastParse::Undecided;
        switch (type) {
            case od::json_type::object: return object(v);
            case od::json_type::array: return array(v);
            case od::json_type::string: return string(v);
            case od::json_type::number: return number(v);
            case od::json_type::boolean: {
                bool b = false;
                if (v.get_bool().get(b) != simdjson::SUCCESS) return FastParse::Undecided;
                return took(sax_.boolean(b));
            }
            case od::json_type::null: {
                bool null = false;
                if (v.is_null().get(null) != simdjson::SUCCESS || !null) return FastParse::Undecided;
                return took(sax_.null());
            }
        }
        return FastParse::Undecided;
    }

private:
    static constexpr int kMaxDepth = 256;  // a result is a handful deep
    struct Deeper {
        explicit Deeper(int& depth) : depth_(++depth) {}
        ~Deeper() { --depth_; }
        int& depth_;
    };

    static FastParse took(bool accepted) { return accepted ? FastParse::Done : FastParse::Stopped; }

    // The same place in the caller's text as `p` in the padded copy.
    const char* in_text(const char* p) const { return text_.data() + (p - copy_); }

    FastParse object(od::value v) {
        od::object object;
        if (v.get_object().get(object) != simdjson::SUCCESS) return FastParse::Undecided;
        if (!sax_.start_object(kUnknownSize)) return FastParse::Stopped;
        const Deeper deeper(depth_);
        for (auto member : object) {
            od::field field;
            if (std::move(member).get(field) != simdjson::SUCCESS) return FastParse::Undecided;
            const char* raw_key = field.key().raw();
            std::string_view key;
            if (field.unescaped_key().get(key) != simdjson::SUCCESS || !raw_string_clean(raw_key))
                return FastParse::Undecided;
            std::string name(key);
            if (!sax_.key(name)) return FastParse::Stopped;
            const FastParse r = value(field.value());
            if (r != FastParse::Done) return r;
        }
        return took(sax_.end_object());
    }

    FastParse array(od::value v) {
        const std::string_view token = v.raw_json_token();
        od::array array;
        if (v.get_array().get(array) != simdjson::SUCCESS) return FastParse::Undecided;
        if (read_to_ != nullptr) *read_to_ = in_text(token.data()) + 1;
        if (!sax_.start_array(kUnknownSize)) return FastParse::Stopped;
        const Deeper deeper(depth_);
        for (auto element : array) {
            od::value item;
            if (element.get(item) != simdjson::SUCCESS) return FastParse::Undecided;
            const FastParse r = value(item);
            if (r != FastParse::Done) return r;
        }
        if (read_to_ != nullptr) {
            // The document has moved on to the token after the ']' (or to its end).
            const char* next = nullptr;
            if (doc_.current_location().get(next) != simdjson::SUCCESS) next = copy_ + text_.size();
            const char* close = next - 1;
            while (close > copy_ && is_space(*close)) --close;
            if (*close != ']') return FastParse::Undecided;
            *read_to_ = in_text(close) + 1;
        }
        return took(sax_.end_array());
    }

    FastParse string(od::value v) {
        const std::string_view token = v.raw_json_token();
        std::string_view text;
        if (v.get_string().get(text) != simdjson::SUCCESS || !raw_string_clean(token.data() + 1))
            return FastParse::Undecided;
        std::string s(text);
        return took(sax_.string(s));
    }

    // Told apart as nlohmann tells them: a fraction or an exponent makes a
    // float; a whole number is unsigned unless it has a minus sign.
    FastParse number(od::value v) {
        std::string_view token = v.raw_json_token();
        while (!token.empty() && is_space(token.back())) token.remove_suffix(1);
        if (token.find_first_of(".eE") != std::string_view::npos) {
            double d = 0;
            if (v.get_double().get(d) != simdjson::SUCCESS) return FastParse::Undecided;
            return took(sax_.number_float(d, std::string(token)));
        }
        if (!token.empty() && token.front() == '-') {
            std::int64_t i = 0;
            if (v.get_int64().get(i) != simdjson::SUCCESS) return FastParse::Undecided;
            return took(sax_.number_integer(i));
        }
        std::uint64_t u = 0;
        if (v.get_uint64().get(u) != simdjson::SUCCESS) return FastParse::Undecided;
        return took(sax_.number_unsigned(u));
    }

    od::document& doc_;
    Sax& sax_;
    const char* copy_;
    std::string_view text_;
    const char** read_to_;
    int depth_ = 0;
};

}  // namespace

// The parser, and the copy of the text with the padding simdjson reads past its end.
struct SaxWorkspace::Buffers {
    od::parser parser;
    std::unique_ptr<char[]> buffer;
    std::size_t capacity = 0;

    simdjson::padded_string_view pad(std::string_view text) {
        const std::size_t needed = text.size() + simdjson::SIMDJSON_PADDING;
        if (capacity < needed) {
            buffer.reset(new char[needed]);
            capacity = needed;
        }
        std::memcpy(buffer.get(), text.data(), text.size());
        std::memset(buffer.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
        return simdjson::padded_string_view(buffer.get(), text.size(), capacity);
    }
};

SaxWorkspace::SaxWorkspace() : buffers_(std::make_unique<Buffers>()) {}
SaxWorkspace::~SaxWorkspace() = default;

FastParse fast_sax_parse(SaxWorkspace& workspace, std::string_view text, Sax& handler, const char** read_to) {
    SaxWorkspace::Buffers& buffers = *workspace.buffers_;
    const simdjson::padded_string_view padded = buffers.pad(text);
    od::document doc;
    if (buffers.parser.iterate(padded).get(doc) != simdjson::SUCCESS) return FastParse::Undecided;
    // A scalar at the top is no result; nlohmann says what it is.
    od::json_type type;
    if (doc.type().get(type) != simdjson::SUCCESS ||
        (type != od::json_type::object && type != od::json_type::array))
        return FastParse::Undecided;
    od::value top;
    if (doc.get_value().get(top) != simdjson::SUCCESS) return FastParse::Undecided;
    const FastParse r = Walker(doc, handler, buffers.buffer.get(), text, read_to).value(top);
    if (r != FastParse::Done) return r;
    // Bytes after the value: nlohmann words what they are.
    const char* next = nullptr;
    return doc.current_location().get(next) == simdjson::OUT_OF_BOUNDS ? FastParse::Done : FastParse::Undecided;
}

}  // namespace kolvari
