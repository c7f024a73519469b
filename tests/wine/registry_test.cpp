// The real registry reader against keys seeded in the private prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "win/error.h"
#include "win/wide.h"
#include "win/win_platform.h"
#include "wine_support.h"

namespace kolvari {
namespace {

using namespace winetest;

// Each test seeds keys with the support helpers, opens them through the platform and compares what
// comes back. The registry is the state the tests share, so the fixture deletes both test trees
// before and after each one, and exact counts hold only because of that. Values and subkeys are
// reached by index, in an order the tests do not rely on: they collect results by name or sort
// them before comparing.
const std::string kKey = "Software\\KolvariTest\\Registry";

// Gives the raw bytes a registry value would hold: with two-byte characters, L"odd" makes 6 bytes,
// or 8 with the terminator. Reading one character past size() is allowed because a wstring keeps a
// terminator there.
std::string utf16_bytes(const std::wstring& w, bool with_nul) {
    return std::string(reinterpret_cast<const char*>(w.data()), (w.size() + (with_nul ? 1 : 0)) * sizeof(wchar_t));
}

class RegistryTest : public ::testing::Test {
protected:
    // Cleaning first as well removes what a run stopped halfway left behind.
    void SetUp() override { clean(); }
    void TearDown() override { clean(); }
    // Only these two trees are removed, so any key a test seeds must lie below one of them.
    static void clean() {
        reg_delete_tree(HKEY_CURRENT_USER, "Software\\KolvariTest");
        reg_delete_tree(HKEY_LOCAL_MACHINE, "SOFTWARE\\KolvariTest");
    }

    // Takes the count once, then asks for indices 0 to n - 1. The map is keyed by name, so an
    // index that repeats a value makes the map smaller than n.
    std::map<std::string, RegValue> read_all(RegKey& key) {
        std::map<std::string, RegValue> out;
        const std::uint32_t n = key.value_count();
        for (std::uint32_t i = 0; i < n; ++i) {
            RegValue v = key.value_at(i);
            out[v.name] = v;
        }
        EXPECT_EQ(out.size(), n) << "every index gives a distinct value";
        return out;
    }

    win::WinPlatform p;
};

TEST_F(RegistryTest, EveryValueTypeIsReadWithItsNameAndOnlyTextsCarryText) {
    const std::string long_text(40000, 'x');  // beyond 32,767 characters
    const std::string euro_name = "Caf\xC3\xA9 \xE2\x82\xAC";
    // The empty name stands for the key's default value, which is counted and enumerated like the
    // others.
    reg_set_text(HKEY_CURRENT_USER, kKey, "", "default text");
    reg_set_text(HKEY_CURRENT_USER, kKey, "Expand", "%SystemRoot%\\tool.exe", REG_EXPAND_SZ);
    // The last character before .exe lies outside the basic plane, so it takes four bytes in UTF-8
    // and a surrogate pair in UTF-16.
    reg_set_text(HKEY_CURRENT_USER, kKey, euro_name, "C:\\Programme\\\xC3\xBC\xF0\x9F\x98\x80.exe");
    reg_set_text(HKEY_CURRENT_USER, kKey, "Long", long_text);
    // Stored as 24 bytes for 12 characters; a reader that always cut off the last character as a
    // terminator would lose the d.
    reg_set(HKEY_CURRENT_USER, kKey, "NoNul", REG_SZ, utf16_bytes(L"unterminated", false));
    // 6 bytes and a stray one make 7; the half character at the end must be dropped, which leaves
    // "odd".
    reg_set(HKEY_CURRENT_USER, kKey, "OddBytes", REG_SZ, utf16_bytes(L"odd", false) + "Z");
    // No bytes at all still counts as a text, an empty one, unlike the types below that carry
    // none.
    reg_set(HKEY_CURRENT_USER, kKey, "EmptyData", REG_SZ, "");
    // The length is given because the zero byte would otherwise end the string after one byte.
    reg_set(HKEY_CURRENT_USER, kKey, "Blob", REG_BINARY, std::string("\x01\x00\xFF", 3));
    reg_set_dword(HKEY_CURRENT_USER, kKey, "Number", 7);
    // Four characters and the added terminator give 10 bytes, ending in the double null that
    // closes a list.
    reg_set(HKEY_CURRENT_USER, kKey, "List", REG_MULTI_SZ, utf16_bytes(std::wstring(L"a\0b\0", 4), true));
    reg_set(HKEY_CURRENT_USER, kKey, "Big", REG_QWORD, std::string(8, '\x01'));
    reg_set(HKEY_CURRENT_USER, kKey, "Nothing", REG_NONE, "");
    // A type number without a REG_ name must be passed through as it is, not refused.
    reg_set(HKEY_CURRENT_USER, kKey, "Odd type", 42, "abc");

    auto key = p.reg_open(Hive::CurrentUser, kKey);
    const auto values = read_all(*key);
    ASSERT_EQ(values.size(), 13u);

    struct Expect {
        std::string name;
        std::uint32_t type;
        // nullopt means the value carries no text, which differs from an empty text as in
        // EmptyData.
        std::optional<std::string> text;
    };
    const std::vector<Expect> table = {
        {"", REG_SZ, "default text"},
        {"Expand", REG_EXPAND_SZ, "%SystemRoot%\\tool.exe"},  // kept unexpanded
        {euro_name, REG_SZ, "C:\\Programme\\\xC3\xBC\xF0\x9F\x98\x80.exe"},
        {"Long", REG_SZ, long_text},
        {"NoNul", REG_SZ, "unterminated"},
        {"OddBytes", REG_SZ, "odd"},
        {"EmptyData", REG_SZ, ""},
        {"Blob", REG_BINARY, std::nullopt},
        {"Number", REG_DWORD, std::nullopt},
        {"List", REG_MULTI_SZ, std::nullopt},
        {"Big", REG_QWORD, std::nullopt},
        {"Nothing", REG_NONE, std::nullopt},
        {"Odd type", 42, std::nullopt},
    };
    for (const auto& e : table) {
        const auto it = values.find(e.name);
        ASSERT_NE(it, values.end()) << "missing value '" << e.name << "'";
        EXPECT_EQ(it->second.type, e.type) << e.name;
        EXPECT_EQ(it->second.text, e.text) << e.name;
    }

    const std::string past_end = [&] {
        try {
            // Valid indices run from 0 to 12, so 13 is the first past the end.
            key->value_at(13);
        } catch (const PlatformError& e) {
            return std::string(e.what());
        }
        // Returned when nothing is thrown, so the prefix check below fails with a readable
        // message.
        return std::string("(no failure)");
    }();
    EXPECT_EQ(past_end.rfind("RegEnumValueW: ", 0), 0u) << past_end;
}

TEST_F(RegistryTest, ValuesThatGrowWhileTheKeyIsOpenAreReadWhole) {
    reg_set_text(HKEY_CURRENT_USER, kKey, "a", "short");
    reg_set_text(HKEY_CURRENT_USER, kKey, "b", "short");
    auto key = p.reg_open(Hive::CurrentUser, kKey);
    // Whichever value comes first holds "short", so the order of enumeration does not matter here.
    EXPECT_EQ(key->value_at(0).text, "short");  // buffers now fit the small values
    const std::string grown(50000, 'g');
    const std::string long_name(3000, 'n');
    // 50,000 characters take 100,000 bytes plus the terminator, so sizes taken when the key was
    // opened no longer suffice.
    reg_set_text(HKEY_CURRENT_USER, kKey, "b", grown);
    reg_set_text(HKEY_CURRENT_USER, kKey, long_name, "named at length");
    // The count is asked again through the same open key and must now include the added value.
    const auto values = read_all(*key);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values.at("b").text, grown);
    EXPECT_EQ(values.at(long_name).text, "named at length");
}

TEST_F(RegistryTest, NamedTextValues) {
    reg_set_text(HKEY_CURRENT_USER, kKey, "Path", "%ProgramFiles%\\App\\app.exe", REG_EXPAND_SZ);
    // 140,002 bytes with the terminator, so a fixed buffer of 64 KiB would not hold it.
    reg_set_text(HKEY_CURRENT_USER, kKey, "Long", std::string(70000, 'q'));
    reg_set_text(HKEY_CURRENT_USER, kKey, "", "unnamed");
    reg_set_dword(HKEY_CURRENT_USER, kKey, "Count", 3);
    auto key = p.reg_open(Hive::CurrentUser, kKey);
    EXPECT_EQ(key->string_value("Path"), "%ProgramFiles%\\App\\app.exe");
    EXPECT_EQ(key->string_value("Long"), std::string(70000, 'q'));
    EXPECT_EQ(key->string_value(""), "unnamed");
    try {
        key->string_value("Count");
        ADD_FAILURE() << "a number is not a text";
    } catch (const PlatformError& e) {
        // The message must name the type actually found, so that a reader of the log can see why
        // the value was refused.
        EXPECT_NE(std::string(e.what()).find("REG_DWORD"), std::string::npos) << e.what();
    }
    try {
        key->string_value("Missing");
        ADD_FAILURE() << "a missing value is a failure";
    } catch (const PlatformError& e) {
        EXPECT_NE(std::string(e.what()).find("RegQueryValueExW"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(win::system_message(ERROR_FILE_NOT_FOUND)), std::string::npos) << e.what();
    }
}

TEST_F(RegistryTest, SubkeysOfTheNativeViewAreWalkedByIndex) {
    const std::string base = "SOFTWARE\\KolvariTest\\Uninstall";
    reg_set_text(HKEY_LOCAL_MACHINE, base + "\\{B-app}", "DisplayName", "Beta");
    reg_set_text(HKEY_LOCAL_MACHINE, base + "\\A app \xC3\xA9", "DisplayName", "Alpha \xC3\xA9");
    reg_create_key(HKEY_LOCAL_MACHINE, base + "\\Empty");
    auto key = p.reg_open(Hive::LocalMachine, base);
    ASSERT_EQ(key->subkey_count(), 3u);
    EXPECT_EQ(key->value_count(), 0u);
    std::map<std::string, std::uint32_t> value_counts;
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < 3; ++i) {
        auto sub = key->open_subkey(key->subkey_name_at(i));
        const std::uint32_t n = sub->value_count();
        if (n == 1) names.push_back(sub->string_value("DisplayName"));
        value_counts[std::to_string(n)]++;
        EXPECT_EQ(sub->subkey_count(), 0u);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha \xC3\xA9", "Beta"}));
    EXPECT_EQ(value_counts["0"], 1u);
    try {
        key->open_subkey("Missing");
        ADD_FAILURE() << "a subkey that is not there cannot be opened";
    } catch (const SystemError& e) {
        EXPECT_EQ(e.fault(), Fault::Missing) << e.what();
        EXPECT_NE(std::string(e.what()).find("RegOpenKeyExW"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(base + "\\Missing"), std::string::npos) << e.what();
    }
    // Named without being opened, in the same order.
    std::vector<std::string> keys;
    for (std::uint32_t i = 0; i < 3; ++i) keys.push_back(key->subkey_name_at(i));
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"A app \xC3\xA9", "Empty", "{B-app}"}));
    EXPECT_THROW(key->subkey_name_at(3), PlatformError);
}

// HKEY_USERS lists the process's own hive under its SID, which names the
// account the process runs as; a key written through HKEY_CURRENT_USER is
// read there too. A SID no account has names the call and the system's text.
TEST_F(RegistryTest, TheLoadedHivesAndTheAccountsTheirSidsName) {
    const std::string sid = p.process_user_sid();
    EXPECT_EQ(sid.rfind("S-1-5-", 0), 0u) << sid;
    auto users = p.reg_open(Hive::Users, "");
    std::vector<std::string> hives;
    for (std::uint32_t i = 0; i < users->subkey_count(); ++i) hives.push_back(users->subkey_name_at(i));
    EXPECT_NE(std::find(hives.begin(), hives.end(), sid), hives.end()) << "the process's hive is loaded";

    reg_set_text(HKEY_CURRENT_USER, kKey, "Seen", "through HKEY_USERS");
    EXPECT_EQ(p.reg_open(Hive::Users, sid + "\\" + kKey)->string_value("Seen"), "through HKEY_USERS");

    wchar_t user[256];
    DWORD chars = 256;
    ASSERT_TRUE(GetUserNameW(user, &chars));
    const std::string account = p.account_name(sid);
    EXPECT_EQ(account.substr(account.rfind('\\') + 1), win::narrow(user)) << account;
    try {
        p.account_name("S-1-5-21-1-2-3-999999");
        ADD_FAILURE() << "named an account no SID has";
    } catch (const PlatformError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("LookupAccountSidW 'S-1-5-21-1-2-3-999999': ", 0), 0u) << e.what();
    }
    EXPECT_THROW(p.account_name("not a SID"), PlatformError);
}

TEST_F(RegistryTest, AMissingKeyNamesTheCallThePathAndTheSystemText) {
    try {
        p.reg_open(Hive::CurrentUser, "Software\\KolvariTest\\Missing");
        ADD_FAILURE() << "opened a missing key";
    } catch (const PlatformError& e) {
        // The whole text is compared, so the hive must be spelled out in front of the path.
        EXPECT_EQ(std::string(e.what()), "RegOpenKeyExW 'HKEY_CURRENT_USER\\Software\\KolvariTest\\Missing': " +
                                             win::system_message(ERROR_FILE_NOT_FOUND));
    }
}

}  // namespace
}  // namespace kolvari
