// The four security probes on the real backend, in the private prefix.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/concerns.h"
#include "base/diag_log.h"
#include "com_environment.h"
#include "log_lines.h"
#include "scan/facts.h"
#include "scan/probes.h"
#include "win/raii.h"
#include "win/wide.h"
#include "win/win_platform.h"
#include "wine_support.h"

namespace kolvari {
namespace {

using namespace winetest;
using Concerns = std::vector<std::string>;
using Lines = std::vector<std::string>;

// Runs during static initialisation, so the environment is registered before gtest starts a test;
// gtest owns the object and deletes it.
const auto* const com_env = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

// The backend's warning must quote the path exactly as spelled here, case included, because the
// expected log line is built from this constant.
const std::string kMachineRun = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kUserRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The platform pointer, the log and master_concerns outlive a single test, so the fixture resets
// them around each one. Without that, comparing the whole concern list or log would pick up what
// an earlier probe left.
class SecurityProbesWineTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_platform(&real);
        // open() returns something that is true on failure, hence ASSERT_FALSE. A fatal failure
        // here makes gtest skip the test body but still run TearDown.
        ASSERT_FALSE(diag_log().open(desktop_log_path()));
        master_concerns.clear();
    }
    void TearDown() override {
        // Closed first, because Windows normally refuses to delete a file that is still open.
        diag_log().close();
        remove_tree(desktop_log_path());
        master_concerns.clear();
    }

    // Reads the file while the log is still open, so each line must have reached the file by the
    // time a probe returns.
    static Lines log_lines() { return testlog::log_lines(read_file(desktop_log_path())); }

    win::WinPlatform real;
};

// The WMI namespace cannot be opened here, so the probe takes its failure path: one placeholder
// row instead of an empty list, one concern, and an ERROR line with the failing call and its
// HRESULT. No completion line follows.
TEST_F(SecurityProbesWineTest, WithoutSecurityCenterThePlaceholderAndTheConcernFollow) {
    const ResultList rows = get_security_suite();
    EXPECT_EQ(rows, (ResultList{Record{{"Type", std::string("Security")},
                                       {"Name", std::string("Windows Defender")},
                                       {"Status", std::string("Unknown")}}}));
    EXPECT_EQ(master_concerns.entries(), Concerns{"Security: Could not verify Antivirus status via WMI."});
    const Lines lines = log_lines();
    // Fatal on purpose: the index accesses below need both lines to exist.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "INFO - Starting Security Suite scan...");
    EXPECT_EQ(lines[1],
              "ERROR - Security Suite failed: IWbemLocator::ConnectServer 'root\\SecurityCenter2': "
              "Invalid namespace (0x8004100E)");
}

// Six values give four rows: the probe leaves the machine key at the binary value, keeps the row
// it already read there, and still scans the user key.
TEST_F(SecurityProbesWineTest, RunKeysOfBothHivesWithAStopAtBinaryData) {
    const std::string remote_name = "Caf\xC3\xA9 remote \xE2\x82\xAC";
    // 3 + 40000 + 9 = 40012 characters, more than a signed 16-bit count can hold; the row must
    // still carry the whole text.
    const std::string long_data = "C:\\" + std::string(40000, 'L') + "\\tool.exe";
    // Wine lists values by name, so the names fix the order.
    reg_set_text(HKEY_LOCAL_MACHINE, kMachineRun, "kolvari 1 first", "C:\\Kolvari\\first.exe");
    reg_set(HKEY_LOCAL_MACHINE, kMachineRun, "kolvari 2 blob", REG_BINARY, std::string("\x01\x02\x03", 3));
    // Comes after the blob, so it must leave neither a row nor a concern.
    reg_set_text(HKEY_LOCAL_MACHINE, kMachineRun, "kolvari 3 after", "C:\\AnyDesk\\AnyDesk.exe");
    reg_set_text(HKEY_CURRENT_USER, kUserRun, remote_name, "\"C:\\Program Files\\TeamViewer\\TeamVIEWER.exe\" -min");
    // Expected back with %ProgramFiles% still in it: the probe must report the stored text, not
    // the expanded path.
    reg_set_text(HKEY_CURRENT_USER, kUserRun, "kolvari expand", "%ProgramFiles%\\Kolvari\\tool.exe", REG_EXPAND_SZ);
    reg_set_text(HKEY_CURRENT_USER, kUserRun, "kolvari long", long_data);

    const ResultList rows = get_startup_registry();

    // Removed before the comparisons, since the Run keys belong to the prefix and the values would
    // outlast this test.
    reg_delete_value(HKEY_LOCAL_MACHINE, kMachineRun, "kolvari 1 first");
    reg_delete_value(HKEY_LOCAL_MACHINE, kMachineRun, "kolvari 2 blob");
    reg_delete_value(HKEY_LOCAL_MACHINE, kMachineRun, "kolvari 3 after");
    reg_delete_value(HKEY_CURRENT_USER, kUserRun, remote_name);
    reg_delete_value(HKEY_CURRENT_USER, kUserRun, "kolvari expand");
    reg_delete_value(HKEY_CURRENT_USER, kUserRun, "kolvari long");

    auto run_row = [](const std::string& name, const std::string& path, const std::string& status) {
        return Record{{"Name", name}, {"Path", path}, {"AI Status", status}};
    };
    // Order counts: the machine row comes before the user rows, and within the user key the
    // capital C sorts before k.
    const ResultList expected = {
        run_row("kolvari 1 first", "C:\\Kolvari\\first.exe", "Healthy"),
        run_row(remote_name, "\"C:\\Program Files\\TeamViewer\\TeamVIEWER.exe\" -min", "ALERT: Unauthorized Startup"),
        run_row("kolvari expand", "%ProgramFiles%\\Kolvari\\tool.exe", "Healthy"),
        run_row("kolvari long", long_data, "Healthy"),
    };
    // Only our own rows are compared: the prefix may hold Run values of its own.
    ResultList ours;
    // A row equal to an expected one is kept, which is how the remote_name row gets through; a
    // name starting with "kolvari" is kept whatever else the row holds. So a stray "kolvari 3
    // after" or a wrong path breaks the comparison instead of being filtered away.
    for (const auto& r : rows)
        if (std::find(expected.begin(), expected.end(), r) != expected.end() || r.text("Name").find("kolvari") == 0)
            ours.push_back(r);
    EXPECT_EQ(ours, expected);
    // The list is compared whole, so this also relies on the prefix's own Run values raising no
    // concern.
    EXPECT_EQ(master_concerns.entries(),
              Concerns{"Security: Unauthorized tool in Startup Registry (" + remote_name + ")"});
    EXPECT_EQ(log_lines(), (Lines{"INFO - Starting Startup Registry scan...",
                                  "WARNING - Could not read registry path " + kMachineRun +
                                      ": the value 'kolvari 2 blob' holds REG_BINARY data, not a single text",
                                  "INFO - Startup Registry scan complete."}));
}

// A restore point without a creation time becomes the fallback text plus an ERROR line; the
// concern list must stay empty.
TEST_F(SecurityProbesWineTest, WinesNullRestorePointIsAReadFailureWithoutConcern) {
    EXPECT_EQ(get_last_restore_point(), "Access Denied / Disabled");
    EXPECT_EQ(master_concerns.entries(), Concerns{});
    EXPECT_EQ(log_lines(),
              (Lines{"INFO - Retrieving last System Restore Point...",
                     "ERROR - Restore point retrieval failed: the newest restore point has no CreationTime"}));
}

TEST_F(SecurityProbesWineTest, BitLockerFromAStandInManageBde) {
    struct Case {
        std::string output;
        int exit_code;
        std::string result;
        Concerns concerns;
        Lines log;
    };
    // Put before the status or error text so that the probe has to find the telling line further
    // down; the expected error quotes that line and none of the banner.
    const std::string banner =
        "BitLocker Drive Encryption: Configuration Tool version 10.0.19041\r\n"
        "Copyright (C) 2013 Microsoft Corporation. All rights reserved.\r\n\r\n";
    // The first case exits with 0 yet counts as suspended, so the printed text outweighs the
    // status. -2147024891 is 0x80070005 read as a signed 32-bit number (4294967296 - 2147024891 =
    // 2147942405), and the log shows both forms; the small status 5 is logged in decimal alone.
    const std::vector<Case> cases = {
        {banner + "Volume C: [OS]\r\n    Protection Status:    Protection Off\r\n",
         0,
         "SUSPENDED (Risk!)",
         {"Security: BitLocker is SUSPENDED on C: drive."},
         {"INFO - Checking BitLocker status..."}},
        {banner + "ERROR: An attempt to access a required resource was denied.\r\n",
         -2147024891,
         "N/A",
         {},
         {"INFO - Checking BitLocker status...",
          "ERROR - BitLocker status unavailable: manage-bde exited with status -2147024891 (0x80070005): "
          "ERROR: An attempt to access a required resource was denied."}},
        {banner + "Volume C: [OS]\r\n    Protection Status:    Protection On\r\n",
         0,
         "Protected",
         {},
         {"INFO - Checking BitLocker status..."}},
        {"",
         5,
         "N/A",
         {},
         {"INFO - Checking BitLocker status...",
          "ERROR - BitLocker status unavailable: manage-bde exited with status 5 and printed nothing"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        master_concerns.clear();
        // Opening the log again must start it empty, because each case lists only its own lines.
        ASSERT_FALSE(diag_log().open(desktop_log_path()));
        place_tool("manage-bde.exe", StubBehaviour{c.output, c.exit_code});
        EXPECT_EQ(get_bitlocker(), c.result);
        EXPECT_EQ(master_concerns.entries(), c.concerns);
        EXPECT_EQ(log_lines(), c.log);
        EXPECT_EQ(tool_args("manage-bde.exe"), (std::vector<std::string>{"-status", "C:", "-ProtectionAsErrorLevel"}));
    }
    remove_tool("manage-bde.exe");

    master_concerns.clear();
    ASSERT_FALSE(diag_log().open(desktop_log_path()));
    // With the tool gone the verdict is still N/A, but no ERROR line is logged: a missing tool is
    // treated differently from one that fails.
    EXPECT_EQ(get_bitlocker(), "N/A");
    EXPECT_EQ(master_concerns.entries(), Concerns{});
    EXPECT_EQ(log_lines(), Lines{"INFO - Checking BitLocker status..."});
}

// What BitLocker on C: is, from a stand-in manage-bde that answers as the
// real one does for a drive protected, suspended and never encrypted, and
// from none at all: the dashboard's text stays the verdict's, and the typed
// state tells off from suspended by the percentage alone.
TEST_F(SecurityProbesWineTest, BitLockerStateFromStandInsForOnSuspendedNeverEncryptedAndMissing) {
    auto status = [](const char* conversion, const char* percentage, const char* protection) {
        return std::string("BitLocker Drive Encryption: Configuration Tool version 10.0.19041\r\n\r\n") +
               "Volume C: [OS]\r\n    Conversion Status:    " + conversion + "\r\n    Percentage Encrypted: " +
               percentage + "\r\n    Protection Status:    " + protection + "\r\n";
    };
    struct Case {
        const char* what;
        std::string output;
        int exit_code;
        std::string result;
        const char* state;
    };
    const std::vector<Case> cases = {
        {"on", status("Fully Encrypted", "100.0%", "Protection On"), 0, "Protected", "protected"},
        {"suspended", status("Fully Encrypted", "100.0%", "Protection Off"), 1, "SUSPENDED (Risk!)", "suspended"},
        {"never encrypted", status("Fully Decrypted", "0.0%", "Protection Off"), 1, "SUSPENDED (Risk!)", "off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scan_facts = ScanFacts{};
        place_tool("manage-bde.exe", StubBehaviour{c.output, c.exit_code});
        EXPECT_EQ(get_bitlocker(), c.result);
        EXPECT_EQ(scan_facts.bitlocker_state.value_or(""), c.state);
        EXPECT_FALSE(scan_facts.bitlocker_state_reason) << *scan_facts.bitlocker_state_reason;
    }
    remove_tool("manage-bde.exe");
    scan_facts = ScanFacts{};
    EXPECT_EQ(get_bitlocker(), "N/A");
    EXPECT_EQ(scan_facts.bitlocker_state.value_or(""), "unknown") << "no manage-bde";
    EXPECT_EQ(scan_facts.bitlocker_state_reason.value_or("").rfind("manage-bde could not be started: ", 0), 0u)
        << scan_facts.bitlocker_state_reason.value_or("");
}

// UTF-8 text in a code page's bytes, as a console tool of that language writes them.
std::string encoded(const std::string& utf8, UINT code_page) {
    const std::wstring wide = win::widen(utf8);
    // Size query: with an explicit length no terminator is counted, so n is exactly the number of
    // bytes to store. For example, ü is two bytes in UTF-8 but one in CP850.
    const int n = WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    // WideCharToMultiByte silently replaces characters the code page lacks; decoding the bytes
    // again exposes such a loss in the test's own data.
    EXPECT_EQ(win::decode_code_page(out, code_page), utf8) << "not expressible in code page " << code_page;
    return out;
}

// A stand-in manage-bde of each display language writes its bytes in its
// console's code page (German and French Windows: CP850, Russian: CP866,
// Chinese: CP936); the backend decodes them from the code page of the console
// it runs on. The prefix's own is that of its locale, so each language runs on
// a backend told the code page that language's Windows reports.
TEST_F(SecurityProbesWineTest, BitLockerFromStandInsInFourDisplayLanguages) {
    struct Language {
        const char* name;
        UINT code_page;
        // error has no line ending, since it is both printed by the tool, with one added, and
        // compared as the end of the log line.
        std::string banner, off, on, error;
    };
    const std::vector<Language> languages = {
        {"German", 850,
         "BitLocker-Laufwerkverschlüsselung: Konfigurationstool, Version 10.0.19041\r\n"
         "Copyright (C) 2013 Microsoft Corporation. Alle Rechte vorbehalten.\r\n\r\n",
         "Volume \"C:\" [OS]\r\n    Schutzstatus:    Der Schutz ist deaktiviert.\r\n",
         "Volume \"C:\" [OS]\r\n    Schutzstatus:    Der Schutz ist aktiviert.\r\n",
         "FEHLER: Ein Versuch, auf eine erforderliche Ressource zuzugreifen, wurde verweigert."},
        {"French", 850,
         "Chiffrement de lecteur BitLocker : outil de configuration version 10.0.19041\r\n"
         "Copyright (C) 2013 Microsoft Corporation. Tous droits réservés.\r\n\r\n",
         "Volume C: [OS]\r\n    État de la protection :    La protection est désactivée.\r\n",
         "Volume C: [OS]\r\n    État de la protection :    La protection est activée.\r\n",
         "ERREUR : Une tentative d'accès à une ressource requise a été refusée."},
        {"Russian", 866, "Шифрование диска BitLocker: средство настройки, версия 10.0.19041\r\n\r\n",
         "Том C: [OS]\r\n    Состояние защиты: Защита отключена\r\n",
         "Том C: [OS]\r\n    Состояние защиты: Защита включена\r\n", "ОШИБКА: Отказано в доступе."},
        {"Chinese", 936, "BitLocker 驱动器加密: 配置工具版本 10.0.19041\r\n\r\n",
         "卷 C: [OS]\r\n    保护状态: 保护关闭\r\n", "卷 C: [OS]\r\n    保护状态: 保护打开\r\n",
         "错误: 拒绝访问。"},
    };
    for (const Language& l : languages) {
        // The backend and encoded() must get the same code page, or the text arrives garbled. The
        // object lasts one round, so the platform is set anew in each.
        win::WinPlatform localised(l.code_page);
        set_platform(&localised);
        struct Case {
            std::string output;
            int exit_code;
            std::string result;
            Lines log;
        };
        // Here text and status agree: 1 for protection off, 0 for on, as -ProtectionAsErrorLevel
        // asks of the tool.
        const std::vector<Case> cases = {
            {l.banner + l.off, 1, "SUSPENDED (Risk!)", {"INFO - Checking BitLocker status..."}},
            {l.banner + l.on, 0, "Protected", {"INFO - Checking BitLocker status..."}},
            {l.banner + l.error + "\r\n",
             -2147024891,
             "N/A",
             {"INFO - Checking BitLocker status...",
              "ERROR - BitLocker status unavailable: manage-bde exited with status -2147024891 (0x80070005): " +
                  l.error}},
        };
        for (const Case& c : cases) {
            // The three exit codes differ within a language, so language and code together name
            // one case.
            SCOPED_TRACE(std::string(l.name) + " / " + std::to_string(c.exit_code));
            master_concerns.clear();
            ASSERT_FALSE(diag_log().open(desktop_log_path()));
            place_tool("manage-bde.exe", StubBehaviour{encoded(c.output, l.code_page), c.exit_code});
            EXPECT_EQ(get_bitlocker(), c.result);
            // The concern keeps its English wording whatever language the tool printed.
            EXPECT_EQ(master_concerns.entries(), c.result == "SUSPENDED (Risk!)"
                                                     ? Concerns{"Security: BitLocker is SUSPENDED on C: drive."}
                                                     : Concerns{});
            EXPECT_EQ(log_lines(), c.log);
        }
    }
    // localised ended with the last round, so the platform pointer must go back to the fixture's
    // object before a probe runs again.
    set_platform(&real);
    remove_tool("manage-bde.exe");
}

// The backend as the program makes it reads the console code page from the
// system: accented Latin text in the prefix's own OEM code page is quoted as written.
TEST_F(SecurityProbesWineTest, BitLockerOutputIsDecodedFromTheSystemsConsoleCodePage) {
    const std::string error = "FEHLER: Zugriff verweigert. Überprüfen Sie Ihre Berechtigungen (Schlüssel).";
    // real was built without a code page and has to find it by itself. The OEM code page must
    // contain Ü and ü, or the check inside encoded() fails.
    place_tool("manage-bde.exe", StubBehaviour{encoded("BitLocker\r\n\r\n" + error + "\r\n", GetOEMCP()), 2});
    EXPECT_EQ(get_bitlocker(), "N/A");
    remove_tool("manage-bde.exe");
    EXPECT_EQ(log_lines(), (Lines{"INFO - Checking BitLocker status...",
                                  "ERROR - BitLocker status unavailable: manage-bde exited with status 2: " + error}));
}

// Bytes that are no text in the tool's code page (a lone lead byte of CP936)
// become a stand-in character: the verdict and the rest of the line stand,
// and the log stays valid UTF-8.
TEST_F(SecurityProbesWineTest, BitLockerOutputWithInvalidBytesStaysReadable) {
    win::WinPlatform chinese(936);
    set_platform(&chinese);
    const std::string tail = "错误: 拒绝访问。";
    // 0xFF opens the line that gets quoted; 0x81 starts a two-byte character but is the last byte
    // of the output, on a line of its own.
    place_tool("manage-bde.exe", StubBehaviour{"BitLocker\r\n\r\n\xFF" + encoded(tail, 936) + "\r\n\x81", 2});
    EXPECT_EQ(get_bitlocker(), "N/A");
    // Put back while chinese is still alive, so the platform pointer does not outlast its object.
    set_platform(&real);
    remove_tool("manage-bde.exe");
    const Lines log = log_lines();
    ASSERT_EQ(log.size(), 2u);
    const std::string prefix = "ERROR - BitLocker status unavailable: manage-bde exited with status 2: ";
    // rfind from position 0 can match only at the start, so this is a starts-with test. What
    // stands between prefix and tail is left open.
    EXPECT_EQ(log[1].rfind(prefix, 0), 0u) << log[1];
    // Without this guard a shorter line would make the unsigned subtraction below wrap and substr
    // throw.
    ASSERT_GE(log[1].size(), tail.size());
    EXPECT_EQ(log[1].substr(log[1].size() - tail.size()), tail) << log[1];
    // With MB_ERR_INVALID_CHARS the call returns 0 on malformed UTF-8, otherwise the number of
    // wide characters needed.
    EXPECT_GT(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, log[1].data(), static_cast<int>(log[1].size()),
                                  nullptr, 0),
              0)
        << "not valid UTF-8: " << log[1];
}

}  // namespace
}  // namespace kolvari
