#include "fleet/result_facts_check.h"

#include "base/texts.h"

namespace kolvari {
namespace {

bool is_date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    return try_parse_yyyymmdd(std::string(text.substr(0, 4)) + std::string(text.substr(5, 2)) +
                              std::string(text.substr(8, 2)))
        .has_value();
}

const char* wanted(const FactMember& m) {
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

}  // namespace

void FactsCheck::begin(MachineFigures& figures) {
    members_seen_ = 0;
    figures_ = &figures;
}

// The member of "facts" named `name`, marked as seen; nullptr for an unknown one.
const FactMember* FactsCheck::seen(const std::string& name) {
    for (std::size_t i = 0; i < kFactMembers.size(); ++i)
        if (name == kFactMembers[i].name) {
            members_seen_ |= 1u << i;
            return &kFactMembers[i];
        }
    return nullptr;
}

void FactsCheck::member_value(ValueKind kind) {
    const std::string& key = state_.key;
    const FactMember* member = seen(key);
    if (member == nullptr) {
        state_.problem("unexpected member 'facts." + key + "'");
        return;
    }
    if (kind == ValueKind::Null) return;  // any fact may be unknown
    bool fits = false;
    switch (member->kind) {
        case FactKind::Text: fits = kind == ValueKind::String; break;
        case FactKind::Whole: fits = kind == ValueKind::Whole; break;
        case FactKind::Number: fits = kind == ValueKind::Whole || kind == ValueKind::Float; break;
        case FactKind::Bool: fits = kind == ValueKind::Bool; break;
        case FactKind::Date: fits = kind == ValueKind::String && is_date(*state_.text); break;
        case FactKind::Time:
            fits = kind == ValueKind::String && try_parse_iso8601(*state_.text).has_value();
            break;
        case FactKind::Texts:
        case FactKind::Antivirus:
        case FactKind::Firewalls: break;
    }
    if (!fits) {
        state_.problem("'facts." + key + "' is " +
                       (kind == ValueKind::String ? "the text '" + first_characters(*state_.text, 40) + "'"
                                                  : kind_name(kind)) +
                       ", not " + wanted(*member));
        return;
    }
    keep_figure(kind);
}

// The facts the Machines sheet shows.
void FactsCheck::keep_figure(ValueKind kind) {
    MachineFigures& f = *figures_;
    const std::string& key = state_.key;
    if (kind == ValueKind::String) {
        if (key == "os_caption") f.os_caption = *state_.text;
        else if (key == "serial_number") f.serial_number = *state_.text;
        else if (key == "machine_id") f.machine_id = *state_.text;
        else if (key == "user") f.user = *state_.text;
        else if (key == "bios_release_date") f.bios_release_date = *state_.text;
        else if (key == "newest_restore_point") f.newest_restore_point = *state_.text;
        else if (key == "domain") f.domain = *state_.text;
        else if (key == "boot_time") f.boot_time = *state_.text;
        else if (key == "bitlocker_state") f.bitlocker_state = *state_.text;
        else if (key == "bitlocker_state_reason") f.bitlocker_state_reason = *state_.text;
    } else if (kind == ValueKind::Bool) {
        if (key == "part_of_domain") f.part_of_domain = state_.boolean;
    } else if (kind == ValueKind::Whole || kind == ValueKind::Float) {
        if (key == "uptime_seconds") f.uptime_seconds = state_.number;
        else if (key == "ram_bytes") f.ram_bytes = state_.number;
        else if (key == "c_total_bytes") f.c_total_bytes = state_.number;
        else if (key == "c_free_bytes") f.c_free_bytes = state_.number;
        else if (key == "temperature_celsius") f.temperature_celsius = state_.number;
        else if (key == "benchmark_ms") f.benchmark_ms = state_.number;
    }
}

bool FactsCheck::open_member(bool object) {
    const std::string& key = state_.key;
    const FactMember* member = seen(key);
    if (member == nullptr) {
        state_.problem("unexpected member 'facts." + key + "'");
        return false;
    }
    list_ = member;
    const bool list = member->kind == FactKind::Texts || member->kind == FactKind::Antivirus ||
                      member->kind == FactKind::Firewalls;
    if (!list || object) {
        state_.problem("'facts." + key + "' is " + (object ? "an object" : "a list") + ", not " + wanted(*member));
        return false;
    }
    if (key == "ip_addresses") figures_->ip_addresses.emplace();
    if (member->kind == FactKind::Antivirus) figures_->antivirus.emplace();
    return true;
}

void FactsCheck::list_value(ValueKind kind) {
    if (list_->kind != FactKind::Texts || kind != ValueKind::String) {
        state_.problem(std::string("a list item of 'facts.") + list_->name + "' is " + kind_name(kind) + ", not " +
                       (list_->kind == FactKind::Texts ? "a text" : "an object"));
        return;
    }
    if (figures_->ip_addresses && std::string_view(list_->name) == "ip_addresses")
        figures_->ip_addresses->push_back(*state_.text);
}

bool FactsCheck::open_entry(bool object) {
    if (list_->kind == FactKind::Texts || !object) {
        state_.problem("a list item of 'facts." + std::string(list_->name) + "' is " +
                       (object ? "an object" : "a list") + ", not " +
                       (list_->kind == FactKind::Texts ? "a text" : "an object"));
        return false;
    }
    entry_seen_ = 0;
    if (list_->kind == FactKind::Antivirus) figures_->antivirus->emplace_back();
    return true;
}

void FactsCheck::entry_value(ValueKind kind) {
    const std::string& key = state_.key;
    const std::string where = std::string("an entry of 'facts.") + list_->name + "'";
    AntivirusFact* product = list_->kind == FactKind::Antivirus ? &figures_->antivirus->back() : nullptr;
    if (key == "name") {
        if (kind != ValueKind::String && kind != ValueKind::Null)
            state_.problem(where + " has a name that is " + kind_name(kind));
        else if (product != nullptr && kind == ValueKind::String)
            product->name = *state_.text;
        entry_seen_ |= 1u;
    } else if (product != nullptr && key == "product_state") {
        if (kind != ValueKind::Whole && kind != ValueKind::Null)
            state_.problem(where + " has a product_state that is " + kind_name(kind));
        else if (kind == ValueKind::Whole && state_.number >= 0 && state_.number <= 4294967295.0)
            product->product_state = static_cast<std::uint32_t>(state_.number);
        entry_seen_ |= 2u;
    } else if (product != nullptr && key == "healthy") {
        if (kind != ValueKind::Bool) state_.problem(where + " has 'healthy' that is " + kind_name(kind));
        product->healthy = state_.boolean;
        entry_seen_ |= 4u;
    } else {
        state_.problem(where + " has an unexpected member '" + key + "'");
    }
}

void FactsCheck::end_entry() {
    const bool antivirus = list_->kind == FactKind::Antivirus;
    if (entry_seen_ != (antivirus ? 7u : 1u))
        state_.problem(std::string("an entry of 'facts.") + list_->name + "' lacks " +
                       (antivirus ? "its name, product_state or healthy" : "its name"));
}

void FactsCheck::end() {
    for (std::size_t i = 0; i < kFactMembers.size(); ++i)
        if ((members_seen_ & (1u << i)) == 0 && !kFactMembers[i].later)
            state_.problem("'facts." + std::string(kFactMembers[i].name) + "' is missing");
}

}  // namespace kolvari
