// The checks on the real backend, in the private prefix: the seam's reads of
// registry settings, the update agent and a WMI walk with a deadline; then two
// unattended scans of the prefix, seeded so that every registry-backed check
// is in its OK state in one and its alarm state in the other. The cases run
// in order, each in a fresh process: a case after a scan copies the prefix's
// registry files (saved when that scan's Wine server ended) beside its result,
// and checks_test.check.py reads them on its own and must reach the same
// statuses. The last case puts the prefix back as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "com_environment.h"
#include "scan/check_rules.h"
#include "win/wide.h"
#include "win/win_platform.h"
#include "wine_support.h"

namespace kolvari {
namespace {

using namespace winetest;
using nlohmann::json;

const auto* const com_env = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

const std::string kMarkerKey = "SOFTWARE\\Kolvari\\ChecksTest";
const std::string kFirewall = "SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\";
const std::string kFirewallPolicy = "SOFTWARE\\Policies\\Microsoft\\WindowsFirewall\\";
const std::string kLanmanServer = "SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Parameters";
const std::string kSmbClient = "SYSTEM\\CurrentControlSet\\Services\\mrxsmb10";
const std::string kDnsClient = "SOFTWARE\\Policies\\Microsoft\\Windows NT\\DNSClient";
const std::string kUac = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
const std::string kWdigest = "SYSTEM\\CurrentControlSet\\Control\\SecurityProviders\\WDigest";
const std::string kLsa = "SYSTEM\\CurrentControlSet\\Control\\Lsa";
const std::string kExplorer = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
const std::string kTerminal = "SYSTEM\\CurrentControlSet\\Control\\Terminal Server";
const std::string kRdpTcp = "SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp";
const std::string kControl = "SYSTEM\\CurrentControlSet\\Control";
const std::string kSecureBoot = "SYSTEM\\CurrentControlSet\\Control\\SecureBoot\\State";
const std::string kSessionManager = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const std::string kServicingReboot =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\RebootPending";
const std::string kUpdateReboot = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired";

std::string build_folder(const std::string& name) { return env_path("KOLVARI_BUILD_DIR") + "\\" + name; }

std::string multi_sz(const std::vector<std::string>& texts) {
    std::wstring w;
    for (const std::string& t : texts) w += win::widen(t) + L'\0';
    w += L'\0';
    return std::string(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(wchar_t));
}

// Removes what either state seeds, so that each starts from the prefix as made.
void clear_seeded() {
    for (const char* p : {"DomainProfile", "StandardProfile", "PublicProfile"})
        reg_delete_value(HKEY_LOCAL_MACHINE, kFirewall + p, "EnableFirewall");
    for (const char* p : {"DomainProfile", "PrivateProfile", "PublicProfile"})
        reg_delete_tree(HKEY_LOCAL_MACHINE, kFirewallPolicy + p);
    reg_delete_value(HKEY_LOCAL_MACHINE, kLanmanServer, "SMB1");
    reg_delete_tree(HKEY_LOCAL_MACHINE, kSmbClient);
    reg_delete_value(HKEY_LOCAL_MACHINE, kDnsClient, "EnableMulticast");
    reg_delete_value(HKEY_LOCAL_MACHINE, kWdigest, "UseLogonCredential");
    reg_delete_value(HKEY_LOCAL_MACHINE, kLsa, "RunAsPPL");
    reg_delete_value(HKEY_LOCAL_MACHINE, kLsa, "LmCompatibilityLevel");
    reg_delete_value(HKEY_LOCAL_MACHINE, kExplorer, "NoDriveTypeAutoRun");
    reg_delete_value(HKEY_CURRENT_USER, kExplorer, "NoDriveTypeAutoRun");
    reg_delete_value(HKEY_LOCAL_MACHINE, kTerminal, "fDenyTSConnections");
    reg_delete_value(HKEY_LOCAL_MACHINE, kRdpTcp, "UserAuthentication");
    reg_delete_value(HKEY_LOCAL_MACHINE, kControl, "PEFirmwareType");
    reg_delete_tree(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\SecureBoot");
    reg_delete_value(HKEY_LOCAL_MACHINE, kSessionManager, "PendingFileRenameOperations");
    reg_delete_tree(HKEY_LOCAL_MACHINE, kServicingReboot);
    reg_delete_tree(HKEY_LOCAL_MACHINE, kUpdateReboot);
}

// State A: the firewall's Public profile off by policy, SMBv1 server on, UAC
// off, LSA protection off, RDP on without NLA; everything else as it should be.
void seed_state_a() {
    clear_seeded();
    for (const char* p : {"DomainProfile", "StandardProfile", "PublicProfile"})
        reg_set_dword(HKEY_LOCAL_MACHINE, kFirewall + p, "EnableFirewall", 1);
    reg_set_dword(HKEY_LOCAL_MACHINE, kFirewallPolicy + "PublicProfile", "EnableFirewall", 0);
    reg_set_dword(HKEY_LOCAL_MACHINE, kLanmanServer, "SMB1", 1);
    reg_set_dword(HKEY_LOCAL_MACHINE, kDnsClient, "EnableMulticast", 0);
    reg_set_dword(HKEY_LOCAL_MACHINE, kUac, "EnableLUA", 0);
    reg_set_dword(HKEY_LOCAL_MACHINE, kWdigest, "UseLogonCredential", 0);
    reg_set_dword(HKEY_LOCAL_MACHINE, kLsa, "RunAsPPL", 0);
    reg_set_dword(HKEY_LOCAL_MACHINE, kLsa, "LmCompatibilityLevel", 5);
    reg_set_dword(HKEY_LOCAL_MACHINE, kExplorer, "NoDriveTypeAutoRun", 255);
    reg_set_dword(HKEY_LOCAL_MACHINE, kTerminal, "fDenyTSConnections", 0);
    reg_set_dword(HKEY_LOCAL_MACHINE, kRdpTcp, "UserAuthentication", 0);
    reg_set_dword(HKEY_LOCAL_MACHINE, kControl, "PEFirmwareType", 2);
    reg_set_dword(HKEY_LOCAL_MACHINE, kSecureBoot, "UEFISecureBootEnabled", 1);
    reg_set_text(HKEY_LOCAL_MACHINE, kMarkerKey, "State", "A");
}

// State B, the opposite: the Domain profile off locally, the SMBv1 client
// installed and on, LLMNR on (no policy), WDigest on, LM level 1, AutoRun by
// the user's default, a restart pending by servicing, Windows Update and a
// file rename, Secure Boot off.
void seed_state_b() {
    clear_seeded();
    reg_set_dword(HKEY_LOCAL_MACHINE, kFirewall + "DomainProfile", "EnableFirewall", 0);
    reg_set_dword(HKEY_LOCAL_MACHINE, kFirewall + "StandardProfile", "EnableFirewall", 1);
    reg_set_dword(HKEY_LOCAL_MACHINE, kFirewall + "PublicProfile", "EnableFirewall", 1);
    reg_set_dword(HKEY_LOCAL_MACHINE, kLanmanServer, "SMB1", 0);
    reg_set_dword(HKEY_LOCAL_MACHINE, kSmbClient, "Start", 3);
    reg_set_dword(HKEY_LOCAL_MACHINE, kUac, "EnableLUA", 1);
    reg_set_dword(HKEY_LOCAL_MACHINE, kWdigest, "UseLogonCredential", 1);
    reg_set_dword(HKEY_LOCAL_MACHINE, kLsa, "RunAsPPL", 1);
    reg_set_dword(HKEY_LOCAL_MACHINE, kLsa, "LmCompatibilityLevel", 1);
    reg_set_dword(HKEY_CURRENT_USER, kExplorer, "NoDriveTypeAutoRun", 0x91);
    reg_set_dword(HKEY_LOCAL_MACHINE, kTerminal, "fDenyTSConnections", 1);
    reg_set_dword(HKEY_LOCAL_MACHINE, kControl, "PEFirmwareType", 2);
    reg_set_dword(HKEY_LOCAL_MACHINE, kSecureBoot, "UEFISecureBootEnabled", 0);
    reg_create_key(HKEY_LOCAL_MACHINE, kServicingReboot);
    reg_create_key(HKEY_LOCAL_MACHINE, kUpdateReboot);
    reg_set(HKEY_LOCAL_MACHINE, kSessionManager, "PendingFileRenameOperations", REG_MULTI_SZ,
            multi_sz({"\\??\\C:\\Windows\\Temp\\old.dll", "", "\\??\\C:\\Windows\\Temp\\new.dll",
                      "\\??\\C:\\Windows\\System32\\new.dll"}));
    reg_set_text(HKEY_LOCAL_MACHINE, kMarkerKey, "State", "B");
}

// The prefix's registry files as the last Wine server left them, beside a result.
void keep_registry_files(const std::string& folder) {
    const std::string prefix = env_path("WINEPREFIX");
    ASSERT_FALSE(prefix.empty());
    for (const char* file : {"system.reg", "user.reg"})
        write_file(folder + "\\" + file, read_file(prefix + "\\" + file));
}

struct Scan {
    DWORD exit_code = 0;
    json result;
};

Scan scan_into(const std::string& folder) {
    remove_tree(folder);
    const ChildRun run = run_program("\"" + env_path("KOLVARI_EXE") + "\" --scan --out \"" + folder +
                                     "\" --format json --quiet");
    Scan s;
    s.exit_code = run.exit_code;
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW(win::widen(folder + "\\Kolvari_Result_*.json").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return s;
    FindClose(find);
    s.result = json::parse(read_file(folder + "\\" + win::narrow(found.cFileName)));
    return s;
}

std::map<std::string, json> rows_by_check(const json& result) {
    std::map<std::string, json> out;
    for (const json& row : result["sheets"]["Checks"]) out[row["Check"].get<std::string>()] = row;
    return out;
}

// What every scan of the prefix shows, whatever its state: the classes Wine
// lacks make their checks Unknown with the reason, and the exit code follows
// the concerns.
void expect_consistent(const Scan& s) {
    ASSERT_TRUE(s.result.is_object()) << "no result";
    const auto rows = rows_by_check(s.result);
    // Wine's storage namespace lists no disk, and its root\WMI no failure prediction.
    ASSERT_TRUE(rows.count("Disk health"));
    EXPECT_EQ(rows.at("Disk health")["Status"], "Unknown");
    EXPECT_EQ(rows.at("Disk health")["Note"], "MSFT_PhysicalDisk lists no disk; MSStorageDriver_FailurePredictStatus: no disk listed");
    for (const char* check : {"Defender: real-time protection", "Defender: running mode", "Defender: signature age",
                              "Defender: tamper protection", "TPM"}) {
        ASSERT_TRUE(rows.count(check)) << check;
        EXPECT_EQ(rows.at(check)["Status"], "Unknown") << check << ": Wine has no such namespace";
        EXPECT_NE(rows.at(check)["Note"].get<std::string>().find("0x8004100E"), std::string::npos)
            << check << ": " << rows.at(check)["Note"];
    }
    EXPECT_EQ(s.exit_code, s.result["concerns"].empty() ? 0u : 1u);
}

// Each check's Status as expected, and each alert's concern among the scan's,
// with its rule: the text after "ALERT: " is the concern's after its area.
void expect_statuses(const Scan& s, const std::map<std::string, std::string>& expected) {
    const auto rows = rows_by_check(s.result);
    std::vector<std::string> concerns;
    for (const json& c : s.result["concerns"]) concerns.push_back(c["text"]);
    for (const auto& [check, status] : expected) {
        ASSERT_TRUE(rows.count(check)) << check;
        EXPECT_EQ(rows.at(check)["Status"], status) << check << ": " << rows.at(check)["Note"];
        if (status.rfind("ALERT: ", 0) != 0 || check == "Secure Boot") continue;
        const std::string concern = rows.at(check)["Area"].get<std::string>() + ": " + status.substr(7);
        EXPECT_NE(std::find(concerns.begin(), concerns.end(), concern), concerns.end()) << concern;
    }
}

TEST(ChecksWine, SettingsAreReadWholeAndTheirAbsenceIsToldApart) {
    win::WinPlatform real;
    const std::string key = "SOFTWARE\\Kolvari\\ChecksSeam";
    reg_delete_tree(HKEY_LOCAL_MACHINE, key);
    reg_set_dword(HKEY_LOCAL_MACHINE, key, "Number", 0xFFFFFFFFu);
    reg_set(HKEY_LOCAL_MACHINE, key, "Short", REG_DWORD, std::string("\x01\x00", 2));
    reg_set(HKEY_LOCAL_MACHINE, key, "Quad", REG_QWORD, std::string("\x01\x00\x00\x00\x02\x00\x00\x00", 8));
    reg_set(HKEY_LOCAL_MACHINE, key, "List", REG_MULTI_SZ, multi_sz({"a", "", "b\xC3\xA9"}));
    reg_set_text(HKEY_LOCAL_MACHINE, key, "Text", "x");
    reg_set(HKEY_LOCAL_MACHINE, key, "Huge", REG_BINARY, std::string((2u << 20), '\x7F'));

    const auto number = real.reg_setting(Hive::LocalMachine, key, "Number");
    ASSERT_TRUE(number);
    EXPECT_EQ(number->number, 0xFFFFFFFFu);
    const auto shortened = real.reg_setting(Hive::LocalMachine, key, "Short");
    ASSERT_TRUE(shortened);
    EXPECT_EQ(shortened->size, 2u);
    EXPECT_FALSE(shortened->number) << "a REG_DWORD of 2 bytes is no number";
    EXPECT_EQ(real.reg_setting(Hive::LocalMachine, key, "Quad")->number, 0x200000001ull);
    EXPECT_EQ(real.reg_setting(Hive::LocalMachine, key, "List")->texts, (std::vector<std::string>{"a", "", "b\xC3\xA9"}));
    EXPECT_EQ(real.reg_setting(Hive::LocalMachine, key, "Text")->texts, std::vector<std::string>{"x"});
    const auto huge = real.reg_setting(Hive::LocalMachine, key, "Huge");
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->size, 2u << 20);
    EXPECT_FALSE(huge->texts || huge->number);
    EXPECT_FALSE(real.reg_setting(Hive::LocalMachine, key, "Missing"));
    EXPECT_FALSE(real.reg_setting(Hive::LocalMachine, key + "\\Missing", "Number"));
    EXPECT_TRUE(real.reg_key_present(Hive::LocalMachine, key));
    EXPECT_FALSE(real.reg_key_present(Hive::LocalMachine, key + "\\Missing"));
    reg_delete_tree(HKEY_LOCAL_MACHINE, key);
}

TEST(ChecksWine, TheUpdateAgentAndADeadlinedWalkAnswerOrSayWhy) {
    win::WinPlatform real;
    // Wine's update agent is a stand-in: whatever it does, it answers or throws with the API's name.
    try {
        const auto history = real.update_history();
        SUCCEED() << history.size() << " history entries";
    } catch (const PlatformError& e) {
        const std::string what = e.what();
        EXPECT_TRUE(what.find("Microsoft.Update.Session") != std::string::npos ||
                    what.find("IUpdate") != std::string::npos)
            << what;
    }
    auto wmi = real.wmi_connect("");
    wmi->set_deadline(std::chrono::seconds(20));
    auto cursor = wmi->list("Win32_OperatingSystem", {"Caption"});
    WmiObject os;
    EXPECT_TRUE(cursor->next(os)) << "a provider that answers is read as before";
}

TEST(ChecksWine, A_ScanOfStateA) {
    seed_state_a();
    const Scan s = scan_into(build_folder("checks-a"));
    expect_consistent(s);
    const auto rows = rows_by_check(s.result);
    const std::map<std::string, std::string> expected = {
        {"Firewall: Domain profile", "OK"},
        {"Firewall: Public profile", "ALERT: Firewall Public profile is off."},
        {"Hardening: SMBv1 server", "ALERT: SMBv1 server is on."},
        {"Hardening: SMBv1 client", "OK"},
        {"Hardening: LLMNR", "OK"},
        {"Hardening: UAC", "ALERT: UAC is off."},
        {"Hardening: WDigest credential caching", "OK"},
        {"Hardening: LSA protection", "ALERT: LSA protection is off."},
        {"Hardening: NTLMv2 only", "OK"},
        {"Hardening: AutoRun", "OK"},
        {"Hardening: RDP network-level authentication",
         "ALERT: Remote Desktop is on without network-level authentication."},
        {"Secure Boot", "OK"},
    };
    expect_statuses(s, expected);
    EXPECT_EQ(s.exit_code, 1u);
}

TEST(ChecksWine, B_ScanOfStateB) {
    keep_registry_files(build_folder("checks-a"));  // state A, as the last scan's server saved it
    seed_state_b();
    const Scan s = scan_into(build_folder("checks-b"));
    expect_consistent(s);
    const auto rows = rows_by_check(s.result);
    const std::map<std::string, std::string> expected = {
        {"Firewall: Domain profile", "ALERT: Firewall Domain profile is off."},
        {"Firewall: Public profile", "OK"},
        {"Hardening: SMBv1 server", "OK"},
        {"Hardening: SMBv1 client", "ALERT: SMBv1 client is on."},
        {"Hardening: LLMNR", "ALERT: LLMNR is on."},
        {"Hardening: UAC", "OK"},
        {"Hardening: WDigest credential caching", "ALERT: WDigest keeps logon credentials in memory."},
        {"Hardening: LSA protection", "OK"},
        {"Hardening: NTLMv2 only", "ALERT: LM or NTLMv1 responses are allowed (LmCompatibilityLevel 1)."},
        {"Hardening: AutoRun", "ALERT: AutoRun is not off for all drives."},
        {"Hardening: RDP network-level authentication", "N/A"},
        {"Secure Boot", "ALERT: Secure Boot off"},
    };
    expect_statuses(s, expected);
    const std::string restart = rows.at("Pending restart")["Status"];
    for (const char* source : {"Component Based Servicing", "Windows Update", "file renames"})
        EXPECT_NE(restart.find(source), std::string::npos) << restart;
    EXPECT_EQ(s.exit_code, 1u);
}

TEST(ChecksWine, C_ThePrefixIsPutBack) {
    keep_registry_files(build_folder("checks-b"));
    clear_seeded();
    reg_delete_tree(HKEY_LOCAL_MACHINE, kMarkerKey);
    win::WinPlatform real;
    EXPECT_FALSE(real.reg_key_present(Hive::LocalMachine, kMarkerKey));
    EXPECT_FALSE(real.reg_key_present(Hive::LocalMachine, kServicingReboot));
    EXPECT_FALSE(real.reg_setting(Hive::LocalMachine, kLsa, "RunAsPPL"));
}

}  // namespace
}  // namespace kolvari
