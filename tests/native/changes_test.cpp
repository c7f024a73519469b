// What changed since the last scan. The comparison on its own (a table of
// pairs of scans), then a PC in the twin scanned, changed in one way and
// scanned again: the change list is exactly that change, and what the scan
// prints, its JSON result and its Changes sheet agree with --compare on the
// two files and with an independent reader (tests/check_changes.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/diag_log.h"
#include "base/paths.h"
#include "checkers.h"
#include "fake_platform.h"
#include "fleet/fleet.h"
#include "fleet_fixture.h"
#include "report/changes.h"
#include "report/file_replace.h"
#include "report/json_result.h"
#include "report/workbook.h"
#include "run/unattended.h"
// The result as version 1 wrote it, kept beside the benchmarks that compare the two versions.
#include "../../bench/native/result_json_v1.h"

namespace kolvari {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using nlohmann::json;

// The time between two scans of a Pc, in microseconds. It is what turns the stamp 093000 in kFirst
// into 103000 in kSecond.
constexpr std::int64_t kHour = 3600 * kMicrosPerSecond;
const std::string kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kMachineRun = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::string kChrome = "C:\\Users\\tech\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Extensions";
const std::string kMinidump = "C:\\Windows\\Minidump";
const std::string kOut = "C:\\reports";
// The names of the first and second stamped result of a Pc. They depend on the twin's starting
// clock and on the hour that Pc::scan adds, so a change to either breaks the tests that open these
// files.
const std::string kFirst = "Kolvari_Result_PC-01_20261215-093000.json";
const std::string kSecond = "Kolvari_Result_PC-01_20261215-103000.json";
// The text in the Status cell of the row that stands on a sheet with nothing to show. The
// comparison must not take such a row for an item.
const std::string kNoEvent = "No recent event logged.";

Value text(const char* s) { return Value{std::string(s)}; }

// ---- The comparison on its own ----------------------------------------------

std::size_t sheet_at(const char* name) {
    const std::size_t i = sheet_index(name);
    if (i == kDataSheetCount) throw std::runtime_error(std::string("no sheet ") + name);
    return i;
}

ComparedScan scan_with(const char* sheet, ResultList rows) {
    ComparedScan s;
    s.summary = {{"Model", std::string("Contoso Desk")}, {"Uptime", std::string("1 Days")}};
    s.sheets[sheet_at(sheet)] = compared_rows(rows, sheet_catalogue()[sheet_at(sheet)]);
    return s;
}

Lines lines_of(const std::vector<Change>& changes) {
    Lines out;
    for (const Change& c : changes) out.push_back(change_line(c));
    return out;
}

struct PairCase {
    const char* what;
    ComparedScan before, after;
    Lines lines;
};

// Each case compares two small scans and expects the exact lines in their exact order. An empty
// list means that the difference between the two is noise.
TEST(CompareScans, EachRuleOfIdentityAndNoise) {
    const Record anydesk{{"Name", text("AnyDesk")}, {"Path", text("C:\\AnyDesk.exe")}, {"AI Status", text("ALERT")}};
    const Record a{{"Program Name", text("A")}}, b{{"Program Name", text("B")}};
    // A row with nothing but the placeholder text in Status, the form an empty sheet takes in the
    // results.
    const Record placeholder{{"Status", Value{kNoEvent}}};
    // Varies the running state, the start type and the verdict independently. Of these three, the
    // cases expect the start type alone to count as a change.
    auto service = [](const char* state, const char* start, const char* verdict) {
        return Record{{"Service Name", text("Spooler")},
                      {"Status", text(state)},
                      {"Start Type", text(start)},
                      {"AI Status", text(verdict)}};
    };
    // The file name identifies a dump and the date is compared, so another date for a.dmp is
    // expected as CHANGED, not as one row removed and one added.
    auto dump = [](const char* when) { return Record{{"Crash Date", text(when)}, {"File", text("a.dmp")}}; };
    auto whea = [](const char* when) {
        return Record{{"Time", text(when)}, {"Type", text("Corrected")}, {"Source", text("WHEA")}, {"Message", text("x")}};
    };
    // Total RAM is appended behind Model and Uptime, so index 1 still means the uptime that
    // scan_with put there.
    ComparedScan ram_before = scan_with("Programs", {}), ram_after = scan_with("Programs", {});
    ram_before.summary.emplace_back("Total RAM", std::string("16.0 GB"));
    ram_after.summary.emplace_back("Total RAM", std::string("32.0 GB"));
    ram_after.summary[1].second = std::string("9 Days");  // the uptime moves on its own
    // Concerns are matched by number as well as by text. One against two of the same driver
    // concern leaves one new, and the BitLocker concern makes the second; swapping the sides turns
    // both into resolved ones.
    ComparedScan twice_before = scan_with("Programs", {}), twice_after = scan_with("Programs", {});
    twice_before.concerns = {"Drivers: Potentially outdated (X)"};
    twice_after.concerns = {"Drivers: Potentially outdated (X)", "Drivers: Potentially outdated (X)",
                            "Security: BitLocker is SUSPENDED on C: drive."};

    // The case with one identity several times shows the matching: in A, A, B against A, B, B one
    // A and one B find a partner, which leaves an A removed and a B added.
    const std::vector<PairCase> cases = {
        {"an added row tells its compared values", scan_with("Startup", {}), scan_with("Startup", {anydesk}),
         {"ADDED Startup: AnyDesk (C:\\AnyDesk.exe)"}},
        {"a removed row", scan_with("Startup", {anydesk}), scan_with("Startup", {}),
         {"REMOVED Startup: AnyDesk (C:\\AnyDesk.exe)"}},
        {"one identity several times: matched in order", scan_with("Programs", {a, a, b}),
         scan_with("Programs", {a, b, b}), {"REMOVED Programs: A", "ADDED Programs: B"}},
        {"running or stopped, and the verdict on it, are no change",
         scan_with("Services", {service("running", "automatic", "Healthy")}),
         scan_with("Services", {service("stopped", "automatic", "ALERT: Auto-Service Stopped")}), {}},
        {"the start type is", scan_with("Services", {service("running", "manual", "Healthy")}),
         scan_with("Services", {service("running", "automatic", "Healthy")}),
         {"CHANGED Services: Spooler: start type manual -> automatic"}},
        {"an empty compared cell", scan_with("Startup", {anydesk}),
         scan_with("Startup", {Record{{"Name", text("AnyDesk")}, {"Path", Value{}}}}),
         {"CHANGED Startup: AnyDesk: path C:\\AnyDesk.exe -> (empty)"}},
        {"the placeholder of a sheet with nothing to show is no item",
         scan_with("Crash Dumps", {placeholder}), scan_with("Crash Dumps", {}), {}},
        {"a placeholder against a real row", scan_with("Hardware Errors", {placeholder}),
         scan_with("Hardware Errors", {whea("20261210090041")}),
         {"ADDED Hardware Errors: 2026-12-10 09:00 / Corrected / WHEA / x"}},
        {"times as shown, as 14 digits and in ISO 8601 are one time",
         scan_with("Crash Dumps", {dump("2026-12-10 09:00")}),
         scan_with("Crash Dumps", {dump("2026-12-10T09:00:41.000+01:00")}), {}},
        {"WMI's digits against ISO 8601", scan_with("Hardware Errors", {whea("20261210090041")}),
         scan_with("Hardware Errors", {whea("2026-12-10T09:00:41.000+01:00")}), {}},
        {"another time is a change", scan_with("Crash Dumps", {dump("2026-12-10 09:00")}),
         scan_with("Crash Dumps", {dump("2026-12-11 09:00")}),
         {"CHANGED Crash Dumps: a.dmp: crash date 2026-12-10 09:00 -> 2026-12-11 09:00"}},
        {"identities of several cells that run together alike are still two",
         scan_with("Extensions", {Record{{"Browser", text("Chrome")}, {"ID", text("x")}}}),
         scan_with("Extensions", {Record{{"Browser", text("Chrom")}, {"ID", text("ex")}}}),
         {"REMOVED Extensions: Chrome / x", "ADDED Extensions: Chrom / ex"}},
        {"processes come and go", scan_with("Processes", {Record{{"Process Name", text("x.exe")}}}),
         scan_with("Processes", {}), {}},
        {"a stable Summary value by its label; the uptime is not", ram_before, ram_after,
         {"CHANGED Summary: Total RAM: 16.0 GB -> 32.0 GB"}},
        {"a concern once more is one new concern", twice_before, twice_after,
         {"NEW CONCERN Drivers: Potentially outdated (X)",
          "NEW CONCERN Security: BitLocker is SUSPENDED on C: drive."}},
        {"a concern gone", twice_after, twice_before,
         {"RESOLVED CONCERN Drivers: Potentially outdated (X)",
          "RESOLVED CONCERN Security: BitLocker is SUSPENDED on C: drive."}},
        {"line breaks in a machine's text are shown, not obeyed", scan_with("Programs", {}),
         scan_with("Programs", {Record{{"Program Name", text("Evil\r\nREMOVED Programs: A\xE2\x80\xA8")}}}),
         {"ADDED Programs: Evil\\r\\nREMOVED Programs: A\\u2028"}},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases are compared as printed lines, so this also covers change_line, including how
        // it writes an empty cell and line breaks.
        EXPECT_EQ(lines_of(compare_scans(c.before, c.after)), c.lines);
    }
}

// Type and name together identify a security product. A new status for the same product must give
// one Changed entry with both values, not a removal and an addition.
TEST(CompareScans, ASecurityProductIsTypeAndNameAndItsStatusIsCompared) {
    auto product = [](const char* status) {
        return Record{{"Type", text("Antivirus")}, {"Name", text("Defender")}, {"Status", text(status)}};
    };
    const std::vector<Change> changes =
        compare_scans(scan_with("Security", {product("Healthy")}), scan_with("Security", {product("ALERT: Check Status")}));
    ASSERT_EQ(changes.size(), 1u);
    // Checks the fields themselves and not the printed line: sheet, kind, identity, column, old
    // value, new value.
    EXPECT_EQ(changes[0], (Change{"Security", ChangeKind::Changed, "Antivirus / Defender", "Status",
                                  std::string("Healthy"), std::string("ALERT: Check Status")}));
    // The item text names the column in lower case and leaves the two values out.
    EXPECT_EQ(change_item_text(changes[0]), "Antivirus / Defender: status");
}

// A Software row is its key in its scope: the same key in another scope is
// another program, a new version of one key a change. A sheet that only the
// unattended scan fills, absent from one side (a result written before it
// was listed, or by the window's scan), compares as unknown, not as every
// row added or removed.
TEST(CompareScans, SoftwareIsKeyAndScopeAndAnAbsentSheetIsNoChange) {
    auto program = [](const char* version, const char* scope) {
        return Record{{"Name", text("TeamViewer")}, {"Version", text(version)}, {"Publisher", text("TeamViewer")},
                      {"Install Date", text("")}, {"Scope", text(scope)}, {"Key", text("TeamViewer")}};
    };
    EXPECT_EQ(lines_of(compare_scans(scan_with("Software", {program("14.7", "Machine 32-bit")}),
                                     scan_with("Software", {program("15.49", "Machine 32-bit"),
                                                            program("15.49", "CORP\\ana")}))),
              (Lines{"CHANGED Software: TeamViewer / Machine 32-bit: version 14.7 -> 15.49",
                     "ADDED Software: TeamViewer / CORP\\ana (TeamViewer; 15.49; TeamViewer)"}));

    ComparedScan without = scan_with("Security", {});
    without.absent[sheet_at("Software")] = true;
    const ComparedScan with = scan_with("Software", {program("15.49", "Machine 32-bit")});
    EXPECT_EQ(lines_of(compare_scans(without, with)), Lines{});
    EXPECT_EQ(lines_of(compare_scans(with, without)), Lines{});

    ScanResults window;  // the window's scan: no Software sheet at all
    EXPECT_TRUE(compared_scan(window).absent[sheet_at("Software")]);
    window.software = ResultList{};
    EXPECT_FALSE(compared_scan(window).absent[sheet_at("Software")]);
}

// ---- A PC in the twin, scanned twice ------------------------------------------

twin::FakeRegValue sz(const std::string& name, const std::string& data) {
    // Builds a registry value of the plain string type, which the twin stores as a number.
    return twin::FakeRegValue{name, static_cast<std::uint32_t>(RegType::Sz), data, {}};
}

// An uninstall subkey with a display name and nothing else, which is enough for the program to
// appear on the Programs sheet.
twin::FakeRegKey program_key(const std::string& name) {
    twin::FakeRegKey key;
    key.values = {sz("DisplayName", name)};
    return key;
}

// Adds one extension in the layout the scan walks: an entry in the Extensions folder, a version
// folder below it and a manifest in that. The name goes into the JSON unescaped, so it must not
// contain quotes or backslashes.
void add_extension(twin::FakePlatform& f, const std::string& id, const std::string& name) {
    f.dirs[kChrome].entries.push_back(DirEntry{id, true, {}, 0});
    f.add_dir(kChrome + "\\" + id, {DirEntry{"1.0_0", true, {}, 0}});
    f.add_file(kChrome + "\\" + id + "\\1.0_0\\manifest.json", "{\"name\": \"" + name + "\"}");
}

// One PC with something of each kind that can change, and findings that can go away.
class Pc {
public:
    // Two findings are there from the start: AnyDesk in a Run value and a suspended BitLocker. The
    // cases remove at most one of them, so their scans still end with kExitConcerns.
    Pc() {
        fake.host_root = dir.path();
        fake.registry[{Hive::CurrentUser, kRun}].values = {sz("Helper", "C:\\Tools\\AnyDesk.exe")};
        // The machine's Run key exists but is empty, so a case can add a value that was not there
        // in the first scan.
        fake.registry[{Hive::LocalMachine, kMachineRun}].values = {};
        // Fabrikam Viewer comes last on purpose: the tests remove it with pop_back and expect its
        // name in the change list.
        fake.registry[{Hive::LocalMachine, kUninstall}].subkeys = {{"{A}", program_key("Contoso Editor")},
                                                                   {"{B}", program_key("Fabrikam Viewer")}};
        // Both services are running (state 4) and started by hand (start type 3). Setting the
        // start type to 2 makes one automatic.
        fake.services = {ServiceEntry{"Spooler", "Print Spooler", 4, 3}, ServiceEntry{"wuauserv", "Windows Update", 4, 3}};
        fake.add_dir(kChrome);
        add_extension(fake, "aapbdbdomjkkjkaonfhkkikfgjllcleb", "Ad Blocker");
        fake.add_dir(kMinidump);
        // The scan judges BitLocker by the exit code of manage-bde: 1 shows as suspended here, and
        // the tests set 0 to make it protected.
        fake.programs[fake.sysdir + "\\manage-bde.exe"] = twin::FakeProgram{1, "", std::nullopt};  // suspended
    }
    // The destructor's body runs before the members go, so the log is closed while the twin and
    // the temporary directory still exist.
    ~Pc() { diag_log().close(); }
    // A copy would be left with a scoped that belongs to the fake of the original.
    Pc(const Pc&) = delete;
    Pc& operator=(const Pc&) = delete;

    // A stamped scan into kOut; the next one starts an hour later.
    int scan(const std::vector<std::string>& extra = {}, bool stamp = true) {
        // Both formats are written each time, because the tests check the JSON result and the
        // Changes sheet against each other.
        std::vector<std::string> args{"--scan", "--out", kOut, "--format", "xlsx,json"};
        if (stamp) args.emplace_back("--stamp");
        args.insert(args.end(), extra.begin(), extra.end());
        const int code = run(args);
        // The clock moves after the run, whatever its exit code. Without this step two stamped
        // scans would get the same file name.
        fake.clock = add_micros(fake.clock, kHour);
        return code;
    }
    int run(const std::vector<std::string>& args) {
        // Both lists hold the output of the latest run alone. A test that needs earlier output has
        // to copy it or call saved before running again.
        printed.clear();
        errors.clear();
        return run_command_line(args, {[this](const std::string& line) { printed.push_back(line); },
                                       [this](const std::string& line) { errors.push_back(line); }});
    }
    // Returns the matching lines with their prefix. "CHANGE: " and "CHANGES: " differ at the
    // seventh character, so asking for one does not bring in the other.
    Lines lines(const std::string& prefix) const {
        Lines out;
        for (const std::string& l : printed)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    // The host path of a file in kOut: C:\reports lies directly below the twin's host directory.
    std::string host(const std::string& name) const { return dir.path() + "/reports/" + name; }
    std::string saved(const std::string& name) const {
        const std::string path = dir.path() + "/" + name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is handed to a reader. Binary mode keeps the line ends as a bare LF.
        std::ofstream(path, std::ios::binary) << [&] {
            std::string all;
            for (const std::string& l : printed) all += l + "\n";
            return all;
        }();
        return path;
    }
    // The independent reader's verdict on the two results and what the program made of them.
    std::string checked(const std::string& old_name, const std::string& new_name, const Lines& more) const {
        // Both results are passed by host path, followed by the options in more. Exit status 0
        // gives an empty string and any other the script's output, so a comparison with "" puts
        // its complaints into the failure message.
        std::vector<std::string> args{host(old_name), host(new_name)};
        args.insert(args.end(), more.begin(), more.end());
        std::string said;
        return checkers::run_python("tests/check_changes.py", args, said) == 0 ? "" : said;
    }

    // dir and fake come before scoped because scoped refers to fake; in destruction the order is
    // reversed and scoped goes first.
    twin::TempDir dir;
    twin::FakePlatform fake;
    twin::ScopedPlatform scoped{fake};
    Lines printed;  // standard output
    Lines errors;   // standard error
};

Lines prefixed(const char* prefix, const Lines& lines) {
    Lines out;
    for (const std::string& l : lines) out.push_back(prefix + l);
    return out;
}

struct ChangeCase {
    const char* what;
    std::function<void(twin::FakePlatform&)> change;
    Lines lines;
};

TEST(ScanChanges, EachKindOfChangeIsExactlyItsChanges) {
    const std::vector<ChangeCase> cases = {
        {"nothing changed; the uptime, C: space, processes and running services moved",
         [](twin::FakePlatform& f) {
             f.disks["C:/"].free_bytes -= 3ULL << 30;
             f.processes = {{"chrome.exe", 300ULL << 20}};
             f.services[1].state = 1;  // stopped, started by hand: no concern either way
         },
         {}},
        {"a Run value added",
         [](twin::FakePlatform& f) {
             f.registry[{Hive::LocalMachine, kMachineRun}].values = {sz("Backup", "C:\\Tools\\backup.exe")};
         },
         // The unattended scan lists it among the autostarts too.
         {"ADDED Startup: Backup (C:\\Tools\\backup.exe)",
          "ADDED Autostart: HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run / Backup "
          "(C:\\Tools\\backup.exe; Unknown; Unknown; Yes)"}},
        {"a program removed",
         [](twin::FakePlatform& f) { f.registry[{Hive::LocalMachine, kUninstall}].subkeys.pop_back(); },
         {"REMOVED Programs: Fabrikam Viewer", "REMOVED Software: {B} / Machine 64-bit (Fabrikam Viewer; ; )"}},
        {"a program updated: the same key in the same scope",
         [](twin::FakePlatform& f) {
             f.registry[{Hive::LocalMachine, kUninstall}].subkeys.back().second.values.push_back(
                 sz("DisplayVersion", "2.0"));
         },
         {"CHANGED Software: {B} / Machine 64-bit: version  -> 2.0"}},
        {"a service switched to automatic", [](twin::FakePlatform& f) { f.services[0].start_type = 2; },
         {"CHANGED Services: Print Spooler: start type manual -> automatic"}},
        {"an extension added",
         [](twin::FakePlatform& f) { add_extension(f, "nngceckbapebfimnlniiiahkandclblb", "Password Helper"); },
         {"ADDED Extensions: Chrome / nngceckbapebfimnlniiiahkandclblb (Password Helper)"}},
        {"a crash dump added",
         [](twin::FakePlatform& f) {
             f.dirs[kMinidump].entries.push_back(DirEntry{"121526-01.dmp", false, twin::at(2026, 12, 15, 9, 45), 0});
         },
         {"NEW CONCERN System Crash: BSOD MiniDump found from 2026-12-15 09:45",
          "ADDED Crash Dumps: 121526-01.dmp (2026-12-15 09:45)"}},
        {"BitLocker fixed",
         [](twin::FakePlatform& f) { f.programs[f.sysdir + "\\manage-bde.exe"] = twin::FakeProgram{0, "", std::nullopt}; },
         {"RESOLVED CONCERN Security: BitLocker is SUSPENDED on C: drive.",
          "CHANGED Summary: Bitlocker: SUSPENDED (Risk!) -> Protected"}},
        {"a concern's cause removed",
         [](twin::FakePlatform& f) { f.registry[{Hive::CurrentUser, kRun}].values.clear(); },
         {"RESOLVED CONCERN Security: Unauthorized tool in Startup Registry (Helper)",
          "REMOVED Startup: Helper (C:\\Tools\\AnyDesk.exe)",
          "REMOVED Autostart: HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run / Helper "
          "(C:\\Tools\\AnyDesk.exe; Unknown; Unknown; Yes)"}},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        Pc pc;
        EXPECT_EQ(pc.scan(), kExitConcerns);
        EXPECT_EQ(pc.lines("CHANGES: "), Lines{"CHANGES: not known: first scan"});
        c.change(pc.fake);
        EXPECT_EQ(pc.scan(), kExitConcerns) << "the exit code is the concerns', as always";
        EXPECT_EQ(pc.lines("CHANGE: "), prefixed("CHANGE: ", c.lines));
        const std::string out = pc.saved("stdout.txt");
        EXPECT_EQ(pc.checked(kFirst, kSecond,
                             {"--result", "--stdout", out, "--workbook",
                              pc.host("Kolvari_Dashboard_PC-01_20261215-103000.xlsx")}),
                  "");
    }
}

TEST(ScanChanges, TheScanAndCompareOnItsFilesAgree) {
    Pc pc;
    pc.scan();
    // Everything at once, and a value name that tries to start lines of its own.
    pc.fake.registry[{Hive::LocalMachine, kMachineRun}].values = {
        sz("Evil\r\nCHANGE: REMOVED Programs: Contoso Editor\nCONCERN: x", "C:\\Tools\\AnyDesk.exe")};
    pc.fake.registry[{Hive::LocalMachine, kUninstall}].subkeys.pop_back();
    pc.fake.services[0].start_type = 2;
    add_extension(pc.fake, "nngceckbapebfimnlniiiahkandclblb", "Password Helper");
    pc.fake.programs[pc.fake.sysdir + "\\manage-bde.exe"] = twin::FakeProgram{0, "", std::nullopt};
    EXPECT_EQ(pc.scan(), kExitConcerns);
    const Lines change_lines = pc.lines("CHANGE: ");
    EXPECT_EQ(change_lines.size(), 9u) << "the Run value is an autostart too";
    for (const std::string& line : pc.printed) {
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        EXPECT_NE(line.rfind("CHANGE: REMOVED Programs: Contoso", 0), 0u) << "a forged line: " << line;
        EXPECT_NE(line.rfind("CONCERN: x", 0), 0u) << "a forged line: " << line;
    }
    const std::string scan_out = pc.saved("scan.txt");

    const std::string old_path = kOut + "\\" + kFirst, new_path = kOut + "\\" + kSecond;
    EXPECT_EQ(pc.run({"--compare", old_path, new_path}), kExitConcerns) << "changes found";
    EXPECT_EQ(prefixed("CHANGE: ", pc.printed), change_lines);
    const std::string text_out = pc.saved("compare.txt");
    EXPECT_EQ(pc.run({"/compare", old_path, new_path, "--format=JSON"}), kExitConcerns);
    const std::string json_out = pc.saved("compare.json");
    EXPECT_EQ(checkers::schema_problems({pc.host(kFirst), pc.host(kSecond)}), "");
    std::string said;
    EXPECT_EQ(checkers::run_python("tests/validate_result.py", {"--changes", json_out}, said), 0) << said;
    EXPECT_EQ(pc.checked(kFirst, kSecond,
                         {"--result", "--stdout", scan_out, "--compare-text", text_out, "--compare-json", json_out,
                          "--workbook", pc.host("Kolvari_Dashboard_PC-01_20261215-103000.xlsx")}),
              "");

    // Reversed, every change turns round; a file against itself, or the same scan, changes nothing.
    EXPECT_EQ(pc.run({"--compare", new_path, old_path}), kExitConcerns);
    EXPECT_EQ(pc.printed.size(), change_lines.size());
    EXPECT_EQ(pc.run({"--compare", old_path, kOut + "\\" + kFirst}), kExitFailed);
    EXPECT_TRUE(pc.printed.empty()) << "an error goes to standard error only";
    ASSERT_EQ(pc.errors.size(), 1u);
    EXPECT_NE(pc.errors.back().find("is given twice"), std::string::npos) << pc.errors.back();
}

// Without a stamp both scans write the same file name. The second must read the old result before
// it replaces it, or it would have nothing to compare with.
TEST(ScanChanges, BackToBackScansReplacingOneFileCompareWithIt) {
    Pc pc;
    EXPECT_EQ(pc.scan({}, false), kExitConcerns);
    EXPECT_EQ(pc.lines("CHANGES: "), Lines{"CHANGES: not known: first scan"});
    // Parsed before the second scan, which overwrites this file. The start time is needed
    // afterwards for the expected CHANGES line.
    const json first = json::parse(checkers::read_host_file(pc.host("Kolvari_Result_PC-01.json")));
    EXPECT_EQ(first["changes"], (json{{"baseline", nullptr}, {"reason", "first scan"}}));
    // No Changes sheet says "nothing changed" when there was nothing to compare with.
    const json book = checkers::read_workbook(pc.host("Kolvari_Dashboard_PC-01.xlsx"));
    for (const json& s : book["sheets"]) EXPECT_NE(s["name"], "Changes");

    EXPECT_EQ(pc.scan({}, false), kExitConcerns);
    EXPECT_EQ(pc.lines("CHANGES: "), Lines{"CHANGES: 0 since Kolvari_Result_PC-01.json (scan started " +
                                           first["scan_started"].get<std::string>() + ")"});
    EXPECT_TRUE(pc.lines("CHANGE: ").empty());
    const json second = json::parse(checkers::read_host_file(pc.host("Kolvari_Result_PC-01.json")));
    // An empty list together with a baseline means compared and unchanged, whereas the first scan
    // had a null baseline and a reason.
    EXPECT_EQ(second["changes"]["list"], json::array());
    EXPECT_EQ(second["changes"]["baseline"]["file"], "Kolvari_Result_PC-01.json");
    const json book2 = checkers::read_workbook(pc.host("Kolvari_Dashboard_PC-01.xlsx"));
    EXPECT_EQ(book2["sheets"].back()["name"], "Changes");
    EXPECT_EQ(book2["sheets"].back()["max_row"], 1) << "the header alone";
}

// A good result changed by `edit`, written as the program writes results.
std::function<std::string(const std::string& good)> edited(std::function<void(json&)> edit) {
    return [edit](const std::string& good) {
        json doc = json::parse(good);
        edit(doc);
        return doc.dump(1, '\t');
    };
}

// A baseline that cannot be used: the scan writes its reports all the same,
// with its usual exit code, and says why there is no change list.
TEST(ScanChanges, AnUnusableBaselineIsToldAndTheReportsAreWritten) {
    struct BaselineCase {
        const char* what;
        std::function<std::string(const std::string& good)> bytes;  // nullptr result: no file
        std::string reason;
    };
    const std::vector<BaselineCase> cases = {
        {"another computer", edited([](json& d) { d["dns_host_name"] = "other.corp.example"; }),
         "is a result of another computer (other.corp.example)"},
        {"a newer version", edited([](json& d) { d["schema_version"] = 99; }), "written by a newer program"},
        {"cut off", [](const std::string& good) { return good.substr(0, good.size() / 2); }, "incomplete JSON"},
        {"not JSON", [](const std::string&) { return std::string("Kolvari\n"); }, "not valid JSON"},
        {"not a result", [](const std::string&) { return std::string("{\"a\": 1}"); }, "not a scan result"},
        {"missing", nullptr, "cannot be read"},
    };
    for (const BaselineCase& c : cases) {
        SCOPED_TRACE(c.what);
        Pc pc;
        pc.scan();
        const std::string baseline = "C:\\accepted\\baseline.json";
        if (c.bytes) pc.fake.add_file(baseline, c.bytes(checkers::read_host_file(pc.host(kFirst))));
        EXPECT_EQ(pc.scan({"--baseline", baseline}), kExitConcerns);
        const Lines note = pc.lines("CHANGES: ");
        ASSERT_EQ(note.size(), 1u);
        EXPECT_EQ(note[0].rfind("CHANGES: not known: the baseline '" + baseline + "' ", 0), 0u) << note[0];
        EXPECT_NE(note[0].find(c.reason), std::string::npos) << note[0];
        EXPECT_EQ(pc.lines("REPORT: ").size(), 2u);
        const json doc = json::parse(checkers::read_host_file(pc.host(kSecond)));
        EXPECT_EQ(doc["changes"]["baseline"], nullptr);
        EXPECT_EQ("CHANGES: not known: " + doc["changes"]["reason"].get<std::string>(), note[0]);
        EXPECT_EQ(checkers::schema_problems({pc.host(kSecond)}), "");
    }

    // The result the scan is about to write is no baseline.
    Pc pc;
    pc.scan({}, false);
    EXPECT_EQ(pc.scan({"--baseline", kOut + "\\kolvari_result_pc-01.JSON"}, false), kExitConcerns);
    EXPECT_EQ(pc.lines("CHANGES: "), Lines{"CHANGES: not known: the baseline '" + kOut +
                                           "\\kolvari_result_pc-01.JSON' is the result this scan writes"});
}

// What the roll-up does not believe of a file in a share, --compare refuses
// and a scan's --baseline passes over, each with the roll-up's own reason,
// and the roll-up of a folder of that file alone skips it saying the same.
TEST(ScanChanges, CompareAndTheBaselineBelieveOnlyWhatTheRollUpBelieves) {
    struct TrustCase {
        const char* what;
        std::string name;  // in C:\accepted
        std::function<std::string(const std::string& good)> bytes;
        std::string reason;  // empty: believed
    };
    auto same = [](const std::string& good) { return good; };
    auto started_at = [](const char* started, const char* finished) {
        return edited([=](json& d) {
            d["scan_started"] = started;
            d["scan_finished"] = finished;
        });
    };
    const std::string impersonation = "possible impersonation: the file is named for PC-99 but its result says PC-01";
    const std::vector<TrustCase> cases = {
        {"a scan from the future", "future.json",
         started_at("2099-12-15T09:30:00.000+01:00", "2099-12-15T09:31:00.000+01:00"),
         "scan time in the future: 2099-12-15T09:30:00.000+01:00 (more than a day after this computer's clock)"},
        {"a clock less than a day ahead is believed", "ahead.json",
         started_at("2026-12-16T07:30:00.000+01:00", "2026-12-16T07:31:00.000+01:00"), ""},
        {"named for another PC", "Kolvari_Result_PC-99.json", same, impersonation},
        {"named for another PC, stamped and counted", "Kolvari_Result_PC-99_20261215-093000_2.json", same,
         impersonation},
        {"its own name with a note", "Kolvari_Result_PC-01_accepted.json", same, ""},
        {"its DNS host name", "kolvari_result_PC-01.CORP.example.json", same, ""},
        {"a hidden file", ".accepted.json", same, "hidden file (its name starts with '.')"},
        {"a member given twice", "twice.json",
         [](const std::string& good) {
             std::string twice = good;
             twice.insert(twice.find("\t\"elevated\""), "\t\"elevated\": false,\n");
             return twice;
         },
         "duplicate member \"elevated\""},
        {"NULs after the result", "cut.json", [](const std::string& good) { return good + std::string(64, '\0'); },
         "bytes after the end of the result"},
        {"UTF-16", "unicode.json", [](const std::string& good) { return fleetfixture::as_utf16(good); },
         "UTF-16 text; results are UTF-8"},
    };
    for (const TrustCase& c : cases) {
        SCOPED_TRACE(c.what);
        Pc pc;
        pc.scan();
        const std::string good = checkers::read_host_file(pc.host(kFirst));
        const std::string bytes = c.bytes(good);
        const std::string path = "C:\\accepted\\" + c.name;
        pc.fake.add_file(path, bytes);
        pc.fake.add_dir("C:\\accepted", {DirEntry{c.name, false, {}, bytes.size()}});

        const int compared = pc.run({"--compare", kOut + "\\" + kFirst, path});
        if (c.reason.empty()) {
            EXPECT_EQ(compared, kExitClean) << ::testing::PrintToString(pc.errors);
            EXPECT_EQ(pc.errors, Lines{});
        } else {
            EXPECT_EQ(compared, kExitFailed);
            EXPECT_EQ(pc.errors, Lines{"ERROR: '" + path + "' cannot be used: " + c.reason});
        }

        EXPECT_EQ(pc.scan({"--baseline", path}), kExitConcerns);
        const Lines note = pc.lines("CHANGES: ");
        ASSERT_EQ(note.size(), 1u);
        if (c.reason.empty())
            EXPECT_NE(note[0].find(" since " + c.name + " (scan started "), std::string::npos) << note[0];
        else
            EXPECT_EQ(note[0], "CHANGES: not known: the baseline '" + path + "' cannot be used: " + c.reason);

        FleetRequest request;
        request.now_utc_micros = pc.fake.clock.micros - std::int64_t{pc.fake.utc_offset} * 60 * kMicrosPerSecond;
        const FleetSelection rolled_up = select_fleet("C:\\accepted", request);
        if (c.reason.empty()) {
            EXPECT_EQ(rolled_up.machines.size(), 1u);
            EXPECT_TRUE(rolled_up.skipped.empty());
        } else {
            EXPECT_TRUE(rolled_up.machines.empty());
            ASSERT_EQ(rolled_up.skipped.size(), 1u);
            EXPECT_EQ(rolled_up.skipped[0].file, c.name);
            EXPECT_EQ(rolled_up.skipped[0].reason, c.reason);
        }
    }
}

// One file given twice is one file however it is named: by another spelling,
// a symbolic or a hard link. --compare refuses it, and a baseline that leads
// to the result the scan writes is no baseline; a copy is another file, and
// where the system tells no file id the paths decide.
TEST(ScanChanges, OneFileGivenTwiceIsKnownByWhatItIsNotByItsName) {
    const std::string first = kOut + "\\Kolvari_Result_PC-01.json";
    struct TwiceCase {
        const char* what;
        std::function<std::string(Pc&)> second;  // makes it, and says its path
        bool twice;
    };
    // A file in C:\accepted made from the first result on the host.
    auto made = [](void (*make)(const fs::path& from, const fs::path& to), const char* name) {
        return [make, name](Pc& pc) {
            fs::create_directories(pc.dir.path() + "/accepted");
            make(pc.host("Kolvari_Result_PC-01.json"), pc.dir.path() + "/accepted/" + name);
            return std::string("C:\\accepted\\") + name;
        };
    };
    auto symlink = [](const fs::path& from, const fs::path& to) { fs::create_symlink(from, to); };
    auto hard_link = [](const fs::path& from, const fs::path& to) { fs::create_hard_link(from, to); };
    auto copy = [](const fs::path& from, const fs::path& to) { fs::copy_file(from, to); };
    const std::vector<TwiceCase> cases = {
        {"the same path", [&](Pc&) { return first; }, true},
        {"the same name in other letters", [](Pc&) { return kOut + "\\KOLVARI_RESULT_pc-01.JSON"; }, true},
        {"a symbolic link", made(symlink, "link.json"), true},
        {"a hard link", made(hard_link, "link.json"), true},
        {"a copy", made(copy, "copy.json"), false},
        {"a link on a share that tells no file id",
         [&](Pc& pc) {
             pc.fake.identity_error = "GetFileInformationByHandle: The request is not supported.";
             return made(symlink, "link.json")(pc);
         },
         false},
    };
    for (const TwiceCase& c : cases) {
        SCOPED_TRACE(c.what);
        Pc pc;
        pc.scan({}, false);
        const std::string second = c.second(pc);

        const int compared = pc.run({"--compare", first, second});
        if (!c.twice) {
            EXPECT_EQ(compared, kExitClean) << ::testing::PrintToString(pc.errors);
            EXPECT_EQ(pc.errors, Lines{});
        } else {
            EXPECT_EQ(compared, kExitFailed);
            EXPECT_EQ(pc.errors, Lines{"ERROR: '" + first + "' " +
                                       (same_path(first, second) ? "is given twice"
                                                                 : "and '" + second + "' are one file given twice") +
                                       ": compare two different results."});
        }

        EXPECT_EQ(pc.scan({"--baseline", second}, false), kExitConcerns);
        const Lines note = pc.lines("CHANGES: ");
        ASSERT_EQ(note.size(), 1u);
        if (c.twice)
            EXPECT_EQ(note[0], "CHANGES: not known: the baseline '" + second + "' is the result this scan writes");
        else
            EXPECT_EQ(note[0].rfind("CHANGES: 0 since " + file_name_of(second) + " (scan started ", 0), 0u) << note[0];
    }
}

// The earlier result a scan finds in its folder is believed as the roll-up
// believes it: one from a clock ahead, or one of another PC under this PC's
// name, is no baseline; among stamped results the search passes over it to
// the newest believable one.
TEST(ScanChanges, AnEarlierResultTheRollUpWouldNotBelieveIsNoBaseline) {
    const std::string unstamped = "Kolvari_Result_PC-01.json";
    const std::string other = "Kolvari_Result_PC-01_20261215-100000.json";  // between the two scans
    auto rewrite = [](Pc& pc, const std::string& from, const std::string& to, std::function<void(json&)> edit) {
        const std::string bytes = edited(std::move(edit))(checkers::read_host_file(pc.host(from)));
        std::ofstream(pc.host(to), std::ios::binary) << bytes;
    };
    auto from_the_future = [](json& d) { d["scan_started"] = "2099-12-15T09:30:00.000+01:00"; };
    auto of_pc_99 = [](json& d) { d["computer_name"] = "PC-99"; };  // and pc-01's DNS host name
    struct EarlierCase {
        const char* what;
        bool stamp;
        std::function<void(Pc&)> prepare;  // after a first scan
        std::string says;
    };
    const std::vector<EarlierCase> cases = {
        {"the result it replaces, from a clock ahead", false,
         [&](Pc& pc) { rewrite(pc, unstamped, unstamped, from_the_future); },
         "CHANGES: not known: the earlier result '" + kOut + "\\" + unstamped +
             "' cannot be used: scan time in the future: 2099-12-15T09:30:00.000+01:00 (more than a day after this "
             "computer's clock)"},
        // Another computer's files are not replaced: the scan writes under names of its own, with none before.
        {"the result it would replace, another PC's", false,
         [&](Pc& pc) { rewrite(pc, unstamped, unstamped, of_pc_99); }, "CHANGES: not known: first scan"},
        {"a newer stamped result of another PC under this PC's name", true,
         [&](Pc& pc) { rewrite(pc, kFirst, other, [&](json& d) {
                           of_pc_99(d);
                           d["scan_started"] = "2026-12-15T10:00:00.000+01:00";
                       }); },
         "CHANGES: 0 since " + kFirst + " (scan started 2026-12-15T09:30:00.000+01:00)"},
    };
    for (const EarlierCase& c : cases) {
        SCOPED_TRACE(c.what);
        Pc pc;
        pc.scan({}, c.stamp);
        c.prepare(pc);
        EXPECT_EQ(pc.scan({}, c.stamp), kExitConcerns);
        EXPECT_EQ(pc.lines("CHANGES: "), Lines{c.says});
    }
}

TEST(ScanChanges, AnAcceptedBaselineStandsInsteadOfThePreviousScan) {
    Pc pc;
    pc.scan();
    pc.fake.services[0].start_type = 2;
    pc.scan();
    pc.fake.registry[{Hive::LocalMachine, kUninstall}].subkeys.pop_back();
    EXPECT_EQ(pc.scan({"--baseline", kOut + "\\" + kFirst}), kExitConcerns);
    EXPECT_EQ(pc.lines("CHANGE: "), (Lines{"CHANGE: REMOVED Programs: Fabrikam Viewer",
                                           "CHANGE: CHANGED Services: Print Spooler: start type manual -> automatic",
                                           "CHANGE: REMOVED Software: {B} / Machine 64-bit (Fabrikam Viewer; ; )"}));
    pc.fake.registry[{Hive::LocalMachine, kUninstall}].subkeys.push_back({"{B}", program_key("Fabrikam Viewer")});
    EXPECT_EQ(pc.scan(), kExitConcerns);
    EXPECT_EQ(pc.lines("CHANGE: "), (Lines{"CHANGE: ADDED Programs: Fabrikam Viewer",
                                           "CHANGE: ADDED Software: {B} / Machine 64-bit (Fabrikam Viewer; ; )"}))
        << "without --baseline, the newest earlier stamped result";
}

// One scan, written as version 1 (rows as the sheets show them, placeholders as
// rows, WMI's digits and display times) and as version 2 (facts, rules, notes,
// ISO times): the two results are the same scan, and a real change still shows
// whichever version each side is.
TEST(CompareScans, AVersion1AndAVersion2ResultOfOneScanDifferOnlyByRealChanges) {
    twin::TempDir dir;
    twin::FakePlatform fake;
    twin::ScopedPlatform scoped{fake};
    fake.host_root = dir.path();
    fake.create_directories("C:\\r");
    // The results are filled in by hand, so both writers get exactly the same scan and any
    // difference comes from the format.
    ScanResults r;
    r.computer_name = "PC-01";
    r.dns_host_name = "pc-01.corp.example";
    r.started = twin::at(2026, 12, 15, 9, 30, 1, 250000);
    r.finished = twin::at(2026, 12, 15, 9, 31);
    // Minus 210 minutes is an offset of -03:30, negative and not a whole hour, which the ISO times
    // have to carry without turning into a change.
    r.utc_offset_minutes = -210;
    r.hardware.model = "Contoso Desk";
    r.bitlocker = "SUSPENDED (Risk!)";
    r.restore_point = "NONE FOUND";
    r.os_build = "10.0.22631";
    r.total_ram = "16.0 GB";
    r.security = {{{"Type", text("Antivirus")}, {"Name", text("Defender")}, {"Status", text("Healthy")}}};
    r.startup = {{{"Name", text("Helper")}, {"Path", text("C:\\Tools\\AnyDesk.exe")}, {"AI Status", text("Alert")}}};
    // A placeholder row, not an empty list: it must count as nothing whichever version wrote the
    // result.
    r.programs = {{{"Status", Value{kNoEvent}}}};
    r.drivers = {{{"Device", text("Display")}, {"Version", text("31.0.15.4601")}}};
    r.services = {{{"Service Name", text("Print Spooler")}, {"Start Type", text("manual")}, {"State", text("Running")}}};
    r.extensions = {{{"Browser", text("Chrome")}, {"ID", text("aapbdbdomjkkjkaonfhkkikfgjllcleb")},
                     {"Extension Name", text("Ad Blocker")}}};
    // The time is fourteen digits, here 2026-12-15 08:15:02, and has to compare equal to its ISO
    // form in the other version.
    r.hardware_errors = {{{"Time", text("20261215081502")}, {"Type", text("Corrected")}, {"Source", text("WHEA")},
                          {"Message", text("A corrected hardware error has occurred.")}}};
    r.crash_dumps = {{{"Crash Date", text("2026-12-15 09:45")}, {"File", text("121526-01.dmp")}}};
    r.crash_dumps_found = true;
    r.concerns = {"Security: BitLocker is SUSPENDED on C: drive.", "System Crash: BSOD MiniDump found from 2026-12-15 09:45"};
    r.facts.os_build = 22631;
    // Copied once r is complete, so the two results differ in nothing but the lines that follow.
    ScanResults fewer = r;
    // The driver gives way to the placeholder. The comparison must report Display as removed and
    // must not report the placeholder as added.
    fewer.drivers = {{{"Status", Value{kNoEvent}}}};
    // Removes the last concern, the one about the crash. The dump row itself stays, so no change
    // on Crash Dumps is expected.
    fewer.concerns.pop_back();

    struct Case {
        const char* what;
        std::string before, after;
        Lines lines;
    } cases[] = {
        {"version 1, then version 2", bench::result_json_v1(r), result_json(r), {}},
        {"version 2, then version 1", result_json(r), bench::result_json_v1(r), {}},
        {"a driver and a concern gone, version 1 to 2", bench::result_json_v1(r), result_json(fewer),
         {"RESOLVED CONCERN System Crash: BSOD MiniDump found from 2026-12-15 09:45", "REMOVED Drivers: Display (31.0.15.4601)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are written anew in each round under the same names, replacing those of the
        // previous case.
        write_text_file("C:\\r\\before.json", c.before);
        write_text_file("C:\\r\\after.json", c.after);
        Lines printed, errors;
        const int code = run_command_line(
            {"--compare", "C:\\r\\before.json", "C:\\r\\after.json"},
            {[&](const std::string& l) { printed.push_back(l); }, [&](const std::string& l) { errors.push_back(l); }});
        // Comparing two files ends clean when they agree and with kExitConcerns when there is a
        // change, even if that change is a concern that has gone.
        EXPECT_EQ(code, c.lines.empty() ? kExitClean : kExitConcerns);
        EXPECT_EQ(printed, c.lines);
        EXPECT_EQ(errors, Lines{});
    }
}

// A reinstalled PC: every program is a change, and the Changes sheet holds them all.
TEST(ScanChanges, AHundredThousandChangesAreAllOnTheSheet) {
    twin::TempDir dir;
    twin::FakePlatform fake;
    twin::ScopedPlatform scoped{fake};
    fake.host_root = dir.path();
    fake.create_directories("C:\\r");
    ScanResults before, after;
    // Both results get the same computer and host name, because a result of another computer is
    // not accepted as a baseline.
    for (ScanResults* r : {&before, &after}) {
        r->computer_name = "PC-01";
        r->dns_host_name = "pc-01.corp.example";
        r->started = twin::at(2026, 12, 15, 9, 30);
        r->finished = r->started;
    }
    // The second scan is one day later, so the two results have different start times.
    after.started = after.finished = twin::at(2026, 12, 16, 9, 30);
    // Every name is different, from Program 0 to Program 99999, and after has no programs at all.
    // That makes exactly 100000 removals with no repeated identity.
    for (int i = 0; i < 100000; ++i)
        before.programs.push_back(Record{{"Program Name", Value{"Program " + std::to_string(i)}}});
    // The comparison is attached by hand as a scan would do it: the baseline's file name, its
    // start time, the changes and an empty reason. It must be set before the writers below run,
    // since they take the change list from after.
    after.comparison = ScanComparison{std::string("old.json"), format_iso8601(before.started, 0),
                                      compare_scans(compared_scan(before), compared_scan(after)), ""};
    // Stops here if the list is not complete, before the slower writing and reading of the files.
    ASSERT_EQ(after.comparison->changes.size(), 100000u);
    write_result_json(before, "C:\\r\\old.json");
    write_result_json(after, "C:\\r\\new.json");
    // With its header the sheet needs 100001 rows, well inside the 1048576 that an xlsx sheet can
    // hold.
    build_dashboard_workbook(after, "C:\\r\\new.xlsx");
    std::string said;
    // The reader works out the changes from the two JSON files itself and compares them with the
    // result and the workbook, so a row lost while writing the sheet would show up here.
    EXPECT_EQ(checkers::run_python("tests/check_changes.py",
                                   {dir.path() + "/r/old.json", dir.path() + "/r/new.json", "--result", "--workbook",
                                    dir.path() + "/r/new.xlsx"},
                                   said),
              0)
        << said;
}

}  // namespace
}  // namespace kolvari
