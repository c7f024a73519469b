#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/concerns.h"
#include "base/diag_log.h"
#include "fake_platform.h"
#include "probe_fixture.h"
#include "scan/rule_catalogue.h"
#include "scan/benchmark_workload.h"
#include "scan/hardware_rules.h"
#include "scan/probes.h"

namespace kolvari {
namespace {

using twin::FakePlatform;
using Strings = std::vector<std::string>;

// The literal is split because C is a hexadecimal digit: written as one string, "\xB0C" would be
// read as a single escape too large for a char. The two bytes before it are the degree sign in
// UTF-8.
constexpr const char* kDegC =
    "\xC2\xB0"
    "C";
// In microseconds, the unit add_micros takes, so that file times in the crash tests can be written
// as hours before or after the clock.
constexpr std::int64_t kHour = 3600 * kMicrosPerSecond;

WmiValue text(const std::string& s) { return WmiValue::of_text(s); }

// A probe run against the twin, with the diagnostic log open on a host folder.
class HardwareProbesTest : public twin::ProbeFixture {
protected:
    // A machine that answers every hardware read plainly.
    void healthy_machine() {
        // Assigning instances replaces the rows of an earlier case, but errors and fail_after set
        // on a class or namespace stay. Loops that set those must also clear fake.wmi before
        // calling this again.
        fake.wmi_class("root\\cimv2", "Win32_ComputerSystem").instances = {
            FakePlatform::object({{"Manufacturer", text("Contoso")}, {"Model", text("Desk 5")}})};
        fake.wmi_class("root\\cimv2", "Win32_BIOS").instances = {FakePlatform::object(
            {{"SMBIOSBIOSVersion", text("1.2.3")}, {"ReleaseDate", text("20260101000000.000000+000")}})};
        // 3132 tenths of a kelvin are 313.2 K, and 313.2 - 273.15 = 40.05, which the probe shows
        // as 40.1.
        fake.wmi_class("root\\wmi", "MSAcpi_ThermalZoneTemperature").instances = {
            FakePlatform::object({{"CurrentTemperature", WmiValue::of_i4(3132)}})};  // 40.05 °C
    }
};

// Each probe logs its INFO line before doing any work, so this line is expected on failure too,
// with the ERROR line after it.
const Strings kHardwareInfoLine = {"INFO - Getting Model/BIOS/Temp info..."};
const Strings kWheaLine = {"INFO - Checking WHEA logs for hardware stability..."};
const Strings kCrashLine = {"INFO - Checking for recent crash dumps..."};

// Takes its first list by value, so appending a case's error line leaves the shared constants
// above unchanged.
Strings with(Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- get_hardware_info ----------------------------------------------------

TEST_F(HardwareProbesTest, HealthyMachineGivesModelBiosAndTemperature) {
    healthy_machine();
    const HardwareSummary s = get_hardware_info();
    EXPECT_EQ(s.model, "Contoso Desk 5");
    EXPECT_EQ(s.bios, "1.2.3");
    EXPECT_EQ(s.temp, std::string("40.1") + kDegC);
    EXPECT_TRUE(master_concerns.entries().empty());
    EXPECT_EQ(log_lines(), kHardwareInfoLine);
    // Pins both the order of the three reads and the properties asked for. The order matters to
    // the failure tests: a failure in one of the first two reads means the temperature is not read
    // at all.
    EXPECT_EQ(fake.wmi_lists, (Strings{"root\\cimv2:Win32_ComputerSystem:Manufacturer,Model",
                                       "root\\cimv2:Win32_BIOS:SMBIOSBIOSVersion,ReleaseDate",
                                       "root\\wmi:MSAcpi_ThermalZoneTemperature:CurrentTemperature"}));
}

// Readings come in tenths of a kelvin, so 84.95 and 85.05 degrees are the two
// readings either side of the limit.
TEST_F(HardwareProbesTest, ThermalReadingIsShownToOnePlaceAndHotAbove85Degrees) {
    struct Case {
        WmiValue reading;
        std::string shown;
        bool hot;
    };
    // The reading is divided by 10 before 273.15 is subtracted, and the text is rounded from the
    // resulting double: 3581 gives 84.95000000000005, shown as 85.0 and not hot, while 3582 gives
    // 85.05 and is hot. A number sent as text is accepted as well. Zero shows -273.1 and not
    // -273.2 because the double nearest to 273.15 lies slightly below it.
    const Case cases[] = {
        {WmiValue::of_i4(3581), "85.0", false},                       // 84.95000000000005
        {WmiValue::of_i4(3582), "85.1", true},                        // 85.05000000000001
        {WmiValue::of_int(WmiValue::Kind::UI4, 3583), "85.2", true},  // 85.15000000000003
        {text("2732"), "0.1", false},                                 // 0.05000000000001137
        {WmiValue::of_i4(0), "-273.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // The concern list is shared by all calls, so a hot case would otherwise leave its entry
        // for the cool case after it.
        master_concerns.clear();
        healthy_machine();
        // The second zone reads 4000, which is 126.85 degrees, so a probe that took the last or
        // the hottest zone would fail every case here.
        auto& zone = fake.wmi_class("root\\wmi", "MSAcpi_ThermalZoneTemperature");
        // Only the first zone counts.
        zone.instances = {FakePlatform::object({{"CurrentTemperature", c.reading}}),
                          FakePlatform::object({{"CurrentTemperature", WmiValue::of_i4(4000)}})};
        EXPECT_EQ(get_hardware_info().temp, c.shown + kDegC);
        EXPECT_EQ(master_concerns.entries(), c.hot ? Strings{"Hardware: System running hot."} : Strings{});
    }
    // The log is not reopened inside the loop, so it holds one line per case. A hot reading adds a
    // concern but no log line.
    EXPECT_EQ(log_lines().size(), std::size(cases));  // the INFO lines only
}

// A sensor that cannot be read is treated as normal: the text stays "Sensor Locked", and neither
// an ERROR line nor a concern appears. This differs from a failure in the model or BIOS step,
// which is logged.
TEST_F(HardwareProbesTest, UnreadableSensorLeavesSensorLockedSilently) {
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers and can change
        // only the twin handed to them.
        void (*arrange)(FakePlatform&);
    };
    const Case cases[] = {
        {"no root\\wmi namespace", [](FakePlatform& f) { f.wmi.erase("root\\wmi"); }},
        {"connection denied", [](FakePlatform& f) { f.wmi["root\\wmi"].connect_error = "Access denied (0x80041003)"; }},
        {"no thermal class",
         [](FakePlatform& f) { f.wmi["root\\wmi"].classes.erase("MSAcpi_ThermalZoneTemperature"); }},
        {"listing denied",
         [](FakePlatform& f) {
             f.wmi_class("root\\wmi", "MSAcpi_ThermalZoneTemperature").list_error = "Access denied (0x80041003)";
         }},
        {"no thermal zone",
         [](FakePlatform& f) { f.wmi_class("root\\wmi", "MSAcpi_ThermalZoneTemperature").instances.clear(); }},
        {"walk fails",
         [](FakePlatform& f) { f.wmi_class("root\\wmi", "MSAcpi_ThermalZoneTemperature").fail_after = 0; }},
        {"null reading",
         [](FakePlatform& f) {
             f.wmi_class("root\\wmi", "MSAcpi_ThermalZoneTemperature").instances = {
                 FakePlatform::object({{"CurrentTemperature", WmiValue::null()}})};
         }},
        {"reading is a real",
         [](FakePlatform& f) {
             // 3600.0 would be 86.85 degrees if it were accepted, so this case would show a
             // temperature and raise the hot concern. Integers and numeric text count as readings;
             // a real does not.
             f.wmi_class("root\\wmi", "MSAcpi_ThermalZoneTemperature").instances = {
                 FakePlatform::object({{"CurrentTemperature", WmiValue::of_real(WmiValue::Kind::R8, 3600.0)}})};
         }},
        {"reading is not a number",
         [](FakePlatform& f) {
             f.wmi_class("root\\wmi", "MSAcpi_ThermalZoneTemperature").instances = {
                 FakePlatform::object({{"CurrentTemperature", text("hot")}})};
         }},
        {"reading failed",
         [](FakePlatform& f) {
             f.wmi_class("root\\wmi", "MSAcpi_ThermalZoneTemperature").instances = {
                 FakePlatform::object({{"CurrentTemperature", WmiValue::failed("Access denied (0x80041003)")}})};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        healthy_machine();
        c.arrange(fake);
        const HardwareSummary s = get_hardware_info();
        EXPECT_EQ(s.temp, "Sensor Locked");
        EXPECT_EQ(s.model, "Contoso Desk 5");
        // Drops connect_error, list_error and fail_after along with the rows. healthy_machine only
        // replaces rows, so without this one case's fault would hide the next one's.
        fake.wmi.clear();
    }
    EXPECT_TRUE(master_concerns.entries().empty());
    // The count constructor of vector: one copy of the INFO line for each case, as the log runs on
    // through the whole loop.
    EXPECT_EQ(log_lines(), Strings(std::size(cases), kHardwareInfoLine[0]));
}

// Age is counted in whole days and must exceed 730. A release on 2024-12-15 is 730 days and nine
// and a half hours old at the test's clock and still passes; one day earlier is outdated. Only the
// first eight characters matter for a good date. An empty or null date is skipped quietly, while a
// malformed one ends the probe with an error.
TEST_F(HardwareProbesTest, BiosReleaseDateAgeAndBadDates) {
    struct Case {
        const char* name;
        WmiValue release;
        bool outdated;
        std::string error;  // empty: no failure
    };
    // The clock reads 2026-12-15 09:30.
    const Case cases[] = {
        {"730 days", text("20241215000000.000000+000"), false, ""},
        {"731 days", text("20241214000000.000000+000"), true, ""},
        {"eight digits only", text("20241214"), true, ""},
        {"released today", text("20261215"), false, ""},
        {"future date", text("20300101"), false, ""},
        {"empty", text(""), false, ""},
        {"null", WmiValue::null(), false, ""},
        {"three characters", text("abc"), false, "not a date: 'abc'"},
        {"seven digits", text("2024121"), false, "not a date: '2024121'"},
        {"no digits", text("2024-12-14"), false, "not a date-time: '2024-12-14'"},
        {"month 13", text("20241314000000.000000+000"), false, "not a valid date: '20241314'"},
        {"integer", WmiValue::of_i4(20241214), false,
         "WMI property ReleaseDate holds a 32-bit integer where text was expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        master_concerns.clear();
        // The twin records every listing, so this is emptied for the count of two further down to
        // cover the current case alone.
        fake.wmi_lists.clear();
        healthy_machine();
        fake.wmi_class("root\\cimv2", "Win32_BIOS").instances = {
            FakePlatform::object({{"SMBIOSBIOSVersion", text("F.20")}, {"ReleaseDate", c.release}})};
        const HardwareSummary s = get_hardware_info();
        EXPECT_EQ(s.model, "Contoso Desk 5");
        EXPECT_EQ(s.bios, "F.20");  // set before the date is read
        EXPECT_EQ(master_concerns.entries(),
                  c.outdated ? Strings{"Firmware: BIOS is outdated (older than 2 years)."} : Strings{});
        if (c.error.empty()) {
            EXPECT_EQ(s.temp, std::string("40.1") + kDegC);
        } else {
            // The temperature step is skipped altogether.
            EXPECT_EQ(s.temp, "Sensor Locked");
            // The two listings are the computer system and the BIOS. A third would mean the
            // thermal zone was still read after the date had failed.
            EXPECT_EQ(fake.wmi_lists.size(), 2u);
        }
        // A bad date costs one ERROR line after the INFO line. The model and BIOS version checked
        // above stay in the summary even so.
        const Strings expected =
            c.error.empty() ? kHardwareInfoLine : with(kHardwareInfoLine, {"ERROR - Hardware info failed: " + c.error});
        EXPECT_EQ(log_lines(), expected);
        diag_log().open(desktop_log_path());  // fresh log for the next case
    }
}

TEST_F(HardwareProbesTest, ModelFromLastSystemWithUnknownForAbsentParts) {
    healthy_machine();
    // With several instances the last one wins as a whole: its missing manufacturer becomes
    // "Unknown" and is not filled in from the first instance, giving "Unknown Desk 9".
    fake.wmi_class("root\\cimv2", "Win32_ComputerSystem").instances = {
        FakePlatform::object({{"Manufacturer", text("First")}, {"Model", text("One")}}),
        FakePlatform::object({{"Manufacturer", WmiValue::null()}, {"Model", text("Desk 9")}})};
    fake.wmi_class("root\\cimv2", "Win32_BIOS").instances = {
        FakePlatform::object({{"SMBIOSBIOSVersion", text("A01")}, {"ReleaseDate", text("20200101")}}),
        FakePlatform::object({{"SMBIOSBIOSVersion", WmiValue::null()}, {"ReleaseDate", text("20210101")}})};
    const HardwareSummary s = get_hardware_info();
    EXPECT_EQ(s.model, "Unknown Desk 9");
    // A BIOS that was read but has a null version gives no value. That is distinct from the text
    // "Unknown", which stands when the BIOS was not reached, as the next test shows.
    EXPECT_EQ(s.bios, std::nullopt);
    // Each outdated BIOS instance is reported.
    EXPECT_EQ(master_concerns.entries(), Strings(2, "Firmware: BIOS is outdated (older than 2 years)."));
    EXPECT_EQ(log_lines(), kHardwareInfoLine);
}

// Each threshold a policy may move, either side of its new line (the clock
// reads 2026-12-15 09:30).
TEST_F(HardwareProbesTest, APolicysThresholdsMoveTheBiosAndTemperatureLines) {
    struct Case {
        const char* name;
        const Rule* rule;
        const char* threshold;
        double value;
        const char* release;
        std::int32_t tenths_kelvin;
        Strings raised;
    };
    const Case cases[] = {
        {"BIOS 1460 days old of 1460", &rules::kBiosOutdated, "max_age_days", 1460, "20221216", 3132, {}},
        {"BIOS 1461 days old of 1460", &rules::kBiosOutdated, "max_age_days", 1460, "20221215", 3132,
         {"Firmware: BIOS is outdated (older than 2 years)."}},
        {"BIOS 731 days old of 1460", &rules::kBiosOutdated, "max_age_days", 1460, "20241214", 3132, {}},
        {"59.95 of 60", &rules::kRunningHot, "max_celsius", 60, "20260101", 3331, {}},
        {"60.15 of 60", &rules::kRunningHot, "max_celsius", 60, "20260101", 3333, {"Hardware: System running hot."}},
        {"85.05 of 90", &rules::kRunningHot, "max_celsius", 90, "20260101", 3582, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        master_concerns.clear();
        rule_settings() = RuleSettings{};
        rule_settings().set(c.rule->id, c.threshold, c.value);
        healthy_machine();
        fake.wmi_class("root\\cimv2", "Win32_BIOS").instances = {
            FakePlatform::object({{"SMBIOSBIOSVersion", text("1")}, {"ReleaseDate", text(c.release)}})};
        fake.wmi_class("root\\wmi", "MSAcpi_ThermalZoneTemperature").instances = {
            FakePlatform::object({{"CurrentTemperature", WmiValue::of_i4(c.tenths_kelvin)}})};
        get_hardware_info();
        EXPECT_EQ(master_concerns.entries(), c.raised);
    }
}

TEST_F(HardwareProbesTest, APolicysThresholdsMoveTheBenchmarkAndCrashDumpLines) {
    rule_settings().set(rules::kSlowCpu.id, "max_ms", 200);
    for (const auto& [stop, slow] : {std::pair{1.2, false}, std::pair{1.20001, true}, std::pair{1.1, false}}) {
        SCOPED_TRACE(stop);
        master_concerns.clear();
        FakePlatform clocked;
        clocked.host_root = fake.host_root;
        clocked.monotonic = {1.0, stop};
        twin::ScopedPlatform use(clocked);
        run_benchmark();
        EXPECT_EQ(master_concerns.count(), slow ? 1u : 0u);
    }
    master_concerns.clear();
    rule_settings().set(rules::kCrashDump.id, "window_days", 1);
    const LocalTime now = fake.clock;
    fake.add_dir("C:\\Windows\\Minidump", {DirEntry{"day.dmp", false, add_micros(now, -24 * kHour)},
                                              DirEntry{"two.dmp", false, add_micros(now, -48 * kHour)},
                                              DirEntry{"edge.dmp", false, add_micros(now, -48 * kHour + 1)}});
    get_recent_crashes();
    EXPECT_EQ(master_concerns.entries(), (Strings{"System Crash: BSOD MiniDump found from 2026-12-14 09:30",
                                                  "System Crash: BSOD MiniDump found from 2026-12-13 09:30"}));
}

// Each case stops the probe at a later point: before the first system, at the second system, and
// at the first BIOS row. What was set by then is kept, the other fields hold their starting texts,
// and the error is logged once.
TEST_F(HardwareProbesTest, FailureBeforeTheBiosKeepsWhatWasSetAndSkipsTemperature) {
    struct Case {
        const char* name;
        void (*arrange)(FakePlatform&);
        const char* model;
        const char* error;
    };
    const Case cases[] = {
        {"no cimv2", [](FakePlatform& f) { f.wmi["root\\cimv2"].connect_error = "Access denied (0x80041003)"; },
         "Unknown", "Access denied (0x80041003)"},
        {"second system unreadable",
         [](FakePlatform& f) {
             // The boolean manufacturer fails on the second row, after the first row has already
             // set the model, so "Contoso Desk 5" is what remains.
             f.wmi_class("root\\cimv2", "Win32_ComputerSystem")
                 .instances.push_back(FakePlatform::object({{"Manufacturer", WmiValue::of_bool(true)}}));
         },
         "Contoso Desk 5", "WMI property Manufacturer holds a boolean where text was expected"},
        {"bios walk fails", [](FakePlatform& f) { f.wmi_class("root\\cimv2", "Win32_BIOS").fail_after = 0; },
         "Contoso Desk 5", "WMI enumeration failed (0x80041001)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        healthy_machine();
        c.arrange(fake);
        const HardwareSummary s = get_hardware_info();
        EXPECT_EQ(s.model, c.model);
        EXPECT_EQ(s.bios, "Unknown");
        EXPECT_EQ(s.temp, "Sensor Locked");
        EXPECT_EQ(log_lines(), with(kHardwareInfoLine, {std::string("ERROR - Hardware info failed: ") + c.error}));
        fake.wmi.clear();
        diag_log().open(desktop_log_path());
    }
    EXPECT_TRUE(master_concerns.entries().empty());
}

// ---- get_hardware_stability -----------------------------------------------

WmiObject whea_event(WmiValue generated, WmiValue message) {
    // The log and source names match the query's own filter. The twin's answers are stored under
    // the class name alone, so the WHERE clause is checked separately, through the recorded query
    // text.
    return FakePlatform::object({{"Logfile", text("System")},
                                 {"SourceName", text("Microsoft-Windows-WHEA-Logger")},
                                 {"TimeGenerated", std::move(generated)},
                                 {"Message", std::move(message)}});
}

// The time is a Value and not a string because an event without a time gives an empty value in its
// row.
Record whea_row(Value time, const std::string& type, const std::string& message) {
    return Record{{"Time", std::move(time)}, {"Type", type}, {"Source", std::string("WHEA")}, {"Message", message}};
}

// Both the WHEA and the crash probe return this one row when they find nothing or fail before the
// first row, so a caller gets at least one row. has_crash_dumps has to tell it from a real dump.
const ResultList kPlaceholder = {Record{{"Status", std::string("No recent event logged.")}}};

TEST_F(HardwareProbesTest, WheaEventsAreTypedByCorrectedInAnyCaseAndCounted) {
    // Looking up the key creates the namespace in the map, which is enough for the connection to
    // succeed. Without the entry the probe fails with "Invalid namespace", as the failure test
    // below shows.
    fake.wmi["root\\cimv2"];
    // The three events differ in UTC offset and fraction, yet the rows keep just the digits before
    // the point, with no conversion to local time.
    fake.wmi_queries["Win32_NTLogEvent"].instances = {
        whea_event(text("20261215081500.123456-300"), text("A CORRECTED hardware error has occurred.")),
        whea_event(text("20261215070000.000000+060"), text("A fatal hardware error has occurred.")),
        whea_event(text("20261214200102.500000+000"), text("Component: PCI Express Root Port; Corrected")),
    };
    const ResultList rows = get_hardware_stability();
    EXPECT_EQ(rows,
              (ResultList{
                  whea_row(std::string("20261215081500"), "Corrected", "A CORRECTED hardware error has occurred."),
                  whea_row(std::string("20261215070000"), "Critical", "A fatal hardware error has occurred."),
                  whea_row(std::string("20261214200102"), "Corrected", "Component: PCI Express Root Port; Corrected"),
              }));
    // One concern carries the count, here 2 of 3 events, and the critical event adds none of its
    // own.
    EXPECT_EQ(master_concerns.entries(), Strings{"Hardware: 2 corrected PCIe/Hardware errors detected in 24h."});
    EXPECT_EQ(log_lines(), kWheaLine);
    // Local 24 hours before 2026-12-15 09:30:00, labelled with offset zero.
    EXPECT_EQ(fake.wmi_connects, Strings{"root\\cimv2"});
    EXPECT_EQ(fake.wmi_query_texts,
              Strings{"SELECT * FROM Win32_NTLogEvent WHERE Logfile='System' AND "
                      "SourceName='Microsoft-Windows-WHEA-Logger' AND TimeGenerated >= '20261214093000.000000+000'"});
}

// Taking 24 hours off must carry through the calendar: 2027-01-01 00:00:05 goes back to
// 2026-12-31, and 2028-03-01 to 29 February in a leap year. The clock's 999999 microseconds are
// cut off, not rounded up to the next second.
TEST_F(HardwareProbesTest, WheaQueryLimitFollowsTheClockAcrossMonthAndYear) {
    fake.wmi["root\\cimv2"];
    // Registers the query with no rows, so the probe sees a successful but empty answer.
    fake.wmi_queries["Win32_NTLogEvent"];
    fake.clock = twin::at(2027, 1, 1, 0, 0, 5, 999999);
    get_hardware_stability();
    fake.clock = twin::at(2028, 3, 1, 23, 59, 59);
    get_hardware_stability();
    ASSERT_EQ(fake.wmi_query_texts.size(), 2u);
    EXPECT_NE(fake.wmi_query_texts[0].find(">= '20261231000005.000000+000'"), std::string::npos);
    EXPECT_NE(fake.wmi_query_texts[1].find(">= '20280229235959.000000+000'"), std::string::npos);
}

TEST_F(HardwareProbesTest, WheaMessagesAreCutByCharactersAndMissingOnesShowError) {
    const std::string e_acute = "\xC3\xA9";
    // The first 150 characters are all x, so the row shows no trace of "corrected". The type still
    // says Corrected because the whole message is searched before it is cut.
    const std::string long_tail = std::string(200, 'x') + " corrected";  // beyond the cut yet still counted
    struct Case {
        const char* name;
        WmiValue generated;
        WmiValue message;
        Value time;
        std::string type;
        std::string shown;
    };
    // The cut is at 150 characters, not bytes: 149 letters and one two-byte character make 151
    // bytes and are kept whole. A null or empty message becomes "Error" and counts as Critical.
    // The time is whatever stands before the first point, even when that is not a date.
    const Case cases[] = {
        {"400 characters", text("20261215010203.000000+000"), text(std::string(400, 'm')),
         std::string("20261215010203"), "Critical", std::string(150, 'm')},
        {"100000 characters", text("20261215010203.000000+000"), text(std::string(100000, 'q')),
         std::string("20261215010203"), "Critical", std::string(150, 'q')},
        {"exactly 150", text("20261215010203.000000+000"), text(std::string(150, 'z')), std::string("20261215010203"),
         "Critical", std::string(150, 'z')},
        {"counted beyond the cut", text("20261215010203.000000+000"), text(long_tail), std::string("20261215010203"),
         "Corrected", long_tail.substr(0, 150)},
        {"two-byte characters", text("20261215010203.000000+000"), text(std::string(149, 'a') + e_acute + "bcd"),
         std::string("20261215010203"), "Critical", std::string(149, 'a') + e_acute},
        {"control characters", text("20261215010203.000000+000"), text("line one\r\nline\ttwo\x01\x7F corrected"),
         std::string("20261215010203"), "Corrected", "line one\r\nline\ttwo\x01\x7F corrected"},
        {"null message", text("20261215010203.000000+000"), WmiValue::null(), std::string("20261215010203"), "Critical",
         "Error"},
        {"empty message", text("20261215010203.000000+000"), text(""), std::string("20261215010203"), "Critical",
         "Error"},
        {"time without a point", text("20261215010203"), text("m"), std::string("20261215010203"), "Critical", "m"},
        {"time as sent", text("garbage.x.y"), text("m"), std::string("garbage"), "Critical", "m"},
        {"no time", WmiValue::null(), text("m"), Value{}, "Critical", "m"},
    };
    fake.wmi["root\\cimv2"];
    ResultList expected;
    for (const Case& c : cases) {
        // All cases go into a single answer, so one probe call must return them in this order and
        // one bad row would show up against its neighbours.
        fake.wmi_queries["Win32_NTLogEvent"].instances.push_back(whea_event(c.generated, c.message));
        expected.push_back(whea_row(c.time, c.type, c.shown));
    }
    const ResultList rows = get_hardware_stability();
    // Stops the test on a wrong count, because the loop below uses the row index for expected and
    // cases as well.
    ASSERT_EQ(rows.size(), std::size(cases));
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << cases[i].name;
    // The two are the message with the word beyond the cut and the one with control characters.
    EXPECT_EQ(master_concerns.entries(), Strings{"Hardware: 2 corrected PCIe/Hardware errors detected in 24h."});
    EXPECT_EQ(log_lines(), kWheaLine);
}

TEST_F(HardwareProbesTest, NoWheaEventsGiveThePlaceholderAndNoConcern) {
    fake.wmi["root\\cimv2"];
    fake.wmi_queries["Win32_NTLogEvent"];
    EXPECT_EQ(get_hardware_stability(), kPlaceholder);
    EXPECT_TRUE(master_concerns.entries().empty());
    EXPECT_EQ(log_lines(), kWheaLine);
}

// The concern is raised only after all events have been walked. Every case starts with two
// corrected events, so a finished walk would report 2; a walk that breaks off after one keeps that
// row but raises nothing.
TEST_F(HardwareProbesTest, WheaFailureKeepsRowsButDropsTheCount) {
    struct Case {
        const char* name;
        void (*arrange)(FakePlatform&);
        std::size_t rows;
        const char* error;
    };
    const Case cases[] = {
        {"no cimv2", [](FakePlatform& f) { f.wmi.erase("root\\cimv2"); }, 0, "Invalid namespace (0x8004100E)"},
        {"query refused",
         [](FakePlatform& f) { f.wmi_queries["Win32_NTLogEvent"].list_error = "Quota violation (0x8004106C)"; }, 0,
         "Quota violation (0x8004106C)"},
        {"walk fails after one", [](FakePlatform& f) { f.wmi_queries["Win32_NTLogEvent"].fail_after = 1; }, 1,
         "WMI enumeration failed (0x80041001)"},
        {"message of another type",
         [](FakePlatform& f) {
             // Replaces the second event only, so the first row has been stored by the time the
             // type error ends the walk.
             f.wmi_queries["Win32_NTLogEvent"].instances[1] = whea_event(text("20261215"), WmiValue::of_i4(7));
         },
         1, "WMI property Message holds a 32-bit integer where text was expected"},
        {"time of another type",
         [](FakePlatform& f) {
             f.wmi_queries["Win32_NTLogEvent"].instances[1] =
                 whea_event(WmiValue::of_real(WmiValue::Kind::R8, 1.0), text("corrected"));
         },
         1, "WMI property TimeGenerated holds a 64-bit real where text was expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        master_concerns.clear();
        fake.wmi["root\\cimv2"];
        fake.wmi_queries["Win32_NTLogEvent"].instances = {
            whea_event(text("20261215000000.000000+000"), text("corrected error")),
            whea_event(text("20261215000001.000000+000"), text("corrected error"))};
        c.arrange(fake);
        const ResultList rows = get_hardware_stability();
        // No stored row means the placeholder. Otherwise the first event's row stands alone,
        // without a placeholder beside it.
        if (c.rows == 0) {
            EXPECT_EQ(rows, kPlaceholder);
        } else {
            EXPECT_EQ(rows, ResultList{whea_row(std::string("20261215000000"), "Corrected", "corrected error")});
        }
        EXPECT_TRUE(master_concerns.entries().empty());
        EXPECT_EQ(log_lines(), with(kWheaLine, {std::string("ERROR - WHEA scan failed: ") + c.error}));
        fake.wmi.clear();
        // list_error and fail_after live on the query entry, and assigning new instances would not
        // reset them.
        fake.wmi_queries.clear();
        diag_log().open(desktop_log_path());
    }
}

// ---- get_recent_crashes ---------------------------------------------------

TEST_F(HardwareProbesTest, RecentLowerCaseDumpsAreReportedInListingOrder) {
    const LocalTime now = fake.clock;  // 2026-12-15 09:30
    // Age is taken in whole days, and up to 7 counts as recent: 7 days 23 hours is reported, 8
    // days is not, and 8 days less one microsecond is. The extension must be lower-case .dmp at
    // the very end of the name. A file dated in the future is reported too.
    fake.add_dir("C:\\Windows\\Minidump", {
                                              DirEntry{"121526-01.dmp", false, add_micros(now, -(7 * 24 + 23) * kHour)},
                                              DirEntry{"old.dmp", false, add_micros(now, -8 * 24 * kHour)},
                                              DirEntry{"edge.dmp", false, add_micros(now, -8 * 24 * kHour + 1)},
                                              DirEntry{"SHOUT.DMP", false, add_micros(now, -1 * kHour)},
                                              DirEntry{"Mixed.Dmp", false, add_micros(now, -1 * kHour)},
                                              DirEntry{"notes.txt", false, add_micros(now, -1 * kHour)},
                                              DirEntry{"a.dmp.bak", false, add_micros(now, -1 * kHour)},
                                              DirEntry{"ahead.dmp", false, add_micros(now, 50 * kHour)},
                                              DirEntry{"caf\xC3\xA9.dmp", false, add_micros(now, -26 * kHour)},
                                          });
    const ResultList rows = get_recent_crashes();
    // Rows follow the listing, not the dates, and the time is cut to the minute, so edge.dmp shows
    // 09:30 just like the excluded old.dmp would.
    EXPECT_EQ(rows,
              (ResultList{
                  Record{{"Crash Date", std::string("2026-12-07 10:30")}, {"File", std::string("121526-01.dmp")}},
                  Record{{"Crash Date", std::string("2026-12-07 09:30")}, {"File", std::string("edge.dmp")}},
                  Record{{"Crash Date", std::string("2026-12-17 11:30")}, {"File", std::string("ahead.dmp")}},
                  Record{{"Crash Date", std::string("2026-12-14 07:30")}, {"File", std::string("caf\xC3\xA9.dmp")}},
              }));
    EXPECT_TRUE(has_crash_dumps(rows));
    EXPECT_EQ(master_concerns.entries(), (Strings{"System Crash: BSOD MiniDump found from 2026-12-07 10:30",
                                                  "System Crash: BSOD MiniDump found from 2026-12-07 09:30",
                                                  "System Crash: BSOD MiniDump found from 2026-12-17 11:30",
                                                  "System Crash: BSOD MiniDump found from 2026-12-14 07:30"}));
    EXPECT_EQ(log_lines(), kCrashLine);
}

// A missing folder is an ordinary answer and logs nothing beyond the INFO line. A folder that
// exists but cannot be listed logs an error, yet the caller gets the same placeholder.
TEST_F(HardwareProbesTest, NoRecentDumpGivesThePlaceholder) {
    struct Case {
        const char* name;
        bool folder;
        std::vector<DirEntry> entries;
        twin::Error list_error;
        Strings log;
    };
    const Case cases[] = {
        {"missing folder", false, {}, std::nullopt, kCrashLine},
        {"empty folder", true, {}, std::nullopt, kCrashLine},
        {"only old and other files",
         true,
         {DirEntry{"old.dmp", false, twin::at(2026, 12, 7, 9, 29, 59)}, DirEntry{"NEW.DMP", false, fake.clock}},
         std::nullopt,
         kCrashLine},
        {"listing denied",
         true,
         {},
         "Access is denied.",
         with(kCrashLine, {"ERROR - Crash dump check failed: Access is denied."})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.dirs.clear();
        if (c.folder) {
            fake.add_dir("C:\\Windows\\Minidump", c.entries);
            // Set after add_dir, so the folder exists and it is the listing that fails.
            fake.dirs["C:\\Windows\\Minidump"].list_error = c.list_error;
        }
        const ResultList rows = get_recent_crashes();
        EXPECT_EQ(rows, kPlaceholder);
        EXPECT_FALSE(has_crash_dumps(rows));
        EXPECT_TRUE(master_concerns.entries().empty());
        EXPECT_EQ(log_lines(), c.log);
        diag_log().open(desktop_log_path());
    }
}

// ---- run_benchmark --------------------------------------------------------

TEST_F(HardwareProbesTest, BenchmarkJudgesTheRoundedDurationAgainstEightyMilliseconds) {
    struct Case {
        double start, stop;
        std::string shown;
        bool slow;
    };
    const Case cases[] = {
        {1.0, 1.08, "80.0", false},        // 80.00000000000007
        {1.0, 1.08001, "80.01", true},     // 80.00999999999992
        {1.0, 1.080004, "80.0", false},    // 80.00399999999996
        {2.0, 2.0125, "12.5", false},      // 12.500000000000178
        {5.0, 5.003, "3.0", false},        // 3.0000000000001137
        {0.5, 0.6234567, "123.46", true},  // 123.45669999999997
        {7.25, 7.25, "0.0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        master_concerns.clear();
        // A new twin for each case, with its own two clock readings: the first is taken as the
        // start and the second as the stop, so the result does not depend on the speed of the
        // host.
        FakePlatform clocked;
        // Shares the host folder with the fixture's twin, because the log is reopened at the end
        // of the round while this twin is still in place.
        clocked.host_root = fake.host_root;
        clocked.monotonic = {c.start, c.stop};
        twin::ScopedPlatform use(clocked);
        const std::string status = c.slow ? "ALERT: Poor Performance" : "Healthy";
        EXPECT_EQ(run_benchmark(), c.shown + " ms (" + status + ")");
        EXPECT_EQ(master_concerns.entries(),
                  c.slow ? Strings{"Performance: CPU Benchmark took " + c.shown + "ms (Slow)."} : Strings{});
        // The log and the concern write the unit directly after the number, while the returned
        // text puts a space between them.
        EXPECT_EQ(log_lines(),
                  (Strings{"INFO - Running CPU Benchmark...", "INFO - Benchmark finished: " + c.shown + "ms"}));
        diag_log().open(desktop_log_path());
    }
}

// The upper bound is excluded: 5 gives 1, for the number 4 alone. Divisors are tried one by one
// from 2 up to the square root, composite ones included, and stop at the first that divides: 17
// takes three (2, 3, 4) and 25 takes four. Exact counts keep the benchmark's work constant, as its
// time limit means little if the amount of work changes.
TEST(BenchmarkWorkload, CountsEveryTrialDivision) {
    // 4, 5, 6, 7 and 8 take one division each, 9 takes two (by 2, then 3); 2 and 3 none.
    const std::pair<int, std::uint64_t> cases[] = {
        {2, 0}, {3, 0}, {5, 1}, {10, 7}, {26, 36}, {100, 235}, {1000, 5287}, {kBenchmarkUpper, 117526},
    };
    for (const auto& [upper, divisions] : cases) EXPECT_EQ(benchmark_workload(upper), divisions) << upper;
}

TEST(HardwareTexts, TemperatureFromTenthsOfAKelvin) {
    EXPECT_DOUBLE_EQ(celsius_from_tenths_kelvin(0), -273.15);
    EXPECT_EQ(celsius_from_tenths_kelvin(3581), 3581 / 10.0 - 273.15);  // no rearranged arithmetic
    EXPECT_EQ(temperature_text(84.95000000000005), std::string("85.0") + kDegC);
    // The closest doubles around the rounding point must fall on different sides, which shows that
    // the value is not rounded to fewer digits before the final rounding.
    EXPECT_EQ(temperature_text(84.94999999999999), std::string("84.9") + kDegC);
    EXPECT_EQ(temperature_text(100.0), std::string("100.0") + kDegC);
}

}  // namespace
}  // namespace kolvari
