// The rule catalogue: ids that stay, texts the probes raise through it, texts
// traced back to their rule, and the README's table made from it.
#include <gtest/gtest.h>

#include <set>

#include "base/concerns.h"
#include "checkers.h"
#include "report/summary.h"
#include "scan/rule_catalogue.h"

namespace kolvari {
namespace {

TEST(RuleCatalogue, IdsAreUniqueAndNameTheirArea) {
    std::set<std::string_view> ids;
    for (const Rule* rule : kRuleCatalogue) {
        SCOPED_TRACE(rule->id);
        EXPECT_TRUE(ids.insert(rule->id).second) << "a second rule with this id";
        const std::string area(rule_area(*rule));
        EXPECT_EQ(area, concern_area(std::string(rule->text))) << "the area is what the concern shows";
        // "security.bitlocker_suspended": the area in lower case, spaces as underscores.
        std::string prefix = ascii_lower(area);
        for (char& c : prefix)
            if (c == ' ') c = '_';
        EXPECT_EQ(rule->id.substr(0, rule->id.find('.')), prefix);
        // As the result's schema publishes an id: letters and underscores either side of one dot.
        const std::string_view name = rule->id.substr(rule->id.find('.') + 1);
        EXPECT_FALSE(name.empty());
        for (const char c : name) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << "'" << c << "' in " << rule->id;
        EXPECT_FALSE(rule->condition.empty());
    }
}

// Every text a rule can raise is traced back to that rule and no other,
// whatever the PC named, control characters and another rule's words included.
TEST(RuleCatalogue, EachRaisedTextIsTracedBackToItsRule) {
    const std::vector<std::string> values = {"AnyDesk", "", "x (y)", "Security: AV (z) may be disabled or outdated.",
                                             "line\r\nbreak", "42"};
    for (const Rule* rule : kRuleCatalogue) {
        for (const std::string& v : values) {
            SCOPED_TRACE(std::string(rule->id) + " with '" + v + "'");
            master_concerns.clear();
            raise(*rule, {v, v});
            ASSERT_EQ(master_concerns.count(), 1u);
            const Rule* found = rule_of_text(master_concerns.entries()[0]);
            ASSERT_NE(found, nullptr) << master_concerns.entries()[0];
            EXPECT_EQ(found->id, rule->id) << master_concerns.entries()[0];
        }
    }
    master_concerns.clear();
    EXPECT_EQ(rule_text(rules::kHighMemory, {"chrome.exe", "2600"}), "Process: chrome.exe High RAM usage (2600MB).");
    EXPECT_EQ(rule_of_text("Process: chrome.exe used a lot"), nullptr);
    EXPECT_EQ(rule_of_text("Firmware: BIOS is outdated."), nullptr) << "not the rule's words";
    EXPECT_EQ(rule_by_id("hardware.running_hot"), &rules::kRunningHot);
    EXPECT_EQ(rule_by_id("hardware.cold"), nullptr);
}

TEST(RuleCatalogue, TheReadmeTableIsTheCatalogue) {
    const std::string readme = checkers::read_host_file(checkers::source_file("README.md"));
    const std::string begin = "<!-- rule catalogue: generated from src/scan/rule_catalogue.h";
    const std::string end = "<!-- end of rule catalogue -->";
    const std::size_t from = readme.find(begin);
    ASSERT_NE(from, std::string::npos) << "README.md has no rule catalogue";
    const std::size_t table = readme.find('\n', from) + 1;
    const std::size_t to = readme.find(end, table);
    ASSERT_NE(to, std::string::npos);
    EXPECT_EQ(readme.substr(table, to - table), rule_table_markdown())
        << "put this table into README.md:\n"
        << rule_table_markdown();
}

}  // namespace
}  // namespace kolvari
