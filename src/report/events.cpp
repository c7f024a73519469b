#include "report/events.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string_view>

#include "base/texts.h"
#include "base/version.h"
#include "report/file_replace.h"
#include "report/json_result.h"
#include "report/summary.h"

namespace kolvari {
namespace {

constexpr std::size_t kNoCap = std::numeric_limits<std::size_t>::max();

// How many bytes of an ill-formed sequence at `i` make one U+FFFD: the lead
// byte and the continuation bytes that fit it so far, as nlohmann's writer of
// the JSON result counts them, so that both files show a bad text alike.
std::size_t ill_formed_length(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t need = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) need = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) need = 3;
    else if (b0 >= 0xF0 && b0 <= 0xF4) need = 4;
    else return 1;
    std::size_t k = 1;
    for (; k < need && i + k < s.size(); ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        unsigned char lo = 0x80, hi = 0xBF;
        if (k == 1 && b0 == 0xE0) lo = 0xA0;
        if (k == 1 && b0 == 0xED) hi = 0x9F;
        if (k == 1 && b0 == 0xF0) lo = 0x90;
        if (k == 1 && b0 == 0xF4) hi = 0x8F;
        if (b < lo || b > hi) break;
    }
    return k;
}

// Appends `s` as the inside of a JSON string, well-formed UTF-8 (ill-formed
// bytes as U+FFFD), escaping what JSON requires, at most `cap` bytes of it
// (never half a character or half an escape). Returns how many bytes of `s`
// were taken.
std::size_t append_escaped(std::string& out, std::string_view s, std::size_t cap) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::size_t start = out.size();
    std::size_t i = 0;
    while (i < s.size()) {
        // A run of plain ASCII goes in one append.
        std::size_t j = i;
        while (j < s.size()) {
            const auto c = static_cast<unsigned char>(s[j]);
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
            ++j;
        }
        if (j > i) {
            const std::size_t room = cap == kNoCap ? j - i : std::min(j - i, cap - (out.size() - start));
            out.append(s.data() + i, room);
            i += room;
            if (i < j) return i;
            continue;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        char buf[8];
        std::size_t n = 0, used = 1;
        if (c == '"' || c == '\\') {
            buf[0] = '\\', buf[1] = static_cast<char>(c), n = 2;
        } else if (c < 0x20) {
            const char* named = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : c == '\b' ? "\\b" : c == '\f' ? "\\f" : nullptr;
            if (named != nullptr) {
                buf[0] = named[0], buf[1] = named[1], n = 2;
            } else {
                const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                std::copy(u, u + 6, buf), n = 6;
            }
        } else {
            char32_t cp = 0;
            used = utf8_sequence_at(s, i, cp);
            if (used == 0) {
                used = ill_formed_length(s, i);
                std::copy_n("\xEF\xBF\xBD", 3, buf), n = 3;
            } else {
                std::copy_n(s.data() + i, used, buf), n = used;
            }
        }
        if (cap != kNoCap && out.size() - start + n > cap) return i;
        out.append(buf, n);
        i += used;
    }
    return i;
}

// One event being written. Its producer may be run twice: once as it is, and
// when the line comes out too long, again with every text cut to the length
// that makes it fit (`cap`), the longest texts first.
class EventLine {
public:
    explicit EventLine(std::size_t cap = kNoCap) : cap_(cap) {}

    void open(std::string_view key) {
        member(key);
        out_ += '{';
        first_ = true;
    }
    // An object that got no member is left out.
    void open_if_any(std::string_view key) {
        marks_.push_back({out_.size(), first_});
        open(key);
    }
    void close() {
        if (!marks_.empty() && first_ && out_.back() == '{') {
            out_.resize(marks_.back().at);
            first_ = marks_.back().first;
        } else {
            out_ += '}';
            first_ = false;
        }
        if (!marks_.empty()) marks_.pop_back();
    }
    // Closes an object opened with open(), not open_if_any().
    void close_plain() {
        out_ += '}';
        first_ = false;
    }
    void text(std::string_view key, std::string_view value) {
        member(key);
        out_ += '"';
        const std::size_t before = out_.size();
        const std::size_t taken = append_escaped(out_, value, cap_);
        sizes_.push_back(out_.size() - before);
        if (taken < value.size()) {
            out_ += kCutMarker;
            out_ += std::to_string(value.size()) + " bytes in all]";
            cut_ = true;
        }
        out_ += '"';
    }
    void texts(std::string_view key, const std::vector<std::string>& values) {
        member(key);
        out_ += '[';
        first_ = true;
        for (const std::string& v : values) text({}, v);
        out_ += ']';
        first_ = false;
    }
    void number(std::string_view key, double value) {
        member(key);
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, value);
        out_.append(buf, r.ptr);
    }
    void whole(std::string_view key, std::int64_t value) {
        member(key);
        out_ += std::to_string(value);
    }
    void boolean(std::string_view key, bool value) {
        member(key);
        out_ += value ? "true" : "false";
    }
    // Text that is JSON already (and holds no long texts).
    void raw(std::string_view key, std::string_view json) {
        member(key);
        out_ += json;
    }
    // Raw bytes of a line being built: the start of a line common to many events.
    void append(std::string_view bytes) { out_ += bytes; }
    void set_first(bool first) { first_ = first; }

    // The line, tagged when a text was cut.
    std::string& finish() {
        if (cut_) {
            out_ += ",\"tags\":[\"";
            out_ += kCutTag;
            out_ += "\"]";
        }
        out_ += "}\n";
        return out_;
    }
    const std::vector<std::size_t>& text_sizes() const { return sizes_; }

private:
    void member(std::string_view key) {
        if (!first_) out_ += ',';
        first_ = false;
        if (key.data() == nullptr) return;  // an element of an array
        out_ += '"';
        out_ += key;
        out_ += "\":";
    }

    struct Mark {
        std::size_t at;
        bool first;
    };
    std::size_t cap_;
    std::string out_;
    bool first_ = true;
    bool cut_ = false;
    std::vector<Mark> marks_;
    std::vector<std::size_t> sizes_;  // of each text written, escaped
};

// The length every text is cut to so that a line of these text sizes, and
// `rest` bytes besides, fits: the longest are cut to one length, the others
// kept.
std::size_t cap_for(std::vector<std::size_t> sizes, std::size_t rest) {
    // Room for the markers, the tag and the newline.
    constexpr std::size_t kSlack = 4096;
    const std::size_t room = kEventLineMax > rest + kSlack ? kEventLineMax - rest - kSlack : 0;
    std::sort(sizes.begin(), sizes.end());
    std::size_t used = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::size_t left = sizes.size() - i;
        if (used + sizes[i] * left > room) return (room - used) / left;
        used += sizes[i];
    }
    return kNoCap;
}

using Producer = std::function<void(EventLine&)>;

void emit(std::string& out, const Producer& produce) {
    EventLine line;
    produce(line);
    std::string& text = line.finish();
    if (text.size() <= kEventLineMax) {
        out += text;
        return;
    }
    std::size_t texts = 0;
    for (const std::size_t s : line.text_sizes()) texts += s;
    EventLine cut(cap_for(line.text_sizes(), text.size() - texts));
    produce(cut);
    out += cut.finish();
}

// One to four hex digits.
bool is_hex_group(std::string_view g) {
    return !g.empty() && g.size() <= 4 &&
           std::all_of(g.begin(), g.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; });
}

bool is_ipv4(std::string_view s) {
    int parts = 0;
    for (std::size_t from = 0;; ++parts) {
        const std::size_t dot = std::min(s.find('.', from), s.size());
        const std::string_view part = s.substr(from, dot - from);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0') ||
            !std::all_of(part.begin(), part.end(), [](char ch) { return ch >= '0' && ch <= '9'; }) ||
            std::stoi(std::string(part)) > 255)
            return false;
        if (dot == s.size()) return parts == 3;
        from = dot + 1;
    }
}

// The groups of one side of an IPv6 address's "::", counted; -1 when it is no such side.
int ipv6_groups(std::string_view side, bool last) {
    if (side.empty()) return 0;
    int groups = 0;
    for (std::size_t from = 0;;) {
        const std::size_t colon = std::min(side.find(':', from), side.size());
        const std::string_view g = side.substr(from, colon - from);
        if (colon == side.size() && last && g.find('.') != std::string_view::npos) return is_ipv4(g) ? groups + 2 : -1;
        if (!is_hex_group(g)) return -1;
        ++groups;
        if (colon == side.size()) return groups;
        from = colon + 1;
    }
}

// An IP address as ECS's ip fields take it (no zone, no brackets).
bool is_ip_literal(std::string_view s) {
    if (s.find(':') == std::string_view::npos) return is_ipv4(s);
    const std::size_t gap = s.find("::");
    if (gap == std::string_view::npos) return ipv6_groups(s, true) == 8;
    if (s.find("::", gap + 1) != std::string_view::npos) return false;
    const int left = ipv6_groups(s.substr(0, gap), false), right = ipv6_groups(s.substr(gap + 2), true);
    return left >= 0 && right >= 0 && left + right < 8;
}

// The fields every event of the scan starts with after its "event" object.
struct Common {
    std::string timestamp;  // "@timestamp":"...",
    std::string host;       // ,"host":{...}
    std::string id_prefix;  // of each event's id, before its number
};

std::string quoted(std::string_view text) {
    std::string out = "\"";
    append_escaped(out, text, kNoCap);
    return out + "\"";
}

// Opens an event: its time, its "event" object with `rest` ("kind" and so
// on, written already) and its id, and the host.
void begin_event(EventLine& line, const Common& c, std::string_view event_members, std::size_t number,
                 bool full_host = false, const std::string& host = {}) {
    line.append(c.timestamp);
    line.append(",\"event\":{");
    line.append(event_members);
    line.append(",\"id\":\"");
    line.append(c.id_prefix);
    line.append(std::to_string(number));
    line.append("\"}");
    line.append(full_host ? host : c.host);
    line.set_first(false);
}

std::string event_members(const char* kind, const char* category, const char* type, const std::string& dataset) {
    return std::string("\"kind\":\"") + kind + "\",\"category\":[\"" + category + "\"],\"type\":[\"" + type +
           "\"],\"module\":\"kolvari\",\"dataset\":\"" + dataset + "\"";
}

// The path of a field split where it opens an object: "kolvari.startup.name"
// into its objects and its own key.
struct Placed {
    std::vector<std::string> objects;
    std::string key;
};

Placed placed(const std::string& path) {
    Placed p;
    std::size_t from = 0;
    for (std::size_t dot; (dot = path.find('.', from)) != std::string::npos; from = dot + 1)
        p.objects.push_back(path.substr(from, dot - from));
    p.key = path.substr(from);
    return p;
}

// A sheet's row events: the fields grouped into their objects, in the order
// of the sheet's columns, an object's fields together.
struct SheetLayout {
    const SheetSpec* catalogue_entry;
    std::string members;  // of the "event" object
    struct Group {
        std::vector<std::string> objects;
        std::vector<std::pair<const SheetColumn*, std::string>> fields;  // column, key
    };
    std::vector<Group> groups;
};

SheetLayout layout_of(const SheetSpec& sheet) {
    SheetLayout layout{&sheet, event_members("state", sheet.ecs_category, "info", event_dataset(sheet)), {}};
    for (const RowField& f : row_fields(sheet)) {
        Placed p = placed(f.path);
        auto it = std::find_if(layout.groups.begin(), layout.groups.end(),
                               [&](const SheetLayout::Group& g) { return g.objects == p.objects; });
        if (it == layout.groups.end()) it = layout.groups.insert(layout.groups.end(), {p.objects, {}});
        it->fields.push_back({f.column, p.key});
    }
    return layout;
}

// A cell as its column's field: a time as ISO 8601, a number as a number;
// a cell not of its column's kind as text beside it ("memory_mb_text").
void cell_field(EventLine& line, const SheetColumn& column, const std::string& key, const Value& v, int offset) {
    if (std::holds_alternative<std::monostate>(v)) return;
    const auto* s = std::get_if<std::string>(&v);
    const auto* d = std::get_if<double>(&v);
    switch (column.kind) {
        case ColumnKind::Text:
            if (s != nullptr) line.text(key, *s);
            else if (std::isfinite(*d)) line.text(key, number_text(*d));
            return;
        case ColumnKind::Number:
            if (d != nullptr) {
                if (std::isfinite(*d)) line.number(key, *d);
            } else {
                line.text(key + "_text", *s);
            }
            return;
        case ColumnKind::Time:
            if (s != nullptr) {
                if (const auto t = cell_instant(*s, column.written, offset))
                    line.text(key, format_iso8601(t->local, t->utc_offset_minutes));
                else
                    line.text(key + "_text", *s);
            } else if (std::isfinite(*d)) {
                line.text(key + "_text", number_text(*d));
            }
            return;
    }
}

// `cells` is scratch space, one cell of the row per column of its sheet.
void row_event(EventLine& line, const SheetLayout& layout, const Record& row, int offset,
               std::vector<const Value*>& cells) {
    const auto& columns = layout.catalogue_entry->columns;
    // A column the row names twice shows its first value, as in the result.
    cells.assign(columns.size(), nullptr);
    for (const auto& [name, value] : row.fields)
        for (std::size_t c = 0; c < columns.size(); ++c)
            if (cells[c] == nullptr && name == columns[c].name) {
                cells[c] = &value;
                break;
            }
    for (const SheetLayout::Group& g : layout.groups) {
        for (const std::string& o : g.objects) line.open_if_any(o);
        for (const auto& [column, key] : g.fields)
            if (const Value* v = cells[static_cast<std::size_t>(column - columns.data())])
                cell_field(line, *column, key, *v, offset);
        for (std::size_t i = 0; i < g.objects.size(); ++i) line.close();
    }
}

// "DOMAIN\user" as ECS has it: the name and, apart, the domain.
void user_fields(EventLine& line, const std::string& user) {
    line.open("user");
    const std::size_t slash = user.find('\\');
    if (slash == std::string::npos) {
        line.text("name", user);
    } else {
        line.text("name", std::string_view(user).substr(slash + 1));
        line.text("domain", std::string_view(user).substr(0, slash));
    }
    line.close_plain();
}

void scan_event(EventLine& line, const ScanResults& r, const Common& c, const std::array<DataSheet, kDataSheetCount>& sheets) {
    const ScanFacts& f = r.facts;
    EventLine host;
    host.open("host");
    if (f.machine_id) host.text("id", *f.machine_id);
    host.text("name", r.dns_host_name.empty() ? r.computer_name : r.dns_host_name);
    host.text("hostname", r.computer_name);
    if (f.domain) host.text("domain", *f.domain);
    if (f.ip_addresses) {
        std::vector<std::string> ips;
        for (const std::string& ip : *f.ip_addresses)
            if (is_ip_literal(ip)) ips.push_back(ip);
        host.texts("ip", ips);
    }
    host.open("os");
    host.text("type", "windows");
    host.text("family", "windows");
    host.text("platform", "windows");
    if (f.os_caption) {
        host.text("full", *f.os_caption);
        const std::string_view caption = *f.os_caption;
        host.text("name", caption.rfind("Microsoft ", 0) == 0 ? caption.substr(10) : caption);
    }
    if (f.os_version) {
        host.text("version", *f.os_version);
        host.text("kernel", *f.os_version);
    }
    host.close_plain();
    host.close_plain();
    const std::string& host_member = host.finish();  // "host":{...}} and a newline
    const std::string host_text = "," + host_member.substr(0, host_member.size() - 2);

    std::string members = event_members("event", "host", "info", "kolvari.scan");
    members += ",\"start\":" + quoted(format_iso8601(r.started, r.utc_offset_minutes));
    members += ",\"end\":" + quoted(format_iso8601(r.finished, r.utc_offset_minutes));
    begin_event(line, c, members, 0, true, host_text);
    if (f.user) user_fields(line, *f.user);
    line.open("kolvari");
    line.open("program");
    line.text("name", kProgramName);
    line.text("version", VERSION);
    line.close_plain();
    line.boolean("elevated", r.elevated);
    line.whole("utc_offset_minutes", r.utc_offset_minutes);
    line.raw("facts", facts_json_text(f, r.utc_offset_minutes));
    line.open("counts");
    line.whole("concerns", static_cast<std::int64_t>(r.concerns.size()));
    if (r.comparison && r.comparison->baseline_file)
        line.whole("changes", static_cast<std::int64_t>(r.comparison->changes.size()));
    line.open("rows");
    for (const DataSheet& s : sheets) {
        if (s.list == nullptr) continue;  // a sheet the scan did not fill: no count, not 0
        const bool placeholder = s.catalogue_entry->placeholder && placeholder_text(*s.list) != nullptr;
        line.whole(field_name(s.name), placeholder ? 0 : static_cast<std::int64_t>(s.list->size()));
    }
    line.close_plain();
    line.close_plain();
    if (r.comparison) {
        line.open("comparison");
        if (r.comparison->baseline_file) {
            line.text("baseline_file", *r.comparison->baseline_file);
            if (r.comparison->baseline_started && try_parse_iso8601(*r.comparison->baseline_started))
                line.text("baseline_started", *r.comparison->baseline_started);
        } else {
            line.text("not_compared", r.comparison->missing);
        }
        line.close_plain();
    }
    line.close_plain();
}

// The concern's rule and its area, and whether the scan's policy accepts it:
// "accepted" is on every concern, so a query never meets it missing or of
// another type; "acceptance" is there when an acceptance names the concern,
// in force or expired.
void concern_event(EventLine& line, const ScanResults& r, std::size_t i) {
    const std::string& text = r.concerns[i];
    const ConcernRule* rule = i < r.concern_rules.size() ? &r.concern_rules[i] : nullptr;
    const std::string area = rule != nullptr ? rule->area : std::string(concern_area(text));
    line.text("message", text);
    if (rule != nullptr && !rule->id.empty()) {
        line.open("rule");
        line.text("id", rule->id);
        line.text("name", rule->id);
        line.text("category", area);
        line.close_plain();
    }
    line.open("kolvari");
    line.open("concern");
    line.text("area", area);
    const Standing* standing = r.policy != nullptr && i < r.standings.size() ? &r.standings[i] : nullptr;
    line.boolean("accepted", standing != nullptr && !standing->counts());
    if (standing != nullptr && standing->acceptance != nullptr) {
        const Acceptance& a = *standing->acceptance;
        line.open("acceptance");
        line.text("reason", a.reason);
        if (!a.until.empty()) line.text("until", a.until);
        line.text("policy", r.policy->name);
        if (!r.policy->version.empty()) line.text("policy_version", r.policy->version);
        line.boolean("expired", standing->state == Standing::State::Expired);
        line.close_plain();
    }
    line.close_plain();
    line.close_plain();
}

void change_event(EventLine& line, const Change& ch, const ScanComparison& c) {
    line.open("kolvari");
    line.open("change");
    line.text("sheet", ch.sheet);
    line.text("item", ch.item);
    if (!ch.field.empty()) line.text("field", ch.field);
    if (ch.before) line.text("before", *ch.before);
    if (ch.after) line.text("after", *ch.after);
    line.text("baseline_file", c.baseline_file.value_or(""));
    if (c.baseline_started && try_parse_iso8601(*c.baseline_started))
        line.text("baseline_started", *c.baseline_started);
    line.close_plain();
    line.close_plain();
}

}  // namespace

std::string event_dataset(const SheetSpec& sheet) { return "kolvari." + field_name(sheet.name); }

std::vector<RowField> row_fields(const SheetSpec& sheet) {
    std::vector<RowField> fields;
    const std::string own = event_dataset(sheet) + ".";
    for (const SheetColumn& c : sheet.columns)
        fields.push_back({&c, c.ecs_field != nullptr ? std::string(c.ecs_field) : own + field_name(c.name)});
    return fields;
}

std::string events_ndjson(const ScanResults& r) {
    const std::string host_name = r.dns_host_name.empty() ? r.computer_name : r.dns_host_name;
    const std::string started = format_iso8601(r.started, r.utc_offset_minutes);
    Common c;
    c.timestamp = "{\"@timestamp\":" + quoted(started);
    c.host = ",\"host\":{" + (r.facts.machine_id ? "\"id\":" + quoted(*r.facts.machine_id) + "," : std::string()) +
             "\"name\":" + quoted(host_name) + ",\"hostname\":" + quoted(r.computer_name) + "}";
    {
        std::string id;
        append_escaped(id, host_name + "/" + started + "/", kNoCap);
        c.id_prefix = id;
    }
    const auto sheets = data_sheets(r);
    std::string out;
    std::size_t number = 0;
    emit(out, [&](EventLine& line) { scan_event(line, r, c, sheets); });
    ++number;

    const std::string concern = event_members("alert", "host", "info", "kolvari.concern");
    for (std::size_t i = 0; i < r.concerns.size(); ++i, ++number)
        emit(out, [&](EventLine& line) {
            begin_event(line, c, concern, number);
            concern_event(line, r, i);
        });

    for (const DataSheet& s : sheets) {
        if (s.list == nullptr || (s.catalogue_entry->placeholder && placeholder_text(*s.list) != nullptr)) continue;
        const SheetLayout layout = layout_of(*s.catalogue_entry);
        std::vector<const Value*> cells;
        for (const Record& row : *s.list) {
            emit(out, [&](EventLine& line) {
                begin_event(line, c, layout.members, number);
                row_event(line, layout, row, r.utc_offset_minutes, cells);
            });
            ++number;
        }
    }

    if (r.comparison && r.comparison->baseline_file) {
        for (const Change& ch : r.comparison->changes) {
            const std::string members =
                event_members("event", "configuration", "change", "kolvari.change") + ",\"action\":\"" + change_word(ch.kind) + "\"";
            emit(out, [&](EventLine& line) {
                begin_event(line, c, members, number);
                change_event(line, ch, *r.comparison);
            });
            ++number;
        }
    }
    return out;
}

void write_events_ndjson(const ScanResults& results, const std::string& path) {
    write_text_file(path, events_ndjson(results));
}

}  // namespace kolvari
