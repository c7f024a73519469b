#include "fleet/central_policy.h"

#include <map>
#include <stdexcept>

#include "fleet/result_file.h"
#include "scan/rule_catalogue.h"
#include "scan/sheets.h"

namespace kolvari {
namespace {

std::optional<LocalTime> date_of(const std::optional<std::string>& text) {
    if (!text || text->size() != 10) return std::nullopt;
    return try_parse_yyyymmdd(text->substr(0, 4) + text->substr(5, 2) + text->substr(8, 2));
}

// A time as the scan's clock read it: at the scan's offset from UTC, whatever its own.
LocalTime at_scan_offset(const OffsetTime& t, int scan_offset_minutes) {
    return LocalTime{utc_micros(t.local, t.utc_offset_minutes) + scan_offset_minutes * 60 * kMicrosPerSecond};
}

std::optional<LocalTime> time_of(const std::optional<std::string>& text, int scan_offset_minutes) {
    if (!text) return std::nullopt;
    const auto t = try_parse_iso8601(*text);
    return t ? std::optional(at_scan_offset(*t, scan_offset_minutes)) : std::nullopt;
}

// How the result writes a time column of a sheet.
TimeWritten written_of(const char* sheet, const char* column) {
    for (const SheetColumn& c : sheet_catalogue()[sheet_index(sheet)].columns)
        if (c.name == std::string_view(column)) return c.written;
    throw std::logic_error(std::string("no column ") + column + " on sheet " + sheet);
}

// What each row of a sheet gives `take` of its cells, those it gives; nullopt
// for a sheet the result does not hold. Only the two columns asked are kept.
template <typename T, typename Take>
std::optional<std::vector<T>> rows_of(SaxWorkspace& workspace, std::string_view bytes, const ResultFacts& f,
                                      const char* sheet, const char* first, const char* second, Take take) {
    const ByteSpan span = f.sheet_rows[sheet_index(sheet)];
    if (span.length == 0) return std::nullopt;
    std::vector<T> out;
    Value a, b;
    read_records(
        workspace, bytes, span,
        [&](const std::string& name, Value& value) {
            if (name == first) a = std::move(value);
            else if (name == second) b = std::move(value);
        },
        [&] {
            if (std::optional<T> value = take(a, b)) out.push_back(std::move(*value));
            a = Value{};
            b = Value{};
        });
    return out;
}

FleetStanding standing_of(const Standing& s) {
    FleetStanding out;
    out.state = s.counts() ? FleetStanding::State::Counts : FleetStanding::State::Accepted;
    if (s.acceptance != nullptr)
        out.acceptance = acceptance_text(s.acceptance->reason, s.acceptance->until,
                                         s.state == Standing::State::Expired);
    return out;
}

// The item a concern of `rule` names, kept by its result or read back from its text.
std::string item_of(const ResultFacts& f, std::size_t i, const Rule& rule) {
    const std::string& kept = f.concern_rules[i].item;
    return !kept.empty() ? kept : item_of_text(rule, f.concern_texts[i]);
}

// A moved threshold's rule judged again: the result's concerns of it that the
// facts still raise stay (matched by their item where the rule names one, a
// figure in the text may be rounded otherwise; else by text), the others
// are cleared, and what the facts raise besides is added.
void rejudge(FleetMachine& m, const ResultFacts& f, const std::vector<const Rule*>& rule_of, const Rule& rule,
             const std::vector<RaisedConcern>& raised) {
    std::vector<bool> matched(raised.size(), false);
    const bool by_item = rule_names_item(rule);
    for (std::size_t i = 0; i < rule_of.size(); ++i) {
        if (rule_of[i] != &rule) continue;
        const std::string key = by_item ? item_of(f, i, rule) : f.concern_texts[i];
        bool kept = false;
        for (std::size_t j = 0; j < raised.size(); ++j)
            if ((by_item ? raised[j].item : raised[j].text) == key) {
                kept = true;
                matched[j] = true;
            }
        if (!kept) m.standings[i].state = FleetStanding::State::Cleared;
    }
    for (std::size_t j = 0; j < raised.size(); ++j)
        if (!matched[j])
            m.raised.push_back(FleetConcern{std::string(rule_area(rule)), std::string(rule.id), raised[j].text, {}});
}

}  // namespace

CentralPolicy::CentralPolicy(const Policy* p, std::int64_t now_utc_micros) : policy(p) {
    if (policy == nullptr) return;
    const CivilTime day = civil(LocalTime{now_utc_micros});
    index.emplace(*policy);
    settings = settings_of(*policy);
    today = date_number(day.year, day.month, day.day);
    for (const Rule* rule : kRuleCatalogue)
        if (policy->thresholds.count(std::string(rule->id)) != 0 && policy->off.count(std::string(rule->id)) == 0)
            moved.push_back(rule);
}

bool CentralPolicy::moves(const Rule& rule) const {
    for (const Rule* r : moved)
        if (r == &rule) return true;
    return false;
}

Rejudged judge_thresholds(SaxWorkspace& workspace, std::string_view bytes, const ResultFacts& f,
                          const CentralPolicy& central) {
    Rejudged rejudged;
    if (central.moved.empty()) return rejudged;
    ThresholdFacts held;
    held.now = f.started;
    if (f.figures) {
        held.bios_release_date = date_of(f.figures->bios_release_date);
        held.newest_restore_point = time_of(f.figures->newest_restore_point, f.utc_offset_minutes);
        held.temperature_celsius = f.figures->temperature_celsius;
        held.benchmark_ms = f.figures->benchmark_ms;
    }
    if (central.moves(rules::kHighMemory))
        held.processes = rows_of<ProcessMemory>(
            workspace, bytes, f, sheet::kProcesses, column::kMemoryMb, column::kProcessName,
            [](const Value& mb, Value& name) -> std::optional<ProcessMemory> {
                const double* number = std::get_if<double>(&mb);
                std::string* text = std::get_if<std::string>(&name);
                if (number == nullptr) return std::nullopt;
                return ProcessMemory{text != nullptr ? std::move(*text) : std::string(), *number};
            });
    if (central.moves(rules::kCrashDump)) {
        const TimeWritten written = written_of(sheet::kCrashDumps, column::kCrashDate);
        held.crash_dumps = rows_of<LocalTime>(
            workspace, bytes, f, sheet::kCrashDumps, column::kCrashDate, column::kCrashDate,
            [&](const Value& date, const Value&) -> std::optional<LocalTime> {
                const std::string* text = std::get_if<std::string>(&date);
                const auto t = text != nullptr ? cell_instant(*text, written, f.utc_offset_minutes) : std::nullopt;
                if (!t) return std::nullopt;
                return at_scan_offset(*t, f.utc_offset_minutes);
            });
    }
    rejudged.reserve(central.moved.size());
    for (const Rule* rule : central.moved) rejudged.push_back(threshold_concerns(*rule, held, central.settings));
    return rejudged;
}

void judge_concerns(FleetMachine& m, const ResultFacts& f, const CentralPolicy& central, const Rejudged& rejudged) {
    const std::size_t n = f.concern_texts.size();
    std::vector<const Rule*> rule_of(n, nullptr);
    for (std::size_t i = 0; i < n; ++i)
        rule_of[i] = f.concern_rules[i].id.empty() ? rule_of_text(f.concern_texts[i]) : rule_by_id(f.concern_rules[i].id);
    m.standings.assign(n, FleetStanding{});
    m.raised.clear();
    for (std::size_t r = 0; r < rejudged.size(); ++r)
        if (rejudged[r]) rejudge(m, f, rule_of, *central.moved[r], *rejudged[r]);

    std::vector<Standing> standings;
    if (central.policy != nullptr)
        standings = central.index->judge_all(f.concern_texts, f.concern_rules, m.network_name, m.computer, central.today);
    for (std::size_t i = 0; i < n; ++i) {
        FleetStanding& s = m.standings[i];
        if (s.state == FleetStanding::State::Cleared) continue;
        const std::string& id = rule_of[i] != nullptr ? std::string(rule_of[i]->id) : f.concern_rules[i].id;
        if (central.policy != nullptr && central.policy->off.count(id) != 0) {
            s.state = FleetStanding::State::Off;
        } else if (central.policy != nullptr) {
            s = standing_of(standings[i]);
        } else if (const OwnAcceptance& own = f.concern_acceptances[i]; own.accepted || own.expired) {
            s.state = own.accepted ? FleetStanding::State::Accepted : FleetStanding::State::Counts;
            s.acceptance = acceptance_text(own.reason, own.until, own.expired);
        }
    }
    for (FleetConcern& c : m.raised)
        c.standing = standing_of(central.index->judge(c.rule, item_of_text(*rule_by_id(c.rule), c.text), m.network_name,
                                                      m.computer, central.today));

    // What counts, by area and by rule; a rule is accepted on the machine when
    // every concern of it listed is.
    m.concerns = m.accepted = 0;
    m.concern_areas.clear();
    std::map<std::string, std::pair<std::size_t, std::size_t>> per_rule;  // id -> (listed, accepted)
    auto count = [&](const std::string& area, const std::string& id, const FleetStanding& s) {
        if (!s.listed()) return;
        const bool accepted = s.state == FleetStanding::State::Accepted;
        ++(accepted ? m.accepted : m.concerns);
        m.concern_areas[area] += accepted ? 0 : 1;
        auto& [listed, of_them] = per_rule[id];
        ++listed;
        of_them += accepted ? 1 : 0;
    };
    for (std::size_t i = 0; i < n; ++i)
        count(f.concern_rules[i].area, rule_of[i] != nullptr ? std::string(rule_of[i]->id) : f.concern_rules[i].id,
              m.standings[i]);
    for (const FleetConcern& c : m.raised) count(c.area, c.rule, c.standing);
    m.accepted_rules.clear();
    for (const auto& [id, counts] : per_rule)
        if (!id.empty() && counts.first == counts.second) m.accepted_rules.insert(id);

    // The rules it breaks: those of the concerns the policy lists or turns
    // off; a moved threshold's rule only where the facts are still past it.
    m.rules = f.rules;
    for (const Rule* rule : central.moved) {
        bool breaks = false;
        for (std::size_t i = 0; i < n; ++i) breaks = breaks || (rule_of[i] == rule && m.standings[i].listed());
        for (const FleetConcern& c : m.raised) breaks = breaks || c.rule == rule->id;
        if (breaks)
            m.rules.try_emplace(std::string(rule->id), RuleSeen{std::string(rule_area(*rule)), std::string(rule->text)});
        else
            m.rules.erase(std::string(rule->id));
    }
}

std::vector<ListedConcern> listed_concerns(SaxWorkspace& workspace, const FleetMachine& m, std::string_view bytes) {
    std::vector<ListedConcern> listed;
    listed.reserve(m.concerns + m.accepted);
    ListedConcern c;
    std::size_t i = 0;
    read_concerns(
        workspace, bytes, m.concern_list,
        [&](const std::string& name, Value& value) {
            auto* s = std::get_if<std::string>(&value);
            if (s == nullptr) return;
            if (name == "area") c.area = std::move(*s);
            else if (name == "rule") c.rule = std::move(*s);
            else if (name == "text") c.text = std::move(*s);
        },
        [&] {
            // The file is the one judged (its fingerprint was checked): a standing per concern.
            const FleetStanding& s = m.standings.at(i++);
            if (s.listed()) {
                c.acceptance = s.acceptance;
                listed.push_back(std::move(c));
            }
            c = ListedConcern{};
        });
    for (const FleetConcern& raised : m.raised)
        if (raised.standing.listed()) listed.push_back(ListedConcern{raised.area, raised.rule, raised.text, raised.standing.acceptance});
    return listed;
}

std::string acceptance_text(std::string_view reason, std::string_view until, bool expired) {
    return expired ? "expired " + std::string(until) + ": " + std::string(reason) : std::string(reason);
}

}  // namespace kolvari
