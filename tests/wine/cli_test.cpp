// kolvari.exe given options, started as a management agent would start it:
// standard output and standard error redirected to files of their own, the
// exit code read afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/diag_log.h"
#include "report/json_result.h"
#include "com_environment.h"
#include "log_lines.h"
#include "run/scan_run.h"
#include "run/unattended.h"
#include "win/error.h"
#include "win/raii.h"
#include "win/wide.h"
#include "win/win_platform.h"
#include "wine_support.h"

namespace kolvari {
namespace {

using namespace winetest;

// GoogleTest takes ownership of the environment and deletes it itself. The unused constant is
// there so that the registration runs as an initializer, before main starts the tests.
const auto* const com_env = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

const char* const kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char* const kRunKey32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
// Tests that move the Desktop change the "Desktop" value here and set it back to
// %USERPROFILE%\Desktop. It is written as REG_EXPAND_SZ so that the variable is expanded on
// reading.
const char* const kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

struct CliRun {
    DWORD exit_code = 0;
    std::string output;  // standard output
    std::string errors;  // standard error
    int windows_seen = 0;  // top-level windows the program owned while it ran
};

// EnumWindows calls this once per top-level window. `param` points to a pair of the process id to
// look for and the running count. Visibility is not checked, so a hidden window counts too, and
// returning TRUE keeps the enumeration going to the last window.
BOOL CALLBACK count_windows_of(HWND hwnd, LPARAM param) {
    auto* seen = reinterpret_cast<std::pair<DWORD, int>*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == seen->first) ++seen->second;
    return TRUE;
}

// Runs kolvari.exe with `args`, its standard output and standard error each
// redirected to a file, and watches for any window of its own until it ends.
CliRun run_cli(const std::string& args) {
    const std::string out_path = env_path("KOLVARI_BUILD_DIR") + "\\cli_test_output.txt";
    const std::string err_path = env_path("KOLVARI_BUILD_DIR") + "\\cli_test_errors.txt";
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    auto create = [&](const std::string& path) {
        win::UniqueFileHandle file(CreateFileW(win::widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa,
                                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) throw std::runtime_error("cannot create " + path);
        return file;
    };
    win::UniqueFileHandle out = create(out_path);
    win::UniqueFileHandle err = create(err_path);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out.get();
    si.hStdError = err.get();
    PROCESS_INFORMATION pi{};
    std::wstring cl = win::widen("\"" + env_path("KOLVARI_EXE") + "\" " + args);
    if (!CreateProcessW(nullptr, cl.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        throw std::runtime_error("CreateProcessW " + env_path("KOLVARI_EXE") + ": " + win::system_message(GetLastError()));
    win::UniqueHandle process(pi.hProcess), thread(pi.hThread);
    out.reset();
    err.reset();
    CliRun run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (WaitForSingleObject(process.get(), 5) == WAIT_TIMEOUT) {
        std::pair<DWORD, int> seen{pi.dwProcessId, 0};
        EnumWindows(count_windows_of, reinterpret_cast<LPARAM>(&seen));
        run.windows_seen += seen.second;
        if (std::chrono::steady_clock::now() > deadline) {
            TerminateProcess(process.get(), 1);
            throw std::runtime_error("kolvari.exe " + args + " did not end");
        }
    }
    GetExitCodeProcess(process.get(), &run.exit_code);
    run.output = read_file(out_path);
    run.errors = read_file(err_path);
    return run;
}

// `n` goes in as the buffer size with room for the terminator and comes back as the length without
// it, so exactly the name is converted. The report and log names in the tests are built from it.
std::string computer() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    GetComputerNameW(name, &n);
    return win::narrow(name, n);
}

// Text without a line break comes back whole, because find then gives npos. "a\r\nb" gives "a".
std::string first_line(const std::string& text) { return text.substr(0, text.find("\r\n")); }

// Every test here scans a machine prepared once for the whole suite. The planted AnyDesk entry is
// reported as a concern, which is why the scans that succeed are expected to exit with 1 and not
// 0.
class Cli : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        reg_set_text(HKEY_CURRENT_USER, kRunKey, "AnyDesk Helper", "\"C:\\Program Files\\AnyDesk\\AnyDesk.exe\"");
        place_tool("manage-bde.exe", StubBehaviour{"Protection On\r\n", 0, 0});
    }
    static void TearDownTestSuite() {
        reg_delete_tree(HKEY_CURRENT_USER, kRunKey);
        remove_tool("manage-bde.exe");
    }
};

TEST_F(Cli, ScanWritesBothReportsWithoutAnyWindow) {
    // Starting without the folder means that the files found below were made by this run.
    remove_tree("C:\\reports");
    const CliRun run = run_cli("--scan --out C:\\reports --format xlsx,json");
    EXPECT_EQ(run.exit_code, 1u) << run.output;
    EXPECT_EQ(run.windows_seen, 0);
    const std::string xlsx = "C:\\reports\\Kolvari_Dashboard_" + computer() + ".xlsx";
    const std::string json = "C:\\reports\\Kolvari_Result_" + computer() + ".json";
    EXPECT_EQ(first_line(run.output), "Running Full Inventory...");
    // The line breaks on both sides make this match a whole line, not part of a longer one.
    EXPECT_NE(run.output.find("\r\nCONCERN: Security: Unauthorized tool in Startup Registry (AnyDesk Helper)\r\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("\r\nREPORT: " + xlsx + "\r\nREPORT: " + json + "\r\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.errors, "") << "a good scan writes nothing to standard error";
    EXPECT_TRUE(file_exists(xlsx));
    EXPECT_TRUE(file_exists(json));
    EXPECT_NE(read_file("C:\\reports\\kolvari_debug_" + computer() + ".log")
                  .find(" - INFO - Excel export finished successfully."),
              std::string::npos);

    // The scan button's workbook of the same machine, for the check that compares them.
    win::WinPlatform real;
    set_platform(&real);
    export_to_excel([](const std::string&) {});
}

TEST_F(Cli, BadCommandLinesExitThreeWithOneLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--scan --colour", "ERROR: Unknown option '--colour'."},
        {"--scan --out", "ERROR: --out needs a value."},
        {"/scan /format:pdf", "ERROR: --format takes xlsx, json, ndjson or a list of them such as xlsx,json, not 'pdf'."},
        {"--scan --out \"   \"", "ERROR: --out needs a folder name; '   ' is blank."},
        {"--scan --out=", "ERROR: --out needs a value."},
        {"--version --scan", "ERROR: --version stands alone: run kolvari.exe --version without other options."},
        {"--help --fleet C:\\scans", "ERROR: --help stands alone: run kolvari.exe --help without other options."},
    };
    const std::string desktop_log = winetest::desktop_dir() + "\\kolvari_debug.log";
    for (const auto& [args, says] : cases) {
        SCOPED_TRACE(args);
        DeleteFileW(win::widen(desktop_log).c_str());
        const CliRun run = run_cli(args);
        EXPECT_FALSE(file_exists(desktop_log)) << "nothing was scanned, so nothing is logged";
        EXPECT_EQ(run.exit_code, 3u);
        EXPECT_EQ(first_line(run.errors), says + " See kolvari.exe --help.");
        EXPECT_NE(run.errors.find("\r\nUsage: kolvari.exe --scan"), std::string::npos) << run.errors;
        EXPECT_EQ(run.output, "") << "the error and the usage go to standard error";
    }
}

TEST_F(Cli, FolderThatCannotBeMadeOrLockedWorkbookExitTwo) {
    write_file("C:\\plainfile.txt", "not a folder");
    // A folder cannot be made below a plain file, so CreateDirectoryW has to fail.
    CliRun run = run_cli("--scan --out C:\\plainfile.txt\\reports");
    EXPECT_EQ(run.exit_code, 2u);
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // system's own error text after the function name is left unchecked.
    EXPECT_EQ(first_line(run.errors).rfind("ERROR: The folder for the reports could not be made ready: CreateDirectoryW ", 0), 0u)
        << run.errors;
    EXPECT_EQ(run.output, "");

    run = run_cli("--scan --out C:\\plainfile.txt");
    EXPECT_EQ(run.exit_code, 2u);
    EXPECT_EQ(run.errors, "ERROR: 'C:\\plainfile.txt' is a file, not a folder.\r\n");
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(read_file("C:\\plainfile.txt"), "not a folder");

    const std::string target = "C:\\locked\\Kolvari_Dashboard_" + computer() + ".xlsx";
    write_file(target, "the previous dashboard");
    {
        // Share mode 0 keeps every other open of the workbook out while the handle lives. The
        // block ends the lock before the file is read back below.
        win::UniqueFileHandle lock(CreateFileW(win::widen(target).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        // Without the lock the scan would simply succeed and the test would show nothing, so it
        // stops here.
        ASSERT_TRUE(lock);
        run = run_cli("--scan --out C:\\locked");
    }
    EXPECT_EQ(run.exit_code, 2u);
    EXPECT_EQ(first_line(run.errors).rfind("SCAN ERROR: ", 0), 0u) << run.errors;
    EXPECT_EQ(run.output.find("SCAN ERROR"), std::string::npos) << "the error goes to standard error only";
    EXPECT_EQ(run.output.find("REPORT: "), std::string::npos) << "no report is claimed";
    EXPECT_EQ(read_file(target), "the previous dashboard");
}

// Failures the technician can put right: standard error and the log say what
// happened and what to do in the same words, standard output claims nothing.
TEST_F(Cli, AFolderInTheWayOrAMissingDesktopSaysWhatToDo) {
    const std::string dashboard = "C:\\inway\\Kolvari_Dashboard_" + computer() + ".xlsx";
    const std::string log = "C:\\inway\\kolvari_debug_" + computer() + ".log";
    const std::string sentence = "'" + dashboard +
                                 "' is a folder, so the report cannot be saved there; remove or rename it, or use "
                                 "--stamp or another --out folder.";
    remove_tree("C:\\inway");
    // This makes a folder with the very name the workbook needs.
    make_dirs(dashboard);
    for (const char* quiet : {"", " --quiet"}) {
        SCOPED_TRACE(quiet);
        const CliRun run = run_cli(std::string("--scan --out C:\\inway") + quiet);
        EXPECT_EQ(run.exit_code, 2u);
        EXPECT_EQ(run.errors, "SCAN ERROR: " + sentence + "\r\n");
        // `*quiet` is the first character: the terminator for "", so the progress line is
        // expected, and a space for " --quiet", so nothing is.
        EXPECT_EQ(run.output, *quiet ? "" : "Running Full Inventory...\r\n") << "no report claimed";
        const auto lines = testlog::log_lines(read_file(log));
        // back() on an empty list is undefined, so this has to stop the test.
        ASSERT_FALSE(lines.empty());
        // Only the last line is compared, so whatever was logged before it does not matter. The
        // log adds the underlying cause in brackets after the sentence shown to the user.
        EXPECT_EQ(lines.back(),
                  "CRITICAL - Global Scan Failure: " + sentence + " ('" + dashboard + "' is a folder, not a file)");
        // file_exists is true for a folder too, as it has to be here.
        EXPECT_TRUE(file_exists(dashboard)) << "the folder is left as it was";
    }
    remove_tree("C:\\inway");

    // A Desktop that is gone: no log can be made there, so standard error alone says it.
    const std::string gone = "C:\\users\\Public\\Removed Desktop";
    remove_tree(gone);
    reg_set_text(HKEY_CURRENT_USER, kShellFolders, "Desktop", gone, REG_EXPAND_SZ);
    const CliRun run = run_cli("--scan --format json");
    // Set back before the checks, since the other tests and the user's session share this setting.
    reg_set_text(HKEY_CURRENT_USER, kShellFolders, "Desktop", "%USERPROFILE%\\Desktop", REG_EXPAND_SZ);
    EXPECT_EQ(run.exit_code, 2u);
    EXPECT_EQ(run.errors, "ERROR: The Desktop folder '" + gone +
                              "' does not exist (an account such as SYSTEM has none). Choose a folder with --out "
                              "FOLDER.\r\n");
    EXPECT_EQ(run.output, "");
    EXPECT_FALSE(file_exists(gone)) << "the Desktop is not made up";
}

TEST_F(Cli, OneLineIsExactlyOneLineOnStandardOutput) {
    remove_tree("C:\\oneline");
    const CliRun run = run_cli("--scan --out C:\\oneline --format json --oneline");
    EXPECT_EQ(run.exit_code, 1u) << run.output << run.errors;
    EXPECT_EQ(run.errors, "");
    // Keeps the subtraction below from wrapping around when the output is empty.
    ASSERT_GE(run.output.size(), 2u);
    // The first line break must also be the last two characters: "ab\r\n" has size 4 and its break
    // at 2.
    EXPECT_EQ(run.output.find("\r\n"), run.output.size() - 2) << "one line: " << run.output;
    const std::string line = first_line(run.output);
    EXPECT_LE(line.size(), 4 * kOneLineMax) << "at most 2,048 characters of at most four bytes";
    EXPECT_NE(line.find(" concerns: "), std::string::npos) << line;
    EXPECT_NE(line.find("Security: Unauthorized tool in Startup Registry (AnyDesk Helper)"), std::string::npos)
        << line;
    // Concerns are separated by semicolons, so two semicolons mean the line must begin with "3
    // concerns: ". This holds only while no concern has a semicolon in its own text.
    EXPECT_EQ(line.rfind(std::to_string(std::count(line.begin(), line.end(), ';') + 1) + " concerns: ", 0), 0u)
        << "the count is the number of concerns listed: " << line;
}

// A policy that allows the seeded remote-access tool, accepts the BIOS rule
// and turns off the antivirus rule (Wine has no Security Center), the
// hardening rules Wine's registry leaves at their defaults and the unsigned
// autostart rule (Wine's own explorer.exe, the Winlogon shell, is unsigned
// in a folder Users may write): the scan
// that exited 1 exits 0 and says what it accepted. Two PCs' results are then
// rolled up with and without a policy on the server, which the check reads
// independently.
TEST_F(Cli, APolicyAcceptsTheSeededToolAndTheRollUpRejudgesByIt) {
    const std::string folder = "C:\\policy";
    remove_tree(folder);
    CreateDirectoryW(L"C:\\policy", nullptr);
    CreateDirectoryW(L"C:\\policy\\results", nullptr);
    write_file(folder + "\\scan.json", R"({"name": "Lab", "version": "1",
        "rules": {"security.antivirus_unreadable": "off", "firmware.bios_outdated": {"max_age_days": 1460},
                  "security.legacy_smb_server": "off", "security.llmnr_on": "off", "security.uac_off": "off",
                  "security.wdigest_on": "off", "security.lsa_protection_off": "off", "security.autorun_on": "off",
                  "security.unsigned_writable_autostart": "off"},
        "accept": [{"rule": "security.remote_access_startup", "item": "AnyDesk*", "reason": "the company's own tool"},
                   {"rule": "firmware.bios_outdated", "reason": "no newer BIOS for this model"},
                   {"rule": "drivers.potentially_outdated", "reason": "vendor drivers"},
                   {"rule": "drivers.permission_denied", "reason": "Wine lists no signed drivers"},
                   {"rule": "service.auto_service_stopped", "reason": "services Wine never starts"}]})");
    const CliRun before = run_cli("--scan --out " + folder + "\\results --format json --oneline");
    EXPECT_EQ(before.exit_code, 1u) << before.output;
    const MachineNames own = machine_names();
    for (const char* pc : {"POLICY-PC1", "POLICY-PC2"}) {
        name_machine({pc, pc, "corp.example"});
        const CliRun run = run_cli("--scan --out " + folder + "\\results --format xlsx,json --policy " + folder + "\\scan.json");
        EXPECT_EQ(run.exit_code, 0u) << run.output << run.errors;
        EXPECT_EQ(run.errors, "");
        EXPECT_NE(run.output.find("\r\nACCEPTED: Security: Unauthorized tool in Startup Registry (AnyDesk Helper) "
                                  "(accepted by policy Lab 1: the company's own tool)\r\n"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("\r\nCONCERN: "), std::string::npos) << run.output;
    }
    name_machine(own);
    const CliRun oneline = run_cli("--scan --out " + folder + "\\own --format json --oneline --policy " + folder + "\\scan.json");
    EXPECT_EQ(oneline.output, "no concerns\r\n");

    // The server's policy: the tool accepted on the first PC only, every acceptance of the scans' own set aside,
    // and a BIOS line of a hundred years that each result's BIOS date is judged by again.
    write_file(folder + "\\central.json", R"({"name": "Fleet", "rules": {"drivers.permission_denied": "off",
        "firmware.bios_outdated": {"max_age_days": 36500}},
        "accept": [{"rule": "security.remote_access_startup", "computer": "policy-pc1", "reason": "lab"}]})");
    const CliRun plain = run_cli("--fleet " + folder + "\\results --out " + folder + "\\plain.xlsx");
    write_file(folder + "\\plain.txt", plain.output);
    write_file(folder + "\\plain.exit", std::to_string(plain.exit_code));
    const CliRun central = run_cli("--fleet " + folder + "\\results --out " + folder + "\\central.xlsx --policy " +
                                   folder + "\\central.json");
    write_file(folder + "\\central.txt", central.output);
    write_file(folder + "\\central.exit", std::to_string(central.exit_code));
    EXPECT_EQ(central.exit_code, 1u) << "the second PC's tool counts again: " << central.output;
    EXPECT_NE(central.output.find("\nPOLICY-PC1.corp.example: 0 concerns, 1 accepted, "), std::string::npos) << central.output;
    const std::size_t second = central.output.find("\nPOLICY-PC2.corp.example: ");
    ASSERT_NE(second, std::string::npos) << central.output;
    EXPECT_EQ(central.output.substr(second, central.output.find('\n', second + 1) - second).find("accepted"),
              std::string::npos)
        << "the second PC's acceptances are its own scan's, which the server's policy sets aside: " << central.output;

    write_file(folder + "\\broken.json", "{\"name\": \"x\", \"accept\": [{\"rule\": \"firmware.bios_outdate\", \"reason\": \"r\"}]}");
    const CliRun broken = run_cli("--fleet " + folder + "\\results --policy " + folder + "\\broken.json");
    EXPECT_EQ(broken.exit_code, 3u);
    EXPECT_EQ(first_line(broken.errors), "ERROR: The policy '" + folder + "\\broken.json', member accept[0].rule: no rule "
                                         "has the id 'firmware.bios_outdate'; expected one of the README's rule catalogue")
        << broken.errors;
}

// Two PCs writing into one shared folder: each keeps its own diagnostic log.
TEST_F(Cli, TwoPcsSharingAnOutFolderKeepTwoLogs) {
    // The machine's real names are kept here and put back after the loop. The check inside the
    // loop is an EXPECT, because a failing ASSERT would leave the test before they are restored.
    const MachineNames own = machine_names();
    remove_tree("C:\\shared");
    for (const char* pc : {"SHARE-PC1", "SHARE-PC2"}) {
        name_machine({pc, pc, "corp.example"});
        const CliRun run = run_cli("--scan --out C:\\shared --format json --quiet");
        EXPECT_EQ(run.exit_code, 1u) << run.errors;
    }
    name_machine(own);
    for (const char* pc : {"SHARE-PC1", "SHARE-PC2"}) {
        SCOPED_TRACE(pc);
        EXPECT_TRUE(file_exists(std::string("C:\\shared\\Kolvari_Result_") + pc + ".json"));
        EXPECT_NE(read_file(std::string("C:\\shared\\kolvari_debug_") + pc + ".log")
                      .find(" - INFO - Excel export finished successfully."),
                  std::string::npos);
    }
    // This is the log name without a computer name, which both PCs would have shared.
    EXPECT_FALSE(file_exists("C:\\shared\\kolvari_debug.log"));
}

// Two PCs of one network name and different DNS host names scanning unstamped
// into one folder: the second says so and writes under names of its own, and
// the roll-up shows both.
TEST_F(Cli, PcsOfOneNetworkNameKeepTheirOwnResultsAndBothAreRolledUp) {
    const MachineNames own = machine_names();
    const std::string folder = "C:\\same-name";
    remove_tree(folder);
    std::string first_result;
    for (const char* host : {"same-a", "same-b", "same-a"}) {
        SCOPED_TRACE(host);
        name_machine({"SAME-NAME", host, "corp.example"});
        const CliRun run = run_cli("--scan --out " + folder + " --format xlsx,json");
        EXPECT_EQ(run.exit_code, 1u) << run.errors;
        if (std::string(host) == "same-b") {
            EXPECT_NE(run.output.find("NOTE: '" + folder + "\\Kolvari_Result_SAME-NAME.json' is not this computer's "
                                      "(the result of same-a.corp.example)"),
                      std::string::npos)
                << run.output;
            EXPECT_NE(run.output.find("REPORT: " + folder + "\\Kolvari_Result_SAME-NAME_same-b.corp.example.json"),
                      std::string::npos)
                << run.output;
            EXPECT_EQ(read_file(folder + "\\Kolvari_Result_SAME-NAME.json"), first_result) << "the first PC's result";
        } else {
            EXPECT_NE(run.output.find("REPORT: " + folder + "\\Kolvari_Result_SAME-NAME.json"), std::string::npos)
                << run.output;
            first_result = read_file(folder + "\\Kolvari_Result_SAME-NAME.json");
        }
    }
    name_machine(own);
    for (const char* name : {"Kolvari_Dashboard_SAME-NAME_same-b.corp.example.xlsx", "kolvari_debug_SAME-NAME.log",
                             "kolvari_debug_SAME-NAME_same-b.corp.example.log"})
        EXPECT_TRUE(file_exists(folder + "\\" + name)) << name;
    const CliRun fleet = run_cli("--fleet " + folder + " --out C:\\same-name-fleet.xlsx");
    for (const char* line : {"\nsame-a.corp.example: ", "\nsame-b.corp.example: "})
        EXPECT_NE(("\n" + fleet.output).find(line), std::string::npos) << line << fleet.output;
    remove_tree(folder);
    DeleteFileW(L"C:\\same-name-fleet.xlsx");
}

TEST_F(Cli, StampedScansLeaveOneFilePerScan) {
    remove_tree("C:\\stamped");
    // There is no pause between the scans, so two of them may begin in the same second. Three
    // files are expected all the same.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(run_cli("--scan --out C:\\stamped --stamp --format json --quiet").exit_code, 1u);
    win::WinPlatform real;
    int results = 0;
    // The underscore after the computer name picks out stamped results; a result without a stamp
    // would go on with ".json" and is not counted.
    for (const DirEntry& e : real.list_dir("C:\\stamped"))
        results += e.name.rfind("Kolvari_Result_" + computer() + "_", 0) == 0 ? 1 : 0;
    EXPECT_EQ(results, 3);
}

// The service whose start type the test switches between two scans.
const wchar_t* const kSwitchedService = L"Spooler";

// Returns the start type found before the change, so that the caller can put it back. Each failing
// step throws with the name of the call and the system's text.
DWORD switch_start_type(DWORD start) {
    win::UniqueScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm) throw std::runtime_error("OpenSCManagerW: " + win::system_message(GetLastError()));
    win::UniqueScHandle service(OpenServiceW(scm.get(), kSwitchedService, SERVICE_ALL_ACCESS));
    if (!service) throw std::runtime_error("OpenServiceW: " + win::system_message(GetLastError()));
    // The strings that the structure points to are stored behind it in the same buffer, so it must
    // be much larger than the structure itself.
    std::vector<BYTE> buf(8192);
    DWORD needed = 0;
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    if (!QueryServiceConfigW(service.get(), config, static_cast<DWORD>(buf.size()), &needed))
        throw std::runtime_error("QueryServiceConfigW: " + win::system_message(GetLastError()));
    const DWORD before = config->dwStartType;
    // SERVICE_NO_CHANGE and the null pointers leave every setting but the start type as it is.
    if (!ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, start, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr))
        throw std::runtime_error("ChangeServiceConfigW: " + win::system_message(GetLastError()));
    return before;
}

// Two stamped scans with the prefix changed in between: what the second scan
// prints, its JSON, its events and its Changes sheet, and --compare on the two
// files, are checked against an independent reading of the two files
// (cli_test.check.py).
TEST_F(Cli, TwoStampedScansTellWhatChanged) {
    remove_tree("C:\\changes");
    const std::string uninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KolvariChangesTest";
    const std::string uninstall32 =
        "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KolvariChanges32";
    const std::string extension = profile_dir() +
                                  "\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Extensions\\"
                                  "nngceckbapebfimnlniiiahkandclblb";
    reg_delete_tree(HKEY_CURRENT_USER, uninstall);
    reg_delete_tree(HKEY_LOCAL_MACHINE, uninstall32);
    remove_tree(extension);
    const DWORD start = switch_start_type(SERVICE_DEMAND_START);

    CliRun first = run_cli("--scan --out C:\\changes --format xlsx,json,ndjson --stamp");
    EXPECT_EQ(first.exit_code, 1u) << first.output;
    EXPECT_NE(first.output.find("\r\nCHANGES: not known: first scan\r\n"), std::string::npos) << first.output;

    reg_set_text(HKEY_CURRENT_USER, kRunKey, "Kolvari Backup", "C:\\Tools\\backup.exe");
    reg_set_text(HKEY_CURRENT_USER, uninstall, "DisplayName", "Kolvari Changes Test App");
    reg_set_text(HKEY_LOCAL_MACHINE, kRunKey32, "Kolvari Remote 32", "C:\\Program Files (x86)\\TeamViewer\\tv.exe");
    reg_set_text(HKEY_LOCAL_MACHINE, uninstall32, "DisplayName", "Kolvari Changes 32-bit App");
    make_dirs(extension + "\\1.0_0");
    write_file(extension + "\\1.0_0\\manifest.json", "{\"name\": \"Password Helper\"}");
    switch_start_type(SERVICE_DISABLED);
    // Stamps are to the second: the second scan starts in another second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const CliRun second = run_cli("--scan --out C:\\changes --format xlsx,json,ndjson --stamp");

    switch_start_type(start);
    reg_delete_value(HKEY_CURRENT_USER, kRunKey, "Kolvari Backup");
    reg_delete_tree(HKEY_CURRENT_USER, uninstall);
    reg_delete_value(HKEY_LOCAL_MACHINE, kRunKey32, "Kolvari Remote 32");
    reg_delete_tree(HKEY_LOCAL_MACHINE, uninstall32);
    remove_tree(extension);

    EXPECT_EQ(second.exit_code, 1u) << second.output;
    for (const char* line : {"\r\nCHANGE: ADDED Startup: Kolvari Backup (C:\\Tools\\backup.exe)\r\n",
                             "\r\nCHANGE: ADDED Programs: Kolvari Changes Test App\r\n",
                             "\r\nCHANGE: ADDED Startup: Kolvari Remote 32 (C:\\Program Files (x86)\\TeamViewer\\tv.exe)\r\n",
                             "\r\nCHANGE: NEW CONCERN Security: Unauthorized tool in Startup Registry (Kolvari Remote 32)\r\n",
                             "\r\nCONCERN: Security: Unauthorized tool in Startup Registry (Kolvari Remote 32)\r\n",
                             "\r\nCHANGE: ADDED Programs: Kolvari Changes 32-bit App\r\n",
                             "\r\nCHANGE: ADDED Extensions: Chrome / nngceckbapebfimnlniiiahkandclblb (Password Helper)\r\n"})
        EXPECT_NE(second.output.find(line), std::string::npos) << line << second.output;
    EXPECT_NE(second.output.find(": start type manual -> disabled\r\n"), std::string::npos) << second.output;
    write_file("C:\\changes\\scan.txt", second.output);

    win::WinPlatform real;
    std::vector<std::string> results;
    for (const DirEntry& e : real.list_dir("C:\\changes"))
        if (e.name.rfind("Kolvari_Result_", 0) == 0) results.push_back("C:\\changes\\" + e.name);
    std::sort(results.begin(), results.end());
    ASSERT_EQ(results.size(), 2u);
    const CliRun text = run_cli("--compare " + results[0] + " " + results[1]);
    EXPECT_EQ(text.exit_code, 1u) << text.output;
    write_file("C:\\changes\\compare.txt", text.output);
    const CliRun json = run_cli("/compare " + results[0] + " " + results[1] + " /format:json");
    EXPECT_EQ(json.exit_code, 1u) << json.output;
    write_file("C:\\changes\\compare.json", json.output);
    EXPECT_EQ(run_cli("--compare " + results[1] + " " + results[1]).exit_code, 2u);
    EXPECT_EQ(run_cli("--compare " + results[0]).exit_code, 3u);
}

// --compare through the real files: a result reached again through a hard
// link is one file given twice, a hidden file and a scan from the future are
// refused as the roll-up skips them; a copy is another file, and compared.
TEST_F(Cli, CompareKnowsOneFileByItsIdAndRefusesWhatTheRollUpSkips) {
    remove_tree("C:\\trust");
    make_dirs("C:\\trust");
    win::WinPlatform real;
    ScanResults r;
    r.computer_name = "PC-01";
    r.dns_host_name = "pc-01.corp.example";
    r.started = r.finished = real.now();
    r.utc_offset_minutes = real.utc_offset_minutes();
    for (const char* name : {"before.json", "copy.json", ".hidden.json"})
        write_file(std::string("C:\\trust\\") + name, result_json(r));
    ASSERT_TRUE(CreateHardLinkW(L"C:\\trust\\link.json", L"C:\\trust\\before.json", nullptr))
        << win::system_message(GetLastError());
    r.started = r.finished = add_micros(r.started, 2 * kMicrosPerDay);
    write_file("C:\\trust\\future.json", result_json(r));

    struct Case {
        const char* after;
        DWORD exit_code;
        std::string says;  // on standard error
    };
    const Case cases[] = {
        {"link.json", 2, "ERROR: 'C:\\trust\\before.json' and 'C:\\trust\\link.json' are one file given twice"},
        {"copy.json", 0, ""},
        {".hidden.json", 2, "ERROR: 'C:\\trust\\.hidden.json' cannot be used: hidden file (its name starts with '.')"},
        {"future.json", 2, "ERROR: 'C:\\trust\\future.json' cannot be used: scan time in the future: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        const CliRun run = run_cli(std::string("--compare C:\\trust\\before.json C:\\trust\\") + c.after);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.errors;
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors.rfind(c.says, 0), 0u) << run.errors;
        if (c.says.empty()) {
            EXPECT_EQ(run.errors, "");
        }
    }
    remove_tree("C:\\trust");
}

// A start-up entry named to read backwards, a baseline that is not UTF-8 and
// a list of PCs saved as Notepad's "Unicode": what kolvari.exe prints shows
// the machine's and the files' texts escaped, each on its own line.
TEST_F(Cli, HostileTextsAreShownEscapedOnStandardOutput) {
    remove_tree("C:\\hostile");
    make_dirs("C:\\hostile");
    reg_set_text(HKEY_CURRENT_USER, kRunKey, "AnyDesk \u202Egnp.exe", "C:\\Tools\\AnyDesk.exe");
    write_file("C:\\hostile\\accepted.json", "{\"schema_version\": \"\xFF\"}");
    const CliRun scan = run_cli("--scan --out C:\\hostile --format json --baseline C:\\hostile\\accepted.json");
    reg_delete_value(HKEY_CURRENT_USER, kRunKey, "AnyDesk \u202Egnp.exe");
    EXPECT_EQ(scan.exit_code, 1u) << scan.output;
    const std::string concern = "CONCERN: Security: Unauthorized tool in Startup Registry (AnyDesk \\u202Egnp.exe)";
    EXPECT_NE(scan.output.find("\r\n" + concern + "\r\n"), std::string::npos) << scan.output;
    EXPECT_NE(scan.output.find("\r\nCHANGES: not known: the baseline 'C:\\hostile\\accepted.json' cannot be used: "),
              std::string::npos)
        << scan.output;
    EXPECT_NE(scan.output.find("last read: '\"\\xFF'\r\n"), std::string::npos) << scan.output;

    write_file("C:\\hostile\\pcs.txt", std::string("\xFF\xFEP\0C\0-\0\x2E\x20" "9\0\r\0\n\0", 16));
    const CliRun fleet = run_cli("--fleet C:\\hostile --expect C:\\hostile\\pcs.txt");
    EXPECT_EQ(fleet.exit_code, 1u) << fleet.output << fleet.errors;
    EXPECT_NE(fleet.output.find("\r\nNOT REPORTING: PC-\\u202E9: no usable scan result in the folder\r\n"),
              std::string::npos)
        << fleet.output;
    EXPECT_EQ(fleet.errors, "");
}

TEST_F(Cli, ReportsFollowARedirectedDesktop) {
    // The name is UTF-8 and mixes Latin letters such as ü and ø with Cyrillic ones. No single-byte
    // Windows code page holds them all, so a path converted through one on the way would miss the
    // folder.
    const std::string redirected =
        "C:\\users\\Public\\Schreibtisch B\xC3\xBCr\xC3\xB8 \xD0\xA1\xD1\x82\xD0\xBE\xD0\xBB";
    make_dirs(redirected);
    reg_set_text(HKEY_CURRENT_USER, kShellFolders, "Desktop", redirected, REG_EXPAND_SZ);
    const CliRun run = run_cli("--scan --format json");
    reg_set_text(HKEY_CURRENT_USER, kShellFolders, "Desktop", "%USERPROFILE%\\Desktop", REG_EXPAND_SZ);
    EXPECT_EQ(run.exit_code, 1u) << run.output;
    EXPECT_TRUE(file_exists(redirected + "\\Kolvari_Result_" + computer() + ".json")) << run.output;
    EXPECT_TRUE(file_exists(redirected + "\\kolvari_debug.log"));
    // Skips the first line with its two-character break and takes the next: in "A\r\nB\r\n" the
    // break is at 1, the rest starts at 3, and the result is "B".
    EXPECT_EQ(first_line(run.output.substr(run.output.find("\r\n") + 2)), "SUCCESS: Report saved to Desktop.");
    remove_tree(redirected);
}

}  // namespace
}  // namespace kolvari
