#include "scan/software_rules.h"

#include <cstdio>

#include "base/texts.h"
#include "scan/probes.h"
#include "scan/sheets.h"

namespace kolvari {
namespace {

bool all_digits(std::string_view s) {
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}

int number_of(std::string_view digits) {
    int n = 0;
    for (const char c : digits) n = n * 10 + (c - '0');
    return n;
}

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Before this no Windows program was installed; a year below it is a
// writer's slip (a 0, a two-digit year).
constexpr int kFirstYear = 1980;

std::string text_or_empty(const std::optional<std::string>& v) { return v ? *v : std::string(); }

Record row(std::string name, std::string version, std::string publisher, std::string date, const std::string& scope,
           std::string key) {
    return Record{{column::kName, std::move(name)},       {column::kVersion, std::move(version)},
                  {column::kPublisher, std::move(publisher)}, {column::kInstallDate, std::move(date)},
                  {column::kScope, scope},                {column::kKey, std::move(key)}};
}

}  // namespace

bool windows_lists(const UninstallEntry& entry) {
    if (entry.error) return true;
    if (!entry.name || entry.name->empty()) return false;
    if (entry.system_component && *entry.system_component == 1) return false;
    return !entry.parent_key || entry.parent_key->empty();
}

std::string install_date_text(std::string_view stored) {
    std::string_view year, month, day;
    if (stored.size() == 8 && all_digits(stored)) {
        year = stored.substr(0, 4), month = stored.substr(4, 2), day = stored.substr(6, 2);
    } else if (stored.size() == 10 && (stored[4] == '-' || stored[4] == '/' || stored[4] == '.') &&
               stored[7] == stored[4]) {
        year = stored.substr(0, 4), month = stored.substr(5, 2), day = stored.substr(8, 2);
    } else {
        return {};
    }
    if (!all_digits(year) || !all_digits(month) || !all_digits(day)) return {};
    const int y = number_of(year), m = number_of(month), d = number_of(day);
    if (y < kFirstYear || m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) return {};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

ResultList software_rows(const std::vector<SoftwareSource>& sources) {
    ResultList rows;
    for (const SoftwareSource& source : sources) {
        if (source.error) {
            rows.push_back(row(kAbsentText, {}, {}, {}, source.scope, kAbsentText));
            continue;
        }
        for (const UninstallEntry& e : source.entries) {
            if (!windows_lists(e)) continue;
            const std::string key = e.key.empty() ? std::string(kAbsentText) : e.key;
            if (e.error) {
                rows.push_back(row(kAbsentText, {}, {}, {}, source.scope, key));
                continue;
            }
            rows.push_back(row(*e.name, text_or_empty(e.version), text_or_empty(e.publisher),
                               e.install_date ? install_date_text(*e.install_date) : std::string(), source.scope,
                               key));
        }
    }
    return rows;
}

ResultList program_rows(const std::vector<const SoftwareSource*>& sources) {
    ResultList rows;
    for (const SoftwareSource* source : sources)
        for (const UninstallEntry& e : source->entries)
            if (e.program_name)
                rows.push_back(Record{{column::kProgramName, *e.program_name}, {column::kVerdict, std::string("Healthy")}});
    return rows;
}

std::vector<std::string> software_warnings(const std::vector<SoftwareSource>& sources) {
    std::vector<std::string> lines;
    for (const SoftwareSource& source : sources) {
        if (source.error) {
            lines.push_back("Could not read the programs of " + source.scope + " (" + source.where +
                            "): " + *source.error);
            continue;
        }
        std::size_t failed = 0;
        const std::string* first = nullptr;
        for (const UninstallEntry& e : source.entries)
            if (e.error && failed++ == 0) first = &*e.error;
        if (failed > 0)
            lines.push_back("Could not read " + std::to_string(failed) + " of the " +
                            std::to_string(source.entries.size()) + " programs of " + source.scope + " (" +
                            source.where + "): " + *first);
    }
    return lines;
}

bool is_other_user_hive(std::string_view subkey, std::string_view own_sid) {
    constexpr std::string_view kSidPrefix = "S-1-", kClasses = "_Classes";
    if (ascii_lower(subkey.substr(0, kSidPrefix.size())) != ascii_lower(kSidPrefix)) return false;
    if (subkey.size() >= kClasses.size() &&
        ascii_lower(subkey.substr(subkey.size() - kClasses.size())) == ascii_lower(kClasses))
        return false;
    return ascii_lower(subkey) != ascii_lower(own_sid);
}

}  // namespace kolvari
