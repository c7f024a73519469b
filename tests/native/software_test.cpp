// The Software sheet on the in-memory machine: every place Windows keeps
// programs, what its own list leaves out, keys and hives that cannot be read,
// and the install dates installers write.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "probe_fixture.h"
#include "scan/probes.h"
#include "scan/software_rules.h"

namespace kolvari {
namespace {

using Strings = std::vector<std::string>;

const std::string kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::string kUninstall32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::string kOwnSid = "S-1-5-21-1-2-3-1001";
const std::string kOtherSid = "S-1-5-21-1-2-3-1002";

twin::FakeRegValue text(const std::string& name, const std::string& value) {
    return twin::FakeRegValue{name, static_cast<std::uint32_t>(RegType::Sz), value, {}};
}

twin::FakeRegValue dword(const std::string& name, std::uint64_t value) {
    twin::FakeRegValue v{name, static_cast<std::uint32_t>(RegType::Dword), "", {}};
    v.number = value;
    return v;
}

twin::FakeRegKey program(const std::string& name, const std::string& version = "", const std::string& publisher = "",
                         const std::string& date = "") {
    twin::FakeRegKey k;
    k.values.push_back(text("DisplayName", name));
    if (!version.empty()) k.values.push_back(text("DisplayVersion", version));
    if (!publisher.empty()) k.values.push_back(text("Publisher", publisher));
    if (!date.empty()) k.values.push_back(text("InstallDate", date));
    return k;
}

Record row(const std::string& name, const std::string& version, const std::string& publisher,
           const std::string& date, const std::string& scope, const std::string& key) {
    return Record{{"Name", name},           {"Version", version}, {"Publisher", publisher},
                  {"Install Date", date},   {"Scope", scope},     {"Key", key}};
}

twin::FakeRegKey uninstall(std::vector<std::pair<std::string, twin::FakeRegKey>> entries) {
    twin::FakeRegKey k;
    k.subkeys = std::move(entries);
    return k;
}

// HKEY_USERS with these subkeys (each an empty key: the hive's keys are set by path).
void load_hives(twin::FakePlatform& fake, const Strings& names) {
    twin::FakeRegKey users;
    for (const std::string& n : names) users.subkeys.emplace_back(n, twin::FakeRegKey{});
    fake.registry[{Hive::Users, ""}] = users;
}

class SoftwareTest : public twin::ProbeFixture {
protected:
    void SetUp() override {
        twin::ProbeFixture::SetUp();
        fake.user_sid = kOwnSid;
        fake.accounts = {{kOwnSid, "PC-01\\tech"}, {kOtherSid, "CORP\\anna"}};
    }
    // As the unattended scan lists them: the Uninstall keys read once, on
    // several threads, for both sheets, then the Software sheet's rows.
    static ResultList software() { return get_software(get_installed_programs(true)); }
    Strings warnings() const {
        Strings out;
        for (const std::string& line : log_lines())
            if (line.rfind("WARNING - ", 0) == 0) out.push_back(line);
        return out;
    }
};

// Each place in its order: the 64-bit view, the 32-bit view, the scan's own
// user, then every other loaded user hive; the own user's hive is not listed
// twice under HKEY_USERS, nor the "_Classes" hives or .DEFAULT.
TEST_F(SoftwareTest, EveryHiveAndViewUnderItsScope) {
    fake.registry[{Hive::LocalMachine, kUninstall}] =
        uninstall({{"7-Zip", program("7-Zip 23.01 (x64)", "23.01", "Igor Pavlov", "20240105")}});
    fake.registry[{Hive::LocalMachine, kUninstall32}] = uninstall(
        {{"TeamViewer", program("TeamViewer", "15.49.2", "TeamViewer Germany GmbH", "20231130")},
         {"Notepad++", program("Notepad++ (32-bit x86)", "8.6.2", "Notepad++ Team")}});
    fake.registry[{Hive::CurrentUser, kUninstall}] = uninstall({{"Zoom", program("Zoom", "5.17.0", "Zoom")}});
    load_hives(fake, {".DEFAULT", kOwnSid, kOwnSid + "_Classes", kOtherSid, kOtherSid + "_Classes", "S-1-5-18",
                      "S-1-5-21-9-9-9-1111"});
    fake.registry[{Hive::Users, kOwnSid + "\\" + kUninstall}] = uninstall({{"Zoom", program("Zoom")}});
    fake.registry[{Hive::Users, kOtherSid + "\\" + kUninstall}] =
        uninstall({{"Slack", program("Slack", "4.36", "Slack Technologies", "2024-01-02")}});
    fake.registry[{Hive::Users, kOtherSid + "_Classes\\" + kUninstall}] = uninstall({{"X", program("Classes")}});
    fake.registry[{Hive::Users, ".DEFAULT\\" + kUninstall}] = uninstall({{"X", program("Default")}});
    // A hive whose account is gone: named by its SID.
    fake.registry[{Hive::Users, "S-1-5-21-9-9-9-1111\\" + kUninstall}] = uninstall({{"Old", program("Old Tool")}});

    EXPECT_EQ(software(), (ResultList{
                                  row("7-Zip 23.01 (x64)", "23.01", "Igor Pavlov", "2024-01-05", "Machine 64-bit", "7-Zip"),
                                  row("TeamViewer", "15.49.2", "TeamViewer Germany GmbH", "2023-11-30", "Machine 32-bit",
                                      "TeamViewer"),
                                  row("Notepad++ (32-bit x86)", "8.6.2", "Notepad++ Team", "", "Machine 32-bit",
                                      "Notepad++"),
                                  row("Zoom", "5.17.0", "Zoom", "", "PC-01\\tech", "Zoom"),
                                  row("Slack", "4.36", "Slack Technologies", "2024-01-02", "CORP\\anna", "Slack"),
                                  row("Old Tool", "", "", "", "S-1-5-21-9-9-9-1111", "Old"),
                              }));
    EXPECT_EQ(warnings(), Strings{});
    EXPECT_EQ(log_lines(), (Strings{"INFO - Scanning installed programs...", "INFO - Scanning installed software..."}));
}

// What Windows' own list leaves out is left out: system components, updates
// filed under their program, entries without a name. SystemComponent other
// than 1 (or not a number) hides nothing.
TEST_F(SoftwareTest, EntriesWindowsHidesAreLeftOut) {
    twin::FakeRegKey component = program("Microsoft Visual C++ 2022 X64 Minimum Runtime", "14.38");
    component.values.push_back(dword("SystemComponent", 1));
    twin::FakeRegKey shown_component = program("Shown Anyway", "1.0");
    shown_component.values.push_back(dword("SystemComponent", 0));
    twin::FakeRegKey text_component = program("Text Flag", "2.0");
    text_component.values.push_back(text("SystemComponent", "1"));
    twin::FakeRegKey update = program("Security Update for Office (KB5002100)");
    update.values.push_back(text("ParentKeyName", "Office16.PROPLUS"));
    twin::FakeRegKey empty_parent = program("Empty Parent", "3.0");
    empty_parent.values.push_back(text("ParentKeyName", ""));
    twin::FakeRegKey nameless;
    nameless.values.push_back(text("UninstallString", "msiexec /x {1}"));
    fake.registry[{Hive::LocalMachine, kUninstall}] = uninstall({{"{VCRT}", component},
                                                                 {"Shown", shown_component},
                                                                 {"TextFlag", text_component},
                                                                 {"KB5002100", update},
                                                                 {"EmptyParent", empty_parent},
                                                                 {"Nameless", nameless},
                                                                 {"Blank", program("")},
                                                                 {"Office16.PROPLUS", program("Microsoft Office")}});
    EXPECT_EQ(software(), (ResultList{
                                  row("Shown Anyway", "1.0", "", "", "Machine 64-bit", "Shown"),
                                  row("Text Flag", "2.0", "", "", "Machine 64-bit", "TextFlag"),
                                  row("Empty Parent", "3.0", "", "", "Machine 64-bit", "EmptyParent"),
                                  row("Microsoft Office", "", "", "", "Machine 64-bit", "Office16.PROPLUS"),
                              }));
}

// A key or hive that cannot be read is a row whose Name (and, for a whole
// key, Key) is Unknown under its Scope, with one WARNING line each; the rest
// of the places are read on. A key that is not there is nothing to list.
TEST_F(SoftwareTest, AnUnreadableHiveOrEntryIsUnknownWithOneWarningAndTheRestGoesOn) {
    twin::FakeRegKey locked = program("Locked");
    locked.open_error = "Access is denied.";
    twin::FakeRegKey bad_value = program("Bad Value", "1.0");
    bad_value.values[1].read_error = "The configuration registry key is invalid.";
    twin::FakeRegKey machine = uninstall({{"A", program("Alpha", "1")}, {"Locked", locked}, {"BadValue", bad_value}});
    fake.registry[{Hive::LocalMachine, kUninstall}] = machine;
    twin::FakeRegKey uncountable = uninstall({{"B", program("Beta")}});
    uncountable.count_error = "Access is denied.";
    fake.registry[{Hive::LocalMachine, kUninstall32}] = uncountable;
    // No HKCU key at all.
    load_hives(fake, {kOtherSid});
    twin::FakeRegKey denied = uninstall({{"Slack", program("Slack")}});
    denied.open_error = "Access is denied.";
    fake.registry[{Hive::Users, kOtherSid + "\\" + kUninstall}] = denied;

    EXPECT_EQ(software(), (ResultList{
                                  row("Alpha", "1", "", "", "Machine 64-bit", "A"),
                                  row("Unknown", "", "", "", "Machine 64-bit", "Locked"),
                                  row("Unknown", "", "", "", "Machine 64-bit", "BadValue"),
                                  row("Unknown", "", "", "", "Machine 32-bit", "Unknown"),
                                  row("Unknown", "", "", "", "CORP\\anna", "Unknown"),
                              }));
    EXPECT_EQ(warnings(),
              (Strings{"WARNING - Could not read 2 of the 3 programs of Machine 64-bit (HKEY_LOCAL_MACHINE\\" +
                           kUninstall + "): Access is denied.",
                       "WARNING - Could not read the programs of Machine 32-bit (HKEY_LOCAL_MACHINE\\" + kUninstall32 +
                           "): Access is denied.",
                       "WARNING - Could not read the programs of CORP\\anna (HKEY_USERS\\" + kOtherSid + "\\" +
                           kUninstall + "): Access is denied."}));
}

// HKEY_USERS itself unreadable, and the scan's own account unknown: the
// machine's programs are listed all the same, the users' place is Unknown.
TEST_F(SoftwareTest, UnreadableUserListAndUnknownOwnAccount) {
    fake.registry[{Hive::LocalMachine, kUninstall}] = uninstall({{"A", program("Alpha")}});
    fake.registry[{Hive::CurrentUser, kUninstall}] = uninstall({{"Z", program("Zed")}});
    twin::FakeRegKey users;
    users.count_error = "Access is denied.";
    fake.registry[{Hive::Users, ""}] = users;
    fake.user_sid_error = "An attempt was made to reference a token that does not exist.";

    EXPECT_EQ(software(), (ResultList{
                                  row("Alpha", "", "", "", "Machine 64-bit", "A"),
                                  row("Zed", "", "", "", "Unknown", "Z"),
                                  row("Unknown", "", "", "", "Unknown", "Unknown"),
                              }));
    EXPECT_EQ(warnings(),
              (Strings{"WARNING - Could not tell the account the scan runs as: An attempt was made to reference a "
                       "token that does not exist.",
                       "WARNING - Could not read the programs of Unknown (HKEY_USERS): Access is denied."}));
}

// Installers write InstallDate as yyyyMMdd, some with separators, some as a
// DWORD, some as anything at all: only a real day becomes a date.
TEST(SoftwareInstallDate, OnlyARealDayIsADate) {
    const std::pair<const char*, const char*> cases[] = {
        {"20261215", "2026-12-15"}, {"2026-12-15", "2026-12-15"}, {"2026/12/15", "2026-12-15"},
        {"2026.12.15", "2026-12-15"}, {"20240229", "2024-02-29"}, {"20000229", "2000-02-29"},
        {"19800101", "1980-01-01"},
        // Not a day
        {"20230229", ""}, {"19000229", ""}, {"20261315", ""}, {"20261200", ""}, {"20261232", ""},
        {"20260431", ""}, {"19791231", ""}, {"00000000", ""}, {"0", ""}, {"", ""},
        // Other shapes
        {"12/15/2026", ""}, {"2026-12/15", ""}, {"2026-1-15", ""}, {"202612150", ""}, {"2026121", ""},
        {" 20261215", ""}, {"2026121x", ""}, {"2026-12-1x", ""}, {"1734220800", ""}, {"\xEF\xBC\x92""0261215", ""},
    };
    for (const auto& [stored, shown] : cases) EXPECT_EQ(install_date_text(stored), shown) << "'" << stored << "'";
}

// A DWORD install date reads as its digits, and becomes a date when it is one.
TEST_F(SoftwareTest, InstallDateAsADwordAndOddTextsInTheRow) {
    twin::FakeRegKey as_number = program("Numbered");
    as_number.values.push_back(dword("InstallDate", 20250301));
    twin::FakeRegKey odd = program("Odd", "", "", "15.12.2026");
    twin::FakeRegKey numbered_name;  // a number is no display name: Windows does not list it
    numbered_name.values.push_back(dword("DisplayName", 7));
    twin::FakeRegKey list = program("Listed");
    twin::FakeRegValue multi{"InstallDate", static_cast<std::uint32_t>(RegType::MultiSz), "", {}};
    multi.lines = {"20250301", "20250302"};
    list.values.push_back(multi);
    fake.registry[{Hive::LocalMachine, kUninstall}] =
        uninstall({{"N", as_number}, {"O", odd}, {"L", list}, {"D", numbered_name}});
    EXPECT_EQ(software(), (ResultList{
                                  row("Numbered", "", "", "2025-03-01", "Machine 64-bit", "N"),
                                  row("Odd", "", "", "", "Machine 64-bit", "O"),
                                  row("Listed", "", "", "", "Machine 64-bit", "L"),
                              }));
}

// The Programs sheet and the Software sheet come from one read of each key,
// on several threads: the Programs rows are those the window's read alone
// gives (the display name as a plain text of any length, whether or not
// Windows lists the entry, in the keys' order), and a value that fails after
// the display name was read costs the Software row, never the Programs row.
TEST_F(SoftwareTest, ProgramsAndSoftwareFromOneReadAgreeWithProgramsReadAlone) {
    twin::FakeRegKey multi;  // one string in a list: a name to Windows' list, no text to the Programs sheet
    twin::FakeRegValue one_line{"DisplayName", static_cast<std::uint32_t>(RegType::MultiSz), "", {}};
    one_line.lines = {"Listed Once"};
    multi.values.push_back(one_line);
    twin::FakeRegKey huge = program("Huge Name");  // too long for a setting, still a text
    huge.values[0].size = kMaxSettingBytes + 2;
    twin::FakeRegKey numbered;
    numbered.values.push_back(dword("DisplayName", 7));
    twin::FakeRegKey locked = program("Locked");
    locked.open_error = "Access is denied.";
    twin::FakeRegKey nameless = program("Nameless");
    nameless.values[0].read_error = "The configuration registry key is invalid.";
    // Hidden from Windows' list before a value that cannot be read: not read, not Unknown.
    twin::FakeRegKey component = program("Runtime", "", "Maker");
    component.values.insert(component.values.begin() + 1, dword("SystemComponent", 1));
    component.values.back().read_error = "The configuration registry key is invalid.";
    twin::FakeRegKey update = program("Update", "1.0");
    update.values.insert(update.values.begin() + 1, text("ParentKeyName", "Office"));
    update.values.back().read_error = "The configuration registry key is invalid.";
    twin::FakeRegKey part_way = program("Part Way", "2.0", "Maker");  // its Publisher fails after its name was read
    part_way.values[2].read_error = "The configuration registry key is invalid.";

    std::vector<std::pair<std::string, twin::FakeRegKey>> machine = {
        {"Multi", multi},         {"Huge", huge},       {"Numbered", numbered}, {"Locked", locked},
        {"Nameless", nameless},   {"Runtime", component}, {"Update", update},   {"PartWay", part_way}};
    std::vector<std::pair<std::string, twin::FakeRegKey>> machine32, user;
    for (int i = 0; i < 40; ++i) {  // more entries than threads, so that each thread reads many
        const std::string n = std::to_string(i);
        machine.emplace_back("P" + n, program("Program " + n, n + ".0"));
        machine32.emplace_back("Q" + n, program("Program32 " + n));
        if (i % 4 == 0) user.emplace_back("U" + n, program("User " + n));
    }
    fake.registry[{Hive::LocalMachine, kUninstall}] = uninstall(machine);
    fake.registry[{Hive::LocalMachine, kUninstall32}] = uninstall(machine32);
    fake.registry[{Hive::CurrentUser, kUninstall}] = uninstall(user);

    const InstalledPrograms read = get_installed_programs(true);
    ResultList expected_programs;
    auto program_row = [](const std::string& name) { return Record{{"Program Name", name}, {"AI Status", std::string("Healthy")}}; };
    for (const char* name : {"Huge Name", "Runtime", "Update", "Part Way"}) expected_programs.push_back(program_row(name));
    for (int i = 0; i < 40; ++i) expected_programs.push_back(program_row("Program " + std::to_string(i)));
    for (int i = 0; i < 40; i += 4) expected_programs.push_back(program_row("User " + std::to_string(i)));
    for (int i = 0; i < 40; ++i) expected_programs.push_back(program_row("Program32 " + std::to_string(i)));
    EXPECT_EQ(read.programs, expected_programs);
    EXPECT_EQ(get_installed_programs(), expected_programs);

    ResultList expected_software{row("Listed Once", "", "", "", "Machine 64-bit", "Multi"),
                                 row("Unknown", "", "", "", "Machine 64-bit", "Locked"),
                                 row("Unknown", "", "", "", "Machine 64-bit", "Nameless"),
                                 row("Unknown", "", "", "", "Machine 64-bit", "PartWay")};
    for (int i = 0; i < 40; ++i)
        expected_software.push_back(
            row("Program " + std::to_string(i), std::to_string(i) + ".0", "", "", "Machine 64-bit", "P" + std::to_string(i)));
    for (int i = 0; i < 40; ++i)
        expected_software.push_back(row("Program32 " + std::to_string(i), "", "", "", "Machine 32-bit", "Q" + std::to_string(i)));
    for (int i = 0; i < 40; i += 4)
        expected_software.push_back(row("User " + std::to_string(i), "", "", "", "PC-01\\tech", "U" + std::to_string(i)));
    EXPECT_EQ(get_software(read), expected_software);
    EXPECT_EQ(warnings(), Strings{"WARNING - Could not read 3 of the 48 programs of Machine 64-bit (HKEY_LOCAL_MACHINE\\" +
                                  kUninstall + "): Access is denied."});
}

TEST(SoftwareUserHives, OnlyOtherUsersOwnHivesCount) {
    const std::pair<const char*, bool> cases[] = {
        {"S-1-5-21-1-2-3-1002", true},          {"s-1-5-21-1-2-3-1002", true},
        {"S-1-5-18", true},                     {"S-1-5-21-1-2-3-1001", false},
        {"s-1-5-21-1-2-3-1001", false},         {"S-1-5-21-1-2-3-1002_Classes", false},
        {"S-1-5-21-1-2-3-1002_CLASSES", false}, {".DEFAULT", false},
        {"", false},                            {"Software", false},
    };
    for (const auto& [name, counted] : cases)
        EXPECT_EQ(is_other_user_hive(name, "S-1-5-21-1-2-3-1001"), counted) << name;
}

}  // namespace
}  // namespace kolvari
