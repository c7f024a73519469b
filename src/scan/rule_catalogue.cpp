#include "scan/rule_catalogue.h"

#include <vector>

#include "base/concerns.h"
#include "scan/rule_settings.h"

namespace kolvari {
namespace {

// The literal pieces of a rule's text, between its placeholders.
std::vector<std::string_view> literal_pieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const std::size_t open = text.find('{');
        const std::size_t close = open == std::string_view::npos ? open : text.find('}', open);
        if (close == std::string_view::npos) {
            pieces.push_back(text);
            return pieces;
        }
        pieces.push_back(text.substr(0, open));
        text.remove_prefix(close + 1);
    }
}

// Whether `concern` is `text` with its placeholders filled by anything.
bool worded_by(std::string_view concern, std::string_view text) {
    const std::vector<std::string_view> pieces = literal_pieces(text);
    if (pieces.size() == 1) return concern == pieces.front();
    const std::string_view first = pieces.front(), last = pieces.back();
    if (concern.size() < first.size() + last.size() || concern.substr(0, first.size()) != first ||
        concern.substr(concern.size() - last.size()) != last)
        return false;
    std::string_view middle = concern.substr(first.size(), concern.size() - first.size() - last.size());
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
        const std::size_t at = middle.find(pieces[i]);
        if (at == std::string_view::npos) return false;
        middle.remove_prefix(at + pieces[i].size());
    }
    return true;
}

}  // namespace

std::string_view rule_area(const Rule& rule) { return concern_area(rule.text); }

namespace {

template <typename Iterator>
std::string filled(const Rule& rule, Iterator value, Iterator end) {
    const std::vector<std::string_view> pieces = literal_pieces(rule.text);
    std::string text(pieces.front());
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        if (value != end) text += *value++;
        text += pieces[i];
    }
    return text;
}

}  // namespace

std::string rule_text(const Rule& rule, std::initializer_list<std::string_view> values) {
    return filled(rule, values.begin(), values.end());
}

const RuleThreshold* rule_threshold(std::string_view rule_id, std::string_view name) {
    for (const RuleThreshold& threshold : kRuleThresholds)
        if (threshold.rule->id == rule_id && threshold.name == name) return &threshold;
    return nullptr;
}

bool rule_names_item(const Rule& rule) {
    const std::size_t open = rule.text.find('{');
    if (open == std::string_view::npos) return false;
    const std::string_view placeholder = rule.text.substr(open, rule.text.find('}', open) + 1 - open);
    for (const std::string_view named : {"{product}", "{value}", "{name}", "{device}"})
        if (placeholder == named) return true;
    return false;
}

std::string item_of_text(const Rule& rule, std::string_view concern) {
    if (!rule_names_item(rule) || !worded_by(concern, rule.text)) return {};
    const std::vector<std::string_view> pieces = literal_pieces(rule.text);
    concern.remove_prefix(pieces[0].size());
    // The item runs to the next literal piece; the last one when it is the only one left.
    const std::string_view next = pieces[1];
    const std::size_t end = pieces.size() == 2 ? concern.size() - next.size() : concern.find(next);
    return std::string(concern.substr(0, end));
}

std::string rule_text(const Rule& rule, const std::vector<std::string>& values) {
    return filled(rule, values.begin(), values.end());
}

// A rule a policy turned off is not judged: its concern is never raised.
void raise_text(const Rule& rule, const std::string& text) {
    if (rule_settings().is_off(rule)) return;
    master_concerns.add(text, ConcernRule{std::string(rule.id), std::string(rule_area(rule)), {}});
}

void raise(const Rule& rule, std::initializer_list<std::string_view> values) {
    if (rule_settings().is_off(rule)) return;
    std::string item;
    if (rule_names_item(rule) && values.size() > 0) item = std::string(*values.begin());
    master_concerns.add(rule_text(rule, values),
                        ConcernRule{std::string(rule.id), std::string(rule_area(rule)), std::move(item)});
}

const Rule* rule_of_text(std::string_view concern) {
    for (const Rule* rule : kRuleCatalogue)
        if (worded_by(concern, rule->text)) return rule;
    return nullptr;
}

const Rule* rule_by_id(std::string_view id) {
    for (const Rule* rule : kRuleCatalogue)
        if (rule->id == id) return rule;
    return nullptr;
}

std::string rule_table_markdown() {
    std::string table = "| rule | area | raised when | text |\n|---|---|---|---|\n";
    auto cell = [](std::string_view s) {
        std::string out;
        for (const char c : s) {
            if (c == '|') out += '\\';
            out += c;
        }
        return out;
    };
    for (const Rule* rule : kRuleCatalogue)
        table += "| `" + std::string(rule->id) + "` | " + cell(rule_area(*rule)) + " | " + cell(rule->condition) +
                 " | " + cell(rule->text) + " |\n";
    return table;
}

}  // namespace kolvari
