// Which scans are one computer: by name, and by machine id across a rename.
#include <gtest/gtest.h>

#include "fleet/identity.h"

namespace kolvari {
namespace {

constexpr std::int64_t kDay = 86400LL * 1000000;
const std::string kId = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
const std::string kOther = "0a1b2c3d-4e5f-4061-8273-849506172839";

// A scan on `day`, of a Windows started an hour before it.
ScanIdentity scan(const std::string& name, std::int64_t day, std::optional<std::string> id = kId) {
    return ScanIdentity{name + ".corp.example", name, std::move(id), day * kDay, day * kDay - kDay / 24};
}

// The same, of a Windows started on `boot_day` and not since.
ScanIdentity scan_booted(const std::string& name, std::int64_t day, std::int64_t boot_day) {
    ScanIdentity s = scan(name, day);
    s.boot_utc = boot_day * kDay;
    return s;
}

TEST(Identity, NamesJoinWhereOneMachineIdFollowsAnotherAndStayApartWhereTheyInterleave) {
    struct Case {
        const char* what;
        std::vector<ScanIdentity> scans;
        std::vector<ComputerScans> computers;
    };
    const std::vector<Case> cases = {
        {"one name, its scans one computer", {scan("pc-a", 1), scan("PC-A", 2)}, {{{0, 1}, {}}}},
        {"renamed: every scan of the old name before the new one's", {scan("pc-a", 1), scan("pc-a", 2), scan("pc-b", 3)},
         {{{0, 1, 2}, {}}}},
        {"renamed twice, listed out of order", {scan("pc-c", 5), scan("pc-a", 1), scan("pc-b", 3)}, {{{0, 1, 2}, {}}}},
        {"the same id at the same time: two computers, each told of the other", {scan("pc-a", 1), scan("pc-b", 1)},
         {{{0}, {1}}, {{1}, {0}}}},
        {"interleaved scans: two computers", {scan("pc-a", 1), scan("pc-b", 2), scan("pc-a", 3)},
         {{{0, 2}, {1}}, {{1}, {0}}}},
        {"an old name before two clones joins neither", {scan("pc-a", 1), scan("pc-b", 3), scan("pc-c", 3)},
         {{{0}, {}}, {{1}, {2}}, {{2}, {1}}}},
        {"one after another without a restart between: no rename, two computers",
         {scan_booted("pc-a", 2, 0), scan_booted("pc-b", 3, 0)}, {{{0}, {1}}, {{1}, {0}}}},
        {"a restart after the old name's last scan: renamed", {scan_booted("pc-a", 1, 0), scan_booted("pc-b", 3, 2)},
         {{{0, 1}, {}}}},
        {"the new name's first scan without a boot time: no rename",
         {scan("pc-a", 1), ScanIdentity{"pc-b.corp.example", "pc-b", kId, 2 * kDay, std::nullopt}},
         {{{0}, {1}}, {{1}, {0}}}},
        {"no machine id (version 1, or unreadable): by name only", {scan("pc-a", 1, std::nullopt), scan("pc-b", 2, std::nullopt)},
         {{{0}, {}}, {{1}, {}}}},
        {"a name that gained an id on upgrading stays one computer, and its rename follows",
         {scan("pc-a", 1, std::nullopt), scan("pc-a", 2), scan("pc-b", 3)}, {{{0, 1, 2}, {}}}},
        {"set up anew: one name, two ids, one computer", {scan("pc-a", 1, kOther), scan("pc-a", 2)}, {{{0, 1}, {}}}},
        {"two ids, two names: two computers", {scan("pc-a", 1, kOther), scan("pc-b", 2)}, {{{0}, {}}, {{1}, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<ComputerScans> got = computers_of(c.scans);
        ASSERT_EQ(got.size(), c.computers.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].scans, c.computers[i].scans) << i;
            EXPECT_EQ(got[i].clones, c.computers[i].clones) << i;
        }
    }
}

}  // namespace
}  // namespace kolvari
