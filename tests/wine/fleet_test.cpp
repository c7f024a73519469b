// The fleet roll-up over results of real scans: the prefix is seeded as three
// PCs in turn (their names and findings), kolvari.exe --scan writes each one's
// result into one folder (one PC twice, with --stamp), and kolvari.exe --fleet
// rolls them up. fleet_test.check.py then checks the workbook against the
// result files with an independent reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "win/raii.h"
#include "win/wide.h"
#include "win/win_platform.h"
#include "wine_support.h"

namespace kolvari {
namespace {

using namespace winetest;

const char* const kFolder = "C:\\fleet-results";
const char* const kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char* const kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KolvariFleetApp";
// A 32-bit installer's program, and a runtime it brings that Windows' list hides.
const char* const kUninstall32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::string kViewerKey = std::string(kUninstall32) + "\\KolvariFleetViewer";
const std::string kRuntimeKey = std::string(kUninstall32) + "\\KolvariFleetRuntime";

// The 32-bit program at `version`, as its installer registers it.
void install_viewer(const std::string& version) {
    reg_set_text(HKEY_LOCAL_MACHINE, kViewerKey, "DisplayName", "TeamViewer");
    reg_set_text(HKEY_LOCAL_MACHINE, kViewerKey, "DisplayVersion", version);
    reg_set_text(HKEY_LOCAL_MACHINE, kViewerKey, "Publisher", "TeamViewer Germany GmbH");
    reg_set_text(HKEY_LOCAL_MACHINE, kViewerKey, "InstallDate", "20261102");
    reg_set_text(HKEY_LOCAL_MACHINE, kRuntimeKey, "DisplayName", "Kolvari Fleet Runtime (x86)");
    reg_set_text(HKEY_LOCAL_MACHINE, kRuntimeKey, "DisplayVersion", "14.38");
    reg_set_dword(HKEY_LOCAL_MACHINE, kRuntimeKey, "SystemComponent", 1);
}

std::string quoted_exe() { return "\"" + env_path("KOLVARI_EXE") + "\""; }

// Moves a result's scan and its boot a day back, as if it had been scanned
// the day before a restart: the prefix cannot restart between two scans, and
// a rename takes one.
void scanned_a_day_earlier(const std::string& path) {
    std::string text = read_file(path);
    for (const char* key : {"\"scan_started\": \"", "\"scan_finished\": \"", "\"boot_time\": \""}) {
        const std::size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        const std::size_t from = at + std::string(key).size(), to = text.find('"', from);
        const auto t = try_parse_iso8601(text.substr(from, to - from));
        ASSERT_TRUE(t) << text.substr(from, to - from);
        text.replace(from, to - from, format_iso8601(add_micros(t->local, -kMicrosPerDay), t->utc_offset_minutes));
    }
    write_file(path, text);
}

class FleetWine : public ::testing::Test {
protected:
    static void SetUpTestSuite() { names_ = machine_names(); }
    static void TearDownTestSuite() {
        name_machine(names_);
        reg_delete_tree(HKEY_CURRENT_USER, kRunKey);
        reg_delete_tree(HKEY_CURRENT_USER, kUninstallKey);
        reg_delete_tree(HKEY_LOCAL_MACHINE, kViewerKey);
        reg_delete_tree(HKEY_LOCAL_MACHINE, kRuntimeKey);
        remove_tree(chrome_extensions());
        remove_tree("C:\\Windows\\Minidump");
        remove_tool("manage-bde.exe");
    }

    static std::string chrome_extensions() {
        return profile_dir() + "\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Extensions";
    }

    // One PC: its names and machine GUID, then what it holds, then a scan into the shared folder.
    static void scan_as(const std::string& netbios, const std::string& host, const std::string& domain,
                        const std::string& guid, const std::function<void()>& seed, const std::string& extra = "") {
        name_machine({netbios, host, domain, guid});
        reg_delete_tree(HKEY_CURRENT_USER, kRunKey);
        reg_delete_tree(HKEY_CURRENT_USER, kUninstallKey);
        reg_delete_tree(HKEY_LOCAL_MACHINE, kViewerKey);
        reg_delete_tree(HKEY_LOCAL_MACHINE, kRuntimeKey);
        remove_tree(chrome_extensions());
        remove_tree("C:\\Windows\\Minidump");
        seed();
        const ChildRun run =
            run_program(quoted_exe() + " --scan --out " + kFolder + " --format json --quiet" + extra, 600000);
        ASSERT_EQ(run.exit_code, 1u) << "Wine's BIOS date alone is a concern on every PC\n" << run.output;
    }

    // manage-bde's answer for C:, as the real one words it.
    static void bitlocker(const char* percentage, const char* protection, int exit_code) {
        place_tool("manage-bde.exe",
                   StubBehaviour{std::string("Volume C: [OS]\r\n    Percentage Encrypted: ") + percentage +
                                     "\r\n    Protection Status:    " + protection + "\r\n",
                                 exit_code});
    }

    static MachineNames names_;
};

MachineNames FleetWine::names_;

// Leaves the shared folder and the workbook for fleet_test.check.py.
TEST_F(FleetWine, ResultsOfThreeSeededPcsRollUpIntoOneWorkbook) {
    remove_tree(kFolder);
    // PC 1, scanned twice: first with a remote-access tool at start-up and C:
    // never encrypted, then without the tool and C: protected.
    auto pc1 = [](bool anydesk) {
        return [anydesk] {
            if (anydesk)
                bitlocker("0.0%", "Protection Off", 1);
            else
                bitlocker("100.0%", "Protection On", 0);
            if (anydesk)
                reg_set_text(HKEY_CURRENT_USER, kRunKey, "AnyDesk Helper",
                             "\"C:\\Program Files\\AnyDesk\\AnyDesk.exe\" --tray");
            reg_set_text(HKEY_CURRENT_USER, kRunKey, "Contoso Sync", "C:\\Program Files\\Contoso\\sync.exe");
            reg_set_text(HKEY_CURRENT_USER, kUninstallKey, "DisplayName", "Kolvari Fleet App 2.0");
            install_viewer("15.49.2");
        };
    };
    scan_as("FLEET-PC1", "fleet-pc1", "corp.example", "11111111-1111-4111-8111-111111111111", pc1(true), " --stamp");
    scan_as("FLEET-PC1", "fleet-pc1", "corp.example", "11111111-1111-4111-8111-111111111111", pc1(false), " --stamp");
    // PC 2: a browser extension, its DNS name in capitals, and BitLocker suspended.
    scan_as("FLEET-PC2", "FLEET-PC2", "Corp.Example", "22222222-2222-4222-8222-222222222222", [] {
        bitlocker("100.0%", "Protection Off", 1);
        install_viewer("14.7.1965");
        write_file(chrome_extensions() + "\\aaaabbbbccccddddeeeeffffgggghhhh\\1.0_0\\manifest.json",
                   "{\"name\": \"Fleet Seeded Extension\", \"version\": \"1.0\"}");
    });
    // PC 3, renamed and restarted since its scan under its old name: a fresh minidump, the
    // remote-access tool, and no manage-bde at all.
    const std::string pc3 = "33333333-3333-4333-8333-333333333333";
    scan_as("FLEET-PC3-OLD", "fleet-pc3-old", "corp.example", pc3, [] { bitlocker("100.0%", "Protection On", 0); });
    scanned_a_day_earlier(std::string(kFolder) + "\\Kolvari_Result_FLEET-PC3-OLD.json");
    scan_as("FLEET-PC3", "fleet-pc3", "corp.example", pc3, [] {
        remove_tool("manage-bde.exe");
        write_file("C:\\Windows\\Minidump\\121526-01.dmp", "MDMP");
        set_creation_time("C:\\Windows\\Minidump\\121526-01.dmp", filetime_ago(86400.0));
        reg_set_text(HKEY_CURRENT_USER, kRunKey, "TeamViewer", "C:\\Program Files\\TeamViewer\\TeamViewer.exe");
    });
    // Something else that landed in the share.
    write_file(std::string(kFolder) + "\\notes.json", "PC-4 was switched off.");

    const ChildRun fleet = run_program(quoted_exe() + " --fleet " + kFolder, 600000);
    EXPECT_EQ(fleet.exit_code, 1u) << fleet.output;
    EXPECT_NE(fleet.output.find("REPORT: C:\\fleet-results\\Kolvari_Fleet.xlsx"), std::string::npos) << fleet.output;
    // For fleet_test.check.py: what it printed and how it ended.
    const std::string build = env_path("KOLVARI_BUILD_DIR");
    write_file(build + "\\fleet-stdout.txt", fleet.output);
    write_file(build + "\\fleet-exit.txt", std::to_string(fleet.exit_code));

    // The same roll-up as a database, for fleet_test.check.py's independent reader.
    remove_tree("C:\\fleet-software");
    const ChildRun db = run_program(
        quoted_exe() + " --fleet " + kFolder + " --out C:\\fleet-software\\fleet.xlsx --db C:\\fleet-software\\fleet.db",
        600000);
    EXPECT_EQ(db.exit_code, 1u) << db.output;
}

TEST_F(FleetWine, AWorkbookHeldOpenFailsTheRollUpAndStaysIntact) {
    // A folder of its own, with results that real scans wrote, rolled up once.
    const std::string folder = "C:\\fleet-held-open";
    remove_tree(folder);
    make_dirs(folder);
    const std::string fixtures = env_path("KOLVARI_SOURCE_DIR") + "\\tests\\fixtures\\fleet";
    for (const char* name : {"Kolvari_Result_FLEET-PC2.json", "Kolvari_Result_FLEET-PC3.json"})
        write_file(folder + "\\" + name, read_file(fixtures + "\\" + name));
    ASSERT_EQ(run_program(quoted_exe() + " --fleet " + folder, 600000).exit_code, 1u);
    const std::string workbook = folder + "\\Kolvari_Fleet.xlsx";
    ASSERT_TRUE(file_exists(workbook));
    const std::string before = read_file(workbook);
    {
        // A spreadsheet program holding the file open: no sharing at all.
        win::UniqueFileHandle lock(CreateFileW(win::widen(workbook).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                               OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(lock);
        const ChildRun run = run_program(quoted_exe() + " --fleet " + folder, 600000);
        EXPECT_EQ(run.exit_code, 2u) << run.output;
        EXPECT_NE(run.output.find("ERROR: The fleet workbook could not be written: "), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("REPORT: "), std::string::npos) << run.output;
    }
    EXPECT_EQ(read_file(workbook), before);
    win::WinPlatform p;
    for (const DirEntry& e : p.list_dir(folder)) EXPECT_EQ(e.name.find(".tmp"), std::string::npos) << e.name;
    remove_tree(folder);
}

// Leaves C:\fleet-db for fleet_test.check.py, which reads the database with
// an independent reader.
TEST_F(FleetWine, TheRollUpWritesADatabaseAndOneHeldOpenStaysIntact) {
    const std::string folder = "C:\\fleet-db";
    remove_tree(folder);
    make_dirs(folder);
    const std::string fixtures = env_path("KOLVARI_SOURCE_DIR") + "\\tests\\fixtures\\fleet-v2";
    win::WinPlatform p;
    for (const DirEntry& e : p.list_dir(fixtures))
        if (!e.is_dir) write_file(folder + "\\" + e.name, read_file(fixtures + "\\" + e.name));
    const std::string db = folder + "\\reports\\Kolvari_Fleet.db";
    const std::string command = quoted_exe() + " --fleet " + folder + " --db " + db;
    const ChildRun first = run_program(command, 600000);
    ASSERT_EQ(first.exit_code, 1u) << first.output;
    EXPECT_NE(first.output.find("REPORT: " + db), std::string::npos) << first.output;
    const std::string before = read_file(db);
    EXPECT_EQ(before.rfind(std::string("SQLite format 3") + '\0', 0), 0u) << "a SQLite database file";
    {
        // Another program with the database open, shared as SQLite shares its files.
        win::UniqueFileHandle lock(CreateFileW(win::widen(db).c_str(), GENERIC_READ | GENERIC_WRITE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(lock);
        const ChildRun held = run_program(command, 600000);
        EXPECT_EQ(held.exit_code, 2u) << held.output;
        EXPECT_NE(held.output.find("ERROR: The fleet database could not be written: The file '" + db +
                                   "' is open in another program."),
                  std::string::npos)
            << held.output;
    }
    EXPECT_EQ(read_file(db), before);
    for (const DirEntry& e : p.list_dir(folder + "\\reports")) EXPECT_EQ(e.name.find(".tmp"), std::string::npos) << e.name;

    // Leftovers of programs killed with the database open go before it is
    // replaced, and so does a killed roll-up's temporary file; a live run's stays.
    for (const char* s : {"-journal", "-wal", "-shm"}) write_file(db + s, "left by a program that was killed");
    const std::string killed = folder + "\\reports\\~Kolvari_Fleet.db.0123456789abcdef.tmp";
    const std::string live = folder + "\\reports\\~Kolvari_Fleet.db.00000000000000aa.tmp";
    write_file(killed, "partial");
    {
        const std::unique_ptr<FileHold> writing = p.create_held_file(live);
        ASSERT_TRUE(writing);
        const ChildRun again = run_program(command, 600000);
        EXPECT_EQ(again.exit_code, 1u) << again.output;
        std::vector<std::string> names;
        for (const DirEntry& e : p.list_dir(folder + "\\reports")) names.push_back(e.name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"Kolvari_Fleet.db", "~Kolvari_Fleet.db.00000000000000aa.tmp"}));
        EXPECT_FALSE(p.remove_unheld_file(live));
    }
    EXPECT_TRUE(p.remove_unheld_file(live));
    EXPECT_FALSE(file_exists(live));
    EXPECT_EQ(read_file(db).rfind(std::string("SQLite format 3") + '\0', 0), 0u);
}

TEST_F(FleetWine, AMissingFolderAndABadCommandLineExitWithTheirCodes) {
    const ChildRun missing = run_program(quoted_exe() + " --fleet C:\\no-such-folder", 120000);
    EXPECT_EQ(missing.exit_code, 2u);
    EXPECT_NE(missing.output.find("ERROR: The folder 'C:\\no-such-folder' cannot be read: FindFirstFileExW"),
              std::string::npos)
        << missing.output;
    const ChildRun usage = run_program(quoted_exe() + " --fleet", 120000);
    EXPECT_EQ(usage.exit_code, 3u);
    EXPECT_NE(usage.output.find("ERROR: --fleet needs a value."), std::string::npos) << usage.output;
}

}  // namespace
}  // namespace kolvari
