// kolvari.exe --fleet against the twin: which result stands for which
// computer, what the workbook shows (checked by an independent reader against
// the input files), and every bad file and fault the roll-up meets.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "checkers.h"
#include "fleet/expected_list.h"
#include "fleet/fleet_workbook.h"
#include "fleet/result_file.h"
#include "fleet_fixture.h"
#include "report/summary.h"
#include "run/unattended.h"
#include "scan/policy.h"

namespace kolvari {
namespace {

using nlohmann::json;
using namespace fleetfixture;
namespace fs = std::filesystem;


// Returns a reference into `wb`, so the workbook has to be a named object that outlives the
// result; the tests keep it in a local for that reason. A sheet that is absent throws, which ends
// the test with the sheet's name instead of failing later on an unrelated cell.
const json& sheet(const json& wb, const std::string& name) {
    for (const json& s : wb["sheets"])
        if (s["name"] == name) return s;
    throw std::runtime_error("no sheet " + name);
}

// Looks a cell up by its reference, such as "B3". A cell the reader did not list gives a null
// json, so a comparison with an expected value fails plainly instead of dereferencing the end
// iterator. The Flag checks further down use that null to tell an empty cell from one with text.
json value(const json& s, const std::string& ref) {
    const auto it = s["cells"].find(ref);
    return it == s["cells"].end() ? json() : (*it)["value"];
}

// The fill colour is compared as ARGB text: FF for alpha, FF for red, then 00 for green and 00 for
// blue. An absent cell counts as not red, so a test that expects no red also passes on an empty
// cell. For a cell that is there, the reader has to supply a fill with its "fg", since a const
// json cannot create missing members.
bool is_red(const json& s, const std::string& ref) {
    const auto it = s["cells"].find(ref);
    return it != s["cells"].end() && (*it)["fill"]["fg"] == "FFFF0000";
}

// The letters of the column whose header is `header`: columns move as the
// sheet gains some, so a test names them by their headers.
std::string letters_of(const json& s, const std::string& header) {
    for (const auto& [ref, cell] : s["cells"].items())
        if (ref.size() > 1 && ref.substr(ref.find_first_of("0123456789")) == "1" && cell["value"] == header)
            return ref.substr(0, ref.size() - 1);
    throw std::runtime_error("no column " + header);
}

// The cell of that column in `row`.
std::string at(const json& s, const std::string& header, int row) { return letters_of(s, header) + std::to_string(row); }
std::string at(const json& s, const std::string& header, const std::string& row) { return letters_of(s, header) + row; }

// Its number, counting from 1.
int column_number(const json& s, const std::string& header) {
    int n = 0;
    for (const char c : letters_of(s, header)) n = n * 26 + (c - 'A' + 1);
    return n;
}

class Fleet : public FleetFolder {
protected:
    std::string workbook() const { return host_folder() + "/Kolvari_Fleet.xlsx"; }

    // The independent reader's verdict on the workbook, the folder, and what was printed.
    // `more`: the roll-up's own options, as the reader takes them.
    std::string checked(int exit_code, const std::vector<std::string>& more = {}) const {
        // The check judges the last `run`, because `run` clears `printed` each time; call it
        // before the next run. The printed lines go to a file beside the results folder, not in
        // it, so that the folder the reader inspects holds no extra file.
        const std::string out = dir.path() + "/stdout.txt";
        std::ofstream lines(out);
        for (const std::string& line : printed) lines << line << "\n";
        // Closing flushes the lines to disk. Without it the Python process could find the file
        // empty or cut short, since `lines` would stay open until the method returns.
        lines.close();
        // The reader gets the twin's clock and offset instead of the host's time, so scan ages and
        // staleness come out the same on whatever day the test runs.
        std::vector<std::string> args{host_folder(), workbook(), "--stdout", out, "--exit", std::to_string(exit_code),
                                      "--now", format_iso8601(fake.clock, fake.utc_offset)};
        args.insert(args.end(), more.begin(), more.end());
        std::string said;
        // Success gives an empty string and failure gives what the reader said. Callers compare
        // with "" instead of testing a bool, so a failed check shows the reader's own words in the
        // test output.
        return checkers::run_python("tests/check_fleet.py", args, said) == 0 ? std::string() : said;
    }

    // What the independent reader of the database says of a roll-up with the
    // policy `twin_policy` (on the host: `host_policy`); empty when it agrees.
    std::string db_checked(const std::string& twin_policy, const std::string& host_policy) {
        const int status = run({"--fleet", kFolder, "--policy", twin_policy, "--out", kFolder + "\\with-db.xlsx",
                                "--db", kFolder + "\\fleet.db"});
        if (status > kExitConcerns) return "the roll-up exited " + std::to_string(status);
        std::string said;
        return checkers::run_python("tests/check_fleet_db.py",
                                    {host_folder(), host_folder() + "/fleet.db", "--policy", host_policy, "--now",
                                     format_iso8601(fake.clock, fake.utc_offset)},
                                    said, true) == 0
                   ? std::string()
                   : said;
    }
};

TEST_F(Fleet, NewestScanStandsForEachComputerAndAnIndependentReaderAgrees) {
    Pc a;  // scanned twice; the later scan, in another time zone, has fewer concerns
    a.host = "PC-A.corp.example";
    a.started = twin::at(2026, 12, 15, 10, 0, 0);
    a.utc_offset = 120;  // 08:00 UTC
    a.concerns = {"Security: Unauthorized tool in Startup Registry (AnyDesk)", "Firmware: BIOS is outdated."};
    a.startup = {{{"Name", std::string("AnyDesk")},
                  {"Command", std::string("C:\\Tools\\AnyDesk.exe")},
                  {"AI Status", std::string("ALERT: Unauthorized Startup")}}};
    a.programs = {program("AnyDesk", "8.0"), program("Contoso Suite", "1.2")};
    a.bios = "OUTDATED (2019-01-01)";
    put("Kolvari_Result_PC-A_20261215-100000.json", result_of(a));
    a.host = "pc-a.corp.example";
    a.started = twin::at(2026, 12, 15, 9, 30, 0);
    a.utc_offset = 0;  // 09:30 UTC: the newer scan, though its local time is earlier
    a.concerns = {"Firmware: BIOS is outdated."};
    put("Kolvari_Result_PC-A_20261215-093000.json", result_of(a));

    Pc b;  // nothing to worry about
    b.host = "pc-b.corp.example";
    b.programs = {program("Contoso Suite", "1.3")};
    b.extensions = {{{"Browser", std::string("Edge")}, {"Name", std::string("Ad Blocker")}, {"Rating", 4.5}}};
    put("Kolvari_Result_PC-B.json", result_of(b));

    Pc c;  // the most concerns, and a name that sorts first among equals
    c.host = "pc-c.corp.example";
    c.concerns = {"Service: Stopped Auto-Service (Spooler)", "Service: Stopped Auto-Service (wuauserv)",
                  "Drivers: Potentially outdated (Contoso Audio)"};
    c.programs = {program("Notepad Plus", "8.6")};
    put("Kolvari_Result_PC-C.json", result_of(c));

    ASSERT_EQ(run({"--fleet", kFolder}), kExitConcerns);
    EXPECT_EQ(printed,
              (std::vector<std::string>{"pc-c.corp.example: 3 concerns, no earlier scan",
                                        "pc-a.corp.example: 1 concern, 1 change",
                                        "pc-b.corp.example: 0 concerns, no earlier scan",
                                        "REPORT: C:\\results\\Kolvari_Fleet.xlsx"}));
    EXPECT_EQ(checked(kExitConcerns), "");

    const json wb = checkers::read_workbook(workbook());
    const json& machines = sheet(wb, "Machines");
    EXPECT_EQ(value(machines, "A3"), "pc-a.corp.example");
    EXPECT_EQ(value(machines, "B3"), "2026-12-15 09:30:00") << "the scan's local start, as a date and time";
    EXPECT_EQ(value(machines, "C3"), 1) << "one earlier scan";
    EXPECT_EQ(value(machines, "H3"), "OUTDATED (2019-01-01)");
    EXPECT_TRUE(is_red(machines, "H3")) << "the BIOS value is red by the Summary's rule";
    EXPECT_TRUE(is_red(machines, at(machines, "Concerns", 3))) << "a concern count above zero is red";
    EXPECT_FALSE(is_red(machines, at(machines, "Concerns", 4)));
    const json& skipped = sheet(wb, "Skipped");
    EXPECT_EQ(value(skipped, "A2"), "Kolvari_Result_PC-A_20261215-100000.json");
    EXPECT_EQ(value(skipped, "B2"),
              "an earlier scan of pc-a.corp.example; Kolvari_Result_PC-A_20261215-093000.json is used; "
              "the Changes sheet compares it with this one");
    EXPECT_EQ(value(machines, at(machines, "Changes", 3)), 1) << "one change: the startup tool's concern resolved";
    EXPECT_EQ(value(sheet(wb, "Changes"), "D2"), "Security: Unauthorized tool in Startup Registry (AnyDesk)");
}

// Results collected over months mix versions: the version-1 results of real
// scans beside version-2 ones. Machines shows typed cells for both, red where
// the PC's own scan raised the concern; Rules counts the computers per rule.
TEST_F(Fleet, MixedVersionsGiveTypedMachinesAndRulesCounts) {
    for (const auto& e : fs::directory_iterator(checkers::source_file("tests/fixtures/fleet")))
        put(e.path().filename().string(), checkers::read_host_file(e.path().string()));
    Pc hot;
    hot.host = "pc-hot.corp.example";
    hot.celsius = 91.25;
    hot.concerns = {"Hardware: System running hot.", "Firmware: BIOS is outdated (older than 2 years).",
                    "Security: AV (Contoso AV) may be disabled or outdated.",
                    "Security: BitLocker is SUSPENDED on C: drive."};
    hot.antivirus = {{std::string("Windows Defender"), 0x61100u, true}, {std::string("Contoso AV"), 0x51000u, false}};
    hot.bitlocker_state = "off";
    put("Kolvari_Result_PC-HOT.json", result_of(hot));
    Pc cool;
    cool.host = "pc-cool.corp.example";
    cool.celsius = 41.5;
    cool.user = "CORP\\ben";
    cool.machine_id = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
    cool.concerns = {"Firmware: BIOS is outdated (older than 2 years)."};
    cool.antivirus = std::vector<AntivirusFact>{};
    cool.joined = false;
    cool.bitlocker_state = "unknown";
    put("Kolvari_Result_PC-COOL.json", result_of(cool));

    ASSERT_EQ(run({"--fleet", kFolder}), kExitConcerns);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(checked(kExitConcerns), "");

    const json wb = checkers::read_workbook(workbook());
    const json& machines = sheet(wb, "Machines");
    std::map<std::string, std::string> row_of;  // computer -> row number
    for (int r = 2; r <= machines["max_row"].get<int>(); ++r)
        row_of[value(machines, "A" + std::to_string(r)).get<std::string>()] = std::to_string(r);
    const std::string hot_row = row_of.at("pc-hot.corp.example");
    const std::string v1_row = row_of.at("FLEET-PC2.Corp.Example");
    auto type = [&](const std::string& ref) {
        const auto it = machines["cells"].find(ref);
        return it == machines["cells"].end() ? json() : (*it)["type"];
    };
    const std::string cool_row = row_of.at("pc-cool.corp.example");
    auto cell = [&](const char* header, const std::string& row) { return at(machines, header, row); };
    for (const char* col : {"Scan Time", "Last Boot"}) {
        EXPECT_EQ(type(cell(col, hot_row)), "d") << col << ": a date and time";
    }
    EXPECT_EQ(type(cell("Scan Time", v1_row)), "d");
    EXPECT_EQ(value(machines, cell("Last Boot", hot_row)), "2026-12-12 07:30:00") << "three days and two hours before";
    EXPECT_EQ(type(cell("Last Boot", v1_row)), json()) << "a version-1 result has no boot time";
    for (const char* col : {"Total RAM", "C: Free GB", "C: Free %", "Uptime", "Temperature"})
        EXPECT_EQ(type(cell(col, hot_row)), "n") << col;
    for (const char* col : {"Total RAM", "C: Free GB", "C: Free %", "Uptime"})
        EXPECT_EQ(type(cell(col, v1_row)), "n") << col << " from the texts";
    EXPECT_EQ(value(machines, cell("Total RAM", hot_row)), 16.0);
    EXPECT_EQ(value(machines, cell("C: Free %", hot_row)), 0.25);
    EXPECT_EQ(value(machines, cell("Temperature", hot_row)), 91.25);
    EXPECT_TRUE(is_red(machines, cell("Temperature", hot_row))) << "its own scan found it running hot";
    EXPECT_FALSE(is_red(machines, cell("Temperature", cool_row)));
    EXPECT_TRUE(is_red(machines, cell("BIOS", hot_row))) << "its own scan found the BIOS outdated";
    EXPECT_EQ(value(machines, cell("OS", hot_row)), "Microsoft Windows 10 Pro");
    EXPECT_EQ(value(machines, cell("Signed-in User", cool_row)), "CORP\\ben");
    EXPECT_EQ(value(machines, cell("Elevated", hot_row)), "Yes");
    EXPECT_EQ(value(machines, cell("Machine ID", cool_row)), "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
    EXPECT_EQ(machines["cells"].find(cell("Machine ID", hot_row)), machines["cells"].end()) << "a result without one";
    // The facts beside the dashboard's texts: where the PC belongs, how it is reached and protected.
    EXPECT_EQ(value(machines, cell("Bitlocker", hot_row)), "SUSPENDED (Risk!)") << "the dashboard's text, as it was";
    EXPECT_EQ(value(machines, cell("BitLocker State", hot_row)), "off") << "never encrypted";
    EXPECT_TRUE(is_red(machines, cell("BitLocker State", hot_row)));
    EXPECT_EQ(value(machines, cell("BitLocker State", cool_row)), "unknown");
    EXPECT_EQ(value(machines, cell("BitLocker Reason", cool_row)), "manage-bde exited with status 2 and printed nothing");
    EXPECT_EQ(value(machines, cell("BitLocker State", v1_row)), json()) << "not in a version-1 result";
    EXPECT_EQ(value(machines, cell("Domain or Workgroup", hot_row)), "CORP");
    EXPECT_EQ(value(machines, cell("Domain Joined", hot_row)), "Yes");
    EXPECT_EQ(value(machines, cell("Domain Joined", cool_row)), "No");
    EXPECT_EQ(value(machines, cell("IP Addresses", hot_row)), "10.0.0.7, fe80::1c2d:3e4f:5a6b:7c8d");
    EXPECT_EQ(value(machines, cell("Antivirus", hot_row)), "Windows Defender, Contoso AV");
    EXPECT_EQ(value(machines, cell("Antivirus State", hot_row)), "Healthy, ALERT: Check Status (productState 0x51000)");
    EXPECT_TRUE(is_red(machines, cell("Antivirus State", hot_row))) << "its own scan found an antivirus unhealthy";
    EXPECT_EQ(value(machines, cell("Antivirus", cool_row)), "none listed");
    EXPECT_EQ(type(cell("Antivirus State", cool_row)), json());

    const json& rules = sheet(wb, "Rules");
    EXPECT_EQ(value(rules, "A1"), "Rule");
    EXPECT_EQ(value(rules, "A2"), "firmware.bios_outdated") << "the rule on most computers comes first";
    EXPECT_EQ(value(rules, "C2"), "Firmware: BIOS is outdated (older than 2 years).");
}

// Two files describe one scan start for one computer, and the tie must be settled by file name,
// not by the order of listing or by the text of the local time. The two results carry different
// numbers of concerns, so the printed count shows which one was taken.
TEST_F(Fleet, OfTwoResultsWithOneScanStartTheLaterFileNameStands) {
    // The same start, once as written and once in another time zone; the
    // folder lists the files in either order.
    struct Case {
        const char* what;
        int other_offset;    // of the result in the file whose name sorts first
        bool later_listed_first;
    };
    const std::vector<Case> cases = {
        {"same offset, listed in name order", 60, false},
        {"same offset, listed the other way round", 60, true},
        {"another time zone, listed the other way round", 120, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs an empty folder on both sides. The twin's lists are cleared and the
        // folder is added again, then the host's copies are removed, including the workbook of the
        // previous case, so a stale workbook cannot satisfy the checks.
        fake.dirs.clear();
        fake.files.clear();
        fake.add_dir(kFolder);
        for (const auto& e : fs::directory_iterator(host_folder())) fs::remove(e.path());

        Pc first;  // in the file whose name sorts first
        first.host = "PC-T.example";
        first.utc_offset = c.other_offset;
        // Moves the local time by the difference in offset so that the instant stays the same.
        // With an offset of 120, the start becomes 10:30 at +02:00, which is 08:30 UTC; the other
        // result keeps the fixture's 09:30 at +01:00, also 08:30 UTC. With 60 nothing moves.
        first.started = add_micros(twin::at(2026, 12, 15, 9, 30, 0), (c.other_offset - 60) * 60 * kMicrosPerSecond);
        first.concerns = {"Firmware: BIOS is outdated."};
        Pc later;
        later.host = "pc-t.example";
        later.concerns = {"Firmware: BIOS is outdated.", "Hardware: System running hot."};
        // The names are equal up to "093000"; then one has "." and the other "_". In ASCII "."
        // (0x2E) comes before "_" (0x5F), so the file ending in "_2.json" sorts later and has to
        // stand.
        const std::vector<std::pair<std::string, std::string>> files = {
            {"Kolvari_Result_PC-T_20261215-093000.json", result_of(first)},
            {"Kolvari_Result_PC-T_20261215-093000_2.json", result_of(later)},
        };
        // The twin lists entries in the order they were put, so swapping the two calls is what
        // reverses the listing.
        if (c.later_listed_first) {
            put(files[1].first, files[1].second);
            put(files[0].first, files[0].second);
        } else {
            for (const auto& [name, bytes] : files) put(name, bytes);
        }

        ASSERT_EQ(run({"--fleet", kFolder}), kExitConcerns);
        EXPECT_EQ(printed, (std::vector<std::string>{"pc-t.example: 2 concerns, no earlier scan",
                                                     "REPORT: C:\\results\\Kolvari_Fleet.xlsx"}))
            << "another file of the same scan is no scan before it";
        EXPECT_EQ(checked(kExitConcerns), "");
        const json wb = checkers::read_workbook(workbook());
        const json& machines = sheet(wb, "Machines");
        EXPECT_EQ(value(machines, "A2"), "pc-t.example");
        EXPECT_EQ(value(machines, "B2"), "2026-12-15 09:30:00");
        // The Machines sheet and the printed line treat the second file differently. It is counted
        // here as one more result of this computer, but nothing is compared with it, because a
        // scan with the same start cannot show a change over time.
        EXPECT_EQ(value(machines, "C2"), 1) << "the other result counts as an earlier scan";
        const json& skipped = sheet(wb, "Skipped");
        EXPECT_EQ(skipped["max_row"], 2);
        EXPECT_EQ(value(skipped, "A2"), files[0].first);
        EXPECT_EQ(value(skipped, "B2"), "the same scan of pc-t.example; " + files[1].first + " is used");
    }
}

// Three computers with three scans each: what changed on each, one that
// stopped reporting two weeks ago, and one that should report and never did.
TEST_F(Fleet, ChangesAndComputersNotReportingAcrossTheFleet) {
    auto scan = [&](const std::string& host, LocalTime started, std::vector<std::string> programs,
                    const char* startup) {
        Pc pc;
        pc.host = host;
        pc.started = started;
        for (const std::string& p : programs) pc.programs.push_back(Record{{"Program Name", Value{p}}});
        pc.startup = {Record{{"Name", Value{std::string("Updater")}}, {"Path", Value{std::string(startup)}}}};
        const std::string name = "Kolvari_Result_" + host + "_" + format_file_stamp(started) + ".json";
        put(name, result_of(pc));
        return name;
    };
    const char* updater = "C:\\Tools\\update.exe";
    scan("pc-1.corp.example", twin::at(2026, 12, 1, 9, 30), {"A"}, updater);
    scan("pc-1.corp.example", twin::at(2026, 12, 8, 9, 30), {"A", "B"}, updater);
    scan("pc-1.corp.example", twin::at(2026, 12, 15, 9, 0), {"A", "B", "C"}, updater);
    // An earlier scan whose end is cut off: only its top is read, so it counts as an earlier scan.
    Pc cut;
    cut.host = "PC-1.corp.example";
    cut.started = twin::at(2026, 11, 20, 9, 30);
    const std::string cut_bytes = result_of(cut);
    put("Kolvari_Result_pc-1_cut.json", cut_bytes.substr(0, cut_bytes.size() - 100));
    scan("pc-2.corp.example", twin::at(2026, 12, 13, 9, 30), {"A"}, updater);
    scan("pc-2.corp.example", twin::at(2026, 12, 14, 9, 30), {"A"}, updater);
    scan("pc-2.corp.example", twin::at(2026, 12, 15, 8, 0), {"A"}, "C:\\Tools\\AnyDesk.exe");
    for (int day : {20, 25, 30}) scan("pc-3.corp.example", twin::at(2026, 11, day, 9, 30), {"A"}, updater);
    // A first label of 20 characters: its network name is cut to the first 15 ("reception-desk-").
    scan("reception-desk-00042.corp.example", twin::at(2026, 12, 15, 9, 0), {"A"}, updater);
    put("expected.txt",
        "\xEF\xBB\xBFPC-1\r\npc-2.corp.example\r\n\r\n  pc-4  \r\nPC-3\r\npc-4\nreception-desk-00042\n");

    ASSERT_EQ(run({"--fleet", kFolder, "--expect", kFolder + "\\expected.txt"}), kExitConcerns)
        << "no concerns, but computers not reporting";
    EXPECT_EQ(printed, (std::vector<std::string>{
                           "pc-1.corp.example: 0 concerns, 1 change",
                           "pc-2.corp.example: 0 concerns, 1 change",
                           "pc-3.corp.example: 0 concerns, 0 changes",
                           "reception-desk-00042.corp.example: 0 concerns, no earlier scan",
                           "NOT REPORTING: pc-4: no usable scan result in the folder",
                           "NOT REPORTING: pc-3.corp.example: its newest scan is 15.0 days old (stale after 7 days)",
                           "REPORT: C:\\results\\Kolvari_Fleet.xlsx",
                       }));
    EXPECT_EQ(checked(kExitConcerns, {"--expect", host_folder() + "/expected.txt"}), "");
    json wb = checkers::read_workbook(workbook());
    const json& machines = sheet(wb, "Machines");
    EXPECT_EQ(value(machines, "C2"), 3) << "pc-1's two earlier scans and the cut one";
    EXPECT_EQ(value(machines, at(machines, "Days Since Scan", 4)), 15.0);
    EXPECT_TRUE(is_red(machines, at(machines, "Days Since Scan", 4))) << "stale";
    EXPECT_FALSE(is_red(machines, at(machines, "Days Since Scan", 2)));
    EXPECT_EQ(value(sheet(wb, "Changes"), "D2"), "C");
    EXPECT_EQ(value(sheet(wb, "Changes"), "D3"), "Updater: path");
    // Every time is a date cell that sorts and filters by date, the scan's own wall-clock time.
    struct TimeCell {
        const char* sheet;
        const char* ref;
        const char* shown;
    };
    for (const TimeCell& t : {TimeCell{"Changes", "G2", "2026-12-08 09:30:00"},
                              TimeCell{"Changes", "H2", "2026-12-15 09:00:00"},
                              TimeCell{"Not Reporting", "C3", "2026-11-30 09:30:00"}}) {
        const json& cells = sheet(wb, t.sheet)["cells"];
        ASSERT_TRUE(cells.contains(t.ref)) << t.sheet << " " << t.ref;
        EXPECT_EQ(cells[t.ref]["type"], "d") << t.sheet << " " << t.ref;
        EXPECT_EQ(cells[t.ref]["value"], t.shown) << t.sheet << " " << t.ref;
    }
    const auto& reads = fake.reads;
    EXPECT_NE(std::find_if(reads.begin(), reads.end(),
                           [&](const twin::FileRead& r) {
                               return r.path == kFolder + "\\Kolvari_Result_pc-1_cut.json" &&
                                      r.max_bytes == kResultHeadBytes;
                           }),
              reads.end())
        << "its head is read";

    // What changed this week and the last: from the newest scan at least ten days older.
    ASSERT_EQ(run({"--fleet", kFolder, "--since", "10", "--stale-after", "30"}), kExitClean);
    EXPECT_EQ(printed[0], "pc-1.corp.example: 0 concerns, 2 changes") << "B and C, since the first of December";
    EXPECT_EQ(printed[1], "pc-2.corp.example: 0 concerns, no earlier scan") << "no scan ten days older";
    EXPECT_EQ(checked(kExitClean, {"--since", "10", "--stale-after", "30"}), "");
}

// --since DAYS takes the newest scan at least DAYS days older less half a
// day: a weekly job that started 30 seconds earlier than last week's still
// compares with last week's, as does one that started half a day earlier;
// a second more and it is two weeks'.
TEST_F(Fleet, SinceTakesLastWeeksScanOfAJobThatStartedALittleEarlier) {
    const LocalTime newest = twin::at(2026, 12, 15, 7, 0, 0);
    struct Case {
        const char* host;
        std::int64_t older_by;  // the candidate's start before the newest
        const char* line;
    };
    const std::vector<Case> cases = {
        {"thirty-seconds.corp.example", 7 * kMicrosPerDay - 30 * kMicrosPerSecond, ": 0 concerns, 0 changes"},
        {"half-a-day.corp.example", 7 * kMicrosPerDay - kMicrosPerDay / 2, ": 0 concerns, 0 changes"},
        {"a-second-more.corp.example", 7 * kMicrosPerDay - kMicrosPerDay / 2 - kMicrosPerSecond, ": 0 concerns, 1 change"},
    };
    for (const Case& c : cases) {
        auto scan = [&](LocalTime started, std::vector<std::string> programs) {
            Pc pc;
            pc.host = c.host;
            pc.started = started;
            for (const std::string& p : programs) pc.programs.push_back(Record{{"Program Name", Value{p}}});
            put("Kolvari_Result_" + pc.host + "_" + format_file_stamp(started) + ".json", result_of(pc));
        };
        scan(newest, {"A", "B"});
        scan(add_micros(newest, -c.older_by), {"A", "B"});
        scan(add_micros(newest, -14 * kMicrosPerDay), {"A"});
    }
    ASSERT_EQ(run({"--fleet", kFolder, "--since", "7", "--stale-after", "30"}), kExitClean);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_NE(std::find(printed.begin(), printed.end(), c.host + std::string(c.line)), printed.end());
    }
    EXPECT_EQ(checked(kExitClean, {"--since", "7", "--stale-after", "30"}), "");
}

// A computer is told by its machine id where its results carry one: renamed
// between scans, it is one row under its newest name, flagged with the old
// one, its changes counted from its scan before the rename; one id on two
// computers at the same time flags both; results without an id (an older
// program's, or an unreadable GUID) are told apart by their names alone.
TEST_F(Fleet, AComputerIsItsMachineIdAcrossARenameAndOneIdOnTwoComputersIsFlagged) {
    const std::string renamed = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b", cloned = "0a1b2c3d-4e5f-4061-8273-849506172839";
    auto scan = [&](const std::string& host, LocalTime started, std::optional<std::string> id,
                    std::vector<std::string> programs) {
        Pc pc;
        pc.host = host;
        pc.started = started;
        pc.machine_id = std::move(id);
        for (const std::string& p : programs) pc.programs.push_back(Record{{"Program Name", Value{p}}});
        put("Kolvari_Result_" + host.substr(0, host.find('.')) + "_" + format_file_stamp(started) + ".json",
            result_of(pc));
    };
    scan("pc-old.corp.example", twin::at(2026, 12, 1, 9, 30), renamed, {"A"});
    scan("pc-old.corp.example", twin::at(2026, 12, 8, 9, 30), renamed, {"A", "B"});
    scan("pc-new.corp.example", twin::at(2026, 12, 15, 9, 0), renamed, {"A", "B", "C"});
    // Two computers of one image, both scanned this morning, and each once before.
    scan("lab-1.corp.example", twin::at(2026, 12, 14, 9, 0), cloned, {"A"});
    scan("lab-2.corp.example", twin::at(2026, 12, 14, 9, 5), cloned, {"A"});
    scan("lab-1.corp.example", twin::at(2026, 12, 15, 9, 0), cloned, {"A"});
    scan("lab-2.corp.example", twin::at(2026, 12, 15, 9, 5), cloned, {"A"});
    // Without an id, one after the other: two computers, as by name alone.
    scan("kiosk-1.corp.example", twin::at(2026, 12, 14, 9, 0), std::nullopt, {"A"});
    scan("kiosk-2.corp.example", twin::at(2026, 12, 15, 9, 0), std::nullopt, {"A"});

    ASSERT_EQ(run({"--fleet", kFolder}), kExitConcerns) << "flagged rows need a second look";
    const std::string clone = "one machine id on two computers: a cloned image or a spoofed result (also ";
    EXPECT_EQ(printed, (std::vector<std::string>{
                           "kiosk-1.corp.example: 0 concerns, no earlier scan",
                           "kiosk-2.corp.example: 0 concerns, no earlier scan",
                           "lab-1.corp.example: 0 concerns, 0 changes; FLAG: lab-1: " + clone + "lab-2.corp.example)",
                           "lab-2.corp.example: 0 concerns, 0 changes; FLAG: lab-2: " + clone + "lab-1.corp.example)",
                           "pc-new.corp.example: 0 concerns, 1 change; FLAG: pc-new: renamed from pc-old.corp.example",
                           "REPORT: C:\\results\\Kolvari_Fleet.xlsx",
                       }));
    EXPECT_EQ(checked(kExitConcerns), "");
    const json wb = checkers::read_workbook(workbook());
    const json& changes = sheet(wb, "Changes");
    EXPECT_EQ(value(changes, "A2"), "pc-new.corp.example");
    EXPECT_EQ(value(changes, "D2"), "C") << "what the rename's scan added since the scan before it";
    EXPECT_EQ(value(changes, "G2"), "2026-12-08 09:30:00");
    std::vector<std::string> skipped;
    const json& skips = sheet(wb, "Skipped");
    for (int r = 2; r <= skips["max_row"].get<int>(); ++r)
        skipped.push_back(value(skips, "B" + std::to_string(r)).get<std::string>());
    EXPECT_EQ(std::count(skipped.begin(), skipped.end(),
                         "an earlier scan of pc-new.corp.example; Kolvari_Result_pc-new_20261215-090000.json is used"),
              1);

    // With --since the baseline is the scan of the id ten days before, under its old name.
    ASSERT_EQ(run({"--fleet", kFolder, "--since", "10"}), kExitConcerns);
    EXPECT_EQ(printed[4], "pc-new.corp.example: 0 concerns, 2 changes; FLAG: pc-new: renamed from pc-old.corp.example");
    EXPECT_EQ(checked(kExitConcerns, {"--since", "10"}), "");
}

// The results are read on threads of their own while the workbook is
// written: the workbook is the one a single thread writes, cell for cell,
// and so is what the run reports. Over real scans' results beside made-up
// ones with earlier scans, concerns, changes and files that are skipped.
TEST_F(Fleet, ReadingOnSeveralThreadsWritesTheWorkbookOfOneThread) {
    for (const char* fixture : {"tests/fixtures/fleet", "tests/fixtures/fleet-v2"})
        for (const auto& e : fs::directory_iterator(checkers::source_file(fixture)))
            put(e.path().filename().string(), checkers::read_host_file(e.path().string()));
    for (int i = 0; i < 12; ++i) {
        const std::string n = std::to_string(i);
        Pc pc;
        pc.host = "pc-" + n + ".corp.example";
        if (i % 3 == 1) pc.concerns = {"Hardware: System running hot."};
        if (i % 3 == 2) pc.concerns = {"Hardware: System running hot.", "Firmware: BIOS is outdated (older than 2 years)."};
        pc.programs = {program("Contoso Suite", "1." + n), program("Editor " + n, "2.0")};
        pc.startup = {{{"Name", std::string("Agent ") + n}, {"Path", std::string("C:\\agent.exe")}}};
        pc.extensions = {{{"Browser", std::string("Edge")}, {"Name", std::string("Ad Blocker")}, {"Rating", 4.5}}};
        put("Kolvari_Result_PC-" + n + "_20261215-093000.json", result_of(pc));
        if (i % 2 == 0) {
            Pc before = pc;
            before.started = twin::at(2026, 12, 14, 9, 30, 0);
            before.startup = {{{"Name", std::string("Agent ") + n}, {"Path", std::string("C:\\old\\agent.exe")}},
                              {{"Name", std::string("Updater")}, {"Path", std::string("C:\\updater.exe")}}};
            put("Kolvari_Result_PC-" + n + "_20261214-093000.json", result_of(before));
        }
    }
    put("Kolvari_Result_PC-99.json", "{\"computer_name\": \"PC-99\",");
    put(".Kolvari_Result_PC-0.json", result_of(Pc{}));

    std::map<unsigned, json> books;
    std::map<unsigned, std::vector<std::string>> reported;
    for (const unsigned threads : {1u, 2u, 5u}) {
        FleetRequest request;
        request.now_utc_micros = utc_micros(fake.clock, fake.utc_offset);
        request.threads = threads;
        const FleetSelection selection = select_fleet(kFolder, request);
        const std::string name = "fleet-" + std::to_string(threads) + ".xlsx";
        const FleetWritten written = write_fleet_workbook(selection, kFolder, kFolder + "\\" + name, nullptr, threads);
        books[threads] = checkers::read_workbook(host_folder() + "/" + name);
        for (const FleetLine& m : written.machines)
            reported[threads].push_back(m.computer + " " + std::to_string(m.concerns) + " " +
                                        std::to_string(m.changes.value_or(99)) + " " + m.flag);
        for (const FleetSkip& skip : written.skipped) reported[threads].push_back(skip.file + " " + skip.reason);
    }
    // What is compared is not trivial: every kind of row is there.
    EXPECT_EQ(sheet(books[1], "Machines")["max_row"], 16);
    EXPECT_GT(sheet(books[1], "Changes")["max_row"], 6);
    EXPECT_GT(sheet(books[1], "Programs")["max_row"], 24);
    EXPECT_GT(sheet(books[1], "Skipped")["max_row"], 8);
    for (const unsigned threads : {2u, 5u}) {
        EXPECT_EQ(books[threads], books[1]) << threads << " threads";
        EXPECT_EQ(reported[threads], reported[1]) << threads << " threads";
    }
}

// A twin whose folder holds `pcs` results, pc-0.json and on, each of a PC of its own.
void fill_folder(twin::FakePlatform& machine, const std::string& host_root, int pcs) {
    machine.host_root = host_root;
    machine.add_dir(kFolder);
    for (int i = 0; i < pcs; ++i) {
        Pc pc;
        pc.host = "pc-" + std::to_string(i) + ".example";
        const std::string name = "pc-" + std::to_string(i) + ".json";
        machine.files[kFolder + "\\" + name].bytes = result_of(pc);
        machine.dirs[kFolder].entries.push_back(DirEntry{name, false, {}, result_of(pc).size()});
    }
}

// The twin, noting which threads read the results.
class ReadersNoted : public twin::FakePlatform {
public:
    std::set<std::thread::id> take() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(readers_, {});
    }
    std::string read_at_most(const std::string& path, std::size_t max_bytes) override {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            readers_.insert(std::this_thread::get_id());
        }
        return FakePlatform::read_at_most(path, max_bytes);
    }

private:
    std::mutex mutex_;
    std::set<std::thread::id> readers_;
};

// Without a count asked for, the roll-up reads on no more threads than the
// processors the process may use: held to one, it reads on its own thread.
TEST_F(Fleet, ReadersNeverOutnumberTheProcessorsTheProcessMayUse) {
    ReadersNoted machine;
    fill_folder(machine, dir.path(), 24);
    twin::ScopedPlatform use(machine);
    for (const unsigned processors : {1u, 2u}) {
        machine.processors = processors;
        FleetRequest request;
        request.now_utc_micros = utc_micros(machine.clock, machine.utc_offset);
        const FleetSelection selection = select_fleet(kFolder, request);
        ASSERT_EQ(selection.machines.size(), 24u);
        const std::set<std::thread::id> choosing = machine.take();
        write_fleet_workbook(selection, kFolder, kFolder + "\\Kolvari_Fleet.xlsx");
        const std::set<std::thread::id> writing = machine.take();
        EXPECT_LE(choosing.size(), processors) << processors;
        EXPECT_LE(writing.size(), processors) << processors;
        if (processors == 1) {
            EXPECT_EQ(choosing, std::set<std::thread::id>{std::this_thread::get_id()});
            EXPECT_EQ(writing, std::set<std::thread::id>{std::this_thread::get_id()});
        }
    }
}

// The Machines sheet picks Summary values by label, so a label renamed in the Summary would
// quietly lose its column. An empty ScanResults is enough here, which also requires the labels to
// be present whatever a scan found.
TEST(FleetMachines, ShowSummaryValuesByTheirSummaryLabels) {
    const std::vector<SummaryRow> rows = summary_rows(ScanResults{});
    for (const char* label : kMachineValues)
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const SummaryRow& r) {
            // Turning the label into a std::string makes this a comparison of text whatever type
            // the row's label has; two plain char pointers would be compared by address.
            return r.label == std::string(label);
        })) << label;
}

// Three PCs: one whose checks raised alarms, one that passes them all, and
// one whose scan ran none (the window's, or an older program's).
TEST_F(Fleet, ChecksAreGatheredAndTheirHeadlinesAreMachinesColumns) {
    Pc alarmed;
    alarmed.host = "pc-alarm.corp.example";
    alarmed.checks = ResultList{
        check("Disk health: Samsung SSD", "Storage", "OK", "Healthy"),
        check("Disk health: WDC HDD", "Storage", "ALERT: Worn (95%)", "Healthy; wear 95%"),
        check("Defender: real-time protection", "Security", "Unknown"),
        check("Pending restart", "System", "ALERT: Restart pending (file renames)"),
        check("Windows Update: newest install", "Updates", "OK", "2026-12-12 (3 days ago)"),
        check("Firewall: Domain profile", "Security", "OK", "1"),
        check("Firewall: Public profile", "Security", "ALERT: Firewall Public profile is off.", "0")};
    alarmed.concerns = {"Storage: Disk WDC HDD is 95% worn.", "System: A restart is pending (file renames).",
                        "Security: Firewall Public profile is off."};
    put("Kolvari_Result_PC-ALARM.json", result_of(alarmed));
    Pc passing;
    passing.host = "pc-pass.corp.example";
    passing.checks = ResultList{check("Disk health: NVMe", "Storage", "OK"),
                                check("Defender: real-time protection", "Security", "N/A"),
                                check("Pending restart", "System", "OK"),
                                check("Windows Update: newest install", "Updates", "OK"),
                                check("Firewall: Public profile", "Security", "OK")};
    put("Kolvari_Result_PC-PASS.json", result_of(passing));
    Pc window;
    window.host = "pc-window.corp.example";
    put("Kolvari_Result_PC-WINDOW.json", result_of(window));

    ASSERT_EQ(run({"--fleet", kFolder}), kExitConcerns);
    EXPECT_EQ(checked(kExitConcerns), "");
    const json wb = checkers::read_workbook(workbook());
    const json& machines = sheet(wb, "Machines");
    std::map<std::string, std::string> column_of;  // by header
    for (int n = 0; n < 52; ++n) {
        const std::string col = n < 26 ? std::string(1, char('A' + n)) : std::string("A") + char('A' + n - 26);
        if (value(machines, col + "1").is_string()) column_of[value(machines, col + "1").get<std::string>()] = col;
    }
    const std::string row_alarm = "2", row_pass = "3", row_window = "4";  // most concerns first, then by name
    ASSERT_EQ(value(machines, "A" + row_alarm), "pc-alarm.corp.example");
    ASSERT_EQ(value(machines, "A" + row_window), "pc-window.corp.example");
    EXPECT_EQ(value(machines, column_of.at("Disk Health") + row_alarm), "ALERT: Worn (95%)") << "the worst disk";
    EXPECT_TRUE(is_red(machines, column_of.at("Disk Health") + row_alarm));
    EXPECT_EQ(value(machines, column_of.at("Defender") + row_alarm), "Unknown");
    EXPECT_FALSE(is_red(machines, column_of.at("Defender") + row_alarm));
    EXPECT_EQ(value(machines, column_of.at("Firewall") + row_alarm), "ALERT: Firewall Public profile is off.");
    EXPECT_EQ(value(machines, column_of.at("Pending Restart") + row_pass), "OK");
    EXPECT_EQ(value(machines, column_of.at("Defender") + row_pass), "N/A");
    for (const char* header : {"Disk Health", "Defender", "Pending Restart", "Last Update", "Firewall"})
        EXPECT_TRUE(value(machines, column_of.at(header) + row_window).is_null()) << header << ": not run, not OK";
    const json& checks = sheet(wb, "Checks");
    EXPECT_EQ(checks["max_row"], 1 + 7 + 5) << "every row of the two scans that ran them";
    EXPECT_EQ(value(checks, "A1"), "Computer");
}

// A policy on the server that moves thresholds judges each result's facts and
// rows again by the scan's own judges: a concern no longer past its new line
// is cleared, a fact now past it raises the concern as the scan words it (and
// an acceptance may take it), and a concern whose fact the result lacks
// stands. The clock reads 2026-12-15 09:30.
TEST_F(Fleet, APolicysThresholdsOnTheServerJudgeTheResultsFactsAgain) {
    Pc lab;
    lab.host = "lab-01.corp.example";
    lab.celsius = 70;
    lab.concerns = {"Firmware: BIOS is outdated (older than 2 years).",
                    "Process: chrome.exe High RAM usage (3000MB).",
                    "System: Last Restore Point is stale (over 30 days old).",
                    "Performance: CPU Benchmark took 95.5ms (Slow).",
                    "System Crash: BSOD MiniDump found from 2026-12-13 09:00",
                    "System Crash: BSOD MiniDump found from 2026-12-10 09:00"};
    lab.crash_dumps = {{{"Crash Date", std::string("2026-12-13 09:00")}, {"File", std::string("a.dmp")}},
                       {{"Crash Date", std::string("2026-12-10 09:00")}, {"File", std::string("b.dmp")}}};
    ScanResults l = scan_of(lab);
    l.facts.bios_release_date = twin::at(2023, 6, 1, 0, 0, 0);  // 1293 days old
    l.facts.newest_restore_point = twin::at(2026, 11, 1, 10, 0, 0);
    l.facts.benchmark_ms = 95.5;
    l.processes = {{{"Process Name", std::string("chrome.exe")}, {"Memory (MB)", 3000.4}},
                   {{"Process Name", std::string("code.exe")}, {"Memory (MB)", 1800.0}},
                   {{"Process Name", std::string("explorer.exe")}, {"Memory (MB)", 120.5}}};
    put("Kolvari_Result_LAB-01.json", result_json(l));
    Pc office;  // its own scan judged the BIOS by 3000 days; its sensor was locked
    office.host = "office-02.corp.example";
    office.concerns = {"Hardware: System running hot."};
    ScanResults o = scan_of(office);
    o.facts.bios_release_date = twin::at(2021, 1, 1, 0, 0, 0);
    put("Kolvari_Result_OFFICE-02.json", result_json(o));

    const std::string policy = dir.path() + "/central.json";
    const std::string text = R"({"name": "Fleet", "rules": {
        "firmware.bios_outdated": {"max_age_days": 1460}, "hardware.running_hot": {"max_celsius": 60},
        "process.high_memory": {"max_mb": 1500}, "system.restore_point_stale": {"max_age_days": 60},
        "performance.slow_cpu": {"max_ms": 100}, "system_crash.minidump": {"window_days": 3}},
        "accept": [{"rule": "process.high_memory", "item": "code*", "reason": "builds"}]})";
    fake.files["C:\\central.json"].bytes = text;
    std::ofstream(policy) << text;
    ASSERT_EQ(run({"--fleet", kFolder, "--policy", "C:\\central.json"}), kExitConcerns)
        << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(printed, (std::vector<std::string>{"lab-01.corp.example: 3 concerns, 1 accepted, no earlier scan",
                                                 "office-02.corp.example: 2 concerns, no earlier scan",
                                                 "REPORT: C:\\results\\Kolvari_Fleet.xlsx"}));
    EXPECT_EQ(checked(kExitConcerns, {"--policy", policy}), "");
    EXPECT_EQ(db_checked("C:\\central.json", policy), "");

    const json wb = checkers::read_workbook(workbook());
    const json& concerns = sheet(wb, "Concerns");
    std::vector<std::vector<json>> rows;
    for (int r = 2; r <= concerns["max_row"].get<int>(); ++r) {
        const std::string n = std::to_string(r);
        rows.push_back({value(concerns, "A" + n), value(concerns, "D" + n), value(concerns, "E" + n)});
    }
    const std::string labs = "lab-01.corp.example", offices = "office-02.corp.example";
    EXPECT_EQ(rows, (std::vector<std::vector<json>>{
                        {labs, "Process: chrome.exe High RAM usage (3000MB).", nullptr},
                        {labs, "System Crash: BSOD MiniDump found from 2026-12-13 09:00", nullptr},
                        {labs, "Hardware: System running hot.", nullptr},
                        {labs, "Process: code.exe High RAM usage (1800MB).", "builds"},
                        {offices, "Hardware: System running hot.", nullptr},
                        {offices, "Firmware: BIOS is outdated (older than 2 years).", nullptr}}));
}

// Real scans' results of both versions under a policy that moves thresholds:
// a version-2 result is judged again from its facts and rows, a version-1
// result (no facts; its concerns traced to their rules by their texts) from
// its rows only, and its BIOS concern stands; the workbook and the database
// give what the independent readers compute.
TEST_F(Fleet, APolicysThresholdsJudgeRealResultsOfBothVersionsAsTheIndependentReadersDo) {
    const std::string text = R"({"name": "Fleet", "rules": {
        "firmware.bios_outdated": {"max_age_days": 36500}, "system_crash.minidump": {"window_days": 0},
        "process.high_memory": {"max_mb": 20}},
        "accept": [{"rule": "process.high_memory", "item": "explorer*", "reason": "the shell"}]})";
    fake.files["C:\\central.json"].bytes = text;
    const std::string policy = dir.path() + "/central.json";
    std::ofstream(policy) << text;
    for (const char* fixture : {"tests/fixtures/fleet", "tests/fixtures/fleet-v2"}) {
        SCOPED_TRACE(fixture);
        fs::remove_all(host_folder());
        fs::create_directories(host_folder());
        fake.dirs[kFolder].entries.clear();
        for (const auto& e : fs::directory_iterator(checkers::source_file(fixture)))
            put(e.path().filename().string(), checkers::read_host_file(e.path().string()));
        ASSERT_EQ(run({"--fleet", kFolder, "--policy", "C:\\central.json"}), kExitConcerns);
        EXPECT_EQ(checked(kExitConcerns, {"--policy", policy}), "");
        const json wb = checkers::read_workbook(workbook());
        const json& concerns = sheet(wb, "Concerns");
        std::size_t bios = 0, dumps = 0, memory = 0;
        for (int r = 2; r <= concerns["max_row"].get<int>(); ++r) {
            const std::string concern = value(concerns, "D" + std::to_string(r));
            bios += concern.rfind("Firmware: BIOS", 0) == 0;
            dumps += concern.rfind("System Crash:", 0) == 0;
            memory += concern.rfind("Process: ", 0) == 0;
        }
        const bool v2 = std::string(fixture).find("v2") != std::string::npos;
        EXPECT_EQ(bios, v2 ? 0u : 3u) << "judged again only where the result holds the BIOS date";
        EXPECT_EQ(dumps, 0u) << "a dump of the day before is outside a window of none";
        EXPECT_GT(memory, 3u) << "the Processes rows of every result";
        EXPECT_EQ(db_checked("C:\\central.json", policy), "");
    }
}

// Results with their scan's own acceptances, rolled up as they are and then
// re-judged by one policy on the server: a rule it turns off counts nowhere,
// its acceptances replace the scans' own. The clock reads 2026-12-15.
TEST_F(Fleet, OnePolicyOnTheServerRejudgesEveryResultByRuleId) {
    Pc lab;
    lab.host = "lab-01.corp.example";
    lab.concerns = {"Security: Unauthorized tool in Startup Registry (AnyDesk)",
                    "Firmware: BIOS is outdated (older than 2 years).", "Service: Stopped Auto-Service (Spooler)"};
    ScanResults own = scan_of(lab);
    const Policy own_policy = parse_policy(
        R"({"name": "PC", "accept": [{"rule": "security.remote_access_startup", "item": "AnyDesk", "reason": "ours"}]})",
        "own.json");
    own.policy = &own_policy;
    own.standings = AcceptanceIndex(own_policy).judge_all(own.concerns, own.concern_rules, "LAB-01", lab.host, 20261215);
    put("Kolvari_Result_LAB-01.json", result_json(own));
    Pc office;
    office.host = "office-02.corp.example";
    office.concerns = {"Firmware: BIOS is outdated (older than 2 years).", "Service: Stopped Auto-Service (wuauserv)"};
    put("Kolvari_Result_OFFICE-02.json", result_of(office));

    ASSERT_EQ(run({"--fleet", kFolder}), kExitConcerns) << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(printed, (std::vector<std::string>{"lab-01.corp.example: 2 concerns, 1 accepted, no earlier scan",
                                                 "office-02.corp.example: 2 concerns, no earlier scan",
                                                 "REPORT: C:\\results\\Kolvari_Fleet.xlsx"}));
    EXPECT_EQ(checked(kExitConcerns), "");

    auto central = [&](const std::string& name, const std::string& text) {
        fake.files["C:\\" + name].bytes = text;
        std::ofstream(dir.path() + "/" + name) << text;
        return dir.path() + "/" + name;
    };
    const std::string tuned = central("central.json", R"({"name": "Fleet", "version": "1",
        "rules": {"service.auto_service_stopped": "off"},
        "accept": [{"rule": "firmware.bios_outdated", "reason": "vendor ships none newer"}]})");
    ASSERT_EQ(run({"--fleet", kFolder, "--policy", "C:\\central.json"}), kExitConcerns);
    EXPECT_EQ(printed, (std::vector<std::string>{"lab-01.corp.example: 1 concern, 1 accepted, no earlier scan",
                                                 "office-02.corp.example: 0 concerns, 1 accepted, no earlier scan",
                                                 "REPORT: C:\\results\\Kolvari_Fleet.xlsx"}))
        << "the scan's own acceptance of the tool gives way to the server's policy";
    EXPECT_EQ(checked(kExitConcerns, {"--policy", tuned}), "");
    const json wb = checkers::read_workbook(workbook());
    const json& rules = sheet(wb, "Rules");
    std::map<std::string, std::pair<json, json>> accepted_off;
    for (int r = 2; r <= rules["max_row"].get<int>(); ++r)
        accepted_off[value(rules, "A" + std::to_string(r))] = {value(rules, "F" + std::to_string(r)),
                                                               value(rules, "G" + std::to_string(r))};
    EXPECT_EQ(accepted_off["firmware.bios_outdated"], (std::pair<json, json>{2, nullptr}));
    EXPECT_EQ(accepted_off["service.auto_service_stopped"], (std::pair<json, json>{0, "off"}));
    EXPECT_EQ(accepted_off["security.remote_access_startup"], (std::pair<json, json>{0, nullptr}));

    const std::string lab_only = central("lab.json", R"({"name": "Fleet", "accept": [
        {"rule": "firmware.bios_outdated", "reason": "vendor ships none newer"},
        {"rule": "service.auto_service_stopped", "item": "spool?r", "computer": "LAB-*", "reason": "no printer", "until": "2026-12-15"},
        {"rule": "security.remote_access_startup", "item": "any*", "computer": "*.corp.example", "reason": "ours"},
        {"rule": "service.auto_service_stopped", "item": "wuauserv", "reason": "old", "until": "2026-12-14"}]})");
    ASSERT_EQ(run({"--fleet", kFolder, "--policy", "C:\\lab.json"}), kExitConcerns);
    EXPECT_EQ(printed, (std::vector<std::string>{"office-02.corp.example: 1 concern, 1 accepted, no earlier scan",
                                                 "lab-01.corp.example: 0 concerns, 3 accepted, no earlier scan",
                                                 "REPORT: C:\\results\\Kolvari_Fleet.xlsx"}))
        << "an acceptance that ran out the day before counts again";
    EXPECT_EQ(checked(kExitConcerns, {"--policy", lab_only}), "");

    ASSERT_EQ(run({"--fleet", kFolder, "--policy", "C:\\missing.json"}), kExitUsage);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].rfind("ERROR: The policy 'C:\\missing.json' cannot be read", 0), 0u) << errors[0];
}

Record software_row(const std::string& name, const std::string& version, const std::string& publisher,
                    const std::string& scope, const std::string& key) {
    return Record{{"Name", name},        {"Version", version}, {"Publisher", publisher},
                  {"Install Date", std::string("2026-11-02")}, {"Scope", scope}, {"Key", key}};
}

// Software Titles counts each name, version and publisher once per computer
// (a title in two scopes of one PC is one computer), most computers first;
// a result without the Software sheet counts in the fleet but has no titles.
// The independent readers count the same from the result files, and the
// database holds every Software row.
TEST_F(Fleet, SoftwareTitlesCountComputersPerNameVersionAndPublisher) {
    const std::string tv = "TeamViewer Germany GmbH";
    Pc a;
    a.host = "pc-a.corp.example";
    a.software = ResultList{software_row("TeamViewer", "15.49.2", tv, "Machine 32-bit", "TeamViewer"),
                            software_row("7-Zip 23.01 (x64)", "23.01", "Igor Pavlov", "Machine 64-bit", "7-Zip"),
                            software_row("TeamViewer", "15.49.2", tv, "CORP\\ana", "TeamViewer")};
    put("Kolvari_Result_PC-A.json", result_of(a));
    Pc b;
    b.host = "pc-b.corp.example";
    b.software = ResultList{software_row("TeamViewer", "14.7.1965", tv, "Machine 32-bit", "TeamViewer"),
                            software_row("7-Zip 23.01 (x64)", "23.01", "Igor Pavlov", "Machine 64-bit", "7-Zip"),
                            software_row("Unknown", "", "", "CORP\\ben", "Unknown")};
    put("Kolvari_Result_PC-B.json", result_of(b));
    Pc c;  // the window's scan: no Software sheet
    c.host = "pc-c.corp.example";
    put("Kolvari_Result_PC-C.json", result_of(c));

    ASSERT_EQ(run({"--fleet", kFolder}), kExitClean);
    EXPECT_EQ(checked(kExitClean), "");
    const json wb = checkers::read_workbook(workbook());
    const json& titles = sheet(wb, "Software Titles");
    auto row = [&](int r) {
        std::vector<json> out;
        for (const char* col : {"A", "B", "C", "D", "E"}) out.push_back(value(titles, col + std::to_string(r)));
        return out;
    };
    EXPECT_EQ(row(1), (std::vector<json>{"Name", "Version", "Publisher", "Computers", "Share"}));
    EXPECT_EQ(row(2), (std::vector<json>{"7-Zip 23.01 (x64)", "23.01", "Igor Pavlov", 2, 2.0 / 3}));
    EXPECT_EQ(row(3), (std::vector<json>{"TeamViewer", "14.7.1965", tv, 1, 1.0 / 3}));
    EXPECT_EQ(row(4), (std::vector<json>{"TeamViewer", "15.49.2", tv, 1, 1.0 / 3}));
    EXPECT_EQ(row(5), (std::vector<json>{"Unknown", json(), json(), 1, 1.0 / 3}));
    EXPECT_EQ(value(titles, "A6"), json());

    ASSERT_EQ(run({"--fleet", kFolder, "--out", kFolder + "\\with-db.xlsx", "--db", kFolder + "\\fleet.db"}),
              kExitClean);
    std::string said;
    ASSERT_EQ(checkers::run_python("tests/check_fleet_db.py", {host_folder(), host_folder() + "/fleet.db"}, said, true),
              0)
        << said;
    EXPECT_EQ(json::parse(said)["software-versions"],
              json::parse(R"([["TeamViewer", "14.7.1965", 1], ["TeamViewer", "15.49.2", 1]])"));
}

TEST_F(Fleet, AFleetWithoutConcernsExitsZero) {
    for (const char* host : {"pc-1.example", "pc-2.example"}) {
        Pc pc;
        pc.host = host;
        put(std::string("Kolvari_Result_") + host + ".json", result_of(pc));
    }
    put("notes.txt", "not a result, and not listed");
    // The entry is marked as a folder and ends in .json, so a check of the name alone would try to
    // read it. It is added to the twin's listing by hand because `put` makes files.
    fake.dirs[kFolder].entries.push_back(DirEntry{"archive.json", true, {}, 0});  // a folder: not looked into
    // The first run uses the slash form of the options and must print nothing while keeping its
    // exit code. The second is needed because the reader compares the printed lines with the
    // workbook, and a quiet run leaves none. It also writes over the first run's workbook.
    EXPECT_EQ(run({"/fleet", kFolder, "/quiet"}), kExitClean);
    EXPECT_TRUE(printed.empty());
    EXPECT_EQ(run({"--fleet", kFolder}), kExitClean);
    EXPECT_EQ(checked(kExitClean), "");
}

// One good result lies among many bad ones, and each bad file must appear in Skipped with its own
// reason without stopping the run. Most bad files are a valid result with one thing changed, so
// that the reason can come from nothing else.
TEST_F(Fleet, BadFilesAreSkippedWithTheirReasonAndTheRestIsRolledUp) {
    Pc good;
    good.host = "pc-good.example";
    good.concerns = {"Hardware: System running hot."};
    const std::string result = result_of(good);
    auto with_host = [](const std::string& host) {
        Pc pc;
        pc.host = host;
        return result_of(pc);
    };
    json newer = json::parse(result);
    newer["schema_version"] = kResultSchemaVersion + 1;
    newer["dns_host_name"] = "pc-newer.example";
    // Parses a full result, applies one change and writes it out again. To cover another rule on
    // the result's members, add an entry to `bad` with such a change and the text its reason must
    // contain.
    auto edited = [&](const std::function<void(json&)>& change) {
        json doc = json::parse(with_host("pc-edited.example"));
        change(doc);
        return doc.dump();
    };

    // `place` is a function and not bytes, because some cases need more than content: a false size
    // in the listing or an error on reading.
    struct Bad {
        std::string file;
        std::function<void()> place;
        std::string reason;
    };
    const std::vector<Bad> bad = {
        {"notes.json", [&] { put("notes.json", "PC-07 was fine on Tuesday."); }, "not valid JSON: at line 1"},
        {"cut.json",
         [&] {
             const std::string cut = with_host("pc-cut.example");
             put("cut.json", cut.substr(0, cut.size() / 2));
         },
         "incomplete JSON"},
        {"package.json", [&] { put("package.json", R"({"name": "tools", "version": "1.0.0"})"); },
         "not a scan result: unexpected member 'name'"},
        {"newer.json", [&] { put("newer.json", newer.dump()); }, "written by a newer program"},
        {"empty.json", [&] { put("empty.json", ""); }, "the file is empty"},
        {"huge.json",
         [&] {
             // A gigabyte: told by its listed size alone, never read.
             fake.files[kFolder + "\\huge.json"].read_error = "must not be read";
             // The listing says 1 << 30 bytes, which is 1.0 GB, while the twin holds no such
             // content. The read error set above would change the reason in the sheet if the file
             // were opened after all.
             fake.dirs[kFolder].entries.push_back(DirEntry{"huge.json", false, {}, 1ull << 30});
         },
         "too large for a scan result (1.0 GB; results above 64.0 MB are not read)"},
        {"nameless.json", [&] { put("nameless.json", with_host("")); }, "the computer's DNS host name is empty"},
        {"controls.json", [&] { put("controls.json", with_host("\x01\x02\x1b[31m\x7f")); },
         "the computer's DNS host name holds control characters"},
        {"c1.json",
         [&] {
             // C2 85 is the UTF-8 form of U+0085, a control character beyond ASCII, so a check of
             // bytes below 0x20 would miss it. The literal is split because a hex escape takes
             // every hex digit that follows: "\x8501" would be read as one escape.
             put("c1.json", with_host("pc\xC2\x85"
                                      "01"));
         },
         "the computer's DNS host name holds control characters"},
        {"ram-text.json", [&] { put("ram-text.json", edited([](json& d) { d["facts"]["ram_bytes"] = "16 GB"; })); },
         "not a scan result: 'facts.ram_bytes' is the text '16 GB', not a whole number"},
        {"uptime-float.json",
         [&] { put("uptime-float.json", edited([](json& d) { d["facts"]["uptime_seconds"] = 1.5; })); },
         "not a scan result: 'facts.uptime_seconds' is a number, not a whole number"},
        {"ip-text.json", [&] { put("ip-text.json", edited([](json& d) { d["facts"]["ip_addresses"] = "10.0.0.1"; })); },
         "not a scan result: 'facts.ip_addresses' is the text '10.0.0.1', not a list of texts"},
        {"boot-date.json",
         [&] { put("boot-date.json", edited([](json& d) { d["facts"]["boot_time"] = "2026-12-15"; })); },
         "not a scan result: 'facts.boot_time' is the text '2026-12-15', not a time in ISO 8601 with its offset"},
        {"av-state.json",
         [&] {
             put("av-state.json", edited([](json& d) {
                     d["facts"]["antivirus"] = json::array({{{"name", "X"}, {"product_state", "on"}, {"healthy", true}}});
                 }));
         },
         "not a scan result: an entry of 'facts.antivirus' has a product_state that is a text"},
        {"no-serial.json", [&] { put("no-serial.json", edited([](json& d) { d["facts"].erase("serial_number"); })); },
         "not a scan result: 'facts.serial_number' is missing"},
        {"v1-with-facts.json", [&] { put("v1-with-facts.json", edited([](json& d) { d["schema_version"] = 1; })); },
         "not a scan result: unexpected member 'facts' in a version 1 result"},
        {"no-rule.json",
         [&] {
             put("no-rule.json", edited([](json& d) {
                     d["concerns"] = json::array({{{"area", "Hardware"}, {"text", "Hardware: System running hot."}}});
                 }));
         },
         "not a scan result: a 'concerns' entry lacks its rule"},
        {"locked.json",
         [&] {
             put("locked.json", with_host("pc-locked.example"));
             // The error is set after `put`, because it belongs to the twin's entry that `put`
             // creates. The content is a good result, so the reason has to come from the failed
             // read.
             fake.files[kFolder + "\\locked.json"].read_error =
                 "The process cannot access the file because it is being used by another process.";
         },
         "could not be read: The process cannot access the file"},
    };
    // The upper-case extension must be accepted like .json; otherwise the good result would go
    // unseen and the run would fail with nothing to show.
    put("good.JSON", result);
    for (const Bad& b : bad) b.place();

    ASSERT_EQ(run({"--fleet", kFolder}), kExitConcerns);
    EXPECT_EQ(printed,
              (std::vector<std::string>{"pc-good.example: 1 concern, no earlier scan",
                                        "REPORT: C:\\results\\Kolvari_Fleet.xlsx"}));
    const json wb = checkers::read_workbook(workbook());
    const json& skipped = sheet(wb, "Skipped");
    // The Skipped sheet lists files by name, whereas `bad` is in the order of writing. Sorting a
    // copy lets entry i be compared with row i + 2, after the heading. The names here are all
    // lower case, so plain byte order is enough.
    std::vector<Bad> sorted = bad;
    std::sort(sorted.begin(), sorted.end(), [](const Bad& a, const Bad& b) { return a.file < b.file; });
    EXPECT_EQ(skipped["max_row"], sorted.size() + 1);
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        SCOPED_TRACE(sorted[i].file);
        const std::string row = std::to_string(i + 2);
        EXPECT_EQ(value(skipped, "A" + row), sorted[i].file);
        const std::string reason = value(skipped, "B" + row).get<std::string>();
        // Only a part of the reason is required, since some go on with details such as the
        // position in the text or the system's message.
        EXPECT_NE(reason.find(sorted[i].reason), std::string::npos) << reason;
    }
    EXPECT_EQ(value(sheet(wb, "Machines"), "A2"), "pc-good.example");
    EXPECT_EQ(sheet(wb, "Machines")["max_row"], 2);
}

TEST_F(Fleet, AFolderThatCannotBeUsedExitsTwoAndWritesNothing) {
    struct Case {
        const char* what;
        std::function<void()> fault;
        std::vector<std::string> says;
    };
    const std::vector<Case> cases = {
        {"cannot be listed",
         [&] { fake.dirs[kFolder].list_error = "FindFirstFileExW 'C:\\results': Access is denied."; },
         {"ERROR: The folder 'C:\\results' cannot be read: FindFirstFileExW 'C:\\results': Access is denied."}},
        {"does not exist",
         [&] { fake.dirs.erase(kFolder); },
         {"ERROR: The folder 'C:\\results' cannot be read: The system cannot find the path specified."}},
        {"denied, as Windows says it",
         [&] { fake.folder_errors[kFolder] = 5; },
         {"ERROR: The folder 'C:\\results' cannot be read: access is denied to the account PC-01\\tech. Give that "
          "account the right to read it, or name another folder. (Access is denied.)"}},
        {"a share that cannot be reached",
         [&] { fake.folder_errors[kFolder] = 53; },
         {"ERROR: The folder 'C:\\results' cannot be reached over the network: check that its server is on and "
          "reachable from this computer, that the share's name is right and that this computer may use it, or name "
          "another folder. (The network path was not found.)"}},
        {"holds no results",
         [] {},
         {"ERROR: No usable scan results in 'C:\\results'; the fleet workbook was not written."}},
        {"holds only bad files",
         [&] {
             put("a.json", "[]");
             put("b.json", "{");
         },
         {"ERROR: No usable scan results in 'C:\\results'; the fleet workbook was not written.",
          "SKIPPED: a.json: not a scan result: the file holds a list, not an object",
          "SKIPPED: b.json: incomplete JSON: the file ends before the result does (cut off, or still being written)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.dirs.clear();
        fake.files.clear();
        fake.folder_errors.clear();
        fake.add_dir(kFolder);
        c.fault();
        EXPECT_EQ(run({"--fleet", kFolder}), kExitFailed);
        EXPECT_EQ(errors, c.says);
        EXPECT_TRUE(printed.empty());
        EXPECT_FALSE(fs::exists(workbook()));
    }
}

TEST_F(Fleet, AWorkbookThatCannotBeWrittenLeavesThePreviousOne) {
    Pc pc;
    pc.host = "pc-1.example";
    put("r.json", result_of(pc));
    std::ofstream(workbook(), std::ios::binary) << "the previous fleet workbook";
    fake.replace_error =
        "MoveFileExW 'C:\\results\\Kolvari_Fleet.xlsx': The process cannot access the file because "
        "it is being used by another process.";
    // The system's words are followed by what to do, naming the option that chooses another file.
    const std::string what_to_do =
        "; check that no program has it open and that its folder can be written and has room, or choose another --out.";
    EXPECT_EQ(run({"--fleet", kFolder}), kExitFailed);
    EXPECT_EQ(errors, (std::vector<std::string>{"ERROR: The fleet workbook could not be written: " +
                                                *fake.replace_error + what_to_do}));
    EXPECT_EQ(checkers::read_host_file(workbook()), "the previous fleet workbook");
    for (const auto& e : fs::directory_iterator(host_folder()))
        EXPECT_EQ(e.path().extension(), e.path().filename() == "Kolvari_Fleet.xlsx" ? ".xlsx" : ".json")
            << "left behind: " << e.path();

    fake.replace_error.reset();
    fake.mkdir_error = "CreateDirectoryW 'Q:\\fleet': The system cannot find the drive specified.";
    EXPECT_EQ(run({"--fleet", kFolder, "--out", "Q:\\fleet\\f.xlsx"}), kExitFailed);
    EXPECT_EQ(errors, (std::vector<std::string>{"ERROR: The fleet workbook could not be written: " +
                                                *fake.mkdir_error + what_to_do}));

    // A folder that denies this account its files says so and names the account, never a full disk.
    fake.mkdir_error.reset();
    fake.add_dir("\\\\srv\\reports");
    fake.folder_errors["\\\\srv\\reports"] = 5;
    EXPECT_EQ(run({"--fleet", kFolder, "--out", "\\\\srv\\reports\\f.xlsx"}), kExitFailed);
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "ERROR: The fleet workbook could not be written: The folder '\\\\srv\\reports' cannot be "
                          "written: access is denied to the account PC-01\\tech. Give that account the right to "
                          "create files there, or choose another --out. (Access is denied.)"}));
}

TEST_F(Fleet, OutNamesTheWorkbookAndItsFolderIsMade) {
    Pc pc;
    pc.host = "pc-1.example";
    put("r.json", result_of(pc));
    // A relative path is resolved against the twin's current folder, C:\Work, not against the
    // results folder. The printed path is the full one, and on the host it lies under Work in the
    // temporary directory.
    EXPECT_EQ(run({"--fleet", kFolder, "--out", "reports\\fleet.xlsx"}), kExitClean);
    EXPECT_EQ(printed.back(), "REPORT: C:\\Work\\reports\\fleet.xlsx");
    EXPECT_TRUE(fake.dir_exists("C:\\Work\\reports"));
    EXPECT_TRUE(fs::exists(dir.path() + "/Work/reports/fleet.xlsx"));
    EXPECT_FALSE(fs::exists(workbook()));
}

TEST_F(Fleet, ConcernAreasBeyondWhatMachinesShowsAreLeftOutAndSaidSo) {
    // Made-up results with 64 areas each, all different: 16 of them bring 1,024.
    for (int pc = 0; pc < 16; ++pc) {
        Pc p;
        p.host = "pc-" + std::to_string(pc) + ".example";
        for (int a = 0; a < 64; ++a) p.concerns.push_back("Area " + std::to_string(pc * 64 + a) + ": made up");
        put(p.host + ".json", result_of(p));
    }
    ASSERT_EQ(run({"--fleet", kFolder}), kExitConcerns);
    const json wb = checkers::read_workbook(workbook());
    const json& machines = sheet(wb, "Machines");
    EXPECT_EQ(machines["max_column"], column_number(machines, "Machine ID") + 1000)
        << "the Machines columns, the Machine ID last, then the areas";
    const json& skipped = sheet(wb, "Skipped");
    EXPECT_EQ(skipped["max_row"], 2);
    EXPECT_EQ(value(skipped, "A2"), "pc-9.example.json") << "the last machine in the Machines order";
    EXPECT_EQ(value(skipped, "B2"),
              "partly used: concern areas beyond the 1000 that the Machines sheet shows were left out");
}

// A result of `host` started at `started`, as its own PC names it.
std::string stamped_name(const std::string& computer, LocalTime started) {
    // The name must agree with the computer inside the result, because the roll-up compares the
    // two. A start on 14 December 2026 at 09:30 gives "Kolvari_Result_PC-K_20261214-093000.json"
    // for PC-K.
    return "Kolvari_Result_" + computer + "_" + format_file_stamp(started) + ".json";
}

// Files in a shared folder that any PC's account can write: results from a
// clock that is ahead, results under another PC's name, two PCs claiming one
// DNS host name, and files that are not one plain UTF-8 result. Each case is
// its own folder beside one ordinary PC; the independent reader agrees.
TEST_F(Fleet, ResultsThatCannotBeBelievedAreSkippedAndTheNewestBelievableStands) {
    const LocalTime now = fake.clock;  // 2026-12-15 09:30 +01:00
    auto result = [](const std::string& host, LocalTime started, std::vector<std::string> concerns = {}) {
        Pc pc;
        pc.host = host;
        pc.started = started;
        pc.concerns = std::move(concerns);
        return result_of(pc);
    };
    const std::string hot = "Hardware: System running hot.";
    const LocalTime ahead_two_days = add_micros(now, 2 * kMicrosPerDay);
    const LocalTime ahead_22_hours = add_micros(now, 22 * 3600 * kMicrosPerSecond);
    const LocalTime ahead_one_day = add_micros(now, kMicrosPerDay);
    const LocalTime earlier = add_micros(now, -kMicrosPerDay);

    struct Machine {
        std::string computer;
        std::string scan_time;
        std::string flag_names;  // what its Flag names; empty: no flag
    };
    struct Case {
        std::string what;
        std::vector<std::pair<std::string, std::string>> files;  // besides pc-g's result
        int exit_code;
        std::vector<std::pair<std::string, std::string>> skipped;  // file, what its reason says
        std::vector<Machine> machines;                              // besides pc-g
    };
    std::string duplicate = result("pc-d.example", now);
    duplicate.insert(duplicate.find("\t\"dns_host_name\""), "\t\"dns_host_name\": \"pc-other.example\",\n");
    const std::string other_name = result("pc-x.example", now);
    json claims_v = json::parse(other_name);
    claims_v["dns_host_name"] = "pc-v.example";  // PC-X says it is pc-v's DNS host name
    const std::vector<Case> cases = {
        {"a clock more than a day ahead",
         {{stamped_name("PC-K", earlier), result("pc-k.example", earlier)},
          {stamped_name("PC-K", ahead_two_days), result("pc-k.example", ahead_two_days, {hot})}},
         kExitClean,
         {{stamped_name("PC-K", ahead_two_days), "scan time in the future: 2026-12-17T09:30:00.000+01:00"}},
         {{"pc-k.example", "2026-12-14 09:30:00", ""}}},
        {"a clock less than a day ahead",
         {{stamped_name("PC-K", earlier), result("pc-k.example", earlier)},
          {stamped_name("PC-K", ahead_22_hours), result("pc-k.example", ahead_22_hours, {hot})}},
         kExitConcerns,
         {{stamped_name("PC-K", earlier), "an earlier scan of pc-k.example"}},
         {{"pc-k.example", "2026-12-16 07:30:00", ""}}},
        {"a clock exactly one day ahead",
         {{stamped_name("PC-K", earlier), result("pc-k.example", earlier)},
          {stamped_name("PC-K", ahead_one_day), result("pc-k.example", ahead_one_day, {hot})}},
         kExitConcerns,
         {{stamped_name("PC-K", earlier), "an earlier scan of pc-k.example"}},
         {{"pc-k.example", "2026-12-16 09:30:00", ""}}},
        {"a result from the future under another PC's name",
         {{"Kolvari_Result_PC-B.json", result("pc-b.example", earlier)},
          {stamped_name("PC-B", ahead_two_days), result("pc-evil.example", ahead_two_days, {hot})}},
         kExitClean,
         {{stamped_name("PC-B", ahead_two_days),
           "possible impersonation: the file is named for PC-B but its result says pc-evil"}},
         {{"pc-b.example", "2026-12-14 09:30:00", ""}}},
        {"two PCs claiming one DNS host name",
         {{"Kolvari_Result_PC-V.json", result("pc-v.example", now)},
          {"Kolvari_Result_PC-X_20261215-093000.json", claims_v.dump()}},
         kExitConcerns,
         {},
         {{"pc-v.example", "2026-12-15 09:30:00", "pc-x"}, {"pc-v.example", "2026-12-15 09:30:00", "pc-v"}}},
        {"a member given twice", {{"Kolvari_Result_PC-D.json", duplicate}}, kExitClean,
         {{"Kolvari_Result_PC-D.json", "duplicate member \"dns_host_name\""}}, {}},
        {"NULs after the result",
         {{"Kolvari_Result_PC-N.json", result("pc-n.example", now) + std::string(64, '\0')}},
         kExitClean,
         {{"Kolvari_Result_PC-N.json", "bytes after the end of the result"}},
         {}},
        {"a second result after the first",
         {{"Kolvari_Result_PC-N.json", result("pc-n.example", now) + result("pc-n.example", now)}},
         kExitClean,
         {{"Kolvari_Result_PC-N.json", "bytes after the end of the result"}},
         {}},
        {"UTF-16", {{"Kolvari_Result_PC-U.json", as_utf16(result("pc-u.example", now))}}, kExitClean,
         {{"Kolvari_Result_PC-U.json", "UTF-16 text; results are UTF-8"}}, {}},
        {"a hidden file", {{".Kolvari_Result_PC-H.json", result("pc-h.example", now, {hot})}}, kExitClean,
         {{".Kolvari_Result_PC-H.json", "hidden file"}}, {}},
        {"a UTF-8 byte order mark, as PowerShell's Out-File writes it",
         {{"Kolvari_Result_PC-M.json", "\xEF\xBB\xBF" + result("pc-m.example", now)}},
         kExitClean,
         {},
         {{"pc-m.example", "2026-12-15 09:30:00", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.dirs.clear();
        fake.files.clear();
        fake.add_dir(kFolder);
        for (const auto& e : fs::directory_iterator(host_folder())) fs::remove(e.path());
        put("Kolvari_Result_PC-G.json", result("pc-g.example", now));
        for (const auto& [name, bytes] : c.files) put(name, bytes);

        const int exit_code = run({"--fleet", kFolder});
        ASSERT_EQ(exit_code, c.exit_code) << ::testing::PrintToString(printed) << ::testing::PrintToString(errors);
        EXPECT_EQ(checked(exit_code), "");
        const json wb = checkers::read_workbook(workbook());

        const json& skipped = sheet(wb, "Skipped");
        ASSERT_EQ(skipped["max_row"], c.skipped.size() + 1);
        for (std::size_t i = 0; i < c.skipped.size(); ++i) {
            const std::string row = std::to_string(i + 2);
            EXPECT_EQ(value(skipped, "A" + row), c.skipped[i].first);
            const std::string reason = value(skipped, "B" + row).get<std::string>();
            EXPECT_NE(reason.find(c.skipped[i].second), std::string::npos) << reason;
        }

        const json& machines = sheet(wb, "Machines");
        std::vector<Machine> want = c.machines;
        want.push_back({"pc-g.example", "2026-12-15 09:30:00", ""});
        std::stable_sort(want.begin(), want.end(), [](const Machine& a, const Machine& b) {
            return a.computer < b.computer;
        });
        if (c.exit_code == kExitConcerns && want.size() == 2)  // the PC with the concern comes first
            std::swap(want[0], want[1]);
        ASSERT_EQ(machines["max_row"], want.size() + 1);
        for (std::size_t i = 0; i < want.size(); ++i) {
            const std::string row = std::to_string(i + 2);
            EXPECT_EQ(value(machines, "A" + row), want[i].computer) << row;
            EXPECT_EQ(value(machines, "B" + row), want[i].scan_time) << row;
            const json flag = value(machines, at(machines, "Flag", row));
            if (want[i].flag_names.empty()) {
                EXPECT_TRUE(flag.is_null()) << flag;
            } else {
                ASSERT_TRUE(flag.is_string()) << row;
                EXPECT_NE(flag.get<std::string>().find(want[i].flag_names), std::string::npos) << flag;
                EXPECT_TRUE(is_red(machines, at(machines, "Flag", row)));
            }
        }
    }
}

// --compare reads results as the roll-up does: what the roll-up skips, it refuses.
TEST_F(Fleet, AnExpectListIsReadInAnyEncodingWindowsSavesAndAnythingElseIsRefusedNamingItsLine) {
    Pc pc;
    pc.host = "pc-1.corp.example";
    put("Kolvari_Result_pc-1.json", result_of(pc));
    const std::u16string list = u"PC-1\r\n\r\n  pc-9  \r\npc-\u202Egpj.exe\U0001F5A5\r\n";
    const std::vector<std::string> not_reporting = {
        "NOT REPORTING: pc-9: no usable scan result in the folder",
        "NOT REPORTING: pc-\\u202Egpj.exe\U0001F5A5: no usable scan result in the folder",
        "REPORT: C:\\results\\Kolvari_Fleet.xlsx",
    };
    const std::string padding(kMaxExpectedListBytes - 5, ' ');  // one name, and blanks up to the limit
    auto refused = [](const std::string& why) {
        return std::vector<std::string>{
            "ERROR: The list of expected computers 'C:\\results\\pcs.txt' cannot be read: " + why};
    };
    using std::string_literals::operator""s;
    const struct {
        const char* what;
        std::string bytes;
        int exit_code;
        std::vector<std::string> says;  // on standard output when read, else on standard error
    } cases[] = {
        {"UTF-16 LE with its mark (PowerShell 5.1's Out-File, Notepad's Unicode)", utf16(list, false, true),
         kExitConcerns, not_reporting},
        {"UTF-16 BE with its mark", utf16(list, true, true), kExitConcerns, not_reporting},
        {"UTF-16 LE without a mark", utf16(list, false, false), kExitConcerns, not_reporting},
        {"UTF-16 BE without a mark", utf16(list, true, false), kExitConcerns, not_reporting},
        {"UTF-8 with its mark", "\xEF\xBB\xBFPC-1\r\n\r\n  pc-9  \r\npc-\u202Egpj.exe\U0001F5A5", kExitConcerns,
         not_reporting},
        {"up to the limit", "pc-9\n" + padding, kExitConcerns, {not_reporting[0], not_reporting[2]}},
        {"one byte over the limit", "pc-9\n" + padding + " ", kExitFailed,
         refused("it is larger than 8 MB, the most a list of computers may be")},
        {"a NUL in UTF-8", "PC-1\npc\0-9\n"s, kExitFailed,
         refused("line 2 holds a NUL, which no name has: the file is not a list of names as text")},
        {"binary content", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, kExitFailed,
         refused("line 1 is not UTF-8 text; save the list as UTF-8 or as Unicode (UTF-16)")},
        {"a code page's text", "PC-1\nPC-2\nCaf\xE9-PC\n", kExitFailed,
         refused("line 3 is not UTF-8 text; save the list as UTF-8 or as Unicode (UTF-16)")},
        {"an escape sequence", "PC-1\r\n\x1B[2J\r\n", kExitFailed,
         refused("line 2 holds the control character \\x1B, which no name has")},
        {"a DEL", "PC-1\x7F\n", kExitFailed,
         refused("line 1 holds the control character \\x7F, which no name has")},
        {"a C1 control", "PC-1\nPC-2\xC2\x9B\n", kExitFailed,
         refused("line 2 holds the control character \\u009B, which no name has")},
        {"a NUL in UTF-16", utf16(u"PC-1\r\nPC\0-2"s, false, true), kExitFailed,
         refused("line 2 holds a NUL, which no name has: the file is not a list of names as text")},
        {"half a UTF-16 character at the end", utf16(u"PC-1\r\n", false, true) + "P", kExitFailed,
         refused("line 2 ends in half a UTF-16 character")},
        {"half a surrogate pair", utf16(u"PC-1\n\xD83D-PC", true, true), kExitFailed,
         refused("line 2 is not UTF-16 text: it holds half a character")},
        {"old Mac line ends", "PC-1\rPC-2\r", kExitFailed,
         refused("line 1 holds a carriage return within it; put one name on each line")},
        {"a line longer than a name", "PC-1\n" + std::string(254, 'x') + "\n", kExitFailed,
         refused("line 2 is 254 characters long; a computer's name has at most 253")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake.files[kFolder + "\\pcs.txt"].bytes = c.bytes;
        EXPECT_EQ(run({"--fleet", kFolder, "--expect", kFolder + "\\pcs.txt"}), c.exit_code);
        const bool read = c.exit_code != kExitFailed;
        std::vector<std::string> lines = read ? printed : errors;
        if (read && !lines.empty()) lines.erase(lines.begin());  // pc-1's own line
        EXPECT_EQ(lines, c.says);
        EXPECT_EQ(read ? errors : printed, std::vector<std::string>{});
    }
}

// Names, reasons and file names come from files anyone could have put in the
// shared folder: every line shows their invalid bytes, bidirectional controls
// and hidden characters escaped; the workbook's cells hold a name as it is,
// and the parser's quote of a file's bytes as the line shows it.
TEST_F(Fleet, HostileTextsInResultsAndFileNamesAreShownEscapedOnEveryLine) {
    put("bad\u202Enosj.json", "{\"dns_host_name\": \"\xFF\"}");
    ASSERT_EQ(run({"--fleet", kFolder}), kExitFailed);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1].rfind("SKIPPED: bad\\u202Enosj.json: not valid JSON", 0), 0u) << errors[1];
    EXPECT_NE(errors[1].find("\\xFF"), std::string::npos) << errors[1];
    EXPECT_EQ(errors[1], escape_controls(errors[1])) << "nothing left to escape";
    const std::string skipped_line = errors[1];

    Pc pc;
    pc.host = "pc-\u202Egnp.exe.corp.example";
    pc.started = twin::at(2026, 12, 1, 9, 30, 0);
    put("Kolvari_Result_pc-\u202Egnp.json", result_of(pc));
    put("expected.txt", "pc-\u2066hidden\u2069\u200B\n");
    ASSERT_EQ(run({"--fleet", kFolder, "--expect", kFolder + "\\expected.txt"}), kExitConcerns)
        << testing::PrintToString(errors);
    EXPECT_EQ(printed, (std::vector<std::string>{
                           "pc-\\u202Egnp.exe.corp.example: 0 concerns, no earlier scan",
                           "NOT REPORTING: pc-\\u2066hidden\\u2069\\u200B: no usable scan result in the folder",
                           "NOT REPORTING: pc-\\u202Egnp.exe.corp.example: its newest scan is 14.0 days old (stale "
                           "after 7 days)",
                           "REPORT: C:\\results\\Kolvari_Fleet.xlsx",
                       }));
    const json wb = checkers::read_workbook(workbook());
    EXPECT_EQ(value(sheet(wb, "Machines"), "A2"), "pc-\u202Egnp.exe.corp.example") << "a cell is not a line";
    EXPECT_EQ(value(sheet(wb, "Skipped"), "A2"), "bad\u202Enosj.json");
    EXPECT_EQ("SKIPPED: bad\\u202Enosj.json: " + value(sheet(wb, "Skipped"), "B2").get<std::string>(), skipped_line)
        << "the parser's quote of the file's bytes, in the same words as on the line";
}

// --compare reads results as the roll-up does: what the roll-up skips, it refuses.
TEST_F(Fleet, CompareRefusesWhatTheRollUpSkips) {
    Pc pc;
    pc.host = "pc-c.example";
    const std::string good = result_of(pc);
    std::string duplicate = good;
    // Inserted as text for the same reason as above: a json object cannot carry a member twice.
    // The fixture's own value is true, so the two lines also contradict each other.
    duplicate.insert(duplicate.find("\t\"elevated\""), "\t\"elevated\": false,\n");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {duplicate, "duplicate member \"elevated\""},
        {good + std::string(3, '\0'), "bytes after the end of the result"},
        {as_utf16(good), "UTF-16 text; results are UTF-8"},
    };
    put("before.json", good);
    for (const auto& [bytes, says] : cases) {
        SCOPED_TRACE(says);
        put("after.json", bytes);
        EXPECT_EQ(run({"--compare", kFolder + "\\before.json", kFolder + "\\after.json"}), kExitFailed);
        // The whole message is compared, so the reason must have the same wording as in the
        // Skipped sheet and nothing after it.
        EXPECT_EQ(errors, std::vector<std::string>{"ERROR: 'C:\\results\\after.json' cannot be used: " + says});
    }
    put("after.json", "\xEF\xBB\xBF" + good);
    // Both files hold the same result apart from the mark, so a clean exit also means that no
    // difference was found.
    EXPECT_EQ(run({"--compare", kFolder + "\\before.json", kFolder + "\\after.json"}), kExitClean)
        << "a byte order mark is read past";
}

// The workbook never goes over a file that the roll-up reads, nor over one
// that is not a workbook: such an --out is refused before anything is read.
TEST_F(Fleet, AnOutThatNamesAnInputIsRefusedAndTheInputStays) {
    Pc pc;
    pc.host = "pc-1.example";
    const std::string result = result_of(pc);
    put("Kolvari_Result_PC-1.json", result);
    put("pcs.txt", "pc-1\n");
    put("notes.txt", "PC-07 was fine on Tuesday.");
    struct Case {
        std::vector<std::string> more;
        std::string out;  // as the error names it
        const char* why;
        const char* option = "--out";
    };
    const std::vector<Case> cases = {
        {{"--out", kFolder + "\\Kolvari_Result_PC-1.json"}, kFolder + "\\Kolvari_Result_PC-1.json",
         "names a result file in the folder that the roll-up reads"},
        {{"--out", "c:\\RESULTS/kolvari_result_pc-1.JSON"}, "c:\\RESULTS/kolvari_result_pc-1.JSON",
         "names a result file in the folder that the roll-up reads"},
        {{"--out", kFolder + "\\new.json"}, kFolder + "\\new.json",
         "names a result file in the folder that the roll-up reads"},
        {{"--expect", kFolder + "\\pcs.txt", "--out", "C:\\Results\\PCS.TXT"}, "C:\\Results\\PCS.TXT",
         "is the --expect file"},
        {{"--out", kFolder + "\\notes.txt"}, kFolder + "\\notes.txt",
         "is an existing file that is not a workbook (.xlsx)"},
        {{"--db", kFolder + "\\Kolvari_Result_PC-1.json"}, kFolder + "\\Kolvari_Result_PC-1.json",
         "names a result file in the folder that the roll-up reads", "--db"},
        {{"--expect", kFolder + "\\pcs.txt", "--db", kFolder + "\\pcs.txt"}, kFolder + "\\pcs.txt",
         "is the --expect file", "--db"},
        {{"--db", kFolder + "\\notes.txt"}, kFolder + "\\notes.txt", "is an existing file that is not a SQLite database",
         "--db"},
        {{"--out", kFolder + "\\fleet.xlsx", "--db", kFolder + "\\FLEET.xlsx"}, kFolder + "\\FLEET.xlsx",
         "is the workbook's file", "--db"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        std::vector<std::string> args{"--fleet", kFolder};
        args.insert(args.end(), c.more.begin(), c.more.end());
        EXPECT_EQ(run(args), kExitUsage);
        const std::string option = c.option;
        EXPECT_EQ(errors, std::vector<std::string>{"ERROR: " + option + " '" + c.out + "' " + c.why +
                                                   "; choose another " + option + "."});
        EXPECT_TRUE(printed.empty());
        for (const twin::FileRead& read : fake.reads) {
            // Nothing is read but the first bytes of a file that --db would replace, to see that it is no database.
            EXPECT_EQ(read.path, c.out) << "read";
            EXPECT_LE(read.max_bytes, 16u) << read.path;
        }
        fake.reads.clear();
        EXPECT_EQ(checkers::read_host_file(host_folder() + "/Kolvari_Result_PC-1.json"), result);
        EXPECT_EQ(checkers::read_host_file(host_folder() + "/pcs.txt"), "pc-1\n");
        EXPECT_EQ(checkers::read_host_file(host_folder() + "/notes.txt"), "PC-07 was fine on Tuesday.");
        EXPECT_FALSE(fs::exists(host_folder() + "/new.json"));
    }
    // A previous fleet workbook is replaced, under any .xlsx name.
    std::ofstream(host_folder() + "/week.xlsx", std::ios::binary) << "last week's workbook";
    EXPECT_EQ(run({"--fleet", kFolder, "--out", kFolder + "\\week.xlsx"}), kExitClean) << ::testing::PrintToString(errors);
    EXPECT_NE(checkers::read_host_file(host_folder() + "/week.xlsx"), "last week's workbook");
}

// A result listed small that has grown past what a result may be when it is
// read: only one byte past the limit is asked for, and it is skipped as too large.
TEST_F(Fleet, AResultThatGrowsPastTheLimitAfterListingIsSkipped) {
    Pc pc;
    pc.host = "pc-1.example";
    put("Kolvari_Result_PC-1.json", result_of(pc));
    // `put` is not used because it lists the true size. The listing says 100 bytes while the
    // content is 4096 past the limit, so the check on the listed size lets it through and the
    // check on reading has to stop it.
    fake.files[kFolder + "\\grown.json"].bytes = std::string(kMaxResultBytes + 4096, ' ');
    fake.dirs[kFolder].entries.push_back(DirEntry{"grown.json", false, {}, 100});
    EXPECT_EQ(run({"--fleet", kFolder}), kExitClean);
    const json wb = checkers::read_workbook(workbook());
    EXPECT_EQ(value(sheet(wb, "Skipped"), "A2"), "grown.json");
    // Unlike the reason for a file listed as too large, this one gives no size: reading stops one
    // byte past the limit, so the full size is not known.
    EXPECT_EQ(value(sheet(wb, "Skipped"), "B2"), "too large for a scan result (results above 64.0 MB are not read)");
}

// The twin, but a result is replaced by a new scan of its PC right after the
// roll-up first read it.
class RescannedMidway : public twin::FakePlatform {
public:
    std::string rescanned;  // the file's full path
    std::string new_bytes;

    std::string read_at_most(const std::string& path, std::size_t max_bytes) override {
        std::string bytes = FakePlatform::read_at_most(path, max_bytes);
        // Once read whole: the look at its head before is no reading of it.
        if (path == rescanned && max_bytes != kResultHeadBytes && !new_bytes.empty())
            files[path].bytes = std::exchange(new_bytes, std::string());
        return bytes;
    }
};

TEST_F(Fleet, AResultThatChangesWhileTheWorkbookIsWrittenIsLeftOutAndListed) {
    auto result = [](const char* host, LocalTime started) {
        Pc pc;
        pc.host = host;
        pc.started = started;
        pc.concerns = {"Hardware: System running hot."};
        return result_of(pc);
    };
    const LocalTime first = twin::at(2026, 12, 15, 9, 30, 0);
    const std::pair<const char*, std::string> cases[] = {
        {"a new scan in its place", result("pc-2.example", twin::at(2026, 12, 15, 11, 0, 0))},
        // A tail of blanks leaves a usable result: only that the file grew tells it changed.
        {"the same result with a tail", result("pc-2.example", first) + "\r\n"},
    };
    for (const auto& [what, new_bytes] : cases) {
        SCOPED_TRACE(what);
        RescannedMidway machine;
        machine.host_root = dir.path();
        machine.add_dir(kFolder);
        twin::ScopedPlatform use(machine);
        for (const char* host : {"pc-1.example", "pc-2.example"}) {
            const std::string name = std::string(host) + ".json", bytes = result(host, first);
            machine.files[kFolder + "\\" + name].bytes = bytes;
            machine.dirs[kFolder].entries.push_back(DirEntry{name, false, {}, bytes.size()});
        }
        machine.rescanned = kFolder + "\\pc-2.example.json";
        machine.new_bytes = new_bytes;

        EXPECT_EQ(run({"--fleet", kFolder}), kExitConcerns);
        EXPECT_EQ(printed,
                  (std::vector<std::string>{"pc-1.example: 1 concern, no earlier scan",
                                            "REPORT: C:\\results\\Kolvari_Fleet.xlsx"}));
        const json wb = checkers::read_workbook(workbook());
        EXPECT_EQ(sheet(wb, "Machines")["max_row"], 2);
        EXPECT_EQ(sheet(wb, "Concerns")["max_row"], 2);
        EXPECT_EQ(value(sheet(wb, "Skipped"), "A2"), "pc-2.example.json");
        EXPECT_EQ(value(sheet(wb, "Skipped"), "B2"),
                  "changed while the fleet workbook was written; run the roll-up again");
    }
}

// Memory runs out while a result is read again for the workbook, on the
// thread that reads ahead of the writer or on the writer's own: the run
// fails and says so, and the previous workbook stays. Running out is never
// taken for a fault of the file.
class OutOfMemoryOnSecondRead : public twin::FakePlatform {
public:
    std::string path;  // the file's full path
    int whole_reads = 0;

    std::string read_at_most(const std::string& p, std::size_t max_bytes) override {
        // Reads of the whole file are counted; the look at its head comes before them.
        if (p == path && max_bytes != kResultHeadBytes && ++whole_reads == 2) throw std::bad_alloc();
        return FakePlatform::read_at_most(p, max_bytes);
    }
};

TEST_F(Fleet, RunningOutOfMemoryOnAnyThreadFailsTheRunAndKeepsThePreviousWorkbook) {
    OutOfMemoryOnSecondRead machine;
    fill_folder(machine, dir.path(), 6);
    twin::ScopedPlatform use(machine);
    std::ofstream(workbook(), std::ios::binary) << "the previous fleet workbook";
    for (const unsigned threads : {1u, 2u}) {
        machine.path = kFolder + "\\pc-4.json";
        machine.whole_reads = 0;
        FleetRequest request;
        request.now_utc_micros = utc_micros(machine.clock, machine.utc_offset);
        request.threads = threads;
        const FleetSelection selection = select_fleet(kFolder, request);
        ASSERT_EQ(selection.machines.size(), 6u);
        EXPECT_THROW(write_fleet_workbook(selection, kFolder, kFolder + "\\Kolvari_Fleet.xlsx", nullptr, threads),
                     std::bad_alloc)
            << threads;
        EXPECT_EQ(checkers::read_host_file(workbook()), "the previous fleet workbook") << threads;
    }
    machine.whole_reads = 0;
    EXPECT_EQ(run({"--fleet", kFolder}), kExitFailed);
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "ERROR: The fleet workbook could not be written: the roll-up ran out of memory; close other "
                          "programs, or run it on a machine with more memory."}));
    EXPECT_EQ(checkers::read_host_file(workbook()), "the previous fleet workbook");
    for (const auto& e : fs::directory_iterator(host_folder()))
        EXPECT_EQ(e.path().filename(), "Kolvari_Fleet.xlsx") << "left behind: " << e.path();
}

}  // namespace
}  // namespace kolvari
