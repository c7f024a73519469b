// The command-line front end against the twin: options, exit codes, what it
// prints and which files it leaves.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "base/concerns.h"
#include "base/diag_log.h"
#include "checkers.h"
#include "checks_fixture.h"
#include "fake_platform.h"
#include "fleet/fleet.h"
#include "log_lines.h"
#include "run/scan_run.h"
#include "run/unattended.h"

namespace kolvari {
namespace {

namespace fs = std::filesystem;

// One command line in three spellings: the value in the next argument, after a colon or after an
// equals sign, with names in mixed case and the formats in either order. All three must give the
// same options.
TEST(Options, WindowsAndGnuFormsAreTheSame) {
    const std::vector<std::vector<std::string>> same = {
        {"--scan", "--out", "C:\\r", "--format", "xlsx,json", "--stamp", "--quiet"},
        {"/SCAN", "/out:C:\\r", "/Format:JSON,xlsx", "/stamp", "/Quiet"},
        {"-scan", "--OUT=C:\\r", "--format=json,xlsx", "-STAMP", "--quiet"},
    };
    for (const auto& args : same) {
        SCOPED_TRACE(args[0]);
        const Options o = parse_options(args);
        EXPECT_EQ(o.mode, Mode::Scan);
        EXPECT_EQ(o.out, "C:\\r");
        EXPECT_TRUE(o.formats.xlsx && o.formats.json);
        EXPECT_TRUE(o.stamp && o.quiet);
    }
    EXPECT_EQ(parse_options({"--scan"}).formats.json, false) << "xlsx alone by default";
    EXPECT_EQ(parse_options({"/?"}).mode, Mode::Help);
    EXPECT_EQ(parse_options({"-h"}).mode, Mode::Help);
    EXPECT_EQ(parse_options({"/version"}).mode, Mode::Version);
    EXPECT_EQ(parse_options({"--fleet", "\\\\srv\\share\\results"}).fleet_folder, "\\\\srv\\share\\results");

    // With --compare two file names follow the option, and --format chooses how the changes are
    // printed. That is why this checks json_output and not the formats that a scan writes.
    const Options compare = parse_options({"/Compare", "old.json", "new.json", "/format:JSON"});
    EXPECT_EQ(compare.mode, Mode::Compare);
    EXPECT_EQ(compare.compare_before, "old.json");
    EXPECT_EQ(compare.compare_after, "new.json");
    EXPECT_TRUE(compare.json_output);
    EXPECT_FALSE(parse_options({"--compare", "a", "b"}).json_output) << "one line per change by default";
    const Options fleet =
        parse_options({"--fleet", "x", "--since=7", "/stale-after:3", "--expect", "pcs.txt", "/DB:fleet.db"});
    EXPECT_EQ(fleet.since_days, 7);
    EXPECT_EQ(fleet.stale_after_days, 3);
    EXPECT_EQ(fleet.expect_file, "pcs.txt");
    EXPECT_EQ(fleet.db_file, "fleet.db");
    EXPECT_EQ(parse_options({"--fleet", "x"}).db_file, "") << "no database unless asked for";
    EXPECT_EQ(parse_options({"--fleet", "x"}).stale_after_days, 7);
    // Without --since there is no day limit to read, whereas --stale-after falls back to 7 days.
    EXPECT_FALSE(parse_options({"--fleet", "x"}).since_days);
    EXPECT_EQ(parse_options({"--scan", "--format", "json", "--baseline", "b.json"}).baseline, "b.json");
}

TEST(Options, BadCommandLinesNameTheProblem) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--scan", "--colour"}, "Unknown option '--colour'"},
        {{"--scan", "--out"}, "--out needs a value"},
        {{"--scan", "--out", "--quiet"}, "--out needs a value"},
        {{"--scan", "--out="}, "--out needs a value"},
        {{"--scan", "--format", "pdf"}, "--format takes xlsx, json, ndjson or a list of them such as xlsx,json, not 'pdf'"},
        {{"--scan", "--format", "xlsx,"}, "--format takes"},
        {{"--scan", "--stamp=yes"}, "--stamp takes no value"},
        {{"--scan", "--out", "a", "--out", "b"}, "--out is given twice"},
        {{"--scan", "--fleet", "x"}, "--scan and --fleet cannot be used together"},
        {{"--fleet", "x", "--stamp"}, "--stamp goes with --scan only"},
        {{"--out", "x"}, "Say what to do: --scan, --fleet FOLDER"},
        {{"--scan", "report.xlsx"}, "Unexpected argument 'report.xlsx'"},
        {{"--compare", "a.json"}, "--compare needs two result files: OLD.json NEW.json"},
        {{"--compare", "a.json", "--quiet"}, "--compare needs two result files"},
        {{"--compare", "a", "b", "--scan"}, "--compare cannot be used with --scan or --fleet"},
        {{"--compare", "a", "b", "--format", "xlsx"}, "--format takes text or json with --compare, not 'xlsx'"},
        {{"--compare", "a", "b", "--out", "x"}, "--out goes with --scan, --fleet or --repair only"},
        {{"--scan", "--baseline", "b.json"}, "--baseline needs the JSON result or the events"},
        {{"--fleet", "x", "--baseline", "b.json"}, "--baseline goes with --scan only"},
        {{"--scan", "--since", "7"}, "--since goes with --fleet only"},
        {{"--scan", "--db", "fleet.db"}, "--db goes with --fleet only"},
        {{"--fleet", "x", "--db"}, "--db needs a value"},
        {{"--fleet", "x", "--db", "a.db", "--db", "b.db"}, "--db is given twice"},
        {{"--fleet", "x", "--since", "-1"}, "--since takes a whole number of days from 0 to 36500, not '-1'"},
        {{"--fleet", "x", "--stale-after", "a week"}, "--stale-after takes a whole number of days"},
        {{"--fleet", "x", "--stale-after", "99999"}, "--stale-after takes a whole number of days"},
        // A value of spaces alone names nothing.
        {{"--scan", "--out", "   "}, "--out needs a folder name; '   ' is blank."},
        {{"--scan", "/out:\t "}, "--out needs a folder name; '\t ' is blank."},
        {{"--fleet", "x", "--out", " "}, "--out needs a file name; ' ' is blank."},
        {{"--fleet", "  "}, "--fleet needs a folder name; '  ' is blank."},
        {{"--fleet", "x", "--expect", " "}, "--expect needs a file name; ' ' is blank."},
        {{"--scan", "--format", "json", "--baseline", " "}, "--baseline needs a file name; ' ' is blank."},
        {{"--compare", "a.json", " "}, "--compare needs two result files; ' ' is blank."},
        // --help and --version do nothing else, so anything beside them is a mistake.
        {{"--version", "--scan"}, "--version stands alone: run kolvari.exe --version without other options."},
        {{"--help", "--fleet", "x"}, "--help stands alone: run kolvari.exe --help without other options."},
        {{"--scan", "-h"}, "--help stands alone"},
        {{"/?", "/version"}, "--help stands alone"},
        {{"--version", "--quiet"}, "--version stands alone"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(message);
        try {
            parse_options(args);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

class Unattended : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir.path() + "/Users/tech/Desktop");
        seed(fake);
    }
    void seed(twin::FakePlatform& machine) const {
        machine.host_root = dir.path();
        checksfixture::seed_passing_checks(machine);
        machine.add_dir("C:\\Users\\tech\\Desktop");
        // One finding that every run must report: a remote-access tool at start-up.
        machine.registry[{Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"}].values = {
            {"Helper", static_cast<std::uint32_t>(RegType::Sz), "C:\\Tools\\AnyDesk.exe", {}}};
    }
    void TearDown() override { diag_log().close(); }

    // Clears both captures first, so printed and errors describe the latest run only. After a loop
    // of runs, checks on them say nothing about the earlier ones.
    int run(std::vector<std::string> args) {
        printed.clear();
        errors.clear();
        return run_command_line(args, {[this](const std::string& line) { printed.push_back(line); },
                                       [this](const std::string& line) { errors.push_back(line); }});
    }
    bool printed_line(const std::string& line) const {
        return std::find(printed.begin(), printed.end(), line) != printed.end();
    }
    // Directory order is unspecified, so the names are sorted to be compared with a fixed list.
    // Subfolders are listed along with files.
    std::vector<std::string> host_files(const std::string& folder) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path() + folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The order of these three matters: scoped is built from fake, so fake comes first.
    // Destruction runs backwards, so the platform is let go before the fake and the temporary
    // folder disappear.
    twin::TempDir dir;
    twin::FakePlatform fake;
    twin::ScopedPlatform scoped{fake};
    std::vector<std::string> printed;  // standard output
    std::vector<std::string> errors;   // standard error
};

TEST_F(Unattended, ScanWritesBothReportsAndPrintsConcernsAndPaths) {
    // A scan that works but finds something has an exit code of its own. The seeded start-up entry
    // is enough to rule out kExitClean.
    ASSERT_EQ(run({"--scan", "--out", "C:\\reports", "--format", "xlsx,json"}), kExitConcerns);
    EXPECT_EQ(host_files("/reports"), (std::vector<std::string>{"Kolvari_Dashboard_PC-01.xlsx",
                                                                "Kolvari_Result_PC-01.json", "kolvari_debug_PC-01.log"}));
    EXPECT_TRUE(errors.empty());
    // Guards the indexing below, which would read outside the vector if the run had stopped early.
    ASSERT_GE(printed.size(), 4u);
    EXPECT_EQ(printed[0], "Running Full Inventory...");
    EXPECT_EQ(printed[1], "SUCCESS: Report saved to C:\\reports.");
    EXPECT_TRUE(printed_line("CONCERN: Security: Unauthorized tool in Startup Registry (Helper)"));
    // The report paths are the last lines, workbook before JSON.
    EXPECT_EQ(printed[printed.size() - 2], "REPORT: C:\\reports\\Kolvari_Dashboard_PC-01.xlsx");
    EXPECT_EQ(printed.back(), "REPORT: C:\\reports\\Kolvari_Result_PC-01.json");

    // The JSON validates, and its concerns are the workbook's, in order.
    const std::string json_path = dir.path() + "/reports/Kolvari_Result_PC-01.json";
    EXPECT_EQ(checkers::schema_problems({json_path}), "");
    const auto doc = nlohmann::json::parse(checkers::read_host_file(json_path));
    // Rebuilds the text of the workbook's concerns cell from the JSON: a bullet before each
    // concern and CRLF between them, none after the last. Comparing the whole cell catches a
    // missing concern, a changed word and a different order at once.
    std::string bullets;
    for (const auto& c : doc["concerns"]) {
        if (!bullets.empty()) bullets += "\r\n";
        bullets += "\u2022 " + c["text"].get<std::string>();
        EXPECT_TRUE(printed_line("CONCERN: " + c["text"].get<std::string>()));
    }
    const auto wb = checkers::read_workbook(dir.path() + "/reports/Kolvari_Dashboard_PC-01.xlsx");
    EXPECT_EQ(wb["sheets"][0]["cells"]["D3"]["value"], bullets);

    const std::string log = checkers::read_host_file(dir.path() + "/reports/kolvari_debug_PC-01.log");
    EXPECT_NE(log.find("INFO - === STARTING FULL EXCEL EXPORT ==="), std::string::npos);
    EXPECT_NE(log.find("INFO - Excel export finished successfully."), std::string::npos);
}

// A start-up entry named to read backwards, and a baseline that is not UTF-8:
// the lines show both escaped, and the log says what the line says.
TEST_F(Unattended, AMachinesAndAFilesTextsAreShownEscapedOnEveryLine) {
    fake.registry[{Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"}].values = {
        {"Helper\u202Egnp.exe\xFF", static_cast<std::uint32_t>(RegType::Sz), "C:\\Tools\\AnyDesk.exe", {}}};
    fake.files["C:\\reports\\accepted.json"].bytes = "{\"schema_version\": \"\xFF\"}";
    ASSERT_EQ(run({"--scan", "--out", "C:\\reports", "--format", "json", "--baseline", "C:\\reports\\accepted.json"}),
              kExitConcerns);
    EXPECT_TRUE(printed_line("CONCERN: Security: Unauthorized tool in Startup Registry (Helper\\u202Egnp.exe\\xFF)"))
        << ::testing::PrintToString(printed);
    std::string changes;
    for (const std::string& line : printed)
        if (line.rfind("CHANGES: ", 0) == 0) changes = line;
    EXPECT_EQ(changes.rfind("CHANGES: not known: the baseline 'C:\\reports\\accepted.json' cannot be used: ", 0), 0u)
        << changes;
    EXPECT_NE(changes.find("last read: '\"\\xFF'"), std::string::npos) << changes;
    for (const std::string& line : printed) EXPECT_EQ(line, escape_controls(line)) << "left unescaped";
    const std::string log = checkers::read_host_file(dir.path() + "/reports/kolvari_debug_PC-01.log");
    EXPECT_NE(log.find(" - WARNING - No change list: " + changes.substr(20) + "\r\n"), std::string::npos) << log;

    fake.files["C:\\reports\\in the way\xFF\u202E"].bytes = "x";
    ASSERT_EQ(run({"--scan", "--oneline", "--out", "C:\\reports\\in the way\xFF\u202E"}), kExitFailed);
    EXPECT_EQ(errors, std::vector<std::string>{"ERROR: 'C:\\reports\\in the way\\xFF\\u202E' is a file, not a folder."});
    EXPECT_EQ(printed, errors) << "the one line says the same";
}

TEST_F(Unattended, WorkbookEqualsTheOneTheScanButtonWrites) {
    export_to_excel([](const std::string&) {});
    ASSERT_EQ(run({"/scan", "/out:C:\\cli"}), kExitConcerns);
    const auto button = checkers::read_workbook(dir.path() + "/Users/tech/Desktop/Kolvari_Dashboard_PC-01.xlsx");
    const auto cli = checkers::read_workbook(dir.path() + "/cli/Kolvari_Dashboard_PC-01.xlsx");
    // The unattended scan's checks, its software list and its autostarts
    // add their sheets after the others, and (on this machine, which passes
    // the checks and whose Run value is the Startup sheet's to judge)
    // nothing else.
    auto cli_sheets = cli["sheets"];
    ASSERT_GE(cli_sheets.size(), 3u);
    EXPECT_EQ(cli_sheets[cli_sheets.size() - 3]["name"], "Checks");
    EXPECT_EQ(cli_sheets[cli_sheets.size() - 2]["name"], "Software");
    EXPECT_EQ(cli_sheets.back()["name"], "Autostart");
    cli_sheets.erase(cli_sheets.size() - 1);
    cli_sheets.erase(cli_sheets.size() - 1);
    cli_sheets.erase(cli_sheets.size() - 1);
    EXPECT_EQ(cli_sheets, button["sheets"]);
    EXPECT_EQ(host_files("/cli"), (std::vector<std::string>{"Kolvari_Dashboard_PC-01.xlsx", "kolvari_debug_PC-01.log"}));
    EXPECT_EQ(fake.trusted_root_openings, 1) << "the unattended scan opens them, the window's does not";
}

// The trusted roots are opened early for the Autostart sheet's verifications
// alone: a failure to open them leaves the sheet, the concerns and the log
// as they are, for each verification opens them again and says what fails.
TEST_F(Unattended, TrustedRootsThatCannotBeOpenedEarlyChangeNothing) {
    ASSERT_EQ(run({"--scan", "--out", "C:\\a", "--format", "json"}), kExitConcerns);
    ASSERT_EQ(fake.trusted_root_openings, 1);
    fake.trusted_roots_error = "CertOpenStore(Root): Access is denied.";
    ASSERT_EQ(run({"--scan", "--out", "C:\\b", "--format", "json"}), kExitConcerns);
    EXPECT_EQ(fake.trusted_root_openings, 2);
    const auto a = nlohmann::json::parse(checkers::read_host_file(dir.path() + "/a/Kolvari_Result_PC-01.json"));
    const auto b = nlohmann::json::parse(checkers::read_host_file(dir.path() + "/b/Kolvari_Result_PC-01.json"));
    ASSERT_FALSE(a["sheets"]["Autostart"].empty());
    EXPECT_EQ(a["sheets"]["Autostart"], b["sheets"]["Autostart"]);
    EXPECT_EQ(a["concerns"], b["concerns"]);
    const std::string log = checkers::read_host_file(dir.path() + "/b/kolvari_debug_PC-01.log");
    EXPECT_EQ(log.find("CertOpenStore"), std::string::npos) << log;
}

// The checks' alarms are the unattended scan's concerns, with their exit
// code, their --oneline and their rules in the JSON; the window's scan of the
// same machine neither runs them nor raises them.
TEST_F(Unattended, ChecksJoinTheUnattendedScansConcernsButNotTheWindows) {
    fake.registry.erase({Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"});
    fake.wmi_class("root\\SecurityCenter2", "AntivirusProduct");
    fake.wmi_class("root\\SecurityCenter2", "FirewallProduct");
    fake.wmi_class("root\\cimv2", "Win32_PnPSignedDriver");
    fake.wmi_class("root\\default", "SystemRestore").instances = {
        twin::FakePlatform::object({{"CreationTime", WmiValue::of_text("20261214093000.000000+000")},
                                    {"Description", WmiValue::of_text("Weekly")}})};
    fake.programs["C:\\Windows\\System32\\manage-bde.exe"] = {0, "Protection On", {}};
    checksfixture::set_dword(fake, checksfixture::kSmbServerKey, "SMB1", 1);

    export_to_excel([](const std::string&) {});
    const auto button = checkers::read_workbook(dir.path() + "/Users/tech/Desktop/Kolvari_Dashboard_PC-01.xlsx");
    for (const auto& sheet : button["sheets"]) EXPECT_NE(sheet["name"], "Checks");
    EXPECT_EQ(master_concerns.count(), 0u) << "the window's scan raises none of the checks' concerns";

    ASSERT_EQ(run({"--scan", "--out", "C:\\r", "--format", "json", "--oneline"}), kExitConcerns);
    EXPECT_EQ(printed, std::vector<std::string>{"1 concern: Security: SMBv1 server is on."});
    const auto result = nlohmann::json::parse(checkers::read_host_file(dir.path() + "/r/Kolvari_Result_PC-01.json"));
    ASSERT_EQ(result["concerns"].size(), 1u);
    EXPECT_EQ(result["concerns"][0]["rule"], "security.legacy_smb_server");
    EXPECT_EQ(result["concerns"][0]["area"], "Security");
    bool found = false;
    for (const auto& row : result["sheets"]["Checks"])
        if (row["Check"] == "Hardening: SMBv1 server") {
            found = true;
            EXPECT_EQ(row["Status"], "ALERT: SMBv1 server is on.");
            EXPECT_EQ(row["Value"], "1");
            EXPECT_EQ(row["Source"], "HKLM\\SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Parameters\\SMB1");
        }
    EXPECT_TRUE(found);
    EXPECT_EQ(checkers::schema_problems({dir.path() + "/r/Kolvari_Result_PC-01.json"}), "");
}

TEST_F(Unattended, DefaultFolderIsTheDesktopAndCleanMachineExitsZero) {
    fake.registry.clear();
    checksfixture::seed_passing_checks(fake);
    fake.wmi_class("root\\SecurityCenter2", "AntivirusProduct").instances = {twin::FakePlatform::object(
        {{"displayName", WmiValue::of_text("Defender")}, {"productState", WmiValue::of_i4(397568)}})};
    fake.wmi_class("root\\default", "SystemRestore").instances = {
        twin::FakePlatform::object({{"CreationTime", WmiValue::of_text("20261214093000.000000+000")},
                                    {"Description", WmiValue::of_text("Weekly")}})};
    fake.wmi_class("root\\SecurityCenter2", "FirewallProduct");
    fake.wmi_class("root\\cimv2", "Win32_PnPSignedDriver");
    fake.programs["C:\\Windows\\System32\\manage-bde.exe"] = {0, "Protection On", {}};
    const int code = run({"--scan"});
    for (const auto& line : printed) EXPECT_EQ(line.rfind("CONCERN: ", 0), std::string::npos) << line;
    EXPECT_EQ(code, kExitClean);
    EXPECT_EQ(printed.at(1), "SUCCESS: Report saved to Desktop.") << "the window's own success line";
    EXPECT_EQ(printed.back(), "REPORT: C:\\Users\\tech\\Desktop\\Kolvari_Dashboard_PC-01.xlsx");
    EXPECT_TRUE(fs::exists(dir.path() + "/Users/tech/Desktop/kolvari_debug.log")) << "the Desktop keeps the window's log";
}

TEST_F(Unattended, FailuresExitTwoAndClaimNoReport) {
    // A row breaks one thing on a machine that is otherwise in order; says is the text that must
    // turn up in the single error line.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::function<void(twin::FakePlatform&)> fault;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"no Desktop (SYSTEM)", {"--scan"}, [](twin::FakePlatform& f) { f.dirs.clear(); }, "--out FOLDER"},
        {"folder cannot be made",
         {"--scan", "--out", "Q:\\r"},
         [](twin::FakePlatform& f) { f.mkdir_error = "The system cannot find the drive specified."; },
         "The system cannot find the drive specified."},
        {"--out names a file",
         {"--scan", "--out", "C:\\reports.txt"},
         [](twin::FakePlatform& f) { f.add_file("C:\\reports.txt", "notes"); },
         "ERROR: 'C:\\reports.txt' is a file, not a folder."},
        {"workbook locked",
         {"--scan", "--out", "C:\\r"},
         [](twin::FakePlatform& f) { f.replace_error = "MoveFileExW: Access is denied."; },
         "SCAN ERROR: "},
        {"processes cannot be listed",
         {"--scan", "--out", "C:\\r", "--format", "json"},
         [](twin::FakePlatform& f) { f.processes_error = "CreateToolhelp32Snapshot: Access is denied."; },
         "SCAN ERROR: CreateToolhelp32Snapshot: Access is denied."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A machine for each row keeps one row's fault from reaching the next. It takes the place
        // of the fixture's fake while the loop body runs.
        twin::FakePlatform machine;
        seed(machine);
        twin::ScopedPlatform use(machine);
        // The fault follows seed() on purpose: the first row empties the folder table, and seeding
        // afterwards would bring the Desktop back.
        c.fault(machine);
        EXPECT_EQ(run(c.args), kExitFailed);
        // The error goes to standard error, one line; nothing of it, and no report, on standard output.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.says), std::string::npos) << errors[0];
        for (const auto& line : printed) {
            EXPECT_EQ(line.find(c.says), std::string::npos) << line;
            // The result of rfind is 0 when the line starts with the word, so anything else
            // passes. A failed run may print its progress but must not announce success or name a
            // report.
            EXPECT_NE(line.rfind("SUCCESS", 0), 0u) << line;
            EXPECT_NE(line.rfind("REPORT: ", 0), 0u) << line;
        }
        // With --oneline the failure is also the one line of standard output.
        c.fault(machine);
        std::vector<std::string> oneline = c.args;
        oneline.push_back("--oneline");
        EXPECT_EQ(run(oneline), kExitFailed);
        // Comparing the vectors whole means that standard output holds the very same single line
        // and no progress text beside it.
        EXPECT_EQ(printed, errors);
    }
}

// Scans that fail for a reason the technician can put right: standard error
// and the log say what happened and what to do in the same words (the log
// with the system's own after them), standard output claims nothing, and the
// writer's own error lines never reach standard error.
TEST_F(Unattended, ScanFailuresSayWhatToDoOnStandardErrorAndInTheLog) {
    const std::string dashboard = "C:\\r\\Kolvari_Dashboard_PC-01.xlsx";
    const std::string result = "C:\\r\\Kolvari_Result_PC-01.json";
    // Makes a fault that puts a folder where a report file should go, both in the fake's table and
    // on the host. The path is captured by value because the returned function runs long after
    // this call has ended.
    auto folder_named = [](const std::string& path) {
        return [path](twin::FakePlatform& f) {
            f.add_dir(path);
            fs::create_directories(f.host_path(path));
        };
    };
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::function<void(twin::FakePlatform&)> fault;
        std::string says;         // the error line
        std::string system_text;  // in the log after the sentence; empty: no log to read
    };
    // The two Desktop rows fail at different points. Deleting only the host folder leaves the
    // table entry, so the lookup succeeds and the scan fails later with "SCAN ERROR". Emptying the
    // table makes the lookup itself fail, which gives a plain "ERROR" and advice about accounts
    // such as SYSTEM.
    const std::vector<Case> cases = {
        {"a folder where the dashboard goes",
         {"--scan", "--out", "C:\\r"},
         folder_named(dashboard),
         "SCAN ERROR: '" + dashboard +
             "' is a folder, so the report cannot be saved there; remove or rename it, or use --stamp or another "
             "--out folder.",
         "'" + dashboard + "' is a folder, not a file"},
        {"a folder where the result goes",
         {"--scan", "--out", "C:\\r", "--format", "xlsx,json"},
         folder_named(result),
         "SCAN ERROR: '" + result +
             "' is a folder, so the report cannot be saved there; remove or rename it, or use --stamp or another "
             "--out folder.",
         "'" + result + "' is a folder, not a file"},
        {"full disk",
         {"--scan", "--out", "C:\\r"},
         [](twin::FakePlatform& f) { f.full_folders = {"C:\\r"}; },
         "SCAN ERROR: The disk holding the folder 'C:\\r' is full or the folder cannot be written. Free some space "
         "there, or choose another folder with --out FOLDER.",
         "'" + dashboard + "': Zip generic error ZIP_ERRNO while creating the xlsx file. (No space left on device)"},
        {"Desktop deleted after it was looked up",
         {"--scan"},
         [](twin::FakePlatform& f) { fs::remove_all(f.host_path("C:\\Users\\tech\\Desktop")); },
         "SCAN ERROR: The folder 'C:\\Users\\tech\\Desktop' does not exist. Create it, or choose another folder "
         "with --out FOLDER.",
         ""},
        {"no Desktop at all (SYSTEM)",
         {"--scan"},
         [](twin::FakePlatform& f) { f.dirs.clear(); },
         "ERROR: The Desktop folder 'C:\\Users\\tech\\Desktop' does not exist (an account such as SYSTEM has "
         "none). Choose a folder with --out FOLDER.",
         ""},
    };
    for (const Case& c : cases) {
        // The rows run again with --quiet, which silences standard output but must not hide why
        // the scan failed.
        for (const bool quiet : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (quiet ? " --quiet" : ""));
            twin::FakePlatform machine;
            seed(machine);
            twin::ScopedPlatform use(machine);
            // The machine is new but the host folder is shared by all rows. A folder planted in
            // place of a report, or a Desktop deleted by the row before, would otherwise spoil
            // this one. Both lines must come before the fault, which may undo them again.
            fs::remove_all(dir.path() + "/r");
            fs::create_directories(dir.path() + "/Users/tech/Desktop");
            c.fault(machine);
            std::vector<std::string> args = c.args;
            if (quiet) args.push_back("--quiet");
            int code = 0;
            // This captures the real standard error of the process. The program's own messages go
            // to the errors vector through run(), so text found here was written by something that
            // bypassed those callbacks.
            const std::string writer_lines = checkers::standard_error_of([&] { code = run(args); });
            diag_log().close();
            EXPECT_EQ(code, kExitFailed);
            EXPECT_EQ(writer_lines, "") << "the writer's own lines stay off standard error";
            ASSERT_FALSE(errors.empty());
            // The last line is compared in full, so the wording shown to the technician is fixed
            // here and a change to it needs a change in the table.
            EXPECT_EQ(errors.back(), c.says);
            // Before it, only the warning that the log could not be made where the Desktop is gone.
            for (std::size_t i = 0; i + 1 < errors.size(); ++i)
                EXPECT_EQ(errors[i].rfind("WARNING: The diagnostic log could not be created", 0), 0u) << errors[i];
            for (const auto& line : printed) {
                EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
                EXPECT_NE(line.rfind("REPORT: ", 0), 0u) << line;
            }
            // With --quiet even the warning about the log is dropped, so the failure is the only
            // line left.
            if (quiet) {
                EXPECT_TRUE(printed.empty());
                EXPECT_EQ(errors.size(), 1u);
            }
            if (c.system_text.empty()) continue;
            const auto log = testlog::log_lines(checkers::read_host_file(dir.path() + "/r/kolvari_debug_PC-01.log"));
            ASSERT_FALSE(log.empty());
            // The log repeats the sentence without its prefix: cutting after the first ": " turns
            // "SCAN ERROR: The disk holding..." into "The disk holding...". The colon in 'C:\r'
            // does no harm, as no space follows it and the prefix comes first.
            EXPECT_EQ(log.back(), "CRITICAL - Global Scan Failure: " + c.says.substr(c.says.find(": ") + 2) + " (" +
                                      c.system_text + ")");
            for (const std::string& name : host_files("/r"))  // nothing half-made, nothing of the scan's but its log
                EXPECT_TRUE(name == "kolvari_debug_PC-01.log" || fs::is_directory(dir.path() + "/r/" + name)) << name;
        }
    }
}

// A folder the scan cannot write into says why, as Windows' error does: access
// denied names the account it was denied to (for SYSTEM and NETWORK SERVICE on
// a share, the computer's own), a share that cannot be reached says what to
// check, and neither ever says that a disk is full; the system's words follow.
// Stamped or not, whether the folder is made or found.
TEST_F(Unattended, AFolderThatCannotBeWrittenSaysWhyAndForWhom) {
    constexpr std::uint32_t kAccessDenied = 5, kBadNetPath = 53, kDiskFull = 112, kNetworkUnreachable = 1231;
    const std::string share = "\\\\srv\\scans";
    const std::string denied_end =
        ". Give that account the right to create files there, or choose another folder with --out FOLDER. (Access is "
        "denied.)";
    const std::string unreachable =
        " cannot be reached over the network: check that its server is on and reachable from this computer, that the "
        "share's name is right and that this computer may use it, or choose another folder with --out FOLDER. (";
    struct Case {
        const char* what;
        std::string folder;
        std::uint32_t code;
        bool exists;  // the folder is there, but making a file in it fails
        std::function<void(twin::FakePlatform&)> account;
        std::string says;
    };
    auto as = [](const char* sid, bool in_domain = true) {
        return [sid, in_domain](twin::FakePlatform& f) {
            f.user_sid = sid;
            if (!in_domain) f.domain_account.reset();
        };
    };
    const std::vector<Case> cases = {
        {"a user denied", "C:\\r", kAccessDenied, true, [](twin::FakePlatform&) {},
         "SCAN ERROR: The folder 'C:\\r' cannot be written: access is denied to the account PC-01\\tech" + denied_end},
        {"SYSTEM denied on a share", share, kAccessDenied, true, as("S-1-5-18"),
         "SCAN ERROR: The folder '" + share +
             "' cannot be written: access is denied to this computer's account CORP\\PC-01$ (as which SYSTEM reaches "
             "a share)" + denied_end},
        {"SYSTEM denied on a share, in no domain", share, kAccessDenied, true, as("S-1-5-18", false),
         "SCAN ERROR: The folder '" + share +
             "' cannot be written: access is denied to this computer's account PC-01$ (as which SYSTEM reaches a "
             "share)" + denied_end},
        {"NETWORK SERVICE denied on a share", share, kAccessDenied, true, as("S-1-5-20"),
         "SCAN ERROR: The folder '" + share +
             "' cannot be written: access is denied to this computer's account CORP\\PC-01$ (as which NETWORK "
             "SERVICE reaches a share)" + denied_end},
        {"SYSTEM denied on a local folder", "C:\\r", kAccessDenied, true, as("S-1-5-18"),
         "SCAN ERROR: The folder 'C:\\r' cannot be written: access is denied to the account NT AUTHORITY\\SYSTEM" +
             denied_end},
        {"a share that is not found", share, kBadNetPath, false, as("S-1-5-18"),
         "ERROR: The folder '" + share + "'" + unreachable + "The network path was not found.)"},
        {"a share that went away", share, kNetworkUnreachable, true, as("S-1-5-18"),
         "SCAN ERROR: The folder '" + share + "'" + unreachable +
             "The network location cannot be reached. For information about network troubleshooting, see Windows "
             "Help.)"},
        {"a full disk", "C:\\r", kDiskFull, true, [](twin::FakePlatform&) {},
         "SCAN ERROR: The disk holding the folder 'C:\\r' is full or the folder cannot be written. Free some space "
         "there, or choose another folder with --out FOLDER."},
    };
    for (const Case& c : cases) {
        for (const bool stamp : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (stamp ? " --stamp" : ""));
            twin::FakePlatform machine;
            seed(machine);
            machine.accounts["S-1-5-18"] = "NT AUTHORITY\\SYSTEM";
            machine.accounts["S-1-5-20"] = "NT AUTHORITY\\NETWORK SERVICE";
            c.account(machine);
            if (c.exists) machine.add_dir(c.folder);
            machine.folder_errors[c.folder] = c.code;
            twin::ScopedPlatform use(machine);
            std::vector<std::string> args = {"--scan", "--out", c.folder, "--format", "xlsx,json"};
            if (stamp) args.push_back("--stamp");
            EXPECT_EQ(run(args), kExitFailed);
            diag_log().close();
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors.back(), c.says);
            for (const auto& line : printed) EXPECT_NE(line.rfind("REPORT: ", 0), 0u) << line;
        }
    }
}

// A folder that turns read-only while the scan writes its reports: what was
// written stands complete, and no name of a report is left holding nothing
// (a stamped scan's claims are taken back).
TEST_F(Unattended, AFolderThatTurnsReadOnlyMidScanLeavesNothingHalfWritten) {
    // The folder refuses new files once the first report is in place.
    class TurnsReadOnly : public twin::FakePlatform {
    public:
        void replace_file(const std::string& from, const std::string& to) override {
            twin::FakePlatform::replace_file(from, to);
            folder_errors["C:\\r"] = 5;
        }
    };
    for (const bool stamp : {false, true}) {
        SCOPED_TRACE(stamp ? "--stamp" : "unstamped");
        fs::remove_all(dir.path() + "/r");
        TurnsReadOnly machine;
        seed(machine);
        twin::ScopedPlatform use(machine);
        std::vector<std::string> args = {"--scan", "--out", "C:\\r", "--format", "xlsx,json,ndjson"};
        if (stamp) args.push_back("--stamp");
        EXPECT_EQ(run(args), kExitFailed);
        diag_log().close();
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back().rfind("SCAN ERROR: The folder 'C:\\r' cannot be written: access is denied", 0), 0u)
            << errors.back();
        std::vector<std::string> reports;
        for (const std::string& name : host_files("/r")) {
            if (name.rfind("kolvari_debug_", 0) == 0) continue;
            EXPECT_GT(fs::file_size(dir.path() + "/r/" + name), 0u) << name << " holds nothing";
            reports.push_back(name);
        }
        ASSERT_EQ(reports.size(), 1u) << "the dashboard alone, written before the folder turned";
        EXPECT_EQ(reports[0].rfind("Kolvari_Dashboard_PC-01", 0), 0u) << reports[0];
        EXPECT_NO_THROW(checkers::read_workbook(dir.path() + "/r/" + reports[0])) << "and whole";
    }
}

// A tmpfs of a few pages mounted on a host folder while the object lives: a
// real disk that fills up. Mounting takes root (CAP_SYS_ADMIN); error() says
// why it was not mounted.
class SmallDisk {
public:
    // A mount point must exist before the mount, so the folder is made first. A refused mount does
    // not throw; the folder is then an ordinary one that will not fill up, so callers have to ask
    // mounted() before relying on it. errno is read at once, before another call can change it.
    SmallDisk(const std::string& folder, const std::string& size) : folder_(folder) {
        fs::create_directories(folder);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) == 0)
            mounted_ = true;
        else
            error_ = std::strerror(errno);
    }
    // Unmounts only what this object mounted. MNT_DETACH takes the folder out of the tree even if
    // a file in it is still open, where a plain unmount would fail as busy.
    ~SmallDisk() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    std::string folder_;
    bool mounted_ = false;
    std::string error_;
};

// The twin's full disk is a link to /dev/full; this one fills up part-way
// through the workbook, as a real one does.
TEST_F(Unattended, ARealDiskThatFillsUpIsSaidPlainly) {
    // As a local object the disk is unmounted when the test body ends, also after a failed ASSERT.
    // That is before the fixture removes the temporary folder around it.
    const SmallDisk disk(dir.path() + "/full", "8k");
    // Missing rights to mount say nothing about the program, so the test is skipped with the
    // system's reason and does not fail.
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (" << disk.error() << ")";
    fs::create_directories(fake.host_path(fake.temp));
    int code = 0;
    const std::string writer_lines =
        checkers::standard_error_of([&] { code = run({"--scan", "--out", "C:\\full", "--quiet"}); });
    diag_log().close();
    EXPECT_EQ(code, kExitFailed);
    EXPECT_EQ(writer_lines, "") << "the writer's own lines stay off standard error";
    EXPECT_TRUE(printed.empty());
    const std::string sentence =
        "The disk holding the folder 'C:\\full' is full or the folder cannot be written. Free some space there, or "
        "choose another folder with --out FOLDER.";
    EXPECT_EQ(errors, std::vector<std::string>{"SCAN ERROR: " + sentence});
    const auto log = testlog::log_lines(checkers::read_host_file(dir.path() + "/full/kolvari_debug_PC-01.log"));
    ASSERT_FALSE(log.empty());
    // Only the start is compared, up to the opening bracket. The system's own text after it is
    // left open here, whereas the table for the fake's full disk fixes it word for word.
    EXPECT_EQ(log.back().rfind("CRITICAL - Global Scan Failure: " + sentence + " (", 0), 0u) << log.back();
    // The partly written workbook must be gone; the log is the one file allowed to stay.
    EXPECT_EQ(host_files("/full"), std::vector<std::string>{"kolvari_debug_PC-01.log"});
}

TEST_F(Unattended, WrongCommandLinesExitThreeBeforeAnythingIsWritten) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--scan", "--out", "   "}, "ERROR: --out needs a folder name; '   ' is blank."},
        {{"--scan", "--out="}, "ERROR: --out needs a value."},
        {{"--version", "--scan"}, "ERROR: --version stands alone: run kolvari.exe --version without other options."},
        {{"--help", "--fleet", "x"}, "ERROR: --help stands alone: run kolvari.exe --help without other options."},
        {{"--fleet", "C:\\scans", "--out", " "}, "ERROR: --out needs a file name; ' ' is blank."},
    };
    for (const auto& [args, says] : cases) {
        SCOPED_TRACE(says);
        EXPECT_EQ(run(args), kExitUsage);
        EXPECT_TRUE(printed.empty());
        ASSERT_EQ(errors.size(), 5u) << "the error and the four usage lines";
        EXPECT_EQ(errors[0], says + " See kolvari.exe --help.");
        EXPECT_EQ(errors[1].rfind("Usage: kolvari.exe --scan", 0), 0u) << errors[1];
    }
    EXPECT_TRUE(host_files("/Users/tech/Desktop").empty()) << "no log and no report";
    EXPECT_FALSE(fs::exists(dir.path() + "/Work")) << "no folder made for the blank --out";
}

TEST_F(Unattended, StampedScansAccumulateAndQuietPrintsNothing) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(run({"--scan", "--out", "C:\\r", "--stamp", "--quiet"}), kExitConcerns);
    EXPECT_TRUE(printed.empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(host_files("/r"),
              (std::vector<std::string>{"Kolvari_Dashboard_PC-01_20261215-093000.xlsx",
                                        "Kolvari_Dashboard_PC-01_20261215-093000_2.xlsx",
                                        "Kolvari_Dashboard_PC-01_20261215-093000_3.xlsx",
                                        "kolvari_debug_PC-01_20261215-093000.log",
                                        "kolvari_debug_PC-01_20261215-093000_2.log",
                                        "kolvari_debug_PC-01_20261215-093000_3.log"}));
}

TEST_F(Unattended, StampedResultsOfOneSecondEachKeepTheirOwnScan) {
    // Both scans start at the twin's one clock reading, so their stamps are the same.
    const std::vector<std::string> args{"--scan", "--out", "C:\\r", "--format", "json", "--stamp"};
    ASSERT_EQ(run(args), kExitConcerns);
    EXPECT_EQ(printed.back(), "REPORT: C:\\r\\Kolvari_Result_PC-01_20261215-093000.json");
    fake.registry[{Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"}].values = {
        {"Other", static_cast<std::uint32_t>(RegType::Sz), "C:\\Tools\\AnyDesk.exe", {}}};
    ASSERT_EQ(run(args), kExitConcerns);
    EXPECT_EQ(printed.back(), "REPORT: C:\\r\\Kolvari_Result_PC-01_20261215-093000_2.json");

    EXPECT_EQ(host_files("/r"), (std::vector<std::string>{"Kolvari_Result_PC-01_20261215-093000.json",
                                                          "Kolvari_Result_PC-01_20261215-093000_2.json",
                                                          "kolvari_debug_PC-01_20261215-093000.log",
                                                          "kolvari_debug_PC-01_20261215-093000_2.log"}));
    const std::vector<std::pair<std::string, std::string>> scans = {
        {"/r/Kolvari_Result_PC-01_20261215-093000.json", "(Helper)"},
        {"/r/Kolvari_Result_PC-01_20261215-093000_2.json", "(Other)"},
    };
    for (const auto& [file, tool] : scans) {
        SCOPED_TRACE(file);
        const auto doc = nlohmann::json::parse(checkers::read_host_file(dir.path() + file));
        std::string concerns;
        for (const auto& c : doc["concerns"]) concerns += c["text"].get<std::string>() + "\n";
        EXPECT_NE(concerns.find("Unauthorized tool in Startup Registry " + tool), std::string::npos) << concerns;
    }
}

TEST_F(Unattended, AStampedPairMovesOnWholeWhenEitherNameIsTakenAndNoEmptyClaimStays) {
    const std::vector<std::string> args{"--scan", "--out", "C:\\r", "--format", "xlsx,json", "--stamp", "--quiet"};
    fs::create_directories(dir.path() + "/r");
    std::ofstream(dir.path() + "/r/Kolvari_Result_PC-01_20261215-093000.json") << "another scan's";
    ASSERT_EQ(run(args), kExitConcerns);
    const std::vector<std::string> after_first{"Kolvari_Dashboard_PC-01_20261215-093000_2.xlsx",
                                               "Kolvari_Result_PC-01_20261215-093000.json",
                                               "Kolvari_Result_PC-01_20261215-093000_2.json",
                                               "kolvari_debug_PC-01_20261215-093000_2.log"};
    EXPECT_EQ(host_files("/r"), after_first);
    EXPECT_EQ(checkers::read_host_file(dir.path() + "/r/Kolvari_Result_PC-01_20261215-093000.json"), "another scan's");

    // Writing fails after the names were claimed: the claims go with the
    // reports, and the log of the suffix they had says why.
    fake.replace_error = std::string("Access is denied.");
    EXPECT_EQ(run(args), kExitFailed);
    diag_log().close();
    std::vector<std::string> after_second = after_first;
    after_second.push_back("kolvari_debug_PC-01_20261215-093000_3.log");
    EXPECT_EQ(host_files("/r"), after_second);
    EXPECT_NE(checkers::read_host_file(dir.path() + "/r/kolvari_debug_PC-01_20261215-093000_3.log")
                  .find("CRITICAL - Global Scan Failure: "),
              std::string::npos);
}

// Stamped scans of one computer, and of another with its network name, that
// start within one second: each keeps a log of its own with its reports'
// suffix, and the earlier result each is compared with is the one the
// roll-up compares the newest with: the newest earlier start (to the
// millisecond the files write), never the scan's own file nor another
// computer's of the same name.
TEST_F(Unattended, StampedScansOfOneSecondKeepTheirLogsAndAgreeWithTheRollUpOnTheirBaseline) {
    struct Scan {
        const char* started;  // the twin's clock, local time
        const char* dns = "pc-01.corp.example";
    };
    struct Case {
        const char* what;
        std::vector<Scan> scans;
        const char* baseline;  // of the last scan, which is the newest; nullptr: none
    };
    const std::vector<Case> cases = {
        {"two in one second", {{"09:30:00.100"}, {"09:30:00.600"}}, "Kolvari_Result_PC-01_20261215-093000.json"},
        {"three in one second",
         {{"09:30:00.100"}, {"09:30:00.400"}, {"09:30:00.700"}},
         "Kolvari_Result_PC-01_20261215-093000_2.json"},
        {"one second after the other", {{"09:30:00.900"}, {"09:30:01.100"}}, "Kolvari_Result_PC-01_20261215-093000.json"},
        // The same moment is the same scan, for the roll-up and for the scan.
        {"two of one millisecond after an earlier one",
         {{"09:29:00.000"}, {"09:30:00.100"}, {"09:30:00.100"}},
         "Kolvari_Result_PC-01_20261215-092900.json"},
        {"another computer of the network name in between",
         {{"09:30:00.100"}, {"09:30:00.300", "pc-01.other.example"}, {"09:30:00.600"}},
         "Kolvari_Result_PC-01_20261215-093000.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.path() + "/r");
        std::set<std::string> logs;
        std::string newest;
        std::optional<std::string> reported;  // the last scan's baseline as it printed it
        for (const Scan& scan : c.scans) {
            int offset = 0;
            fake.clock = parse_iso8601(std::string("2026-12-15T") + scan.started + "+00:00", offset);
            fake.dns_name = scan.dns;
            ASSERT_EQ(run({"--scan", "--out", "C:\\r", "--format", "xlsx,json", "--stamp"}), kExitConcerns);
            diag_log().close();
            // The log this scan added ends as its reports do.
            ASSERT_EQ(printed.back().rfind("REPORT: C:\\r\\Kolvari_Result_PC-01_", 0), 0u) << printed.back();
            newest = file_name_of(printed.back().substr(8));
            const std::string suffix = newest.substr(std::string("Kolvari_Result_PC-01").size(),
                                                     newest.size() - std::string("Kolvari_Result_PC-01.json").size());
            EXPECT_EQ(printed[printed.size() - 2], "REPORT: C:\\r\\Kolvari_Dashboard_PC-01" + suffix + ".xlsx");
            std::set<std::string> now;
            for (const std::string& name : host_files("/r"))
                if (name.rfind("kolvari_debug", 0) == 0) now.insert(name);
            std::vector<std::string> added;
            std::set_difference(now.begin(), now.end(), logs.begin(), logs.end(), std::back_inserter(added));
            EXPECT_EQ(added, std::vector<std::string>{"kolvari_debug_PC-01" + suffix + ".log"});
            logs = now;
            const std::string log = checkers::read_host_file(dir.path() + "/r/kolvari_debug_PC-01" + suffix + ".log");
            EXPECT_NE(log.find("INFO - Excel export finished successfully."), std::string::npos);
            reported.reset();
            for (const std::string& line : printed)
                if (line.rfind("CHANGES: ", 0) == 0 && line.rfind("CHANGES: not known", 0) != 0)
                    reported = line.substr(line.find(" since ") + 7, line.find(" (scan started") - line.find(" since ") - 7);
        }
        const auto doc = nlohmann::json::parse(checkers::read_host_file(dir.path() + "/r/" + newest));
        const auto& baseline = doc["changes"]["baseline"];
        const std::optional<std::string> written =
            baseline.is_null() ? std::nullopt : std::optional<std::string>(baseline["file"].get<std::string>());
        const std::optional<std::string> expected =
            c.baseline ? std::optional<std::string>(c.baseline) : std::nullopt;
        EXPECT_EQ(written, expected);
        EXPECT_EQ(reported, expected);

        FleetRequest request;
        request.now_utc_micros = fake.clock.micros + kMicrosPerDay;
        request.threads = 1;
        const FleetSelection fleet = select_fleet("C:\\r", request);
        const auto m = std::find_if(fleet.machines.begin(), fleet.machines.end(),
                                    [](const FleetMachine& m) { return m.computer == "pc-01.corp.example"; });
        ASSERT_NE(m, fleet.machines.end());
        EXPECT_EQ(m->file, newest);
        EXPECT_EQ(m->baseline_file, expected);
    }
}

// PCs of one network name and different DNS host names scanning unstamped
// into one folder: neither replaces the other's result, dashboard or log,
// each compares with its own earlier result, and the roll-up shows both.
TEST_F(Unattended, UnstampedScansNeverReplaceAnotherComputersFilesOfTheirName) {
    const std::vector<std::string> args{"--scan", "--out", "C:\\share", "--format", "xlsx,json"};
    auto scan_as = [&](const std::string& dns) {
        fake.dns_name = dns;
        const int code = run(args);
        diag_log().close();
        return code;
    };
    auto file = [&](const std::string& name) { return checkers::read_host_file(dir.path() + "/share/" + name); };
    const std::vector<std::string> first_files{"Kolvari_Dashboard_PC-01.xlsx", "Kolvari_Result_PC-01.json",
                                               "kolvari_debug_PC-01.log"};
    ASSERT_EQ(scan_as("pc-01.a.example"), kExitConcerns);
    std::map<std::string, std::string> first;
    for (const std::string& name : first_files) first[name] = file(name);

    ASSERT_EQ(scan_as("pc-01.b.example"), kExitConcerns);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(printed_line("NOTE: 'C:\\share\\Kolvari_Result_PC-01.json' is not this computer's (the result of "
                             "pc-01.a.example), so this scan's reports and log are named for pc-01.b.example: "
                             "'Kolvari_Result_PC-01_pc-01.b.example.json'."));
    EXPECT_TRUE(printed_line("CHANGES: not known: first scan"));
    EXPECT_EQ(printed.back(), "REPORT: C:\\share\\Kolvari_Result_PC-01_pc-01.b.example.json");
    for (const std::string& name : first_files) EXPECT_EQ(file(name), first[name]) << name;
    EXPECT_EQ(host_files("/share"),
              (std::vector<std::string>{"Kolvari_Dashboard_PC-01.xlsx", "Kolvari_Dashboard_PC-01_pc-01.b.example.xlsx",
                                        "Kolvari_Result_PC-01.json", "Kolvari_Result_PC-01_pc-01.b.example.json",
                                        "kolvari_debug_PC-01.log", "kolvari_debug_PC-01_pc-01.b.example.log"}));
    EXPECT_NE(file("kolvari_debug_PC-01_pc-01.b.example.log").find("WARNING - NOTE: 'C:\\share\\Kolvari_Result_PC-01.json'"),
              std::string::npos);

    // Each again: its own files replaced, compared with its own earlier result.
    for (const auto& [dns, result] : {std::pair{"pc-01.b.example", "Kolvari_Result_PC-01_pc-01.b.example.json"},
                                      {"pc-01.a.example", "Kolvari_Result_PC-01.json"}}) {
        SCOPED_TRACE(dns);
        ASSERT_EQ(scan_as(dns), kExitConcerns);
        EXPECT_EQ(printed.back(), std::string("REPORT: C:\\share\\") + result);
        EXPECT_TRUE(std::any_of(printed.begin(), printed.end(), [&](const std::string& line) {
            return line.rfind(std::string("CHANGES: 0 since ") + result + " (", 0) == 0;
        }));
        EXPECT_EQ(host_files("/share").size(), 6u);
    }
    FleetRequest request;
    request.now_utc_micros = fake.clock.micros + kMicrosPerDay;
    const FleetSelection fleet = select_fleet("C:\\share", request);
    std::vector<std::pair<std::string, std::string>> shown;
    for (const FleetMachine& m : fleet.machines) shown.emplace_back(m.computer, m.file);
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{
                         {"pc-01.a.example", "Kolvari_Result_PC-01.json"},
                         {"pc-01.b.example", "Kolvari_Result_PC-01_pc-01.b.example.json"}}));
    EXPECT_TRUE(fleet.skipped.empty());
}

// When the name of its own holds another computer's result too, an unstamped
// scan stops before the probes run and replaces nothing; a file under the
// usual name that is no result at all is replaced, as any report is.
TEST_F(Unattended, AnUnstampedScanWithNoNameOfItsOwnStopsAndReplacesNothing) {
    fs::create_directories(dir.path() + "/share");
    auto result_of = [](const std::string& dns) {
        return "{\"schema_version\": 2, \"program\": \"x\", \"computer_name\": \"PC-01\", \"dns_host_name\": \"" + dns +
               "\", \"scan_started\": \"2026-12-14T09:30:00.000+00:00\"}";
    };
    const std::map<std::string, std::string> others{
        {"Kolvari_Result_PC-01.json", result_of("pc-01.a.example")},
        {"Kolvari_Result_PC-01_pc-01.corp.example.json", result_of("pc-01.forged.example")},
        {"kolvari_debug_PC-01.log", "a's log"},
        {"kolvari_debug_PC-01_pc-01.corp.example.log", "the forger's log"}};
    for (const auto& [name, bytes] : others) std::ofstream(dir.path() + "/share/" + name) << bytes;
    EXPECT_EQ(run({"--scan", "--out", "C:\\share", "--format", "json"}), kExitFailed);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "SCAN ERROR: Neither 'C:\\share\\Kolvari_Result_PC-01.json' nor "
                         "'C:\\share\\Kolvari_Result_PC-01_pc-01.corp.example.json' is this computer's result, so "
                         "this scan has no name of its own there; use --stamp or another --out folder.");
    EXPECT_FALSE(printed_line("Running Full Inventory..."));
    diag_log().close();
    for (const auto& [name, bytes] : others)
        EXPECT_EQ(checkers::read_host_file(dir.path() + "/share/" + name), bytes) << name;
    // The failure is logged under a name that is no computer's.
    EXPECT_NE(checkers::read_host_file(dir.path() + "/share/kolvari_debug.log")
                  .find("CRITICAL - Global Scan Failure: Neither 'C:\\share\\Kolvari_Result_PC-01.json'"),
              std::string::npos);

    std::ofstream(dir.path() + "/share/Kolvari_Result_PC-01.json") << "not a result";
    EXPECT_EQ(run({"--scan", "--out", "C:\\share", "--format", "json"}), kExitConcerns);
    EXPECT_EQ(printed.back(), "REPORT: C:\\share\\Kolvari_Result_PC-01.json");
}

TEST(OneLine, CountsTheConcernsAndCutsAtTheLimitWithAnEllipsis) {
    const std::string ellipsis = "\xE2\x80\xA6";
    const std::string long_name(3000, 'x');
    const std::string accents(1500, 'a');  // then 1,500 two-byte characters: cut by characters, not bytes
    // The finished string has 3,000 characters in 4,500 bytes. A limit counted in bytes would cut
    // it too early and could split one of the two-byte characters.
    std::string wide = accents;
    for (int i = 0; i < 1500; ++i) wide += "\xC3\xA9";
    struct Case {
        std::vector<std::string> concerns;
        std::string begins;
        bool cut;
    } cases[] = {
        {{}, "no concerns", false},
        {{"Security: BitLocker is SUSPENDED on C: drive."}, "1 concern: Security: BitLocker is SUSPENDED on C: drive.", false},
        {{"Security: A", "Firmware: B"}, "2 concerns: Security: A; Firmware: B", false},
        {{"Process: " + long_name}, "1 concern: Process: xxx", true},
        {{wide}, "1 concern: aaa", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.begins);
        const std::string line = one_line(c.concerns);
        EXPECT_EQ(line.rfind(c.begins, 0), 0u) << line.substr(0, 80);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        // Characters, counted as code points: bytes that do not begin a UTF-8 sequence continue one.
        std::size_t characters = 0;
        // For example, the two bytes of \xC3\xA9 give 0xC0 and 0x80 under the mask, so only the
        // first is counted.
        for (const char ch : line) characters += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
        if (c.cut) {
            // The ellipsis counts towards the limit: a cut line is exactly kOneLineMax characters
            // long with the ellipsis as the last of them, not one more.
            EXPECT_EQ(characters, kOneLineMax);
            EXPECT_EQ(line.substr(line.size() - ellipsis.size()), ellipsis);
        } else {
            EXPECT_LT(characters, kOneLineMax);
            EXPECT_EQ(line.find(ellipsis), std::string::npos);
        }
    }
}

TEST_F(Unattended, OneLinePrintsExactlyOneLineOnStandardOutput) {
    ASSERT_EQ(run({"--scan", "--out", "C:\\r", "--format", "json", "--oneline"}), kExitConcerns);
    EXPECT_EQ(printed, std::vector<std::string>{"3 concerns: Security: Could not verify Antivirus status via WMI.; "
                                                "Security: Unauthorized tool in Startup Registry (Helper); "
                                                "Drivers: Permission Denied during scan."});
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(host_files("/r"), (std::vector<std::string>{"Kolvari_Result_PC-01.json", "kolvari_debug_PC-01.log"}));
    try {
        parse_options({"--fleet", "x", "--oneline"});
        ADD_FAILURE() << "--oneline is for scans";
    } catch (const UsageError& e) {
        EXPECT_NE(std::string(e.what()).find("--oneline goes with --scan or --repair only"), std::string::npos) << e.what();
    }
}

// The twin's three findings (the clock reads 2026-12-15): the antivirus that
// cannot be read turned off, the start-up tool accepted by its item, the
// drivers accepted on this PC by computer name until a day.
class UnattendedPolicy : public Unattended {
protected:
    void write_policy(const std::string& until) {
        std::ofstream(dir.path() + "/policy.json") << R"({"name": "Lab", "version": "7",
            "rules": {"security.antivirus_unreadable": "off", "firmware.bios_outdated": {"max_age_days": 1460}},
            "accept": [{"rule": "security.remote_access_startup", "item": "help*", "reason": "our own remote tool"},
                       {"rule": "drivers.permission_denied", "computer": "pc-??", "reason": "known", "until": ")"
                                                    << until << R"("}]})";
    }
};

TEST_F(UnattendedPolicy, AcceptedConcernsArePrintedAsAcceptedAndCountForNothing) {
    write_policy("2026-12-15");
    ASSERT_EQ(run({"--scan", "--out", "C:\\r", "--format", "xlsx,json", "--policy", "C:\\policy.json"}), kExitClean);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(printed_line("ACCEPTED: Security: Unauthorized tool in Startup Registry (Helper) (accepted by policy "
                             "Lab 7: our own remote tool)"));
    EXPECT_TRUE(printed_line("ACCEPTED: Drivers: Permission Denied during scan. (accepted by policy Lab 7 until "
                             "2026-12-15: known)"));
    for (const std::string& line : printed) EXPECT_NE(line.rfind("CONCERN:", 0), 0u) << line;

    const std::string json_path = dir.path() + "/r/Kolvari_Result_PC-01.json";
    EXPECT_EQ(checkers::schema_problems({json_path}), "");
    const auto doc = nlohmann::json::parse(checkers::read_host_file(json_path));
    ASSERT_EQ(doc["concerns"].size(), 2u) << "the rule turned off is not judged";
    EXPECT_EQ(doc["concerns"][0]["item"], "Helper");
    EXPECT_EQ(doc["concerns"][0]["accepted"],
              (nlohmann::json{{"reason", "our own remote tool"}, {"until", nullptr}, {"policy", "Lab"}, {"policy_version", "7"}}));
    EXPECT_EQ(doc["concerns"][1]["accepted"]["until"], "2026-12-15");
    EXPECT_EQ(doc["policy"]["rules_off"], nlohmann::json::array({"security.antivirus_unreadable"}));
    EXPECT_EQ(doc["policy"]["thresholds"]["firmware.bios_outdated"]["max_age_days"], 1460);
    EXPECT_EQ(doc["policy"]["thresholds"]["hardware.running_hot"]["max_celsius"], 85) << "a default it judged by";

    const auto wb = checkers::read_workbook(dir.path() + "/r/Kolvari_Dashboard_PC-01.xlsx");
    EXPECT_EQ(wb["sheets"][0]["cells"]["D3"]["value"], "No major concerns detected.");
    const auto& last = wb["sheets"].back();
    ASSERT_EQ(last["name"], "Accepted") << last.dump();
    EXPECT_EQ(last["cells"]["A2"]["value"], "Security: Unauthorized tool in Startup Registry (Helper)");
    EXPECT_EQ(last["cells"]["C2"]["value"], "Helper");
    EXPECT_EQ(last["cells"]["D3"]["value"], "known");
    EXPECT_EQ(last["cells"]["F3"]["value"], "Lab 7");
    EXPECT_EQ(last["cells"]["A5"]["value"], "Rules the policy turns off (not judged): security.antivirus_unreadable");

    ASSERT_EQ(run({"--scan", "--out", "C:\\r", "--format", "json", "--oneline", "--policy", "C:\\policy.json"}), kExitClean);
    EXPECT_EQ(printed, std::vector<std::string>{"no concerns"});
}

TEST_F(UnattendedPolicy, AnExpiredAcceptanceCountsAgainAndSaysSo) {
    write_policy("2026-12-14");
    ASSERT_EQ(run({"--scan", "--out", "C:\\r", "--format", "json", "--policy", "C:\\policy.json"}), kExitConcerns);
    EXPECT_TRUE(printed_line("CONCERN: Drivers: Permission Denied during scan. (acceptance expired 2026-12-14 "
                             "(policy Lab 7: known))"));
    const auto doc = nlohmann::json::parse(checkers::read_host_file(dir.path() + "/r/Kolvari_Result_PC-01.json"));
    EXPECT_EQ(doc["concerns"][1]["acceptance_expired"]["until"], "2026-12-14");
    EXPECT_FALSE(doc["concerns"][1].contains("accepted"));
    ASSERT_EQ(run({"--scan", "--out", "C:\\r", "--format", "json", "--oneline", "--policy", "C:\\policy.json"}),
              kExitConcerns);
    EXPECT_EQ(printed, std::vector<std::string>{"1 concern: Drivers: Permission Denied during scan."});
}

TEST_F(UnattendedPolicy, APolicyThatCannotBeUsedIsAWrongCommandLineBeforeAnythingRuns) {
    fake.add_dir("C:\\folder.json");
    std::ofstream(dir.path() + "/utf16.json") << std::string("\xFF\xFE{\0}\0", 6);
    std::ofstream(dir.path() + "/bad.json") << "{\"name\": \"x\",\n \"accept\": [{\"rule\": \"firmware.bios_outdated\"}]}";
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\missing.json", "ERROR: The policy 'C:\\missing.json' cannot be read: "},
        {"C:\\folder.json", "ERROR: The policy 'C:\\folder.json' is a folder; --policy takes a JSON file."},
        {"C:\\utf16.json", "ERROR: The policy 'C:\\utf16.json', encoding: it is UTF-16; expected JSON saved as UTF-8"},
        {"C:\\bad.json", "ERROR: The policy 'C:\\bad.json', member accept[0].reason: missing; expected why"},
    };
    for (const auto& [file, says] : cases) {
        SCOPED_TRACE(file);
        EXPECT_EQ(run({"--scan", "--out", "C:\\r", "--policy", file}), kExitUsage);
        EXPECT_TRUE(printed.empty());
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors[0].rfind(says, 0), 0u) << errors[0];
    }
    EXPECT_FALSE(fs::exists(dir.path() + "/r")) << "nothing ran";
    EXPECT_EQ(run({"--compare", "a.json", "b.json", "--policy", "p.json"}), kExitUsage);
    EXPECT_NE(errors[0].find("--policy goes with --scan or --fleet only"), std::string::npos) << errors[0];
}

// Two PCs writing into one shared folder keep a log each, named for the computer.
TEST_F(Unattended, PcsSharingAnOutFolderKeepTheirOwnLogs) {
    // Each computer is a machine of its own, but seed() gives both the same host root, so C:\share
    // is one real folder, as a network share would be.
    for (const char* computer : {"PC-01", "PC-02"}) {
        twin::FakePlatform machine;
        seed(machine);
        machine.computer = computer;
        twin::ScopedPlatform use(machine);
        ASSERT_EQ(run({"--scan", "--out", "C:\\share", "--format", "json", "--quiet"}), kExitConcerns);
        // Ends this computer's log while its machine is still in place, so the next scan starts
        // its own and the files are complete when they are read below.
        diag_log().close();
    }
    EXPECT_EQ(host_files("/share"), (std::vector<std::string>{"Kolvari_Result_PC-01.json", "Kolvari_Result_PC-02.json",
                                                              "kolvari_debug_PC-01.log", "kolvari_debug_PC-02.log"}));
    for (const char* log : {"/share/kolvari_debug_PC-01.log", "/share/kolvari_debug_PC-02.log"}) {
        // Each log must hold a closing message of its own, which would be missing if both scans
        // had written into one file. The message speaks of Excel even though these scans write
        // only JSON.
        const std::string text = checkers::read_host_file(dir.path() + log);
        EXPECT_NE(text.find("Excel export finished successfully."), std::string::npos) << log;
    }
}

TEST_F(Unattended, UsageHelpAndVersion) {
    EXPECT_EQ(run({"--scan", "--format", "pdf"}), kExitUsage);
    EXPECT_TRUE(printed.empty()) << "a wrong command line and its usage go to standard error";
    ASSERT_EQ(errors.size(), 5u) << "the error and the four usage lines";
    EXPECT_EQ(errors[0], "ERROR: --format takes xlsx, json, ndjson or a list of them such as xlsx,json, not 'pdf'. See kolvari.exe --help.");
    EXPECT_EQ(errors[1].rfind("Usage: kolvari.exe --scan", 0), 0u) << errors[1];
    EXPECT_EQ(run({"--help"}), kExitClean);
    ASSERT_EQ(printed.size(), 1u);
    for (const char* must : {"--scan", "--out FOLDER", "--format", "--stamp", "--quiet", "--oneline", "--fleet", "--compare", "--baseline", "SYSTEM", "--repair NAME", "wmi-verify", "kolvaric.exe",
                             "Exit codes", "3  the command line is wrong"})
        EXPECT_NE(printed[0].find(must), std::string::npos) << must;
    EXPECT_EQ(run({"--version"}), kExitClean);
    EXPECT_EQ(printed, std::vector<std::string>{"Kolvari IT Toolkit 9.4"});
    EXPECT_FALSE(fs::exists(dir.path() + "/Users/tech/Desktop/kolvari_debug.log")) << "nothing was scanned";
}

// The console twin has no window to open: without options it says what to do.
TEST_F(Unattended, TheConsoleProgramNamesItselfAndNeedsOptions) {
    const Output output{[this](const std::string& line) { printed.push_back(line); },
                        [this](const std::string& line) { errors.push_back(line); }};
    EXPECT_EQ(run_command_line({}, output, kConsoleProgram), kExitUsage);
    ASSERT_EQ(errors.size(), 5u);
    EXPECT_EQ(errors[0],
              "ERROR: Say what to do: --scan, --fleet FOLDER, --compare OLD NEW or --repair NAME. See kolvaric.exe --help.");
    for (std::size_t i = 1; i < errors.size(); ++i)
        EXPECT_NE(errors[i].find(" kolvaric.exe --"), std::string::npos) << errors[i];
    errors.clear();
    EXPECT_EQ(run_command_line({"--version", "--quiet"}, output, kConsoleProgram), kExitUsage);
    EXPECT_EQ(errors[0], "ERROR: --version stands alone: run kolvaric.exe --version without other options. See "
                         "kolvaric.exe --help.");

    EXPECT_EQ(run_command_line({"--help"}, output, kConsoleProgram), kExitClean);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_NE(printed[0].find("\n  kolvaric.exe --scan [options]"), std::string::npos) << printed[0];
    EXPECT_EQ(printed[0].find("open the window"), std::string::npos) << "not this program's";
    EXPECT_EQ(printed[0].find("start /wait"), std::string::npos) << "it holds the prompt itself";
    printed.clear();
    EXPECT_EQ(run({"--help"}), kExitClean);
    EXPECT_NE(printed[0].find("\n  kolvari.exe                          open the window\n"), std::string::npos) << printed[0];
    EXPECT_NE(printed[0].find("start /wait kolvari.exe --scan"), std::string::npos);
}

}  // namespace
}  // namespace kolvari
