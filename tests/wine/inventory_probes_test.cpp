// The inventory probes against the real backend in the seeded prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "base/concerns.h"
#include "base/diag_log.h"
#include "com_environment.h"
#include "log_lines.h"
#include "scan/inventory_rules.h"
#include "scan/probes.h"
#include "win/error.h"
#include "win/raii.h"
#include "win/wide.h"
#include "win/win_platform.h"
#include "wine_support.h"

namespace kolvari {
namespace {

using namespace winetest;
using Strings = std::vector<std::string>;

// Static initialisation registers the COM set-up ahead of the first test, and googletest deletes
// the object at the end.
const auto* const com_env = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

const std::string kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The 64-bit registry view is asked for whatever the bitness of the test program. Any failure to
// open counts as the key not being there.
bool key_exists(HKEY root, const std::string& path) {
    win::UniqueHKey key;
    return RegOpenKeyExW(root, win::widen(path).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.put()) == ERROR_SUCCESS;
}

std::string own_image_name() {
    wchar_t buf[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    const std::string path = win::narrow(buf, n);
    // With no backslash find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is
    // returned.
    return path.substr(path.find_last_of('\\') + 1);
}

// Shared base of the inventory tests. It points the probes' global platform at p, opens a log file
// and empties the concern list, so that what a test finds there afterwards comes from its own
// probe calls. Derived fixtures call its SetUp first and its TearDown last.
class InventoryWineTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_platform(&p);
        log_path = winetest::desktop_dir() + "\\kolvari_inventory_test.log";
        ASSERT_FALSE(diag_log().open(log_path));
        master_concerns.clear();
    }
    void TearDown() override {
        // Closing comes first, because the open log file could otherwise block its own removal.
        diag_log().close();
        p.remove_file(log_path);
        master_concerns.clear();
    }

    Strings log_lines() { return testlog::log_lines(read_file(log_path)); }

    win::WinPlatform p;
    std::string log_path;
};

// ---- Processes ----

TEST_F(InventoryWineTest, TheTestsOwnProcessIsListedWithAPlausibleMemoryFigure) {
    // Both sides are lowered before comparing, since Windows file names ignore case and the
    // process list may spell the name differently.
    const std::string me = ascii_lower(own_image_name());
    const ResultList rows = get_processes();
    const auto mine = std::find_if(rows.begin(), rows.end(),
                                   [&](const Record& r) { return ascii_lower(r.text("Process Name")) == me; });
    ASSERT_NE(mine, rows.end()) << me << " is not among " << rows.size() << " rows";
    // get_if gives null for a null pointer as well as for another type, so the next check catches
    // both a missing field and a figure stored as text.
    const double* mb = std::get_if<double>(mine->find("Memory (MB)"));
    ASSERT_NE(mb, nullptr);
    EXPECT_GT(*mb, 1.0);
    EXPECT_LT(*mb, 2000.0);
    EXPECT_EQ(mine->text("AI Status"), "Healthy");
    // Rounding to two places again must change nothing: 12.34 stays 12.34, whereas an unrounded
    // 12.3456 would differ.
    EXPECT_EQ(*mb, round_places(*mb, 2));

    // Wine's own service processes are there too.
    const auto raw = p.list_processes();
    EXPECT_GE(raw.size(), 3u);
    EXPECT_TRUE(std::any_of(raw.begin(), raw.end(),
                            [](const ProcessEntry& e) { return ascii_lower(e.name) == "services.exe"; }));
    EXPECT_EQ(log_lines(), Strings{"INFO - Scanning running processes..."});
}

TEST_F(InventoryWineTest, ProcessesThatComeAndGoDuringTheWalkDoNotDisturbIt) {
    // Both variables are shared with the churn thread, which polls stop and counts up started, so
    // they have to be atomic.
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::thread churn([&] {
        const std::wstring cmd = win::widen(system_dir() + "\\cmd.exe");
        while (!stop) {
            STARTUPINFOW si{};
            si.cb = sizeof si;
            PROCESS_INFORMATION pi{};
            // CreateProcessW may write into its command line, so it needs a buffer of its own and
            // not a literal.
            std::wstring line = L"cmd.exe /c exit 0";
            // A failed start ends the thread early. The walk below then runs into its upper limit
            // and the final count shows the failure.
            if (!CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                                &si, &pi))
                break;
            // Owning both handles here closes them on every round; otherwise each short-lived
            // process would leave two behind.
            win::UniqueHandle process(pi.hProcess);
            win::UniqueHandle thread(pi.hThread);
            ++started;
            // Waiting for the child keeps the churn to about one process at a time, with ten
            // seconds as the limit for one that hangs.
            WaitForSingleObject(process.get(), 10000);
        }
    });
    const std::string me = ascii_lower(own_image_name());
    // At least 30 walks are made, and more while fewer than three children have started. The break
    // below ends a stalled run once i reaches 301. Until the join only EXPECT is used: an ASSERT
    // would return with the thread still joinable, and its destructor would terminate the program.
    for (int i = 0; i < 30 || started < 3; ++i) {
        const auto raw = p.list_processes();
        // This process lives through every walk, so each list must hold it with a non-zero memory
        // figure, whatever else vanishes meanwhile.
        const bool found = std::any_of(raw.begin(), raw.end(), [&](const ProcessEntry& e) {
            return ascii_lower(e.name) == me && e.resident_bytes && *e.resident_bytes > 0;
        });
        EXPECT_TRUE(found);
        const ResultList rows = get_processes();  // rows only for processes whose memory was read
        EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](const Record& r) {
            return std::holds_alternative<double>(*r.find("Memory (MB)"));
        }));
        if (i > 300) break;
    }
    // The flag must be set before join, since the thread has no other regular way out of its loop.
    stop = true;
    churn.join();
    EXPECT_GE(started.load(), 3);
}

// ---- Services ----

Record service_row(const std::string& label, const char* status, const char* start, const char* verdict) {
    return Record{{"Service Name", label},
                  {"Status", std::string(status)},
                  {"Start Type", std::string(start)},
                  {"AI Status", std::string(verdict)}};
}

const std::string kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

// Services registered for one test and deleted with the object. They point at
// a program that does not exist and are never started.
class SeededServices {
public:
    SeededServices() : manager_(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {}
    // The body runs before the members are destroyed, so manager_ is still open here. A service
    // marked for deletion disappears once its last handle is closed, which is why each handle
    // lives for one round only.
    ~SeededServices() {
        for (const std::string& name : names_) {
            win::UniqueScHandle service(OpenServiceW(manager_.get(), win::widen(name).c_str(), DELETE));
            if (service) DeleteService(service.get());
        }
    }
    // Tests must check this before add, which needs the open manager.
    bool ok() const { return static_cast<bool>(manager_); }
    // An empty display name is passed as null, and the service manager then shows the service
    // under its own name. The widened temporaries last until CreateServiceW has returned.
    void add(const std::string& name, const std::string& display, DWORD start, bool delayed = false) {
        win::UniqueScHandle service(CreateServiceW(
            manager_.get(), win::widen(name).c_str(), display.empty() ? nullptr : win::widen(display).c_str(),
            SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, start, SERVICE_ERROR_IGNORE,
            L"C:\\windows\\kolvari-missing-service.exe", nullptr, nullptr, nullptr, nullptr, nullptr));
        // A failed ASSERT leaves only this function; the calling test is marked as failed but goes
        // on.
        ASSERT_TRUE(service) << win::api_error("CreateServiceW");
        // The name is noted only after creation succeeded, so the destructor never deletes a
        // service that was there before.
        names_.push_back(name);
        if (delayed) {
            SERVICE_DELAYED_AUTO_START_INFO info{TRUE};
            if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &info)) {
                // Wine 8 refuses this level; the mark goes where Windows keeps it.
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
                reg_set_dword(HKEY_LOCAL_MACHINE, kServicesKey + "\\" + name, "DelayedAutostart", 1);
            }
        }
    }

private:
    win::UniqueScHandle manager_;
    std::vector<std::string> names_;
};

// Whether a service carries the delayed-start mark where Windows keeps it.
bool marked_delayed(const std::string& name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    // The flag admits a DWORD only, so a value of another type gives false, as does a missing
    // value or key.
    return RegGetValueW(HKEY_LOCAL_MACHINE, win::widen(kServicesKey + "\\" + name).c_str(), L"DelayedAutostart",
                        RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr, &value, &size) == ERROR_SUCCESS &&
           value == 1;
}

// The start type the service manager itself reports for a service.
std::optional<DWORD> manager_start_type(SC_HANDLE manager, const std::string& name) {
    win::UniqueScHandle service(OpenServiceW(manager, win::widen(name).c_str(), SERVICE_QUERY_CONFIG));
    if (!service) return std::nullopt;
    // The structure is followed by the strings it points to, so the buffer must be larger than the
    // structure itself. 8192 bytes is the most this call asks for.
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    if (!QueryServiceConfigW(service.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()),
                             static_cast<DWORD>(buffer.size()), &needed))
        return std::nullopt;
    return reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data())->dwStartType;
}

TEST_F(InventoryWineTest, SeededStoppedAutomaticServicesAreJudged) {
    SeededServices seeded;
    ASSERT_TRUE(seeded.ok()) << win::api_error("OpenSCManagerW");
    // The last character is two bytes of UTF-8, which checks that names come through the wide API
    // and back unharmed.
    seeded.add("KolvariTestAuto", "Kolvari Stopped Auto \xC3\xA9", SERVICE_AUTO_START);
    seeded.add("KolvariTestDelayed", "Kolvari Delayed Start", SERVICE_AUTO_START, true);
    // The odd capitals show that the name is matched without regard to case: this service is
    // stopped and automatic like the first, yet is expected as healthy and without a concern.
    seeded.add("KolvariTestGoogle", "Kolvari gOOgle Updater", SERVICE_AUTO_START);
    seeded.add("KolvariTestNoDisplay", "", SERVICE_AUTO_START);
    seeded.add("KolvariTestManual", "Kolvari Manual", SERVICE_DEMAND_START);
    seeded.add("KolvariTestDisabled", "Kolvari Disabled", SERVICE_DISABLED);
    // The delayed one really is marked, and still counts as automatic below.
    EXPECT_TRUE(marked_delayed("KolvariTestDelayed"));
    EXPECT_FALSE(marked_delayed("KolvariTestAuto"));

    ResultList ours;
    // The prefix also catches KolvariTestNoDisplay, whose label is its service name.
    for (const Record& r : get_services())
        if (r.text("Service Name").rfind("Kolvari", 0) == 0) ours.push_back(r);
    // Sorting makes the result independent of the listing order. It goes by byte value: a space
    // comes before T, so KolvariTestNoDisplay is last, and capitals come before small letters, so
    // gOOgle follows Stopped.
    std::sort(ours.begin(), ours.end(),
              [](const Record& a, const Record& b) { return a.text("Service Name") < b.text("Service Name"); });
    EXPECT_EQ(ours,
              (ResultList{
                  service_row("Kolvari Delayed Start", "stopped", "automatic", "ALERT: Auto-Service Stopped"),
                  service_row("Kolvari Disabled", "stopped", "disabled", "Healthy"),
                  service_row("Kolvari Manual", "stopped", "manual", "Healthy"),
                  service_row("Kolvari Stopped Auto \xC3\xA9", "stopped", "automatic", "ALERT: Auto-Service Stopped"),
                  service_row("Kolvari gOOgle Updater", "stopped", "automatic", "Healthy"),
                  service_row("KolvariTestNoDisplay", "stopped", "automatic", "ALERT: Auto-Service Stopped"),
              }));
    Strings concerns = master_concerns.entries();
    std::sort(concerns.begin(), concerns.end());
    // The concern list is not filtered, so this also requires that none of Wine's own services
    // raises one.
    EXPECT_EQ(concerns, (Strings{"Service: Stopped Auto-Service (Kolvari Delayed Start)",
                                 "Service: Stopped Auto-Service (Kolvari Stopped Auto \xC3\xA9)",
                                 "Service: Stopped Auto-Service (KolvariTestNoDisplay)"}));
}

// The start types read from the registry give, for every service, the words
// the service manager's own answer gives.
TEST_F(InventoryWineTest, StartWordsFromTheRegistryAreTheServiceManagersWords) {
    SeededServices seeded;
    ASSERT_TRUE(seeded.ok()) << win::api_error("OpenSCManagerW");
    seeded.add("KolvariTestAuto", "Kolvari Auto", SERVICE_AUTO_START);
    seeded.add("KolvariTestManual", "Kolvari Manual", SERVICE_DEMAND_START);
    seeded.add("KolvariTestDisabled", "Kolvari Disabled", SERVICE_DISABLED);

    // A second connection of the test's own, with only the right to connect, gives answers that do
    // not pass through the platform code.
    win::UniqueScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    ASSERT_TRUE(manager) << win::api_error("OpenSCManagerW");
    std::map<std::string, std::string> ours, managers;
    auto cursor = p.list_services();
    // The entry is reset after each round, so a field the cursor leaves unset cannot keep the
    // value of the service before.
    for (ServiceEntry s; cursor->next(s); s = ServiceEntry{}) {
        ASSERT_TRUE(s.name && s.start_type);
        ours[*s.name] = service_start_word(*s.start_type);
        const auto start = manager_start_type(manager.get(), *s.name);
        ASSERT_TRUE(start) << *s.name << ": " << win::api_error("QueryServiceConfigW");
        managers[*s.name] = service_start_word(*start);
    }
    // Comparing the maps reports every differing service at once, by name, instead of stopping at
    // the first.
    EXPECT_EQ(ours, managers);
    EXPECT_EQ(ours["KolvariTestAuto"], "automatic");
    EXPECT_EQ(ours["KolvariTestManual"], "manual");
    EXPECT_EQ(ours["KolvariTestDisabled"], "disabled");
    // Wine's own services are among them, with more than one kind of start.
    std::set<std::string> kinds;
    // The seeded services are left out, as they alone would supply three kinds.
    for (const auto& [name, word] : ours)
        if (name.rfind("KolvariTest", 0) != 0) kinds.insert(word);
    // Three of these are seeded, so at least five must be Wine's.
    EXPECT_GE(ours.size(), 8u);
    EXPECT_GE(kinds.size(), 2u);
}

// A usable registry value is what is read, even where the manager still holds
// an older start type (a value edited in the registry counts from the next
// start of Windows). A service whose value is missing or cannot be taken as a
// start type is asked about through the manager, with the manager's words:
// each of those values would read as another start type if it were taken.
TEST_F(InventoryWineTest, TheStartValueIsReadWhenUsableAndTheManagerIsAskedOtherwise) {
    // One service to create with start, the raw registry value then put in place of its Start
    // value, and the word expected from the probe.
    struct Case {
        const char* name;
        DWORD start;
        DWORD type;  // REG_NONE: the value is deleted
        std::string bytes;
        const char* word;
    };
    const DWORD disabled = SERVICE_DISABLED;
    const DWORD out_of_range = 9;
    // Copies the value as it lies in memory; on a little-endian machine 9 becomes the bytes 09 00
    // 00 00.
    const auto dword = [](const DWORD& v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); };
    // In the last four cases the manager's word differs from what a careless read would give. The
    // text value holds the bytes of 2, which would be automatic, but manual is expected. The
    // single byte 4 would be disabled, but automatic is expected. A missing value taken as 0 would
    // be boot. 9 lies above the highest start type, 4. The explicit lengths keep zero bytes inside
    // the strings.
    const std::vector<Case> cases = {
        {"KolvariTestEdited", SERVICE_DEMAND_START, REG_DWORD, dword(disabled), "disabled"},
        {"KolvariTestNoStart", SERVICE_DISABLED, REG_NONE, "", "disabled"},
        {"KolvariTestTextStart", SERVICE_DEMAND_START, REG_SZ, std::string("\x02\0\0\0", 4), "manual"},
        {"KolvariTestShortStart", SERVICE_AUTO_START, REG_BINARY, std::string("\x04", 1), "automatic"},
        {"KolvariTestOutOfRange", SERVICE_DISABLED, REG_DWORD, dword(out_of_range), "disabled"},
    };
    SeededServices seeded;
    ASSERT_TRUE(seeded.ok()) << win::api_error("OpenSCManagerW");
    for (const Case& c : cases) {
        // The service is created first and its value changed behind the manager's back, so the
        // manager still holds the start type given here.
        seeded.add(c.name, std::string("Kolvari ") + c.name, c.start);
        const std::wstring key = win::widen(kServicesKey + "\\" + c.name);
        if (c.type == REG_NONE)
            ASSERT_EQ(RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Start"), ERROR_SUCCESS);
        else
            reg_set(HKEY_LOCAL_MACHINE, kServicesKey + "\\" + c.name, "Start", c.type, c.bytes);
    }

    std::map<std::string, std::string> words;
    auto cursor = p.list_services();
    for (ServiceEntry s; cursor->next(s); s = ServiceEntry{})
        if (s.name && s.name->rfind("KolvariTest", 0) == 0 && s.start_type)
            words[*s.name] = service_start_word(*s.start_type);
    // A service that was not read compares as an empty word and fails here.
    for (const Case& c : cases) EXPECT_EQ(words[c.name], c.word) << c.name;
    EXPECT_EQ(words.size(), cases.size());
}

TEST_F(InventoryWineTest, WinesServicesAreListedWithStateAndStartWords) {
    // The words for the seven states a Windows service can report; any other text in a row fails
    // the test.
    const std::set<std::string> states = {"stopped",          "start_pending", "stop_pending", "running",
                                          "continue_pending", "pause_pending", "paused"};
    const std::set<std::string> starts = {"boot", "system", "automatic", "manual", "disabled"};
    const ResultList rows = get_services();
    ASSERT_GE(rows.size(), 5u);
    std::set<std::string> seen_states, seen_starts, labels;
    for (const Record& r : rows) {
        EXPECT_EQ(states.count(r.text("Status")), 1u) << r.text("Service Name") << ": " << r.text("Status");
        EXPECT_EQ(starts.count(r.text("Start Type")), 1u) << r.text("Service Name") << ": " << r.text("Start Type");
        EXPECT_FALSE(r.text("Service Name").empty());
        seen_states.insert(r.text("Status"));
        seen_starts.insert(r.text("Start Type"));
        labels.insert(r.text("Service Name"));
    }
    EXPECT_EQ(seen_states.count("running"), 1u);
    EXPECT_EQ(seen_starts.count("manual"), 1u);
    // Windows Management Instrumentation has been started by the COM set-up's use of WMI or
    // by the service manager; either way it is a service of Wine's.
    // Wine's event log runs from the start; its print spooler waits to be asked.
    const auto has = [&](const Record& wanted) { return std::find(rows.begin(), rows.end(), wanted) != rows.end(); };
    EXPECT_TRUE(has(service_row("Event Log", "running", "automatic", "Healthy")));
    EXPECT_TRUE(has(service_row("Print Spooler", "stopped", "manual", "Healthy")));

    // Every service the manager names is read fully and becomes exactly one row.
    auto cursor = p.list_services();
    std::size_t listed = 0;
    ServiceEntry s;
    while (cursor->next(s)) {
        ++listed;
        EXPECT_TRUE(s.name && s.display_name && s.state && s.start_type) << s.name.value_or("(no name)");
    }
    // Equal counts mean the probe dropped no service and listed none twice.
    EXPECT_EQ(listed, rows.size());
    EXPECT_EQ(log_lines(), Strings{"INFO - Scanning Windows services..."});
}

// ---- Drivers ----

TEST_F(InventoryWineTest, SignedDriversAreReadWithoutFailure) {
    const ResultList rows = get_drivers();
    // A second, direct query supplies the expected number of rows. Devices whose name is null or
    // empty are not counted, as the probe is expected to leave them out.
    auto raw = p.wmi_connect("")->list("Win32_PnPSignedDriver", {"DeviceName", "DriverVersion"});
    std::size_t named = 0;
    WmiObject o;
    while (raw->next(o)) {
        const auto name = wmi_text(o.get("DeviceName"), "DeviceName");
        if (name && !name->empty()) ++named;
    }
    EXPECT_EQ(rows.size(), named);  // Wine may list none
    for (const Record& r : rows) EXPECT_FALSE(r.text("Version").empty());
    // Only the concern for a refused query is ruled out; others may depend on the drivers found.
    for (const std::string& c : master_concerns.entries()) EXPECT_NE(c, "Drivers: Permission Denied during scan.");
    EXPECT_EQ(log_lines(), Strings{"INFO - Scanning PNP Drivers..."});
}

// ---- Installed programs ----

class InstalledProgramsTest : public InventoryWineTest {
protected:
    void SetUp() override {
        InventoryWineTest::SetUp();
        // This has to be noted before the test seeds anything, because writing an entry creates
        // the key when it is missing.
        user_key_existed = key_exists(HKEY_CURRENT_USER, kUninstall);
        clean();
    }
    void TearDown() override {
        clean();
        // The whole key is removed only if this test brought it into being; otherwise just the
        // seeded subkeys go.
        if (!user_key_existed) reg_delete_tree(HKEY_CURRENT_USER, kUninstall);
        InventoryWineTest::TearDown();
    }
    // Runs before the test as well as after it, so entries left by an aborted run cannot end up in
    // the first listing. Both hives are covered, whichever one a test wrote to.
    void clean() {
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
            for (const std::string& sub : seeded) reg_delete_tree(root, kUninstall + "\\" + sub);
    }

    const std::string odd_key = "KolvariTest.Odd\x01\x1F \xC3\xA9\xE6\x97\xA5";
    // Besides control characters and three-byte sequences this holds a four-byte one, which
    // becomes a surrogate pair in UTF-16. The name must come back unchanged, tab included.
    const std::string odd_name = "Kolvari \t odd\x01\x1F \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 caf\xC3\xA9";
    // Must be declared after odd_key, as members are initialised in order of declaration and the
    // list copies it.
    const Strings seeded = {"KolvariTest.Alpha", "KolvariTest.Both", "KolvariTest.NoName", "KolvariTest.Dword",
                            odd_key};
    // Starts as true so that TearDown leaves the user's key alone if SetUp never got as far as
    // looking.
    bool user_key_existed = true;
};

TEST_F(InstalledProgramsTest, SeededUninstallEntriesGiveExactlyTheirRowsAmongWinesOwn) {
    // Taken before seeding, this is the list of entries that must come back unchanged next to the
    // new ones.
    const ResultList before = get_installed_programs();

    reg_set_text(HKEY_LOCAL_MACHINE, kUninstall + "\\KolvariTest.Alpha", "DisplayName", "Kolvari Alpha Tool");
    reg_set_text(HKEY_LOCAL_MACHINE, kUninstall + "\\KolvariTest.Both", "DisplayName", "Kolvari Both Hives");
    // An entry without DisplayName must give no row.
    reg_set_text(HKEY_LOCAL_MACHINE, kUninstall + "\\KolvariTest.NoName", "UninstallString", "msiexec /x {0}");
    // A DisplayName that is a number and not text must give no row either; a row made from the 7
    // would turn up among the others.
    reg_set_dword(HKEY_LOCAL_MACHINE, kUninstall + "\\KolvariTest.Dword", "DisplayName", 7);
    reg_set_text(HKEY_LOCAL_MACHINE, kUninstall + "\\" + odd_key, "DisplayName", odd_name);
    // The same program in the second hive is expected as a second row, so equal names are not
    // merged.
    reg_set_text(HKEY_CURRENT_USER, kUninstall + "\\KolvariTest.Both", "DisplayName", "Kolvari Both Hives");

    const ResultList after = get_installed_programs();
    Strings ours;
    ResultList others;
    for (const Record& r : after) {
        EXPECT_EQ(r.text("AI Status"), "Healthy");
        if (r.text("Program Name").rfind("Kolvari ", 0) == 0)
            ours.push_back(r.text("Program Name"));
        else
            others.push_back(r);
    }
    // Subkeys come in name order under Wine; the hives one after the other.
    EXPECT_EQ(ours, (Strings{"Kolvari Alpha Tool", "Kolvari Both Hives", odd_name, "Kolvari Both Hives"}));
    EXPECT_EQ(others, before);
    // The probe ran twice, before and after seeding, and logs one line a run.
    EXPECT_EQ(log_lines(), Strings(2, "INFO - Scanning installed programs..."));
}

// ---- Browser extensions ----

class ExtensionsWineTest : public InventoryWineTest {
protected:
    void SetUp() override {
        InventoryWineTest::SetUp();
        local = profile_dir() + "\\AppData\\Local";
        // What existed is noted before anything is created, since TearDown decides by it how much
        // to remove.
        google_existed = p.dir_exists(local + "\\Google");
        edge_existed = p.dir_exists(local + "\\Microsoft\\Edge");
        chrome = local + "\\Google\\Chrome\\User Data\\Default\\Extensions";
        edge = local + "\\Microsoft\\Edge\\User Data\\Default\\Extensions";
        // Extensions already present would add rows to the exact lists compared below, so the test
        // stops here.
        ASSERT_FALSE(p.dir_exists(chrome)) << "the prefix already holds Chrome extensions";
        ASSERT_FALSE(p.dir_exists(edge)) << "the prefix already holds Edge extensions";
    }
    void TearDown() override {
        remove_tree(google_existed ? local + "\\Google\\Chrome" : local + "\\Google");
        remove_tree(edge_existed ? edge : local + "\\Microsoft\\Edge");
        InventoryWineTest::TearDown();
    }
    // Builds the layout a browser uses: a folder for the ID, in it one for the version, and the
    // manifest inside that.
    void add(const std::string& root, const std::string& id, const std::string& manifest) {
        make_dirs(root + "\\" + id + "\\1.0_0");
        write_file(root + "\\" + id + "\\1.0_0\\manifest.json", manifest);
    }

    std::string local, chrome, edge;
    bool google_existed = false, edge_existed = false;
};

TEST_F(ExtensionsWineTest, GoodManifestsGiveRowsAndEachBadOneOneWarning) {
    add(chrome, "goodchrome", R"({"name": "Good Chrome Extension", "manifest_version": 3})");
    // Without a name the row is expected to show the ID in its place.
    add(chrome, "noname", R"({"version": "1.0"})");
    // The placeholder for a translated name is expected in the row as it stands, not looked up.
    add(chrome, "localised", R"({"name": "__MSG_extName__"})");
    // The JSON after the byte order mark is well formed; the mark alone is what makes this one
    // count as bad.
    add(chrome, "bom", "\xEF\xBB\xBF{\"name\": \"Marked\"}");
    add(chrome, "notjson", "not json at all");
    // A lone E9 byte followed by a quotation mark is not valid UTF-8.
    add(chrome, "badutf8", "{\"name\": \"caf\xE9\"}");
    // An ID folder without a version folder has no manifest to read and must give a warning.
    make_dirs(chrome + "\\emptyid");
    make_dirs(chrome + "\\fileonly");
    // The manifest sits directly in the ID folder, one level too high, so it must not be used.
    write_file(chrome + "\\fileonly\\manifest.json", R"({"name": "misplaced"})");
    // A plain file next to the ID folders is passed over without a row or a warning.
    write_file(chrome + "\\stray.txt", "not an extension");
    add(edge, "goodedge", "{\"name\": \"Edge \xE6\x97\xA5\xE6\x9C\xAC Helper\"}");
    // This is valid JSON, but an array has no name member to look up.
    add(edge, "nonobject", R"(["name", "list"])");
    // 100000 nested arrays could exhaust the stack of a parser that recurses without a limit. The
    // expected result is a warning like any other, with the scan going on.
    add(edge, "deep", std::string(100000, '[') + std::string(100000, ']'));
    std::string huge = "{\"name\":\"Huge Manifest\",\"pad\":\"";
    // 50u << 20 is 52428800 bytes of padding. Size alone is no reason to reject a manifest, so
    // this one must still give its row.
    huge.append(50u << 20, 'x');
    huge += "\"}";
    add(edge, "huge", huge);
    huge.clear();

    const ResultList rows = get_browser_extensions();
    // The file system decides the order within a browser; Chrome comes before Edge.
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> chrome_rows, edge_rows;
    bool edge_started = false;
    for (const Record& r : rows) {
        EXPECT_EQ(r.text("AI Status"), "Healthy");
        const auto entry = std::make_pair(r.text("ID"), std::make_pair(r.text("Browser"), r.text("Extension Name")));
        if (r.text("Browser") == "Edge") edge_started = true;
        // The flag flips at the first Edge row and stays set, so a Chrome row after it is compared
        // with Edge and fails. That checks the order of the browsers without fixing the order
        // inside each.
        EXPECT_EQ(r.text("Browser"), edge_started ? "Edge" : "Chrome");
        (edge_started ? edge_rows : chrome_rows).push_back(entry);
    }
    // The ID is the first part of each pair, so the rows are sorted by ID.
    std::sort(chrome_rows.begin(), chrome_rows.end());
    std::sort(edge_rows.begin(), edge_rows.end());
    using Row = std::pair<std::string, std::pair<std::string, std::string>>;
    EXPECT_EQ(chrome_rows, (std::vector<Row>{{"goodchrome", {"Chrome", "Good Chrome Extension"}},
                                             {"localised", {"Chrome", "__MSG_extName__"}},
                                             {"noname", {"Chrome", "noname"}}}));
    EXPECT_EQ(edge_rows, (std::vector<Row>{{"goodedge", {"Edge", "Edge \xE6\x97\xA5\xE6\x9C\xAC Helper"}},
                                           {"huge", {"Edge", "Huge Manifest"}}}));

    const Strings lines = log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "INFO - Scanning browser extensions...");
    std::set<std::string> warned;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string prefix = "WARNING - Could not parse extension ";
        ASSERT_EQ(lines[i].rfind(prefix, 0), 0u) << lines[i];
        const std::string rest = lines[i].substr(prefix.size());
        // The text up to the colon is the ID. insert reports false for one already seen, so a
        // second warning about the same extension fails.
        EXPECT_TRUE(warned.insert(rest.substr(0, rest.find(':'))).second) << "twice: " << lines[i];
    }
    // The set must match exactly: a warning for stray.txt or for an extension that gave a row
    // would fail here, as would a bad manifest passed over in silence.
    EXPECT_EQ(warned, (std::set<std::string>{"bom", "notjson", "badutf8", "emptyid", "fileonly", "nonobject", "deep"}));
}

}  // namespace
}  // namespace kolvari
