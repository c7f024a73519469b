#include "fleet/result_shape_check.h"

#include "report/json_result.h"
#include "scan/rule_catalogue.h"

namespace kolvari {
namespace {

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

// The most distinct rules a result may break; the program has a few dozen.
constexpr std::size_t kMaxRules = 256;

}  // namespace

ResultChecker::ResultChecker(const char* begin, const char* const* read_to, ComparedScan* compared)
    : begin_(begin), read_to_(read_to), compared_(compared) {
    columns_.reserve(kGatheredSheets.size());
    for (std::size_t i = 0; i < kGatheredSheets.size(); ++i) columns_.emplace_back(kMaxGatheredColumns);
}

ResultReading ResultChecker::verdict(std::size_t size, std::string_view rest) {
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
    } else if (!state_.first_problem.empty()) {
        r.problem = "not a scan result: " + state_.first_problem;
    } else {
        facts_.schema_version = static_cast<int>(*version_);
        r.facts = std::move(facts_);
    }
    return r;
}

// ---- Containers ----
bool ResultChecker::start_object(std::size_t) {
    if (open_objects_ == object_keys_.size()) object_keys_.emplace_back();
    object_keys_[open_objects_++].clear();
    return open(true);
}

bool ResultChecker::end_object() {
    --open_objects_;
    return close();
}

bool ResultChecker::key(string_t& k) {
    if (!object_keys_[open_objects_ - 1].insert(k) && !duplicate_) duplicate_ = first_characters(k, 40);
    if (ignored_ == 0) state_.key = k;
    return true;
}

bool ResultChecker::parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    syntax_ = parser_words(e.what());
    syntax_at_ = position;
    return false;
}

// ---- Top-level members ----
int ResultChecker::top_index(const std::string& name) const {
    for (std::size_t i = 0; i < kTopMembers.size(); ++i)
        if (name == kTopMembers[i]) return static_cast<int>(i);
    return -1;
}

void ResultChecker::top_seen(const std::string& name) {
    const int i = top_index(name);
    if (is_optional_member(name)) return;
    if (i < 0)
        problem("unexpected member '" + name + "'");
    else
        top_seen_ |= 1u << i;
}

bool ResultChecker::whole(std::int64_t v) {
    if (ignored_ == 0 && frames_.size() == 1 && state_.key == "schema_version") version_ = v;
    return scalar(ValueKind::Whole);
}

void ResultChecker::time_member(const std::string& name, ValueKind kind, bool keep) {
    if (kind != ValueKind::String) {
        problem("'" + name + "' is " + kind_name(kind) + ", not a time");
        return;
    }
    const auto t = try_parse_iso8601(*state_.text);
    if (!t) {
        problem("'" + name + "' is not a time in ISO 8601 with its offset");
    } else if (keep) {
        facts_.scan_started = *state_.text;
        facts_.started = t->local;
        facts_.utc_offset_minutes = t->utc_offset_minutes;
    }
}

void ResultChecker::top_scalar(ValueKind kind) {
    top_seen(state_.key);
    auto want = [&](ValueKind wanted, const char* what) {
        if (kind != wanted) problem("'" + state_.key + "' is " + kind_name(kind) + ", not " + what);
    };
    if (state_.key == "schema_version") {
        if (kind != ValueKind::Whole)
            problem("'schema_version' is " + std::string(kind_name(kind)) + ", not a whole number");
        else if (version_ && *version_ < kOldestResultVersion)
            problem("unknown result schema version " + std::to_string(*version_));
    } else if (state_.key == "computer_name") {
        want(ValueKind::String, "a text");
        if (kind == ValueKind::String) facts_.computer_name = *state_.text;
    } else if (state_.key == "dns_host_name") {
        want(ValueKind::String, "a text");
        if (kind == ValueKind::String) facts_.dns_host_name = *state_.text;
    } else if (state_.key == "scan_started" || state_.key == "scan_finished") {
        time_member(state_.key, kind, state_.key == "scan_started");
    } else if (state_.key == "elevated") {
        want(ValueKind::Bool, "true or false");
        if (kind == ValueKind::Bool) facts_.elevated = state_.boolean;
    } else if (state_.key == "program" || state_.key == "sheets" || state_.key == "facts" || state_.key == "notes") {
        problem("'" + state_.key + "' is " + kind_name(kind) + ", not an object");
    } else if (state_.key == "summary" || state_.key == "concerns") {
        problem("'" + state_.key + "' is " + kind_name(kind) + ", not a list");
    } else if (is_optional_member(state_.key)) {
        problem("'" + state_.key + "' is " + kind_name(kind) + ", not an object");
    }
}

// ---- Values inside the members ----
bool ResultChecker::scalar(ValueKind kind) {
    if (ignored_ > 0) return true;
    if (frames_.empty()) {
        problem(std::string("the file holds ") + kind_name(kind) + ", not an object");
        return true;
    }
    switch (frame()) {
        case Frame::Top: top_scalar(kind); break;
        case Frame::Program:
            if (state_.key != "name" && state_.key != "version")
                problem("unexpected member '" + state_.key + "' in 'program'");
            else if (kind != ValueKind::String)
                problem("'program." + state_.key + "' is " + kind_name(kind) + ", not a text");
            else
                item_seen_ |= state_.key == "name" ? 1u : 2u;
            break;
        case Frame::SummaryItem:
            if (state_.key == "label" && kind == ValueKind::String) {
                item_seen_ |= 1u;
                if (compared_ != nullptr) label_ = *state_.text;
            } else if (state_.key == "value" && (kind == ValueKind::String || kind == ValueKind::Null)) {
                item_seen_ |= 2u;
                if (compared_ != nullptr && kind == ValueKind::String) value_ = *state_.text;
            } else {
                problem("a 'summary' entry's '" + state_.key + "' is " + kind_name(kind));
            }
            break;
        case Frame::Concern:
            if ((state_.key == "area" || state_.key == "text") && kind == ValueKind::String) {
                (state_.key == "area" ? area_ : concern_text_) = *state_.text;
                item_seen_ |= state_.key == "area" ? 1u : 2u;
            } else if (state_.key == "rule" && (kind == ValueKind::String || kind == ValueKind::Null)) {
                if (kind == ValueKind::String && !is_rule_id(*state_.text))
                    problem("a 'concerns' entry's rule '" + first_characters(*state_.text, 64) + "' is not a rule id");
                rule_ = kind == ValueKind::String ? *state_.text : std::string();
                item_seen_ |= 4u;
            } else if (state_.key == "item" && kind == ValueKind::String) {
                concern_item_ = *state_.text;
            } else {
                problem("a 'concerns' entry's '" + state_.key + "' is " + kind_name(kind));
            }
            break;
        case Frame::Acceptance:
            // Its shape is the schema's to check; the roll-up shows its words.
            if (kind == ValueKind::String && state_.key == "reason") acceptance_.reason = *state_.text;
            if (kind == ValueKind::String && state_.key == "until") acceptance_.until = *state_.text;
            break;
        case Frame::Facts: facts_check_.member_value(kind); break;
        case Frame::FactList: facts_check_.list_value(kind); break;
        case Frame::FactItem: facts_check_.entry_value(kind); break;
        case Frame::Notes:
            if (sheet_index(state_.key) == kDataSheetCount)
                problem("a note for an unknown sheet '" + state_.key + "'");
            else if (kind != ValueKind::String)
                problem("the note of sheet '" + state_.key + "' is " + kind_name(kind) + ", not a text");
            break;
        case Frame::Row:
            if (kind == ValueKind::Bool) {
                problem("a row of sheet '" + sheet_name_ + "' holds true or false in '" + state_.key + "'");
                break;
            }
            if (gathered_ >= 0) add_column();
            if (row_) compare_cell(kind);
            break;
        case Frame::Sheets: problem("sheet '" + state_.key + "' is " + kind_name(kind) + ", not a list"); break;
        case Frame::Summary:
        case Frame::Concerns:
        case Frame::Rows: problem("a list holds " + std::string(kind_name(kind)) + " where objects belong"); break;
    }
    return true;
}

// A cell of a row that the comparison looks at; the others are not copied.
void ResultChecker::compare_cell(ValueKind kind) {
    const std::size_t cell = row_->cell_of(state_.key);
    if (cell == ComparedRowReader::kNotKept) return;
    if (kind == ValueKind::String)
        row_->set_text(cell, *state_.text);
    else if (kind == ValueKind::Null)
        row_->set(cell, Value{});
    else
        row_->set(cell, Value{state_.number});
}

void ResultChecker::add_column() {
    if (columns_[static_cast<std::size_t>(gathered_)].column_of(state_.key) == ColumnIndex::kNone)
        problem("sheet '" + sheet_name_ + "' has more than " + std::to_string(kMaxGatheredColumns) + " columns");
}

bool ResultChecker::open(bool object) {
    if (ignored_ > 0) {
        ++ignored_;
        return true;
    }
    const char* what = object ? "an object" : "a list";
    // What does not belong is passed over to its end, once its problem is told.
    auto ignore_told = [&] {
        ++ignored_;
        return true;
    };
    auto ignore = [&](const std::string& text) {
        problem(text);
        return ignore_told();
    };
    if (frames_.empty()) {
        if (!object) return ignore("the file holds a list, not an object");
        frames_.push_back(Frame::Top);
        return true;
    }
    switch (frame()) {
        case Frame::Top:
            top_seen(state_.key);
            if (object && state_.key == "program") {
                item_seen_ = 0;
                frames_.push_back(Frame::Program);
            } else if (object && state_.key == "sheets") {
                sheets_seen_ = 0;
                frames_.push_back(Frame::Sheets);
            } else if (object && state_.key == "facts") {
                facts_check_.begin(facts_.figures.emplace());
                frames_.push_back(Frame::Facts);
            } else if (object && state_.key == "notes") {
                frames_.push_back(Frame::Notes);
            } else if (!object && state_.key == "summary") {
                list_start_ = here() - 1;
                frames_.push_back(Frame::Summary);
            } else if (!object && state_.key == "concerns") {
                list_start_ = here() - 1;
                frames_.push_back(Frame::Concerns);
            } else if (object && is_optional_member(state_.key)) {
                ++ignored_;  // its shape is the schema's to check
            } else if (top_index(state_.key) >= 0 || is_optional_member(state_.key)) {
                return ignore("'" + state_.key + "' is " + what);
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
        case Frame::Facts:
            if (!facts_check_.open_member(object)) return ignore_told();
            frames_.push_back(Frame::FactList);
            return true;
        case Frame::FactList:
            if (!facts_check_.open_entry(object)) return ignore_told();
            frames_.push_back(Frame::FactItem);
            return true;
        case Frame::Notes: return ignore("the note of sheet '" + state_.key + "' is " + what + ", not a text");
        case Frame::Sheets: {
            const std::size_t known = sheet_index(state_.key);
            if (known == kDataSheetCount) return ignore("unexpected sheet '" + state_.key + "'");
            if (object) return ignore("sheet '" + state_.key + "' is an object, not a list");
            sheets_seen_ |= 1u << known;
            sheet_index_ = known;
            sheet_name_ = state_.key;
            gathered_ = -1;
            for (std::size_t i = 0; i < kGatheredSheets.size(); ++i)
                if (state_.key == kGatheredSheets[i]) gathered_ = static_cast<int>(i);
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
        case Frame::Concern:
            // How the scan's own policy stood to the concern: its shape is the schema's to check.
            if (object && (state_.key == "accepted" || state_.key == "acceptance_expired")) {
                (state_.key == "accepted" ? acceptance_.accepted : acceptance_.expired) = true;
                frames_.push_back(Frame::Acceptance);
                return true;
            }
            return ignore("'" + state_.key + "' holds " + what + " where a single value belongs");
        case Frame::Acceptance: return ignore_told();  // the schema's to check
        case Frame::Program:
        case Frame::SummaryItem:
        case Frame::FactItem:
        case Frame::Row: return ignore("'" + state_.key + "' holds " + what + " where a single value belongs");
    }
    return true;
}

// What the end of the file decides: the members that depend on the version.
void ResultChecker::top_done() {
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
void ResultChecker::note_rule() {
    std::string id = rule_;
    if (id.empty()) {
        const Rule* rule = rule_of_text(concern_text_);
        if (rule == nullptr) return;
        id = rule->id;
    }
    const auto [it, fresh] = facts_.rules.try_emplace(std::move(id), RuleSeen{area_, concern_text_});
    if (fresh && facts_.rules.size() > kMaxRules) problem("more than " + std::to_string(kMaxRules) + " rules");
}

bool ResultChecker::close() {
    if (ignored_ > 0) {
        --ignored_;
        return true;
    }
    const Frame done = frame();
    frames_.pop_back();
    switch (done) {
        case Frame::Top: top_done(); break;
        case Frame::Facts: facts_check_.end(); break;
        case Frame::FactList: break;
        case Frame::FactItem: facts_check_.end_entry(); break;
        case Frame::Notes: break;
        case Frame::Acceptance: break;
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
            facts_.concern_texts.push_back(concern_text_);
            facts_.concern_rules.push_back(ConcernRule{rule_, area_, concern_item_});
            facts_.concern_acceptances.push_back(std::move(acceptance_));
            if (compared_ != nullptr) compared_->concerns.push_back(concern_text_);
            area_.clear();
            concern_text_.clear();
            concern_item_.clear();
            acceptance_ = OwnAcceptance{};
            rule_.clear();
            break;
        }
        case Frame::Summary: facts_.summary = list_span(); break;
        case Frame::Concerns: facts_.concerns = list_span(); break;
        case Frame::Sheets:
            for (std::size_t i = 0; i < kDataSheetCount; ++i) {
                if ((sheets_seen_ & (1u << i)) != 0) continue;
                if (!sheet_catalogue()[i].optional)
                    problem("sheet '" + std::string(sheet_catalogue()[i].name) + "' is missing");
                else if (compared_ != nullptr)
                    compared_->absent[i] = true;
            }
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

}  // namespace kolvari
