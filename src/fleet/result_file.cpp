#include "fleet/result_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <set>
#include <stdexcept>

#include "fleet/fast_sax.h"
#include "report/column_index.h"
#include "report/json_result.h"
#include "report/summary.h"
#include "scan/rule_catalogue.h"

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

    TrackedBytes(const char* at, const char** read_to) : at_(at), read_to_(read_to) {}
    reference operator*() const { return *at_; }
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

// "at line 3, column 1: syntax error while parsing value - ..." from the
// parser's message. Its "last read: '...'" quotes the file's bytes, which need
// not be text: they are shown as a line shows them, so that the reason is
// well-formed UTF-8 on every line, in every cell and in the database alike.
std::string parser_words(const std::string& what) {
    const std::string marker = "parse error ";
    const std::size_t at = what.find(marker);
    return escape_controls(at == std::string::npos ? what : what.substr(at + marker.size()));
}

// "area.name" in lower-case letters and underscores, as rule ids are made.
bool is_rule_id(std::string_view id) {
    const std::size_t dot = id.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot + 1 == id.size()) return false;
    for (std::size_t i = 0; i < id.size(); ++i)
        if (i != dot && !((id[i] >= 'a' && id[i] <= 'z') || id[i] == '_')) return false;
    return true;
}

bool is_date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    return try_parse_yyyymmdd(std::string(text.substr(0, 4)) + std::string(text.substr(5, 2)) +
                              std::string(text.substr(8, 2)))
        .has_value();
}

// The most distinct rules a result may break; the program has a few dozen.
constexpr std::size_t kMaxRules = 256;

bool all_blank(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// The member names of one open object, to find a name given twice. A
// result's objects have a handful of members: they are looked through in
// turn, in strings reused from object to object, so that checking costs no
// allocation. Past kFew names (only a made-up file has such an object) a set
// takes over, so that a huge object stays cheap too.
class MemberNames {
public:
    void clear() {
        used_ = 0;
        many_.clear();
    }
    // False when `name` was given already.
    bool insert(const std::string& name) {
        if (used_ == kFew) {
            if (many_.empty()) many_.insert(few_.begin(), few_.end());
            return many_.insert(name).second;
        }
        for (std::size_t i = 0; i < used_; ++i)
            if (few_[i] == name) return false;
        if (used_ == few_.size()) few_.emplace_back();
        few_[used_++].assign(name);
        return true;
    }

private:
    static constexpr std::size_t kFew = 32;
    std::vector<std::string> few_;
    std::size_t used_ = 0;
    std::set<std::string> many_;
};

// Follows the parser's events through the result's shape. It never stops the
// parser: after the first problem it goes on to the end, so that a file that
// is not JSON at all, or one of a newer schema version, is told as such.
class ResultChecker : public nlohmann::json_sax<Json> {
public:
    ResultChecker(const char* begin, const char* const* read_to, ComparedScan* compared)
        : begin_(begin), read_to_(read_to), compared_(compared) {
        columns_.reserve(kGatheredSheets.size());
        for (std::size_t i = 0; i < kGatheredSheets.size(); ++i) columns_.emplace_back(kMaxGatheredColumns);
    }

    // `rest`: the bytes after the value the parser read.
    ResultReading verdict(std::size_t size, std::string_view rest) {
        ResultReading r;
        if (syntax_) {
            // The parser counts the end of the input as one more character read.
            r.problem = *syntax_at_ > size
                            ? "incomplete JSON: the file ends before the result does (cut off, or still being written)"
                            : "not valid JSON: " + *syntax_;
        } else if (!all_blank(rest)) {
            // Whatever they are (NULs of a file cut short on a disk that was
            // preallocated, a second result written over the first), the file
            // is not one result.
            r.problem = "bytes after the end of the result";
        } else if (duplicate_) {
            // Readers differ in which of the two they keep: the file does not say one thing.
            r.problem = "duplicate member \"" + *duplicate_ + "\"";
        } else if (version_ && *version_ > kResultSchemaVersion) {
            r.problem = "written by a newer program (result schema version " + std::to_string(*version_) +
                        "; this program reads versions up to " + std::to_string(kResultSchemaVersion) + ")";
        } else if (!problem_.empty()) {
            r.problem = "not a scan result: " + problem_;
        } else {
            facts_.schema_version = static_cast<int>(*version_);
            r.facts = std::move(facts_);
        }
        return r;
    }

    // ---- Values ----
    bool null() override { return scalar(Kind::Null); }
    bool boolean(bool v) override {
        bool_ = v;
        return scalar(Kind::Bool);
    }
    bool number_integer(number_integer_t v) override {
        number_ = static_cast<double>(v);
        return whole(v);
    }
    bool number_unsigned(number_unsigned_t v) override {
        number_ = static_cast<double>(v);
        return whole(v > static_cast<number_unsigned_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v));
    }
    bool number_float(number_float_t v, const string_t&) override {
        number_ = v;
        return scalar(Kind::Float);
    }
    bool string(string_t& s) override {
        text_ = &s;
        return scalar(Kind::String);
    }
    bool binary(binary_t&) override { return true; }  // never produced from JSON text

    // ---- Containers ----
    bool start_object(std::size_t) override {
        if (open_objects_ == object_keys_.size()) object_keys_.emplace_back();
        object_keys_[open_objects_++].clear();
        return open(true);
    }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override {
        --open_objects_;
        return close();
    }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        if (!object_keys_[open_objects_ - 1].insert(k) && !duplicate_) duplicate_ = first_characters(k, 40);
        if (ignored_ == 0) key_ = k;
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
        syntax_ = parser_words(e.what());
        syntax_at_ = position;
        return false;
    }

private:
    enum class Kind : std::uint8_t { Null, Bool, Whole, Float, String };
    enum class Frame : std::uint8_t {
        Top,
        Program,
        Facts,
        FactList,
        FactItem,
        Summary,
        SummaryItem,
        Concerns,
        Concern,
        Sheets,
        Rows,
        Row,
        Notes
    };

    // What changed since an earlier scan: optional in either version, and not
    // needed by any reader here.
    static constexpr const char* kChangesMember = "changes";
    static constexpr std::array<const char*, 12> kTopMembers{
        "schema_version", "program",  "computer_name", "dns_host_name", "scan_started", "scan_finished",
        "elevated",       "facts",    "summary",       "concerns",      "sheets",       "notes"};
    // The members that version 2 added, and only it holds.
    static bool is_version2_member(const std::string& name) { return name == "facts" || name == "notes"; }

    static const char* kind_name(Kind k) {
        switch (k) {
            case Kind::Null: return "null";
            case Kind::Bool: return "true or false";
            case Kind::Whole:
            case Kind::Float: return "a number";
            case Kind::String: return "a text";
        }
        return "a value";
    }

    void problem(const std::string& text) {
        if (problem_.empty()) problem_ = text;
    }
    std::size_t here() const { return static_cast<std::size_t>(*read_to_ - begin_); }
    Frame frame() const { return frames_.back(); }

    // ---- Top-level members ----
    int top_index(const std::string& name) const {
        for (std::size_t i = 0; i < kTopMembers.size(); ++i)
            if (name == kTopMembers[i]) return static_cast<int>(i);
        return -1;
    }
    void top_seen(const std::string& name) {
        const int i = top_index(name);
        if (name == kChangesMember) return;  // optional
        if (i < 0)
            problem("unexpected member '" + name + "'");
        else
            top_seen_ |= 1u << i;
    }

    bool whole(std::int64_t v) {
        if (ignored_ == 0 && frames_.size() == 1 && key_ == "schema_version") version_ = v;
        return scalar(Kind::Whole);
    }

    void time_member(const std::string& name, Kind kind, bool keep) {
        if (kind != Kind::String) {
            problem("'" + name + "' is " + kind_name(kind) + ", not a time");
            return;
        }
        const auto t = try_parse_iso8601(*text_);
        if (!t) {
            problem("'" + name + "' is not a time in ISO 8601 with its offset");
        } else if (keep) {
            facts_.scan_started = *text_;
            facts_.started = t->local;
            facts_.utc_offset_minutes = t->utc_offset_minutes;
        }
    }

    void top_scalar(Kind kind) {
        top_seen(key_);
        auto want = [&](Kind wanted, const char* what) {
            if (kind != wanted) problem("'" + key_ + "' is " + kind_name(kind) + ", not " + what);
        };
        if (key_ == "schema_version") {
            if (kind != Kind::Whole)
                problem("'schema_version' is " + std::string(kind_name(kind)) + ", not a whole number");
            else if (version_ && *version_ < kOldestResultVersion)
                problem("unknown result schema version " + std::to_string(*version_));
        } else if (key_ == "computer_name") {
            want(Kind::String, "a text");
            if (kind == Kind::String) facts_.computer_name = *text_;
        } else if (key_ == "dns_host_name") {
            want(Kind::String, "a text");
            if (kind == Kind::String) facts_.dns_host_name = *text_;
        } else if (key_ == "scan_started" || key_ == "scan_finished") {
            time_member(key_, kind, key_ == "scan_started");
        } else if (key_ == "elevated") {
            want(Kind::Bool, "true or false");
            if (kind == Kind::Bool) facts_.elevated = bool_;
        } else if (key_ == "program" || key_ == "sheets" || key_ == "facts" || key_ == "notes") {
            problem("'" + key_ + "' is " + kind_name(kind) + ", not an object");
        } else if (key_ == "summary" || key_ == "concerns") {
            problem("'" + key_ + "' is " + kind_name(kind) + ", not a list");
        } else if (key_ == kChangesMember) {
            problem("'" + key_ + "' is " + kind_name(kind) + ", not an object");
        }
    }

    // ---- Values inside the members ----
    bool scalar(Kind kind) {
        if (ignored_ > 0) return true;
        if (frames_.empty()) {
            problem(std::string("the file holds ") + kind_name(kind) + ", not an object");
            return true;
        }
        switch (frame()) {
            case Frame::Top: top_scalar(kind); break;
            case Frame::Program:
                if (key_ != "name" && key_ != "version")
                    problem("unexpected member '" + key_ + "' in 'program'");
                else if (kind != Kind::String)
                    problem("'program." + key_ + "' is " + kind_name(kind) + ", not a text");
                else
                    item_seen_ |= key_ == "name" ? 1u : 2u;
                break;
            case Frame::SummaryItem:
                if (key_ == "label" && kind == Kind::String) {
                    item_seen_ |= 1u;
                    if (compared_ != nullptr) label_ = *text_;
                } else if (key_ == "value" && (kind == Kind::String || kind == Kind::Null)) {
                    item_seen_ |= 2u;
                    if (compared_ != nullptr && kind == Kind::String) value_ = *text_;
                } else {
                    problem("a 'summary' entry's '" + key_ + "' is " + kind_name(kind));
                }
                break;
            case Frame::Concern:
                if ((key_ == "area" || key_ == "text") && kind == Kind::String) {
                    (key_ == "area" ? area_ : concern_text_) = *text_;
                    item_seen_ |= key_ == "area" ? 1u : 2u;
                } else if (key_ == "rule" && (kind == Kind::String || kind == Kind::Null)) {
                    if (kind == Kind::String && !is_rule_id(*text_))
                        problem("a 'concerns' entry's rule '" + first_characters(*text_, 64) + "' is not a rule id");
                    rule_ = kind == Kind::String ? *text_ : std::string();
                    item_seen_ |= 4u;
                } else {
                    problem("a 'concerns' entry's '" + key_ + "' is " + kind_name(kind));
                }
                break;
            case Frame::Facts: fact_scalar(kind); break;
            case Frame::FactList: fact_list_scalar(kind); break;
            case Frame::FactItem: fact_item_scalar(kind); break;
            case Frame::Notes:
                if (sheet_index(key_) == kDataSheetCount)
                    problem("a note for an unknown sheet '" + key_ + "'");
                else if (kind != Kind::String)
                    problem("the note of sheet '" + key_ + "' is " + kind_name(kind) + ", not a text");
                break;
            case Frame::Row:
                if (kind == Kind::Bool) {
                    problem("a row of sheet '" + sheet_name_ + "' holds true or false in '" + key_ + "'");
                    break;
                }
                if (gathered_ >= 0) add_column();
                if (row_) compare_cell(kind);
                break;
            case Frame::Sheets: problem("sheet '" + key_ + "' is " + kind_name(kind) + ", not a list"); break;
            case Frame::Summary:
            case Frame::Concerns:
            case Frame::Rows: problem("a list holds " + std::string(kind_name(kind)) + " where objects belong"); break;
        }
        return true;
    }

    // A cell of a row that the comparison looks at; the others are not copied.
    void compare_cell(Kind kind) {
        const std::size_t cell = row_->cell_of(key_);
        if (cell == ComparedRowReader::kNotKept) return;
        if (kind == Kind::String)
            row_->set_text(cell, *text_);
        else if (kind == Kind::Null)
            row_->set(cell, Value{});
        else
            row_->set(cell, Value{number_});
    }

    void add_column() {
        if (columns_[static_cast<std::size_t>(gathered_)].column_of(key_) == ColumnIndex::kNone)
            problem("sheet '" + sheet_name_ + "' has more than " + std::to_string(kMaxGatheredColumns) + " columns");
    }

    bool open(bool object) {
        if (ignored_ > 0) {
            ++ignored_;
            return true;
        }
        const char* what = object ? "an object" : "a list";
        auto ignore = [&](const std::string& text) {
            problem(text);
            ++ignored_;
            return true;
        };
        if (frames_.empty()) {
            if (!object) return ignore("the file holds a list, not an object");
            frames_.push_back(Frame::Top);
            return true;
        }
        switch (frame()) {
            case Frame::Top:
                top_seen(key_);
                if (object && key_ == "program") {
                    item_seen_ = 0;
                    frames_.push_back(Frame::Program);
                } else if (object && key_ == "sheets") {
                    sheets_seen_ = 0;
                    frames_.push_back(Frame::Sheets);
                } else if (object && key_ == "facts") {
                    facts_seen_ = 0;
                    facts_.figures.emplace();
                    frames_.push_back(Frame::Facts);
                } else if (object && key_ == "notes") {
                    frames_.push_back(Frame::Notes);
                } else if (!object && key_ == "summary") {
                    list_start_ = here() - 1;
                    frames_.push_back(Frame::Summary);
                } else if (!object && key_ == "concerns") {
                    list_start_ = here() - 1;
                    frames_.push_back(Frame::Concerns);
                } else if (object && key_ == kChangesMember) {
                    ++ignored_;  // its shape is the schema's to check
                } else if (top_index(key_) >= 0 || key_ == kChangesMember) {
                    return ignore("'" + key_ + "' is " + what);
                } else {
                    ++ignored_;
                }
                return true;
            case Frame::Summary:
            case Frame::Concerns:
                if (!object) return ignore(std::string("a list holds ") + what + " where objects belong");
                item_seen_ = 0;
                frames_.push_back(frame() == Frame::Summary ? Frame::SummaryItem : Frame::Concern);
                return true;
            case Frame::Facts: {
                const FactMember* member = fact_seen(key_);
                if (member == nullptr) return ignore("unexpected member 'facts." + key_ + "'");
                fact_ = member;
                const bool list = member->kind == FactKind::Texts || member->kind == FactKind::Antivirus ||
                                  member->kind == FactKind::Firewalls;
                if (!list || object) return ignore("'facts." + key_ + "' is " + what + ", not " + fact_wanted(*member));
                frames_.push_back(Frame::FactList);
                return true;
            }
            case Frame::FactList:
                if (fact_->kind == FactKind::Texts || !object)
                    return ignore("a list item of 'facts." + std::string(fact_->name) + "' is " + what +
                                  ", not " + (fact_->kind == FactKind::Texts ? "a text" : "an object"));
                item_seen_ = 0;
                frames_.push_back(Frame::FactItem);
                return true;
            case Frame::Notes: return ignore("the note of sheet '" + key_ + "' is " + what + ", not a text");
            case Frame::Sheets: {
                const std::size_t known = sheet_index(key_);
                if (known == kDataSheetCount) return ignore("unexpected sheet '" + key_ + "'");
                if (object) return ignore("sheet '" + key_ + "' is an object, not a list");
                sheets_seen_ |= 1u << known;
                sheet_index_ = known;
                sheet_name_ = key_;
                gathered_ = -1;
                for (std::size_t i = 0; i < kGatheredSheets.size(); ++i)
                    if (key_ == kGatheredSheets[i]) gathered_ = static_cast<int>(i);
                list_start_ = here() - 1;
                row_.reset();
                if (compared_ != nullptr && sheet_catalogue()[sheet_index_].compared_at_all)
                    row_.emplace(sheet_catalogue()[sheet_index_], compared_->sheets[sheet_index_]);
                frames_.push_back(Frame::Rows);
                return true;
            }
            case Frame::Rows:
                if (!object) return ignore("sheet '" + sheet_name_ + "' holds a list where rows belong");
                if (gathered_ >= 0) {
                    ++facts_.sheets[static_cast<std::size_t>(gathered_)].row_count;
                    columns_[static_cast<std::size_t>(gathered_)].begin_row();
                }
                if (row_) row_->start_row();
                frames_.push_back(Frame::Row);
                return true;
            case Frame::Program:
            case Frame::SummaryItem:
            case Frame::Concern:
            case Frame::FactItem:
            case Frame::Row: return ignore("'" + key_ + "' holds " + what + " where a single value belongs");
        }
        return true;
    }

    ByteSpan list_span() const { return ByteSpan{list_start_, here() - list_start_}; }

    // What the end of the file decides: the members that depend on the version.
    void top_done() {
        const bool version2 = version_ && *version_ >= 2;
        for (std::size_t i = 0; i < kTopMembers.size(); ++i) {
            const std::string name = kTopMembers[i];
            const bool seen = (top_seen_ & (1u << i)) != 0;
            if (is_version2_member(name) && !version2) {
                if (seen) problem("unexpected member '" + name + "' in a version 1 result");
            } else if (!seen) {
                problem("'" + name + "' is missing");
            }
        }
        if (!version2) {
            facts_.figures.reset();
            if (concerns_with_rule_ > 0) problem("a 'concerns' entry of a version 1 result has a rule");
        } else if (concerns_with_rule_ != facts_.concern_count) {
            problem("a 'concerns' entry lacks its rule");
        }
    }

    // The rule of the concern just read: the one it names, else the one whose text it is.
    void note_rule() {
        std::string id = rule_;
        if (id.empty()) {
            const Rule* rule = rule_of_text(concern_text_);
            if (rule == nullptr) return;
            id = rule->id;
        }
        const auto [it, fresh] = facts_.rules.try_emplace(std::move(id), RuleSeen{area_, concern_text_});
        if (fresh && facts_.rules.size() > kMaxRules) problem("more than " + std::to_string(kMaxRules) + " rules");
    }

    // ---- Facts ----
    static const char* fact_wanted(const FactMember& m) {
        switch (m.kind) {
            case FactKind::Text: return "a text";
            case FactKind::Whole: return "a whole number";
            case FactKind::Number: return "a number";
            case FactKind::Bool: return "true or false";
            case FactKind::Date: return "a date (YYYY-MM-DD)";
            case FactKind::Time: return "a time in ISO 8601 with its offset";
            case FactKind::Texts: return "a list of texts";
            case FactKind::Antivirus:
            case FactKind::Firewalls: return "a list of products";
        }
        return "a value";
    }

    // The member of "facts" named `name`, marked as seen; nullptr for an unknown one.
    const FactMember* fact_seen(const std::string& name) {
        for (std::size_t i = 0; i < kFactMembers.size(); ++i)
            if (name == kFactMembers[i].name) {
                facts_seen_ |= 1u << i;
                return &kFactMembers[i];
            }
        return nullptr;
    }

    void fact_scalar(Kind kind) {
        const FactMember* member = fact_seen(key_);
        if (member == nullptr) {
            problem("unexpected member 'facts." + key_ + "'");
            return;
        }
        if (kind == Kind::Null) return;  // any fact may be unknown
        bool fits = false;
        switch (member->kind) {
            case FactKind::Text: fits = kind == Kind::String; break;
            case FactKind::Whole: fits = kind == Kind::Whole; break;
            case FactKind::Number: fits = kind == Kind::Whole || kind == Kind::Float; break;
            case FactKind::Bool: fits = kind == Kind::Bool; break;
            case FactKind::Date: fits = kind == Kind::String && is_date(*text_); break;
            case FactKind::Time:
                fits = kind == Kind::String && try_parse_iso8601(*text_).has_value();
                break;
            case FactKind::Texts:
            case FactKind::Antivirus:
            case FactKind::Firewalls: break;
        }
        if (!fits) {
            problem("'facts." + key_ + "' is " +
                    (kind == Kind::String ? "the text '" + first_characters(*text_, 40) + "'" : kind_name(kind)) +
                    ", not " + fact_wanted(*member));
            return;
        }
        keep_figure(kind);
    }

    // The facts the Machines sheet shows.
    void keep_figure(Kind kind) {
        MachineFigures& f = *facts_.figures;
        if (kind == Kind::String) {
            if (key_ == "os_caption") f.os_caption = *text_;
            else if (key_ == "serial_number") f.serial_number = *text_;
            else if (key_ == "user") f.user = *text_;
        } else if (kind == Kind::Whole || kind == Kind::Float) {
            if (key_ == "uptime_seconds") f.uptime_seconds = number_;
            else if (key_ == "ram_bytes") f.ram_bytes = number_;
            else if (key_ == "c_total_bytes") f.c_total_bytes = number_;
            else if (key_ == "c_free_bytes") f.c_free_bytes = number_;
            else if (key_ == "temperature_celsius") f.temperature_celsius = number_;
        }
    }

    void fact_list_scalar(Kind kind) {
        if (fact_->kind != FactKind::Texts || kind != Kind::String)
            problem(std::string("a list item of 'facts.") + fact_->name + "' is " + kind_name(kind) + ", not " +
                    (fact_->kind == FactKind::Texts ? "a text" : "an object"));
    }

    void fact_item_scalar(Kind kind) {
        const std::string where = std::string("an entry of 'facts.") + fact_->name + "'";
        if (key_ == "name") {
            if (kind != Kind::String && kind != Kind::Null) problem(where + " has a name that is " + kind_name(kind));
            item_seen_ |= 1u;
        } else if (fact_->kind == FactKind::Antivirus && key_ == "product_state") {
            if (kind != Kind::Whole && kind != Kind::Null)
                problem(where + " has a product_state that is " + kind_name(kind));
            item_seen_ |= 2u;
        } else if (fact_->kind == FactKind::Antivirus && key_ == "healthy") {
            if (kind != Kind::Bool) problem(where + " has 'healthy' that is " + kind_name(kind));
            item_seen_ |= 4u;
        } else {
            problem(where + " has an unexpected member '" + key_ + "'");
        }
    }

    bool close() {
        if (ignored_ > 0) {
            --ignored_;
            return true;
        }
        const Frame done = frame();
        frames_.pop_back();
        switch (done) {
            case Frame::Top: top_done(); break;
            case Frame::Facts:
                for (std::size_t i = 0; i < kFactMembers.size(); ++i)
                    if ((facts_seen_ & (1u << i)) == 0)
                        problem("'facts." + std::string(kFactMembers[i].name) + "' is missing");
                break;
            case Frame::FactList: break;
            case Frame::FactItem: {
                const bool antivirus = fact_->kind == FactKind::Antivirus;
                if (item_seen_ != (antivirus ? 7u : 1u))
                    problem(std::string("an entry of 'facts.") + fact_->name + "' lacks " +
                            (antivirus ? "its name, product_state or healthy" : "its name"));
                break;
            }
            case Frame::Notes: break;
            case Frame::Program:
                if (item_seen_ != 3u) problem("'program' lacks its name or version");
                break;
            case Frame::SummaryItem:
                if (item_seen_ != 3u) problem("a 'summary' entry lacks its label or value");
                if (compared_ != nullptr) compared_->summary.emplace_back(std::move(label_), std::move(value_));
                label_.clear();
                value_.reset();
                break;
            case Frame::Concern: {
                if ((item_seen_ & 3u) != 3u) problem("a 'concerns' entry lacks its area or text");
                if ((item_seen_ & 4u) != 0) ++concerns_with_rule_;
                ++facts_.concern_count;
                if (++facts_.concern_areas[area_] == 1 && facts_.concern_areas.size() > kMaxConcernAreas)
                    problem("more than " + std::to_string(kMaxConcernAreas) + " concern areas");
                note_rule();
                if (compared_ != nullptr) compared_->concerns.push_back(concern_text_);
                area_.clear();
                concern_text_.clear();
                rule_.clear();
                break;
            }
            case Frame::Summary: facts_.summary = list_span(); break;
            case Frame::Concerns: facts_.concerns = list_span(); break;
            case Frame::Sheets:
                for (std::size_t i = 0; i < kDataSheetCount; ++i)
                    if ((sheets_seen_ & (1u << i)) == 0)
                        problem("sheet '" + std::string(sheet_catalogue()[i].name) + "' is missing");
                break;
            case Frame::Rows:
                facts_.sheet_rows[sheet_index_] = list_span();
                if (gathered_ >= 0) {
                    auto& sheet = facts_.sheets[static_cast<std::size_t>(gathered_)];
                    sheet.rows = list_span();
                    sheet.columns = columns_[static_cast<std::size_t>(gathered_)].names();
                }
                gathered_ = -1;
                row_.reset();
                break;
            case Frame::Row: break;
        }
        return true;
    }

    const char* begin_;
    const char* const* read_to_;

    std::vector<Frame> frames_;  // never deeper than Top > Sheets > Rows > Row (or Facts > FactList > FactItem)
    std::size_t ignored_ = 0;    // depth inside a container that does not belong
    std::string key_;            // the member whose value comes next
    const std::string* text_ = nullptr;

    unsigned top_seen_ = 0, item_seen_ = 0, sheets_seen_ = 0, facts_seen_ = 0;
    std::string area_;  // the area of the concern being read
    std::string concern_text_;  // its text
    std::string rule_;  // its rule, as it names it
    std::size_t concerns_with_rule_ = 0;
    const FactMember* fact_ = nullptr;  // the list of facts being read
    double number_ = 0;  // the last number read
    bool bool_ = false;  // the last true or false read
    std::string sheet_name_;
    std::size_t sheet_index_ = 0;  // in sheet_catalogue() order, of the sheet being read
    int gathered_ = -1;  // index in kGatheredSheets of the sheet being read
    std::vector<ColumnIndex> columns_;  // of each gathered sheet
    std::size_t list_start_ = 0;

    ComparedScan* compared_;  // filled as the file is read, when given
    std::string label_;  // the Summary entry being read, for compared_
    std::optional<std::string> value_;
    std::optional<ComparedRowReader> row_;  // of the sheet being read, when compared_ takes its rows

    // The member names of each object open, outermost first (kept for reuse beyond open_objects_).
    std::vector<MemberNames> object_keys_;
    std::size_t open_objects_ = 0;
    std::optional<std::string> duplicate_;  // the first member name given twice in one object

    std::optional<std::int64_t> version_;
    std::optional<std::string> syntax_;
    std::optional<std::size_t> syntax_at_;
    std::string problem_;
    ResultFacts facts_;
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
    Json::sax_parse(TrackedBytes(bytes.data(), &read_to), TrackedBytes(bytes.data() + bytes.size(), &read_to),
                    &checker, nlohmann::json::input_format_t::json, false);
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
