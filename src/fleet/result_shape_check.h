// The check of a result file against the published shape, as the parser's
// events come: the members each object must and may hold, of their kinds, no
// member given twice, the concerns and their rules, the sheets and their rows.
// It keeps what the roll-up needs (ResultFacts) and, when asked, what a
// comparison takes (ComparedScan). It never stops the parser: after the first
// problem it goes on to the end, so that a file that is not JSON at all, or
// one of a newer schema version, is told as such.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fleet/member_names.h"
#include "fleet/result_check.h"
#include "fleet/result_facts_check.h"
#include "fleet/result_file.h"
#include "report/column_index.h"

namespace kolvari {

class ResultChecker : public nlohmann::json_sax<nlohmann::json> {
public:
    // `*read_to` is how far into the bytes from `begin` the parser has read.
    ResultChecker(const char* begin, const char* const* read_to, ComparedScan* compared);

    // What the file is, once parsed; `rest`: the bytes after the value the parser read.
    ResultReading verdict(std::size_t size, std::string_view rest);

    // ---- Values ----
    bool null() override { return scalar(ValueKind::Null); }
    bool boolean(bool v) override {
        state_.boolean = v;
        return scalar(ValueKind::Bool);
    }
    bool number_integer(number_integer_t v) override {
        state_.number = static_cast<double>(v);
        return whole(v);
    }
    bool number_unsigned(number_unsigned_t v) override {
        state_.number = static_cast<double>(v);
        return whole(v > static_cast<number_unsigned_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v));
    }
    bool number_float(number_float_t v, const string_t&) override {
        state_.number = v;
        return scalar(ValueKind::Float);
    }
    bool string(string_t& s) override {
        state_.text = &s;
        return scalar(ValueKind::String);
    }
    bool binary(binary_t&) override { return true; }  // never produced from JSON text

    // ---- Containers ----
    bool start_object(std::size_t) override;
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override;
    bool end_array() override { return close(); }
    bool key(string_t& k) override;

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override;

private:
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
        Acceptance,
        Sheets,
        Rows,
        Row,
        Notes
    };

    // What changed since an earlier scan: optional in either version, and not
    // needed by any reader here.
    static constexpr const char* kChangesMember = "changes";
    // The policy that shaped the scan, written with --policy: optional too,
    // and the concerns say what it accepted.
    static constexpr const char* kPolicyMember = "policy";
    static bool is_optional_member(const std::string& name) { return name == kChangesMember || name == kPolicyMember; }
    static constexpr std::array<const char*, 12> kTopMembers{
        "schema_version", "program", "computer_name", "dns_host_name", "scan_started", "scan_finished",
        "elevated",       "facts",   "summary",       "concerns",      "sheets",       "notes"};
    // The members that version 2 added, and only it holds.
    static bool is_version2_member(const std::string& name) { return name == "facts" || name == "notes"; }

    void problem(const std::string& text) { state_.problem(text); }
    std::size_t here() const { return static_cast<std::size_t>(*read_to_ - begin_); }
    Frame frame() const { return frames_.back(); }
    ByteSpan list_span() const { return ByteSpan{list_start_, here() - list_start_}; }

    int top_index(const std::string& name) const;
    void top_seen(const std::string& name);
    bool whole(std::int64_t v);
    void time_member(const std::string& name, ValueKind kind, bool keep);
    void top_scalar(ValueKind kind);
    bool scalar(ValueKind kind);
    void compare_cell(ValueKind kind);
    void add_column();
    bool open(bool object);
    void top_done();
    void note_rule();
    bool close();

    const char* begin_;
    const char* const* read_to_;

    CheckState state_;
    FactsCheck facts_check_{state_};
    std::vector<Frame> frames_;  // never deeper than Top > Sheets > Rows > Row (or Facts > FactList > FactItem)
    std::size_t ignored_ = 0;    // depth inside a container that does not belong

    unsigned top_seen_ = 0, item_seen_ = 0, sheets_seen_ = 0;
    std::string area_;          // the area of the concern being read
    std::string concern_text_;  // its text
    std::string rule_;          // its rule, as it names it
    std::string concern_item_;  // the item it names, when the result keeps it
    OwnAcceptance acceptance_;  // how the scan's own policy stood to it
    std::size_t concerns_with_rule_ = 0;
    std::string sheet_name_;
    std::size_t sheet_index_ = 0;       // in sheet_catalogue() order, of the sheet being read
    int gathered_ = -1;                 // index in kGatheredSheets of the sheet being read
    std::vector<ColumnIndex> columns_;  // of each gathered sheet
    std::size_t list_start_ = 0;

    ComparedScan* compared_;  // filled as the file is read, when given
    std::string label_;       // the Summary entry being read, for compared_
    std::optional<std::string> value_;
    std::optional<ComparedRowReader> row_;  // of the sheet being read, when compared_ takes its rows

    // The member names of each object open, outermost first (kept for reuse beyond open_objects_).
    std::vector<MemberNames> object_keys_;
    std::size_t open_objects_ = 0;
    std::optional<std::string> duplicate_;  // the first member name given twice in one object

    std::optional<std::int64_t> version_;
    std::optional<std::string> syntax_;
    std::optional<std::size_t> syntax_at_;
    ResultFacts facts_;
};

}  // namespace kolvari
