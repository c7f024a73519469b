// The lists of a result that read_result() has checked, walked again in the
// same bytes (its rows, its Summary, its concerns), and the top of a result
// read on its own.
#include <nlohmann/json.hpp>

#include <stdexcept>

#include "fleet/fast_sax.h"
#include "fleet/result_file.h"
#include "scan/facts.h"

namespace kolvari {
namespace {

using Json = nlohmann::json;

// Reads a list of flat objects back for read_records(). A concern's record
// may hold objects of its own (how a policy stood to it): read_concerns()
// passes over them, since read_result() has checked them and no reader here
// needs them; any other list is refused for them.
class RecordWalker : public nlohmann::json_sax<Json> {
public:
    RecordWalker(const std::function<void(const std::string&, Value&)>& field, const std::function<void()>& end,
                 bool nested_passed_over)
        : field_(field), end_(end), nested_passed_over_(nested_passed_over) {}

    bool null() override { return value(Value{}); }
    bool boolean(bool) override { return fail(); }
    bool number_integer(number_integer_t v) override { return value(Value{static_cast<double>(v)}); }
    bool number_unsigned(number_unsigned_t v) override { return value(Value{static_cast<double>(v)}); }
    bool number_float(number_float_t v, const string_t&) override { return value(Value{v}); }
    bool string(string_t& s) override { return value(Value{std::move(s)}); }
    bool binary(binary_t&) override { return fail(); }
    bool start_object(std::size_t) override { return ++depth_ == 2 || nested() || fail(); }
    bool start_array(std::size_t) override { return ++depth_ == 1 || nested() || fail(); }
    bool end_object() override {
        if (--depth_ != 1) return true;
        handed_on_ = true;
        end_();
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return fail(); }

    // Whether a field or a record's end has been handed on.
    bool handed_on() const { return handed_on_; }

private:
    bool nested() const { return nested_passed_over_ && depth_ > 2; }
    bool value(Value&& v) {
        if (nested()) return true;
        if (depth_ != 2) return fail();
        handed_on_ = true;
        field_(key_, v);
        return true;
    }
    static bool fail() { throw std::runtime_error("the list is not one of flat records"); }

    const std::function<void(const std::string&, Value&)>& field_;
    const std::function<void()>& end_;
    const bool nested_passed_over_;
    int depth_ = 0;
    bool handed_on_ = false;
    std::string key_;
};

// Follows the top of a result to its host name, its scan start and, in
// "facts" (which a version-1 result lacks), its machine id and boot time,
// and stops there.
class HeadReader : public nlohmann::json_sax<Json> {
public:
    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool string(string_t& s) override {
        if (depth_ == 1 && key_ == "computer_name") computer_ = s;
        if (depth_ == 1 && key_ == "dns_host_name") host_ = std::move(s);
        if (depth_ == 1 && key_ == "scan_started") started_ = std::move(s);
        // Only a GUID as the scan writes it identifies a machine.
        if (in_facts() && fact_ == "machine_id" && machine_id_of(s) == s) machine_id_ = std::move(s);
        if (in_facts() && fact_ == "boot_time")
            if (const auto t = try_parse_iso8601(s)) boot_ = utc_micros(t->local, t->utc_offset_minutes);
        return scalar();
    }
    bool start_object(std::size_t) override { return ++depth_ > 0; }
    bool start_array(std::size_t) override { return ++depth_ > 1; }  // a list at the top is no result
    bool end_object() override {
        facts_read_ = facts_read_ || in_facts();
        return --depth_ > 0 && !done();
    }
    bool end_array() override { return --depth_ > 0; }
    bool key(string_t& k) override {
        if (depth_ == 1) key_ = std::move(k);
        else if (in_facts()) fact_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    std::optional<ResultHead> head() const {
        if (!host_ || !started_) return std::nullopt;
        ResultHead h;
        const auto started = try_parse_iso8601(*started_);
        if (!started) return std::nullopt;
        h.started = started->local;
        h.utc_offset_minutes = started->utc_offset_minutes;
        h.computer_name = computer_;
        h.dns_host_name = *host_;
        h.scan_started = *started_;
        h.machine_id = machine_id_;
        h.boot_utc_micros = boot_;
        return h;
    }

private:
    bool in_facts() const { return depth_ == 2 && key_ == "facts"; }
    // Both names and the start are read, and the facts after them.
    bool done() const { return host_ && started_ && facts_read_; }
    // Goes on until done.
    bool scalar() const { return depth_ > 0 && !done(); }

    int depth_ = 0;
    std::string key_, fact_;
    std::string computer_;
    std::optional<std::string> host_, started_, machine_id_;
    std::optional<std::int64_t> boot_;
    bool facts_read_ = false;
};

}  // namespace

std::optional<ResultHead> read_result_head(std::string_view head) {
    HeadReader reader;
    Json::sax_parse(head.begin(), head.end(), &reader);
    return reader.head();
}

namespace {

void walk_records(SaxWorkspace& workspace, std::string_view bytes, ByteSpan span,
                  const std::function<void(const std::string& name, Value& value)>& field,
                  const std::function<void()>& end_record, bool nested_passed_over) {
    if (span.length == 0) return;  // a list the result does not have: an optional sheet its scan did not fill
    if (span.offset > bytes.size() || span.length > bytes.size() - span.offset)
        throw std::runtime_error("the list lies beyond the end of the file");
    const std::string_view list = bytes.substr(span.offset, span.length);
    {
        RecordWalker walker(field, end_record, nested_passed_over);
        switch (fast_sax_parse(workspace, list, walker)) {
            case FastParse::Done: return;
            case FastParse::Stopped: throw std::runtime_error("the list could not be read");
            case FastParse::Undecided:
                // Parsed again from the start, which must not hand on a record twice.
                if (walker.handed_on()) throw std::runtime_error("the list could not be read");
                break;
        }
    }
    RecordWalker walker(field, end_record, nested_passed_over);
    if (!Json::sax_parse(list.begin(), list.end(), &walker)) throw std::runtime_error("the list could not be read");
}

}  // namespace

void read_records(SaxWorkspace& workspace, std::string_view bytes, ByteSpan span,
                  const std::function<void(const std::string& name, Value& value)>& field,
                  const std::function<void()>& end_record) {
    walk_records(workspace, bytes, span, field, end_record, false);
}

void read_concerns(SaxWorkspace& workspace, std::string_view bytes, ByteSpan span,
                   const std::function<void(const std::string& name, Value& value)>& field,
                   const std::function<void()>& end_concern) {
    walk_records(workspace, bytes, span, field, end_concern, true);
}

ResultList read_rows(SaxWorkspace& workspace, std::string_view bytes, ByteSpan span) {
    ResultList rows;
    Record row;
    read_records(
        workspace, bytes, span,
        [&](const std::string& name, Value& value) { row.fields.emplace_back(name, std::move(value)); },
        [&] {
            rows.push_back(std::move(row));
            row = Record{};
        });
    return rows;
}

void read_summary(SaxWorkspace& workspace, std::string_view bytes, ByteSpan span,
                  const std::function<void(std::string label, std::optional<std::string> value)>& pair) {
    std::string label;
    std::optional<std::string> value;
    read_records(
        workspace, bytes, span,
        [&](const std::string& name, const Value& v) {
            const auto* text = std::get_if<std::string>(&v);
            if (name == "label")
                label = text != nullptr ? *text : std::string();
            else if (name == "value")
                value = text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
        },
        [&] {
            pair(std::move(label), std::move(value));
            label.clear();
            value.reset();
        });
}

}  // namespace kolvari
