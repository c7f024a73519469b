// The policy file: what it may say, each fault it is refused for with where
// and what is expected, the item and computer patterns, and which acceptance
// holds on a day.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "checkers.h"
#include "base/concerns.h"
#include "scan/policy.h"

namespace kolvari {
namespace {

std::string refusal(std::string_view text) {
    try {
        parse_policy(text, "lab.json");
    } catch (const PolicyError& e) {
        return e.what();
    }
    return "accepted";
}

TEST(Policy, ReadsNameVersionRulesOffThresholdsAndAcceptances) {
    const Policy policy = parse_policy(R"({
        "name": "Lab", "version": "3",
        "rules": {"security.antivirus_unreadable": "off",
                  "firmware.bios_outdated": {"max_age_days": 1460},
                  "hardware.running_hot": {"max_celsius": 92.5}},
        "accept": [{"rule": "security.remote_access_startup", "item": "AnyDesk*", "reason": "our own tool"},
                   {"rule": "service.auto_service_stopped", "item": "Spooler", "computer": "LAB-??",
                    "reason": "no printer", "until": "2027-06-30"}]})",
                                       "lab.json");
    EXPECT_EQ(policy.name, "Lab");
    EXPECT_EQ(policy.version, "3");
    EXPECT_EQ(policy.off, std::set<std::string>{"security.antivirus_unreadable"});
    ASSERT_EQ(policy.accept.size(), 2u);
    EXPECT_EQ(policy.accept[1].until_date, 20270630);
    EXPECT_EQ(policy.accept[1].computer, "LAB-??");
    const RuleSettings settings = settings_of(policy);
    EXPECT_TRUE(settings.is_off(rules::kAntivirusUnreadable));
    EXPECT_FALSE(settings.is_off(rules::kBiosOutdated));
    EXPECT_EQ(settings.value(rules::kBiosOutdated, "max_age_days"), 1460);
    EXPECT_EQ(settings.value(rules::kRunningHot, "max_celsius"), 92.5);
    EXPECT_EQ(settings.value(rules::kHighMemory, "max_mb"), 2500) << "a threshold the policy leaves keeps its default";
    EXPECT_EQ(parse_policy("\xEF\xBB\xBF{\"name\": \"n\", \"version\": 4}", "x").version, "4");
}

TEST(Policy, EveryThresholdOfTheCatalogueIsNamedAndItsDefaultLiesInItsRange) {
    for (const RuleThreshold& t : kRuleThresholds) {
        SCOPED_TRACE(std::string(t.rule->id) + "." + std::string(t.name));
        EXPECT_EQ(rule_threshold(t.rule->id, t.name), &t);
        EXPECT_LE(t.minimum, t.default_value);
        EXPECT_LE(t.default_value, t.maximum);
        EXPECT_EQ(RuleSettings{}.value(*t.rule, t.name), t.default_value);
    }
}

TEST(Policy, ThePublishedSchemaNamesTheCatalogue) {
    const auto schema = nlohmann::json::parse(checkers::read_host_file(checkers::source_file("schema/kolvari-policy.schema.json")));
    const auto& rules = schema["properties"]["rules"]["properties"];
    const auto& ids = schema["properties"]["accept"]["items"]["properties"]["rule"]["enum"];
    ASSERT_EQ(rules.size(), kRuleCatalogue.size());
    ASSERT_EQ(ids.size(), kRuleCatalogue.size());
    std::size_t thresholds = 0;
    for (const Rule* rule : kRuleCatalogue) {
        SCOPED_TRACE(rule->id);
        const std::string id(rule->id);
        ASSERT_TRUE(rules.contains(id));
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end());
        for (const RuleThreshold& t : kRuleThresholds) {
            if (t.rule != rule) continue;
            ++thresholds;
            const auto& named = rules[id]["oneOf"][1]["properties"][std::string(t.name)];
            EXPECT_EQ(named["default"].get<double>(), t.default_value);
            EXPECT_EQ(named["minimum"].get<double>(), t.minimum);
            EXPECT_EQ(named["maximum"].get<double>(), t.maximum);
            EXPECT_EQ(named["type"], t.whole ? "integer" : "number");
        }
    }
    EXPECT_EQ(thresholds, kRuleThresholds.size());
}

TEST(Policy, EachFaultIsRefusedNamingWhereAndWhatIsExpected) {
    struct Case {
        const char* text;
        const char* says;
    } cases[] = {
        {"{\"name\": \"x\",\n  \"rules\": {,}}", "The policy 'lab.json', line 2, column 13: not valid JSON"},
        {"", "line 1, column 1: not valid JSON"},
        {"[1]", "line 1, column 1: expected an object"},
        {"{}", "member name: missing"},
        {R"({"name": ""})", "member name: expected a text that is not empty"},
        {R"({"name": 7})", "member name: expected a string, not 7"},
        {R"({"name": "x", "rule": {}})", "member rule: unknown member; expected name, version, rules or accept"},
        {R"({"name": "x", "rules": []})", "member rules: expected an object of rule ids"},
        {R"({"name": "x", "rules": {"firmware.bios_outdate": "off"}})",
         "member rules.firmware.bios_outdate: no rule has this id"},
        {R"({"name": "x", "rules": {"firmware.bios_outdated": "on"}})",
         "member rules.firmware.bios_outdated: expected \"off\" or an object of thresholds, not \"on\""},
        {R"({"name": "x", "rules": {"firmware.bios_outdated": {"max_days": 3}}})",
         "member rules.firmware.bios_outdated.max_days: no threshold has this name; expected max_age_days"},
        {R"({"name": "x", "rules": {"security.bitlocker_suspended": {"max": 3}}})",
         "member rules.security.bitlocker_suspended.max: this rule has no thresholds"},
        {R"({"name": "x", "rules": {"firmware.bios_outdated": {"max_age_days": "730"}}})",
         "max_age_days: expected a whole number from 1 to 36500, not \"730\""},
        {R"({"name": "x", "rules": {"firmware.bios_outdated": {"max_age_days": 7.5}}})",
         "max_age_days: expected a whole number from 1 to 36500, not 7.5"},
        {R"({"name": "x", "rules": {"firmware.bios_outdated": {"max_age_days": 0}}})",
         "max_age_days: expected a whole number from 1 to 36500, not 0"},
        {R"({"name": "x", "rules": {"hardware.running_hot": {"max_celsius": 151}}})",
         "max_celsius: expected a number from 20 to 150, not 151"},
        {R"({"name": "x", "accept": {}})", "member accept: expected a list of acceptances"},
        {R"({"name": "x", "accept": ["firmware.bios_outdated"]})", "member accept[0]: expected an object"},
        {R"({"name": "x", "accept": [{"rule": "firmware.bios_outdated"}]})",
         "member accept[0].reason: missing; expected why the finding is accepted"},
        {R"({"name": "x", "accept": [{"reason": "r"}]})", "member accept[0].rule: missing"},
        {R"({"name": "x", "accept": [{"rule": "bios", "reason": "r"}]})",
         "member accept[0].rule: no rule has the id 'bios'"},
        {R"({"name": "x", "accept": [{"rule": "firmware.bios_outdated", "reason": ""}]})",
         "member accept[0].reason: expected a text that is not empty"},
        {R"({"name": "x", "accept": [{"rule": "firmware.bios_outdated", "reason": "r", "item": "x"}]})",
         "member accept[0].item: rule firmware.bios_outdated names no item"},
        {R"({"name": "x", "accept": [{"rule": "firmware.bios_outdated", "reason": "r", "why": "x"}]})",
         "member accept[0].why: unknown member"},
        {R"({"name": "x", "accept": [{"rule": "firmware.bios_outdated", "reason": "r", "until": "2027-02-29"}]})",
         "member accept[0].until: expected a date as YYYY-MM-DD (the last day it holds), not \"2027-02-29\""},
        {R"({"name": "x", "accept": [{"rule": "firmware.bios_outdated", "reason": "r", "until": "2027-6-30"}]})",
         "member accept[0].until: expected a date as YYYY-MM-DD"},
        {R"({"name": "x", "accept": [{"rule": "firmware.bios_outdated", "reason": "r", "until": 20270630}]})",
         "member accept[0].until: expected a string, not 20270630"},
        {"\xFF\xFE{\0\"\0", "lab.json', encoding: it is UTF-16; expected JSON saved as UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string said = refusal(c.text);
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(said.find('\n'), std::string::npos) << "one line";
    }
    EXPECT_NE(refusal(std::string(kMaxPolicyBytes + 1, ' ')).find("larger than 8 MB"), std::string::npos);
}

TEST(Policy, WildcardsMatchAnyRunAnyCharacterAndEitherCase) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    } cases[] = {
        {"AnyDesk", "anydesk", true},      {"AnyDesk", "AnyDesk2", false}, {"Any*", "AnyDesk Service", true},
        {"*desk*", "My AnyDesk", true},    {"*", "", true},                {"?", "", false},
        {"LAB-??", "lab-07", true},        {"LAB-??", "LAB-7", false},     {"LAB-??", "LAB-007", false},
        {"*.corp.example", "pc1.CORP.example", true},                       {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXcYb", false},         {"?\xC3\xA9", "x\xC3\xA9", true}, {"\xC3\xA9?", "\xC3\xA9\xC3\xA9", true},
        {"**?*", "x", true},               {"*?", "", false},              {"", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
        EXPECT_EQ(wildcard_match(c.pattern, c.text), c.matches);
    }
    EXPECT_FALSE(wildcard_match("*a*a*a*a*a*c", std::string(5000, 'a'))) << "stars back-track without end";
    EXPECT_TRUE(wildcard_match("*a*a*a*a*a*c", std::string(5000, 'a') + "c"));
    EXPECT_FALSE(wildcard_match("?", "\xFF\xFE")) << "a byte that is no UTF-8 is one character";
}

TEST(Policy, AnAcceptanceHoldsByRuleItemAndComputerThroughItsLastDay) {
    const Policy policy = parse_policy(R"({"name": "Lab", "accept": [
        {"rule": "firmware.bios_outdated", "reason": "vendor has none newer"},
        {"rule": "service.auto_service_stopped", "item": "Spool*", "computer": "LAB-*", "reason": "old", "until": "2026-12-31"},
        {"rule": "service.auto_service_stopped", "item": "Spool*", "computer": "lab-*", "reason": "no printer", "until": "2027-06-30"},
        {"rule": "security.remote_access_startup", "item": "anydesk", "computer": "*.lab.example", "reason": "ours"}]})",
                                       "lab.json");
    const AcceptanceIndex index(policy);
    using State = Standing::State;
    struct Case {
        const char* rule;
        const char* item;
        const char* computer;
        const char* dns;
        DateNumber today;
        State state;
        const char* reason;
    } cases[] = {
        {"firmware.bios_outdated", "", "PC-01", "", 20991231, State::Accepted, "vendor has none newer"},
        {"hardware.running_hot", "", "PC-01", "", 20270101, State::Open, nullptr},
        {"service.auto_service_stopped", "Spooler", "LAB-03", "", 20270630, State::Accepted, "no printer"},
        {"service.auto_service_stopped", "Spooler", "LAB-03", "", 20270701, State::Expired, "old"},
        {"service.auto_service_stopped", "Spooler", "OFFICE-1", "", 20270101, State::Open, nullptr},
        {"service.auto_service_stopped", "wuauserv", "LAB-03", "", 20270101, State::Open, nullptr},
        {"security.remote_access_startup", "AnyDesk", "PC-9", "pc-9.LAB.example", 20270101, State::Accepted, "ours"},
        {"security.remote_access_startup", "AnyDesk", "PC-9", "pc-9.office.example", 20270101, State::Open, nullptr},
        {"security.remote_access_startup", "TeamViewer", "PC-9", "pc-9.lab.example", 20270101, State::Open, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rule) + " " + c.item + " " + c.computer + " " + std::to_string(c.today));
        const Standing standing = index.judge(c.rule, c.item, c.computer, c.dns, c.today);
        EXPECT_EQ(standing.state, c.state);
        EXPECT_EQ(standing.counts(), c.state != State::Accepted);
        if (c.reason == nullptr) {
            EXPECT_EQ(standing.acceptance, nullptr);
        } else {
            ASSERT_NE(standing.acceptance, nullptr);
            EXPECT_EQ(standing.acceptance->reason, c.reason);
        }
    }
}

TEST(Policy, TenThousandAcceptancesAreReadAndIndexed) {
    std::string text = R"({"name": "big", "accept": [)";
    for (int i = 0; i < 10000; ++i)
        text += std::string(i ? "," : "") + R"({"rule": "service.auto_service_stopped", "item": "svc)" +
                std::to_string(i) + R"(.?", "reason": "r"})";
    text += "]}";
    const Policy policy = parse_policy(text, "big.json");
    ASSERT_EQ(policy.accept.size(), 10000u);
    const AcceptanceIndex index(policy);
    EXPECT_EQ(index.judge("service.auto_service_stopped", "SVC9999.x", "PC", "", 20270101).acceptance,
              &policy.accept[9999]);
    EXPECT_EQ(index.judge("service.auto_service_stopped", "other", "PC", "", 20270101).state, Standing::State::Open);
}

}  // namespace
}  // namespace kolvari

namespace kolvari {
namespace {

TEST(PolicyRules, ARuleTurnedOffIsNeverRaisedAndTheOthersKeepTheirItem) {
    for (const Rule* off : kRuleCatalogue) {
        SCOPED_TRACE(off->id);
        master_concerns.clear();
        rule_settings() = RuleSettings{};
        rule_settings().turn_off(off->id);
        for (const Rule* rule : kRuleCatalogue) raise(*rule, {"thing", "2"});
        EXPECT_EQ(master_concerns.count(), kRuleCatalogue.size() - 1);
        for (const ConcernRule& raised : master_concerns.rules()) {
            EXPECT_NE(raised.id, off->id);
            const Rule& rule = *rule_by_id(raised.id);
            EXPECT_EQ(raised.item, rule_names_item(rule) ? "thing" : "");
            EXPECT_EQ(item_of_text(rule, rule_text(rule, {"thing", "2"})), raised.item) << "read back from the text";
        }
    }
    rule_settings() = RuleSettings{};
    master_concerns.clear();
}

TEST(PolicyRules, AVersionOneConcernIsJudgedByItsTextAndItsItemReadBack) {
    const Policy policy = parse_policy(R"({"name": "Lab", "version": "2", "accept": [
        {"rule": "service.auto_service_stopped", "item": "spool*", "reason": "no printer", "until": "2027-01-31"},
        {"rule": "firmware.bios_outdated", "reason": "none newer", "computer": "LAB-*"}]})",
                                       "lab.json");
    const std::vector<std::string> texts = {"Service: Stopped Auto-Service (Spooler)", "Firmware: BIOS is outdated (older than 2 years).",
                                            "Service: Stopped Auto-Service (wuauserv)", "Something: of no rule"};
    const AcceptanceIndex index(policy);
    const auto on = [&](DateNumber day, const char* computer) { return index.judge_all(texts, {}, computer, "", day); };
    using State = Standing::State;
    auto states = [](const std::vector<Standing>& s) {
        std::vector<State> out;
        for (const Standing& x : s) out.push_back(x.state);
        return out;
    };
    EXPECT_EQ(states(on(20270131, "LAB-1")), (std::vector<State>{State::Accepted, State::Accepted, State::Open, State::Open}));
    EXPECT_EQ(states(on(20270201, "OFFICE")), (std::vector<State>{State::Expired, State::Open, State::Open, State::Open}));
    EXPECT_EQ(standing_note(on(20270201, "X")[0], policy), "acceptance expired 2027-01-31 (policy Lab 2: no printer)");
    EXPECT_EQ(standing_note(on(20270101, "LAB-1")[1], policy), "accepted by policy Lab 2: none newer");
    EXPECT_EQ(standing_note(on(20270101, "X")[0], policy), "accepted by policy Lab 2 until 2027-01-31: no printer");
}

}  // namespace
}  // namespace kolvari
