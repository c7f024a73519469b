// The fast parser against nlohmann's: whatever it decides, it decides as
// nlohmann would, event for event; every list it places is exactly a list.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "fleet/fast_sax.h"
#include "fleet_fixture.h"
#include "report/json_result.h"

namespace kolvari {
namespace {

using Json = nlohmann::json;
using namespace fleetfixture;

// Writes every event down; with `read_to`, also checks that each list's
// place in `text` is where the list is.
class Recorder : public nlohmann::json_sax<Json> {
public:
    explicit Recorder(std::string_view text = {}, const char* const* read_to = nullptr)
        : text_(text), read_to_(read_to) {}

    bool null() override { return note("null"); }
    bool boolean(bool v) override { return note(v ? "true" : "false"); }
    bool number_integer(number_integer_t v) override { return note("int " + std::to_string(v)); }
    bool number_unsigned(number_unsigned_t v) override { return note("unsigned " + std::to_string(v)); }
    bool number_float(number_float_t v, const string_t& token) override {
        return note("float " + Json(v).dump() + " " + token);
    }
    bool string(string_t& s) override { return note("string " + Json(s).dump()); }
    bool binary(binary_t&) override { return note("binary"); }
    bool start_object(std::size_t n) override { return note("{" + std::to_string(n)); }
    bool end_object() override { return note("}"); }
    bool start_array(std::size_t n) override {
        if (read_to_ != nullptr) opened_.push_back(static_cast<std::size_t>(*read_to_ - text_.data()) - 1);
        return note("[" + std::to_string(n));
    }
    bool end_array() override {
        if (read_to_ != nullptr) {
            const std::size_t end = static_cast<std::size_t>(*read_to_ - text_.data());
            const std::string_view list = text_.substr(opened_.back(), end - opened_.back());
            opened_.pop_back();
            if (!Json::accept(list) || list.front() != '[' || list.back() != ']')
                misplaced_.push_back(std::string(list.substr(0, 40)));
        }
        return note("]");
    }
    bool key(string_t& k) override { return note("key " + Json(k).dump()); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        events_.push_back("error");
        return false;
    }

    std::vector<std::string> events_, misplaced_;

private:
    bool note(std::string e) {
        events_.push_back(std::move(e));
        return true;
    }
    std::string_view text_;
    const char* const* read_to_;
    std::vector<std::size_t> opened_;
};

struct Outcome {
    FastParse fast;
    bool fast_matches = true;  // when fast decided: the same events as nlohmann, and an accepted text
    std::vector<std::string> misplaced;
};

// One workspace goes through each test's texts, as a thread's goes through
// its files: what a longer text left in it must not show in a shorter one.
Outcome compare(SaxWorkspace& workspace, std::string_view text) {
    Recorder slow;
    const bool accepted = Json::sax_parse(text.begin(), text.end(), &slow);
    const char* read_to = nullptr;
    Recorder fast(text, &read_to);
    Outcome o{fast_sax_parse(workspace, text, fast, &read_to)};
    if (o.fast == FastParse::Done) o.fast_matches = accepted && fast.events_ == slow.events_;
    o.misplaced = fast.misplaced_;
    return o;
}

std::string sample_result() {
    Pc pc;
    pc.host = "pc-07.corp.example";
    pc.concerns = {"Security: Unauthorized tool in Startup Registry (AnyDesk)"};
    pc.startup = {{{"Name", std::string("AnyDesk \xE2\x9C\x93 \"quoted\"")},
                   {"Command", std::string("\"C:\\Tools\\AnyDesk.exe\" --tray")},
                   {"AI Status", std::string("ALERT: Unauthorized Startup")}}};
    pc.programs = {program("Contoso Suite", "1.2"), program("Notepad Plus", "8.6")};
    pc.extensions = {{{"Browser", std::string("Chrome")}, {"Name", std::string("Ad Blocker")}, {"Rating", 4.5}}};
    return result_json(scan_of(pc));
}

TEST(FastSax, DecidesWhatNlohmannAcceptsWithTheSameEvents) {
    const std::string result = sample_result();
    const std::vector<std::string> texts{
        result,
        Json::parse(result).dump(),  // one line
        R"([[1,[2,[]]],[],{"a":[[]]} ])",
        R"({"n":[0,-0,-1,18446744073709551615,-9223372036854775808,1.5,-2e-3,1E2,0.0]})",
        R"({"s":["", "\u00e9\ud83d\ude00", "a\\b\/c\"\n\t", "\u0000"], "e":{}, "b":[true,false,null]})",
        " \r\n\t{\"a\" : [ 1 , 2 ] }\n\n",
    };
    SaxWorkspace workspace;
    for (const std::string& text : texts) {
        const Outcome o = compare(workspace, text);
        EXPECT_EQ(o.fast, FastParse::Done) << text.substr(0, 80);
        EXPECT_TRUE(o.fast_matches) << text.substr(0, 80);
        EXPECT_TRUE(o.misplaced.empty()) << o.misplaced.front();
    }
}

TEST(FastSax, LeavesToNlohmannWhatItCannotTakeAsNlohmannWould) {
    const std::vector<std::string> texts{
        "",  "   ", "42", "\"text\"", "null",                  // nothing, or a scalar at the top
        R"({"a":1} x)", R"({"a":1}{})", std::string("{\"a\":1}\0\0", 9),  // bytes after the value
        R"({"a":1,})", R"([1,])", R"({"a" 1})", R"({"a":1 "b":2})", R"([1 2])", R"({"a":[1})", R"({"a":)",
        R"({"a":"b)", R"({a:1})", R"(['a'])", R"({"a":tru})", R"({"a":nul})", R"({"a":01})", R"({"a":1.})",
        R"({"a":-})", R"({"a":+1})", R"({"a":.5})", R"({"a":1e999})", "{\"a\":\"tab\there\"}",
        "{\"key\tx\":1}", R"({"a":"\x"})", R"({"a":"\ud800"})", "{\"a\":\"\xC3\x28\"}",
        std::string(2000, '[') + std::string(2000, ']'),  // deeper than it goes on the thread's stack
        std::string(100000, '['),
    };
    SaxWorkspace workspace;
    for (const std::string& text : texts) {
        const Outcome o = compare(workspace, text);
        EXPECT_NE(o.fast, FastParse::Done) << "took " << text.substr(0, 40) << " as nlohmann "
                                           << (Json::accept(text) ? "does" : "does not");
    }
}

TEST(FastSax, AgreesWithNlohmannOnDamagedResults) {
    // A result with bytes changed, dropped or added at random: where the fast
    // parser decides, it must decide as nlohmann does.
    const std::string result = Json::parse(sample_result()).dump();
    const std::string alphabet = "{}[]:,\"\\0123456789-+.eEtrufalsn \n\x01\x7f\xc3\xa9";
    std::mt19937 rng(20261215);
    std::size_t decided = 0;
    SaxWorkspace workspace;
    for (int round = 0; round < 4000; ++round) {
        std::string text = result;
        for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) {
            const std::size_t at = rng() % text.size();
            const char c = alphabet[rng() % alphabet.size()];
            switch (rng() % 3) {
                case 0: text[at] = c; break;
                case 1: text.erase(at, 1 + rng() % 4); break;
                default: text.insert(at, 1, c); break;
            }
        }
        const Outcome o = compare(workspace, text);
        decided += o.fast == FastParse::Done;
        ASSERT_TRUE(o.fast_matches) << "round " << round << ": " << text;
        ASSERT_TRUE(o.misplaced.empty()) << "round " << round << ": " << o.misplaced.front();
    }
    EXPECT_GT(decided, 100u) << "edits inside texts leave a result valid, and those the fast parser takes";
}

TEST(FastSax, StopsWhereTheHandlerStops) {
    struct StopAtKey : Recorder {
        bool key(string_t& k) override { return k != "stop" && Recorder::key(k); }
    } handler;
    SaxWorkspace workspace;
    EXPECT_EQ(fast_sax_parse(workspace, R"({"a":1,"stop":2,"b":3})", handler), FastParse::Stopped);
    EXPECT_EQ(handler.events_, (std::vector<std::string>{"{18446744073709551615", "key \"a\"", "unsigned 1"}));
}

}  // namespace
}  // namespace kolvari
