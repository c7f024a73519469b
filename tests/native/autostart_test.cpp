// The autostart probe and its pure pieces on the in-memory machine: how a
// command's image is found, what a signature's answer and an access list
// mean, what a task definition runs, and every location read, with the
// failures of each read.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/concerns.h"
#include "fake_platform.h"
#include "probe_fixture.h"
#include "scan/autostart_rules.h"
#include "scan/probes.h"

namespace kolvari {
namespace {

using Strings = std::vector<std::string>;

const std::string kSystem = "C:\\Windows\\System32";

// ---- resolve_image_path -------------------------------------------------

TEST(AutostartImage, EachFormOfACommandIsResolvedAsWindowsFindsIt) {
    const std::set<std::string> present = {
        "C:\\Program Files\\Vendor\\tool.exe", "C:\\Windows\\explorer.exe", "C:\\Windows\\System32\\notepad.exe",
        "C:\\Odd\\Program.exe",               "C:\\Tools\\x.dll",          "C:\\My Tools\\y.dll",
    };
    const FileExists exists = [&](const std::string& p) { return present.count(p) != 0; };
    const EnvironmentLookup env = [](const std::string& name) -> std::optional<std::string> {
        if (ascii_lower(name) == "programfiles") return std::string("C:\\Program Files");
        if (name == "SystemRoot") return std::string("C:\\Windows");
        return std::nullopt;
    };
    struct Case {
        std::string command, image;
    };
    const std::vector<Case> cases = {
        {"\"C:\\Program Files\\Vendor\\tool.exe\" --tray", "C:\\Program Files\\Vendor\\tool.exe"},
        {"\"C:\\Program Files\\Vendor\\tool.exe", "C:\\Program Files\\Vendor\\tool.exe"},  // unbalanced quote
        {"  \"C:\\Tools\\gone.exe\"  -x ", "C:\\Tools\\gone.exe"},
        // Unquoted with spaces: each space may end the path, the first that names a file wins.
        {"C:\\Program Files\\Vendor\\tool.exe /min", "C:\\Program Files\\Vendor\\tool.exe"},
        {"C:\\Odd\\Program Files\\Vendor\\tool.exe", "C:\\Odd\\Program.exe"},
        {"C:\\Program Files\\Vendor\\tool /min", "C:\\Program Files\\Vendor\\tool.exe"},
        {"C:\\Program Files\\Missing\\m.exe -x", "C:\\Program Files\\Missing\\m.exe"},
        {"C:\\Missing\\noext", "C:\\Missing\\noext.exe"},
        {"%ProgramFiles%\\Vendor\\tool.exe", "C:\\Program Files\\Vendor\\tool.exe"},
        {"%PROGRAMFILES%\\Vendor\\tool.exe -a", "C:\\Program Files\\Vendor\\tool.exe"},
        {"%NOPE%\\a.exe", "%NOPE%\\a.exe"},
        {"100%\\a.exe", "100%\\a.exe"},
        {"rundll32.exe C:\\Tools\\x.dll,Entry arg", "C:\\Tools\\x.dll"},
        {"rundll32 \"C:\\My Tools\\y.dll\",Entry", "C:\\My Tools\\y.dll"},
        {"C:\\Windows\\System32\\RUNDLL32.EXE shell32.dll,Control_RunDLL", "C:\\Windows\\System32\\shell32.dll"},
        {"rundll32.exe C:\\Tools\\x", "C:\\Tools\\x.dll"},
        {"explorer.exe", "C:\\Windows\\explorer.exe"},  // not in System32: the Windows folder
        {"notepad /p", "C:\\Windows\\System32\\notepad.exe"},
        {"missing.exe", "C:\\Windows\\System32\\missing.exe"},
        {"\\SystemRoot\\System32\\drivers\\k.sys", "C:\\Windows\\System32\\drivers\\k.sys"},
        {"System32\\drivers\\k.sys", "C:\\Windows\\System32\\drivers\\k.sys"},
        {"\\??\\C:\\Users\\Public\\svc.exe", "C:\\Users\\Public\\svc.exe"},
        {"", ""},
        {"   ", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(resolve_image_path(c.command, kSystem, env, exists), c.image) << c.command;

    // The longest command line Windows takes, and control characters, are kept whole.
    const std::string long_path = "C:\\" + std::string(32760, 'a') + ".exe";
    EXPECT_EQ(resolve_image_path(long_path, kSystem, env, exists), long_path);
    EXPECT_EQ(resolve_image_path("\"C:\\a\tb\x01.exe\" x", kSystem, env, exists), "C:\\a\tb\x01.exe");
}

TEST(AutostartImage, AFolderHoldsAPathOnlyBelowIt) {
    EXPECT_TRUE(is_below("C:\\WINDOWS\\system32\\x.exe", "C:\\Windows"));
    EXPECT_FALSE(is_below("C:\\WindowsApps\\x.exe", "C:\\Windows"));
    EXPECT_FALSE(is_below("C:\\Windows", "C:\\Windows"));
    EXPECT_EQ(parent_folder("C:\\Users\\Public\\svc.exe"), "C:\\Users\\Public");
}

// ---- signature_word ------------------------------------------------------

TEST(AutostartSignature, EachAnswerOfTheVerificationHasItsWord) {
    auto code = [](std::uint32_t hr) { return static_cast<std::int32_t>(hr); };
    struct Case {
        std::int32_t embedded;
        std::optional<std::int32_t> catalog;
        std::string word;
    };
    const std::vector<Case> cases = {
        {0, std::nullopt, "Signed"},
        {code(0x800B0100), std::nullopt, "Unsigned"},          // no signature, no catalog lists it
        {code(0x800B0003), std::nullopt, "Unsigned"},          // a file that has no place for one
        {code(0x800B0100), 0, "Signed by catalog"},
        {code(0x800B0100), code(0x800B0109), "Signed (untrusted)"},  // a catalog signed by an untrusted root
        {code(0x800B0100), code(0x80096010), "Invalid"},
        {code(0x800B0109), std::nullopt, "Signed (untrusted)"},  // a self-signed certificate
        {code(0x800B010A), std::nullopt, "Signed (untrusted)"},
        {code(0x800B0101), std::nullopt, "Signed (untrusted)"},  // expired
        {code(0x80096010), std::nullopt, "Invalid"},             // tampered after signing
        {code(0x80096004), std::nullopt, "Invalid"},
        {code(0x800B0111), std::nullopt, "Invalid"},  // distrusted by the administrator
        {code(0x800B010C), std::nullopt, "Invalid"},  // revoked
        {code(0x80070005), std::nullopt, "Unknown"},  // any other answer says nothing
        {code(0x800B0100), code(0x80070005), "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word + " " + std::to_string(c.embedded));
        EXPECT_EQ(signature_word(FileSignature{c.embedded, c.catalog, "Contoso"}), c.word);
    }
}

// ---- grants_write_to_non_admins -------------------------------------------

TEST(AutostartWritable, WriteForANonAdministratorIsReadFromTheAccessList) {
    constexpr std::uint32_t kRead = 0x120089, kModify = 0x1301BF, kFull = 0x1F01FF, kAppend = 0x4;
    const AccessEntry admins{"S-1-5-32-544", true, kFull, false};
    const AccessEntry system{"S-1-5-18", true, kFull, false};
    struct Case {
        std::string what;
        FileAccess access;
        bool machine_wide;
        bool writable;
    };
    const std::vector<Case> cases = {
        {"administrators and SYSTEM only, users read", {false, {admins, system, {"S-1-5-32-545", true, kRead, false}}}, true, false},
        {"Users modify", {false, {admins, {"S-1-5-32-545", true, kModify, false}}}, true, true},
        {"Authenticated Users full control", {false, {{"S-1-5-11", true, kFull, false}}}, false, true},
        {"Everyone generic write", {false, {{"S-1-1-0", true, 0x40000000, false}}}, true, true},
        {"INTERACTIVE write DAC", {false, {{"S-1-5-4", true, 0x40000, false}}}, true, true},
        {"Users append data alone", {false, {{"S-1-5-32-545", true, kAppend, false}}}, true, false},
        {"Users modify, for the children only", {false, {{"S-1-5-32-545", true, kModify, true}}}, true, false},
        {"Users modify, denied before", {false, {{"S-1-5-32-545", false, kModify, false}, {"S-1-5-32-545", true, kModify, false}}}, true, false},
        {"a user's own SID, machine-wide", {false, {{"S-1-5-21-1-2-3-1001", true, kModify, false}}}, true, true},
        {"a user's own SID, for that user", {false, {{"S-1-5-21-1-2-3-1001", true, kModify, false}}}, false, false},
        {"the domain's administrator", {false, {{"S-1-5-21-1-2-3-500", true, kFull, false}}}, true, false},
        {"no access list at all", {true, {}}, false, true},
        {"an empty access list", {false, {}}, true, false},
    };
    for (const Case& c : cases) EXPECT_EQ(grants_write_to_non_admins(c.access, c.machine_wide), c.writable) << c.what;
}

// ---- parse_task_definition -------------------------------------------------

std::string utf16le(const std::string& ascii, bool bom) {
    std::string out = bom ? std::string("\xFF\xFE", 2) : std::string();
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

const std::string kTaskXml =
    "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
    "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
    "  <RegistrationInfo><Author>Contoso &amp; Sons</Author></RegistrationInfo>\r\n"
    "  <Triggers><LogonTrigger><Enabled>true</Enabled></LogonTrigger></Triggers>\r\n"
    "  <Principals><Principal id=\"Author\"><UserId>S-1-5-18</UserId></Principal></Principals>\r\n"
    "  <Settings><Hidden>true</Hidden><Enabled>false</Enabled></Settings>\r\n"
    "  <Actions Context=\"Author\">\r\n"
    "    <Exec><Command>\"C:\\Program Files\\Contoso\\upd.exe\"</Command><Arguments>/q &lt;x&gt;</Arguments></Exec>\r\n"
    "    <ComHandler><ClassId>{0}</ClassId></ComHandler>\r\n"
    "    <Exec><Command>%SystemRoot%\\System32\\cmd.exe</Command></Exec>\r\n"
    "  </Actions>\r\n"
    "</Task>\r\n";

TEST(AutostartTask, ADefinitionIsReadInEachEncodingTheStoreUses) {
    for (const auto& [what, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"UTF-16 with a byte order mark", utf16le(kTaskXml, true)},
             {"UTF-16 without one", utf16le(kTaskXml, false)},
             {"UTF-8 with a mark", "\xEF\xBB\xBF" + kTaskXml},
             {"UTF-8", kTaskXml}}) {
        SCOPED_TRACE(what);
        const auto task = parse_task_definition(bytes);
        ASSERT_TRUE(task);
        ASSERT_EQ(task->actions.size(), 2u) << "the Exec actions, not the COM handler";
        EXPECT_EQ(task->actions[0].command, "\"C:\\Program Files\\Contoso\\upd.exe\"");
        EXPECT_EQ(task->actions[0].arguments, "/q <x>");
        EXPECT_EQ(task->actions[1].command, "%SystemRoot%\\System32\\cmd.exe");
        EXPECT_EQ(task->actions[1].arguments, "");
        EXPECT_EQ(task->user_id, "S-1-5-18");
        EXPECT_EQ(task->author, "Contoso & Sons");
        EXPECT_FALSE(task->enabled) << "the settings' Enabled, not the trigger's";
        EXPECT_TRUE(task->hidden);
    }
    const auto plain = parse_task_definition("<Task><Actions><Exec><Command>a.exe</Command></Exec></Actions></Task>");
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->enabled);
    EXPECT_FALSE(plain->hidden);
    EXPECT_EQ(plain->user_id, "");
    // A surrogate pair and a lone surrogate in UTF-16.
    const std::string pair = utf16le("<Task><Actions><Exec><Command>", true) + std::string("\x3D\xD8\x00\xDE", 4) +
                             std::string("\x00\xD8", 2) + utf16le("</Command></Exec></Actions></Task>", false);
    EXPECT_EQ(parse_task_definition(pair)->actions[0].command, "\xF0\x9F\x98\x80\xEF\xBF\xBD");
    for (const std::string& bad : {std::string(), std::string("not xml at all"), std::string("\xFF\xFE", 2),
                                   std::string("<Tasks></Tasks>"), std::string("<Task><Exec>")})
        EXPECT_FALSE(parse_task_definition(bad) && !parse_task_definition(bad)->actions.empty()) << bad;
    EXPECT_FALSE(parse_task_definition("not xml at all"));
}

// ---- get_autostarts ----------------------------------------------------

twin::FakeRegValue text(const std::string& name, const std::string& data, RegType type = RegType::Sz) {
    return twin::FakeRegValue{name, static_cast<std::uint32_t>(type), data, std::nullopt, 0};
}
twin::FakeRegValue dword(const std::string& name, std::uint32_t n) {
    return twin::FakeRegValue{name, static_cast<std::uint32_t>(RegType::Dword), "", std::nullopt, n};
}

constexpr const char* kUserSid = "S-1-5-21-11-22-33-1001";
constexpr const char* kOwnSid = "S-1-5-21-11-22-33-1000";
const FileAccess kAdminsOnly{false, {{"S-1-5-32-544", true, 0x1F01FF, false}, {"S-1-5-32-545", true, 0x120089, false}}};
const FileAccess kUsersModify{false, {{"S-1-5-32-545", true, 0x1301BF, false}}};

class AutostartProbe : public twin::ProbeFixture {
protected:
    void SetUp() override {
        ProbeFixture::SetUp();
        auto& profiles = fake.registry[{Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList"}];
        twin::FakeRegKey own, ana;
        own.values = {text("ProfileImagePath", "C:\\Users\\tech", RegType::ExpandSz)};
        ana.values = {text("ProfileImagePath", "%SystemDrive%\\Users\\ana", RegType::ExpandSz)};
        profiles.subkeys = {{kOwnSid, own}, {kUserSid, ana}};
        fake.user_sid = kOwnSid;
        fake.accounts = {{kOwnSid, "PC-01\\tech"}, {kUserSid, "PC-01\\ana"}};
        fake.environment = {{"SystemDrive", "C:"}, {"ProgramData", "C:\\ProgramData"}, {"ProgramFiles", "C:\\Program Files"}};
        fake.registry[{Hive::Users, ""}].subkeys = {
            {".DEFAULT", {}}, {kOwnSid, {}}, {kUserSid, {}}, {std::string(kUserSid) + "_Classes", {}}};
        fake.dirs["C:\\Windows\\System32\\Tasks"];
        fake.registry[{Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services"}];
    }

    // A file on the machine with its signature and access list; its folder's list is set once.
    void add_image(const std::string& path, FileSignature signature, const FileAccess& access = kAdminsOnly) {
        fake.add_file(path, "MZ");
        fake.signatures[path] = twin::FakeSignature{std::move(signature), std::nullopt};
        fake.access[path] = twin::FakeAccess{access, std::nullopt};
        fake.access.try_emplace(parent_folder(path), twin::FakeAccess{kAdminsOnly, std::nullopt});
        fake.dirs.try_emplace(parent_folder(path));
    }

    static FileSignature signed_by(const std::string& who) { return FileSignature{0, std::nullopt, who}; }
    static FileSignature unsigned_file() { return FileSignature{static_cast<std::int32_t>(0x800B0100), std::nullopt, ""}; }

    static Strings column(const ResultList& rows, const char* name) {
        Strings out;
        for (const Record& r : rows) out.push_back(r.text(name));
        return out;
    }
    static const Record* row_of(const ResultList& rows, const std::string& entry) {
        for (const Record& r : rows)
            if (r.text("Entry") == entry) return &r;
        return nullptr;
    }
    Strings concerns() const { return master_concerns.entries(); }
};

TEST_F(AutostartProbe, EveryLocationGivesItsRowsInOrder) {
    const std::string hklm_run = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    fake.registry[{Hive::LocalMachine, hklm_run}].values = {text("Vendor", "\"C:\\Program Files\\Vendor\\v.exe\" /tray")};
    fake.registry[{Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce"}].values = {
        text("Once", "C:\\Setup\\finish.exe")};
    fake.registry[{Hive::LocalMachine, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"}].values = {
        text("Remote32", "\"C:\\Program Files (x86)\\AnyDesk\\AnyDesk.exe\" --control"), dword("NotACommand", 1)};
    fake.registry[{Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"}].values = {
        text("Mine", "%ProgramFiles%\\Vendor\\v.exe")};
    fake.registry[{Hive::Users, std::string(kUserSid) + "\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce"}].values = {
        text("AnasOnce", "C:\\Users\\ana\\tv\\TeamViewer.exe")};
    // The scan's own user is HKCU: its hive under HKEY_USERS is not read twice.
    fake.registry[{Hive::Users, std::string(kOwnSid) + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"}].values = {
        text("Mine", "%ProgramFiles%\\Vendor\\v.exe")};

    const std::string common = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
    const std::string anas = "C:\\Users\\ana\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
    fake.add_dir(common, {DirEntry{"desktop.ini", false, {}, 0}, DirEntry{"helper.exe", false, {}, 0}});
    fake.add_dir(anas, {DirEntry{"Notes.lnk", false, {}, 0}});
    fake.shortcuts[anas + "\\Notes.lnk"] = twin::FakeShortcut{{"%ProgramFiles%\\Notes\\notes.exe", "--quiet"}, std::nullopt};

    fake.registry[{Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon"}].values = {
        text("Shell", "explorer.exe"), text("Userinit", "C:\\Windows\\system32\\userinit.exe,C:\\Evil\\e.exe,")};
    fake.registry[{Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows"}].values = {
        dword("LoadAppInit_DLLs", 1), text("AppInit_DLLs", "C:\\Hook\\a.dll, C:\\Hook\\b.dll")};
    // Listed, but Windows loads none of them.
    fake.registry[{Hive::LocalMachine, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Windows"}].values = {
        dword("LoadAppInit_DLLs", 0), text("AppInit_DLLs", "C:\\Hook\\c.dll")};
    twin::FakeRegKey sethc, plain;
    sethc.values = {text("Debugger", "C:\\Windows\\System32\\cmd.exe")};
    plain.values = {text("GlobalFlag", "0")};
    fake.registry[{Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options"}]
        .subkeys = {{"sethc.exe", sethc}, {"other.exe", plain}};

    fake.add_dir("C:\\Windows\\System32\\Tasks", {DirEntry{"Contoso", true, {}, 0}});
    fake.add_dir("C:\\Windows\\System32\\Tasks\\Contoso", {DirEntry{"Update", false, {}, 0}});
    fake.add_file("C:\\Windows\\System32\\Tasks\\Contoso\\Update", utf16le(kTaskXml, true));

    twin::FakeRegKey outside, inside, driver_outside;
    outside.values = {text("ImagePath", "\"C:\\Users\\Public\\svc.exe\" -k"), dword("Type", 0x10), dword("Start", 2),
                      text("ObjectName", "LocalSystem")};
    inside.values = {text("ImagePath", "%SystemRoot%\\System32\\svchost.exe -k netsvcs", RegType::ExpandSz),
                     dword("Type", 0x20), dword("Start", 2)};
    driver_outside.values = {text("ImagePath", "\\??\\C:\\Drivers\\k.sys"), dword("Type", 1), dword("Start", 4)};
    fake.registry[{Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services"}].subkeys = {
        {"PublicSvc", outside}, {"Netsvcs", inside}, {"KDrv", driver_outside}};
    fake.environment["SystemRoot"] = "C:\\Windows";

    add_image("C:\\Program Files\\Vendor\\v.exe", signed_by("Vendor Ltd"));
    add_image("C:\\Program Files (x86)\\AnyDesk\\AnyDesk.exe", signed_by("philandro Software GmbH"));
    add_image("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\helper.exe", unsigned_file(), kUsersModify);
    add_image("C:\\Program Files\\Notes\\notes.exe", FileSignature{static_cast<std::int32_t>(0x800B0109), std::nullopt, "Kolvari Test"});
    add_image("C:\\Windows\\explorer.exe", FileSignature{static_cast<std::int32_t>(0x800B0100), 0, ""});
    add_image("C:\\Windows\\system32\\userinit.exe", signed_by("Microsoft Windows"));
    add_image("C:\\Windows\\System32\\cmd.exe", signed_by("Microsoft Windows"));
    add_image("C:\\Users\\Public\\svc.exe", unsigned_file());
    fake.access["C:\\Users\\Public"] = twin::FakeAccess{kUsersModify, std::nullopt};

    const ResultList rows = get_autostarts();

    EXPECT_EQ(column(rows, "Entry"),
              (Strings{"Vendor", "Once", "Remote32", "Mine", "AnasOnce", "helper.exe", "Notes.lnk", "Shell", "Userinit",
                       "Userinit", "AppInit_DLLs", "AppInit_DLLs", "sethc.exe", "Update (by Contoso & Sons) (hidden)",
                       "Update (by Contoso & Sons) (hidden)", "PublicSvc (service, start automatic, LocalSystem)",
                       "KDrv (driver, start disabled)"}));
    EXPECT_EQ(column(rows, "Location"),
              (Strings{"HKLM\\" + hklm_run, "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                       "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run",
                       "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                       "HKU\\" + std::string(kUserSid) + "\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", common,
                       anas, "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon",
                       "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon",
                       "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon",
                       "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows",
                       "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows",
                       "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\sethc.exe",
                       "Task Scheduler \\Contoso\\Update", "Task Scheduler \\Contoso\\Update",
                       "HKLM\\SYSTEM\\CurrentControlSet\\Services\\PublicSvc",
                       "HKLM\\SYSTEM\\CurrentControlSet\\Services\\KDrv"}));
    EXPECT_EQ(column(rows, "Image Path"),
              (Strings{"C:\\Program Files\\Vendor\\v.exe", "C:\\Setup\\finish.exe",
                       "C:\\Program Files (x86)\\AnyDesk\\AnyDesk.exe", "C:\\Program Files\\Vendor\\v.exe",
                       "C:\\Users\\ana\\tv\\TeamViewer.exe", common + "\\helper.exe", "C:\\Program Files\\Notes\\notes.exe",
                       "C:\\Windows\\explorer.exe", "C:\\Windows\\system32\\userinit.exe", "C:\\Evil\\e.exe",
                       "C:\\Hook\\a.dll", "C:\\Hook\\b.dll", "C:\\Windows\\System32\\cmd.exe",
                       "C:\\Program Files\\Contoso\\upd.exe", "C:\\Windows\\System32\\cmd.exe", "C:\\Users\\Public\\svc.exe",
                       "C:\\Drivers\\k.sys"}));
    EXPECT_EQ(column(rows, "Signature"),
              (Strings{"Signed", "Unknown", "Signed", "Signed", "Unknown", "Unsigned", "Signed (untrusted)",
                       "Signed by catalog", "Signed", "Unknown", "Unknown", "Unknown", "Signed", "Unknown", "Signed",
                       "Unsigned", "Unknown"}));
    EXPECT_EQ(column(rows, "Scope"), (Strings{"Machine", "Machine", "Machine", "PC-01\\tech", "PC-01\\ana", "Machine",
                                              "PC-01\\ana", "Machine",
                                              "Machine", "Machine", "Machine", "Machine", "Machine", "S-1-5-18",
                                              "S-1-5-18", "Machine", "Machine"}));
    EXPECT_EQ(column(rows, "Enabled"), (Strings{"Yes", "Yes", "Yes", "Yes", "Yes", "Yes", "Yes", "Yes", "Yes", "Yes",
                                                "Yes", "Yes", "Yes", "No", "No", "Yes", "No"}));
    EXPECT_EQ(column(rows, "Status"),
              (Strings{"Healthy", "ALERT: Image missing", "ALERT: Remote-access tool", "Healthy",
                       "ALERT: Remote-access tool", "ALERT: Unsigned in a user-writable place", "Healthy", "Healthy",
                       "Healthy", "ALERT: Image missing", "ALERT: Image missing", "ALERT: Image missing", "Healthy",
                       "ALERT: Image missing", "Healthy", "ALERT: Unsigned in a user-writable place",
                       "ALERT: Image missing"}));
    const Record* notes = row_of(rows, "Notes.lnk");
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->text("Command"), "\"%ProgramFiles%\\Notes\\notes.exe\" --quiet");
    EXPECT_EQ(notes->text("Signer"), "Kolvari Test");
    EXPECT_EQ(notes->text("Exists"), "Yes");
    EXPECT_EQ(notes->text("User-Writable"), "No");
    EXPECT_EQ(row_of(rows, "Once")->text("Exists"), "No");
    EXPECT_EQ(row_of(rows, "helper.exe")->text("User-Writable"), "Yes") << "the file grants Users modify";
    EXPECT_EQ(rows[15].text("User-Writable"), "Yes") << "its folder, C:\\Users\\Public, grants Users modify";
    EXPECT_EQ(rows[0].text("Command"), "\"C:\\Program Files\\Vendor\\v.exe\" /tray");

    // The Run keys the Startup sheet judges raise no second concern; the rest do.
    EXPECT_EQ(concerns(),
              (Strings{"Security: Remote-access tool starts automatically (HKU\\" + std::string(kUserSid) +
                           "\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce: AnasOnce)",
                       "Security: Unsigned autostart in a user-writable place (" + common + "\\helper.exe)",
                       "Security: Unsigned autostart in a user-writable place (C:\\Users\\Public\\svc.exe)"}));
    // Each file's signature is verified once, however many entries name it.
    Strings reads = fake.signature_reads;
    std::sort(reads.begin(), reads.end());
    EXPECT_EQ(std::adjacent_find(reads.begin(), reads.end()), reads.end());
    EXPECT_EQ(std::count(fake.signature_reads.begin(), fake.signature_reads.end(), "C:\\Program Files\\Vendor\\v.exe"), 1);
    // Verifiers are made per thread, not per file: each keeps its catalog contexts for the files it verifies.
    EXPECT_GE(fake.signature_verifiers, 1);
    EXPECT_LT(fake.signature_verifiers, static_cast<int>(reads.size()));
    // Keys that are not there (HKCU's RunOnce, the other hives' Run) are no failure.
    for (const std::string& line : log_lines()) EXPECT_EQ(line.rfind("WARNING", 0), std::string::npos) << line;
}

TEST_F(AutostartProbe, AReadThatFailsLeavesOneWarningAndTheRestGoesOn) {
    const std::string run = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    fake.registry[{Hive::LocalMachine, run}].values = {text("Locked", "C:\\Locked\\l.exe"), text("Gone", "C:\\Gone\\g.exe"),
                                                     text("Ctrl\r\nName", "C:\\A\x01\\b.exe \"unbalanced")};
    fake.registry[{Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"}].open_error = "Access is denied.";
    fake.registry[{Hive::Users, ""}].open_error = "Access is denied.";
    fake.registry[{Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services"}].count_error = "Access is denied.";
    fake.dirs["C:\\Windows\\System32\\Tasks"] = twin::FakeDir{{DirEntry{"Broken", false, {}, 0}, DirEntry{"Huge", false, {}, 0},
                                                               DirEntry{"Denied", false, {}, 0}}, std::nullopt};
    fake.add_file("C:\\Windows\\System32\\Tasks\\Broken", "this is no XML");
    fake.add_file("C:\\Windows\\System32\\Tasks\\Huge", "<Task>" + std::string(5 << 20, ' ') + "</Task>");
    fake.files["C:\\Windows\\System32\\Tasks\\Denied"] = twin::FakeFile{"", std::string("Access is denied.")};
    const std::string common = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
    fake.add_dir(common, {DirEntry{"broken.lnk", false, {}, 0}, DirEntry{"self.lnk", false, {}, 0}});
    fake.shortcuts[common + "\\broken.lnk"] = twin::FakeShortcut{{}, std::string("IPersistFile::Load: The file is not a link.")};
    fake.shortcuts[common + "\\self.lnk"] = twin::FakeShortcut{{common + "\\self.lnk", ""}, std::nullopt};
    fake.add_file(common + "\\self.lnk", "L");
    fake.signatures[common + "\\self.lnk"] = twin::FakeSignature{unsigned_file(), std::nullopt};
    fake.access[common + "\\self.lnk"] = twin::FakeAccess{kAdminsOnly, std::nullopt};
    fake.access[common] = twin::FakeAccess{{}, std::string("Access is denied.")};
    // One that is locked when verified, and one that is gone between listing and verifying.
    fake.add_file("C:\\Locked\\l.exe", "MZ");
    fake.signatures["C:\\Locked\\l.exe"] = twin::FakeSignature{{}, std::string("The process cannot access the file.")};
    fake.access["C:\\Locked\\l.exe"] = twin::FakeAccess{{}, std::string("Access is denied.")};
    fake.access["C:\\Locked"] = twin::FakeAccess{kAdminsOnly, std::nullopt};
    fake.add_file("C:\\Gone\\g.exe", "MZ");  // no signature answer: read as a missing file
    fake.access["C:\\Gone\\g.exe"] = twin::FakeAccess{kAdminsOnly, std::nullopt};
    fake.access["C:\\Gone"] = twin::FakeAccess{kAdminsOnly, std::nullopt};
    // A missing file is planted through the nearest folder there is: C:\A\x01 is not, its parent C: is.
    fake.dirs["C:"];
    fake.access["C:"] = twin::FakeAccess{kUsersModify, std::nullopt};
    fake.dirs["C:\\Locked"];
    fake.dirs["C:\\Gone"];

    const ResultList rows = get_autostarts();
    EXPECT_EQ(column(rows, "Entry"), (Strings{"Locked", "Gone", "Ctrl\\r\\nName", "broken.lnk", "self.lnk"}));
    EXPECT_EQ(column(rows, "Signature"), (Strings{"Unknown", "Unknown", "Unknown", "Unknown", "Unsigned"}))
        << "a file that cannot be read is Unknown, never Unsigned";
    EXPECT_EQ(column(rows, "User-Writable"), (Strings{"Unknown", "No", "Yes", "Unknown", "Unknown"}));
    EXPECT_EQ(rows[2].text("Command"), "C:\\A\\x01\\b.exe \"unbalanced") << "control characters shown escaped";
    EXPECT_EQ(rows[3].text("Image Path"), "") << "a broken shortcut names nothing";
    EXPECT_EQ(rows[4].text("Image Path"), common + "\\self.lnk");
    EXPECT_TRUE(concerns().empty()) << "no concern from what could not be read";

    const Strings lines = log_lines();
    const Strings want = {
        "WARNING - Could not read autostart location HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run: Access is denied.",
        "WARNING - Could not read autostart location HKU: Access is denied.",
        "WARNING - Could not read the shortcut " + common + "\\broken.lnk: IPersistFile::Load: The file is not a link.",
        "WARNING - The task file C:\\Windows\\System32\\Tasks\\Broken holds no task definition.",
        "WARNING - The task file C:\\Windows\\System32\\Tasks\\Huge is over 4 MB, larger than any task definition, and was not read.",
        "WARNING - Could not read autostart location C:\\Windows\\System32\\Tasks\\Denied: Access is denied.",
        "WARNING - Could not read autostart location HKLM\\SYSTEM\\CurrentControlSet\\Services: Access is denied.",
        "WARNING - Could not verify the signature of C:\\Locked\\l.exe: The process cannot access the file.",
        "WARNING - Could not read who may change C:\\Locked\\l.exe: Access is denied.",
    };
    for (const std::string& line : want) EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    EXPECT_EQ(lines.front(), "INFO - Scanning autostart entries...");
    EXPECT_EQ(lines.back(), "INFO - Autostart scan complete.");
}

}  // namespace
}  // namespace kolvari
