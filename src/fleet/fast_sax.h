// A JSON text's events, as nlohmann::json::sax_parse hands them to a SAX
// handler, from simdjson's parser: the same events in the same order, several
// times faster than nlohmann's own lexer, which reads a byte at a time.
//
// simdjson is the fast path only. Whatever it does not take exactly as
// nlohmann would (any syntax error, a number out of range, a scalar at the
// top, nesting deeper than simdjson's limit), it leaves undecided: the caller
// then parses the text again with nlohmann::json::sax_parse, into a fresh
// handler, which decides and words the error. So what a reader accepts and
// every message it gives stay nlohmann's.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string_view>

namespace kolvari {

enum class FastParse {
    Done,       // every event was handed over and the handler took each one
    Stopped,    // the handler returned false: the parse ended there, as nlohmann ends it
    Undecided,  // parse again with nlohmann; the handler may have had some events
};

// The parser and the padded copy of the text that a parse works in. Both grow
// to the largest text seen and are reused by the next parse given the same
// workspace, which spares an allocation of each per text. One parse at a time:
// a thread that parses keeps one of its own, made by the function it runs, and
// hands it down to every parse it makes, so that it is freed by that function
// and not by the thread's exit.
class SaxWorkspace {
public:
    SaxWorkspace();
    ~SaxWorkspace();
    SaxWorkspace(const SaxWorkspace&) = delete;
    SaxWorkspace& operator=(const SaxWorkspace&) = delete;

private:
    friend FastParse fast_sax_parse(SaxWorkspace&, std::string_view, nlohmann::json_sax<nlohmann::json>&, const char**);
    struct Buffers;
    std::unique_ptr<Buffers> buffers_;
};

// Hands `text`'s events to `handler`, working in `workspace`. When `read_to`
// is given, it is set just past the '[' before each start_array() and just
// past the ']' before each end_array(), so that a handler can tell where a
// list lies in the text (as it can by counting nlohmann's reads through an
// iterator).
FastParse fast_sax_parse(SaxWorkspace& workspace, std::string_view text, nlohmann::json_sax<nlohmann::json>& handler,
                         const char** read_to = nullptr);

}  // namespace kolvari
