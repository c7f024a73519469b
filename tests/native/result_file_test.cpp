// Reading scan results back: the facts the roll-up keeps, where the copied
// lists lie, and every shape that is not a result, judged alike by the
// published schema's independent validator.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "checkers.h"
#include "fleet/fast_sax.h"
#include "fleet/result_file.h"
#include "fleet_fixture.h"
#include "report/summary.h"

namespace kolvari {
namespace {

using nlohmann::ordered_json;
using namespace fleetfixture;

Pc sample_pc() {
    Pc pc;
    pc.host = "pc-07.corp.example";
    pc.started = twin::at(2026, 12, 15, 9, 30, 1, 250000);
    pc.utc_offset = -210;
    pc.concerns = {"Security: Unauthorized tool in Startup Registry (AnyDesk)", "Firmware: BIOS is outdated.",
                   "Security: No System Restore points found."};
    pc.startup = {{{"Name", std::string("AnyDesk")},
                   {"Command", std::string("\"C:\\Tools\\AnyDesk.exe\" --tray")},
                   {"AI Status", std::string("ALERT: Unauthorized Startup")}}};
    pc.programs = {program("Contoso Suite", "1.2"), program("Notepad Plus", "8.6")};
    // A list whose last value is a number: the parser reads past a number before it knows it has ended.
    pc.extensions = {{{"Browser", std::string("Chrome")}, {"Name", std::string("Ad Blocker")}, {"Rating", 4.5}}};
    pc.checks = ResultList{check("Pending restart", "System", "OK", "none"),
                           check("Hardening: UAC", "Security", "ALERT: UAC is off.", "0")};
    return pc;
}

// The span counts bytes from the start of the text. substr() throws if the offset lies beyond the
// end but quietly shortens a length that is too long, so callers compare the content as well.
std::string span_text(const std::string& bytes, ByteSpan span) { return bytes.substr(span.offset, span.length); }

// What read_records() hands over, as JSON, to compare with the file's own parse.
ordered_json walked(SaxWorkspace& workspace, const std::string& bytes, ByteSpan span) {
    ordered_json rows = ordered_json::array();
    ordered_json row = ordered_json::object();
    read_records(
        workspace, bytes, span,
        [&](const std::string& name, const Value& v) {
            if (const auto* s = std::get_if<std::string>(&v))
                row[name] = *s;
            else if (const auto* d = std::get_if<double>(&v))
                row[name] = *d;
            else
                row[name] = nullptr;
        },
        [&] {
            rows.push_back(row);
            row = ordered_json::object();
        });
    return rows;
}

TEST(ResultFile, ReadsBackWhatTheProgramWrites) {
    SaxWorkspace workspace;
    Pc pc = sample_pc();
    pc.autostart = ResultList{{{"Location", std::string("Task Scheduler \\Contoso\\Update")},
                               {"Entry", std::string("Update")},
                               {"Signature", std::string("Unsigned")}}};
    const ScanResults scan = scan_of(pc);
    // Indented as the program writes it, and in one line as another tool might copy it.
    for (const std::string& bytes : {result_json(scan), ordered_json::parse(result_json(scan)).dump()}) {
        const ResultReading r = read_result(workspace, bytes);
        ASSERT_TRUE(r.facts) << r.problem;
        const ResultFacts& f = *r.facts;
        EXPECT_EQ(f.dns_host_name, "pc-07.corp.example");
        EXPECT_EQ(f.scan_started, "2026-12-15T09:30:01.250-03:30");
        EXPECT_EQ(f.started, pc.started);
        EXPECT_EQ(f.utc_offset_minutes, -210);
        EXPECT_EQ(f.started_utc_micros(), twin::at(2026, 12, 15, 13, 0, 1, 250000).micros);

        EXPECT_EQ(f.concern_count, 3u);
        EXPECT_EQ(f.concern_areas, (std::map<std::string, std::size_t>{{"Firmware", 1}, {"Security", 2}}));
        EXPECT_EQ(f.schema_version, 2);
        EXPECT_TRUE(f.elevated);
        ASSERT_EQ(f.rules.size(), 1u) << "the texts no rule words are not counted as rules";
        EXPECT_EQ(f.rules.begin()->first, "security.remote_access_startup");
        ASSERT_TRUE(f.figures);
        EXPECT_EQ(f.figures->ram_bytes, 17179869184.0);
        EXPECT_EQ(f.figures->uptime_seconds, 3 * 86400.0 + 7200);
        EXPECT_EQ(f.figures->user, "CORP\\ana");
        EXPECT_FALSE(f.figures->temperature_celsius) << "a sensor without a reading";

        const ordered_json doc = ordered_json::parse(bytes);
        ordered_json summary = ordered_json::array();
        for (const SummaryRow& row : summary_rows(scan))
            summary.push_back({{"label", row.label}, {"value", row.value ? ordered_json(*row.value) : nullptr}});
        EXPECT_EQ(walked(workspace, bytes, f.summary), summary);
        EXPECT_EQ(ordered_json::parse(span_text(bytes, f.concerns)), doc["concerns"]);
        EXPECT_EQ(walked(workspace, bytes, f.concerns), doc["concerns"]);
        for (std::size_t s = 0; s < kGatheredSheets.size(); ++s) {
            SCOPED_TRACE(kGatheredSheets[s]);
            const ordered_json& rows_doc = doc["sheets"][kGatheredSheets[s]];
            const std::string text = span_text(bytes, f.sheets[s].rows);
            ASSERT_FALSE(text.empty());
            EXPECT_EQ(text.front(), '[');
            EXPECT_EQ(text.back(), ']');
            EXPECT_EQ(ordered_json::parse(text), rows_doc);
            EXPECT_EQ(walked(workspace, bytes, f.sheets[s].rows), rows_doc);
            EXPECT_EQ(f.sheets[s].row_count, rows_doc.size());
            std::vector<std::string> columns;
            for (const auto& [name, value] : rows_doc[0].items()) columns.push_back(name);
            EXPECT_EQ(f.sheets[s].columns, columns);
        }
    }
}

using Cells = std::vector<std::vector<std::optional<std::string_view>>>;

// The rows that are items: a sheet's placeholder ("No recent event logged.")
// has no cell the comparison looks at, and a result leaves it out.
Cells cells_of(const ComparedRows& rows, std::size_t width) {
    // "width" is the number of columns the comparison looks at for this sheet, identity columns
    // first. The cells are views and not copies, so the text behind them must outlive the returned
    // list.
    Cells out;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::vector<std::optional<std::string_view>> row;
        for (std::size_t i = 0; i < width; ++i) row.push_back(rows.cell(r, i));
        // A row stays if at least one of its compared cells has a value. Dropping the rest from
        // both sides lets a scan with placeholder rows equal a file that leaves them out.
        if (std::any_of(row.begin(), row.end(), [](const auto& c) { return c.has_value(); })) out.push_back(row);
    }
    return out;
}

// The comparison takes a result file, read in one pass with its checks, as it
// takes the scan itself; a file read twice (the fast parser gives up on a
// nesting deeper than any result has, after the sheets) holds each row once.
TEST(ResultFile, TheCheckingPassTakesTheScanAsTheComparisonDoes) {
    SaxWorkspace workspace;
    ScanResults scan = scan_of(sample_pc());
    scan.services = {{{"Service Name", std::string("Spooler")},
                      {"Status", std::string("Running")},
                      {"Start Type", std::string("Auto")},
                      {"AI Status", std::string("Healthy")}}};
    // A time as WMI gives it: the file may word it otherwise, the comparison takes both to the minute.
    scan.hardware_errors = {{{"Time", std::string("20261210090041")},
                             {"Type", std::string("Corrected")},
                             {"Source", std::string("WHEA")},
                             {"Message", std::string("x")}}};
    const ComparedScan expected = compared_scan(scan);
    std::string deep = result_json(scan);
    deep.insert(deep.rfind('}'), ",\"changes\": {\"deep\": " + std::string(300, '[') + std::string(300, ']') + "}");
    for (const std::string& bytes : {result_json(scan), "\xEF\xBB\xBF" + result_json(scan), deep}) {
        ComparedScan compared;
        const ResultReading r = read_result(workspace, bytes, &compared);
        ASSERT_TRUE(r.facts) << r.problem;
        EXPECT_EQ(compared.summary, expected.summary);
        EXPECT_EQ(compared.concerns, expected.concerns);
        for (std::size_t s = 0; s < kDataSheetCount; ++s) {
            SCOPED_TRACE(sheet_catalogue()[s].name);
            const std::size_t width = sheet_catalogue()[s].identity.size() + sheet_catalogue()[s].compared.size();
            EXPECT_EQ(cells_of(compared.sheets[s], width), cells_of(expected.sheets[s], width));
        }
        for (std::size_t s = 0; s < kDataSheetCount; ++s) {
            const std::string sheet = sheet_catalogue()[s].name;
            if (sheet == "Startup" || sheet == "Programs" || sheet == "Services" || sheet == "Hardware Errors") {
                EXPECT_GT(compared.sheets[s].size(), 0u) << sheet << " has rows in the fixture";
            }
        }
    }
    // A refused file leaves nothing to compare.
    ComparedScan compared = expected;
    EXPECT_FALSE(read_result(workspace, result_json(scan) + "{}", &compared).facts);
    EXPECT_TRUE(compared.concerns.empty() && compared.summary.empty());
    for (const ComparedRows& rows : compared.sheets) EXPECT_EQ(rows.size(), 0u);
}

TEST(ResultFile, ColumnsAreTheUnionOfTheRowsInOrderOfFirstAppearance) {
    SaxWorkspace workspace;
    ordered_json doc = ordered_json::parse(result_of(sample_pc()));
    doc["sheets"]["Programs"] = ordered_json::parse(R"j([{"Name": "a", "Version": "1"}, {"Name": "b"},
        {"Publisher": "p", "Name": "c"}, {}, {"Version": 2, "Size (MB)": null}])j");
    const std::string bytes = doc.dump();
    const ResultReading r = read_result(workspace, bytes);
    ASSERT_TRUE(r.facts) << r.problem;
    EXPECT_EQ(r.facts->sheets[1].columns, (std::vector<std::string>{"Name", "Version", "Publisher", "Size (MB)"}));
    EXPECT_EQ(r.facts->sheets[1].row_count, 5u);
    EXPECT_EQ(walked(workspace, bytes, r.facts->sheets[1].rows), doc["sheets"]["Programs"]);
}

// One case: a change to a good result (or a whole text), what the reader must
// say, and whether the schema's validator judges it alike.
struct Case {
    const char* what;
    // Receives a freshly parsed good result that it may change or ignore. Returning bytes and not
    // a document allows texts that no JSON document could produce, such as cut or doubled ones.
    std::function<std::string(ordered_json& doc)> make;  // the bytes
    // A part of the reader's message is enough, so a case can leave out the position or the tail
    // of a sentence.
    std::string says;                                    // empty: a usable result
    // False where the reader and the schema judge differently, or where the schema cannot be
    // expected to follow, as with a limit of the reader's own. Such a case is tested with the
    // reader alone.
    bool validator_agrees = true;
};

// One tab per level, so a member of the top object follows exactly one tab. The cases that search
// for a place in these bytes depend on this layout.
std::string dumped(const ordered_json& doc) { return doc.dump(1, '\t'); }

// A result as a version-1 program wrote it: no facts, no notes, no rules, no checks.
void as_version_1(ordered_json& doc) {
    doc["schema_version"] = 1;
    doc.erase("facts");
    doc.erase("notes");
    doc["sheets"].erase("Checks");
    for (auto& c : doc["concerns"]) c.erase("rule");
}

std::vector<Case> cases() {
    // Wraps a change to the document into a function that also returns its bytes. The change is
    // captured by value because the case is run long after this call has ended.
    auto edit = [](std::function<void(ordered_json&)> change) {
        return [change](ordered_json& doc) {
            change(doc);
            return dumped(doc);
        };
    };
    auto text = [](std::string bytes) { return [bytes](ordered_json&) { return bytes; }; };
    ordered_json wide = ordered_json::object();
    // The loop includes 64, so there are 65 columns, one more than the reader takes.
    for (int i = 0; i <= 64; ++i) wide["Column " + std::to_string(i)] = "x";
    return {
        {"as written", edit([](ordered_json&) {}), ""},
        // A byte-order mark, as some copying tools add: read past, though the strict validator refuses it.
        {"with a byte-order mark", [](ordered_json& d) { return "\xEF\xBB\xBF" + dumped(d); }, "", false},
        // Each reader keeps another of the two: the file does not say one thing.
        {"a member twice at the top",
         [](ordered_json& d) {
             std::string bytes = dumped(d);
             // The second member goes in before the original one and the text stays well-formed.
             // Only a check for repeated names can find it, since a parser that keeps one of the
             // two would notice nothing.
             return bytes.insert(bytes.find("\t\"computer_name\""), "\t\"computer_name\": \"PC-08\",\n");
         },
         "duplicate member \"computer_name\"", false},
        {"a member twice in a member that is not read",
         [](ordered_json& d) {
             d["changes"] = {{"baseline", nullptr}, {"reason", "first scan"}};
             std::string bytes = dumped(d);
             return bytes.insert(bytes.find("\"reason\""), "\"reason\": \"none\", ");
         },
         "duplicate member \"reason\"", false},
        {"a member twice in an object of many members",
         [](ordered_json& d) {
             d["changes"] = ordered_json::object();
             for (int i = 0; i < 40; ++i) d["changes"]["Key " + std::to_string(i)] = i;
             std::string bytes = dumped(d);
             // "Key 3" comes again after "Key 38", when many names have gone by, so a check that
             // looks at just the last few names would miss it. The search includes the closing
             // quote to hit the name itself.
             return bytes.insert(bytes.find("\"Key 39\""), "\"Key 3\": 3,\n");
         },
         "duplicate member \"Key 3\"", false},
        {"NULs after the result", [](ordered_json& d) { return dumped(d) + std::string(16, '\0'); },
         "bytes after the end of the result"},
        {"a second result after it", [](ordered_json& d) { return dumped(d) + "\r\n" + dumped(d); },
         "bytes after the end of the result"},
        {"blanks after the result", [](ordered_json& d) { return dumped(d) + "\r\n\t \n"; }, ""},
        {"UTF-16 with its byte order mark",
         [](ordered_json& d) {
             std::string bytes = "\xFF\xFE";
             // Each byte is followed by a zero byte, which is little-endian UTF-16 as long as the
             // text is ASCII. The braces build a string of two characters.
             for (char c : dumped(d)) bytes += std::string{c, '\0'};
             return bytes;
         },
         "UTF-16 text; results are UTF-8"},
        {"UTF-16, big-endian, without a byte order mark",
         [](ordered_json& d) {
             // With the zero byte first and no mark in front, the encoding can be told only from
             // where the zeros stand.
             std::string bytes;
             for (char c : dumped(d)) bytes += std::string{'\0', c};
             return bytes;
         },
         "UTF-16 text; results are UTF-8"},
        {"NULs alone, as a file never written", text(std::string(64, '\0')), "not valid JSON"},
        {"empty", text(""), "the file is empty"},
        {"blank", text(" \r\n\t"), "the file is empty"},
        {"not JSON", text("Kolvari scan of PC-07\r\n"), "not valid JSON: at line 1, column 1"},
        {"cut off", [](ordered_json& d) { return dumped(d).substr(0, 700); }, "incomplete JSON"},
        {"invalid UTF-8 in a text",
         [](ordered_json& d) {
             std::string bytes = dumped(d);
             // Three bytes on from the opening quote is the '-' of pc-07. It gives way to 0xC3 and
             // '(', an opened two-byte character that is not completed, inside a text that is
             // otherwise intact.
             bytes.replace(bytes.find("\"pc-07\"") + 3, 1, "\xC3(");
             return bytes;
         },
         "not valid JSON"},
        {"a list", text("[{\"schema_version\": 1}]"), "not a scan result: the file holds a list, not an object"},
        {"a text", text("\"Kolvari\""), "not a scan result: the file holds a text, not an object"},
        {"an empty object", text("{}"), "not a scan result: 'schema_version' is missing"},
        {"another program's JSON", text(R"({"name": "kolvari", "version": "1.0.0", "dependencies": {}})"),
         "not a scan result: unexpected member 'name'"},
        {"no DNS host name", edit([](ordered_json& d) { d.erase("dns_host_name"); }),
         "not a scan result: 'dns_host_name' is missing"},
        {"DNS host name a number", edit([](ordered_json& d) { d["dns_host_name"] = 7; }),
         "not a scan result: 'dns_host_name' is a number, not a text"},
        {"newer schema", edit([](ordered_json& d) { d["schema_version"] = 3; }),
         "written by a newer program (result schema version 3; this program reads versions up to 2)"},
        {"newer schema of another shape", edit([](ordered_json& d) {
             // The sheets are gone and an unknown member is added, yet the answer must name the
             // version. The reader may therefore not complain about the shape before it has seen
             // the version, though that stands last among the changes here.
             d.erase("sheets");
             d["machine"] = {{"name", "x"}};
             d["schema_version"] = 4;
         }),
         "written by a newer program (result schema version 4"},
        {"version 1, as earlier programs wrote it", edit(as_version_1), ""},
        {"version 1 with facts", edit([](ordered_json& d) {
             // The facts are copied first because as_version_1() erases them. They are then put
             // back into a result that is otherwise a proper version 1.
             const ordered_json facts = d["facts"];
             as_version_1(d);
             d["facts"] = facts;
         }),
         "unexpected member 'facts' in a version 1 result"},
        {"version 1 with a rule", edit([](ordered_json& d) {
             as_version_1(d);
             d["concerns"][0]["rule"] = "security.remote_access_startup";
         }),
         "a 'concerns' entry of a version 1 result has a rule"},
        {"version 2 without facts", edit([](ordered_json& d) { d.erase("facts"); }), "'facts' is missing"},
        {"version 2 without notes", edit([](ordered_json& d) { d.erase("notes"); }), "'notes' is missing"},
        {"a concern without its rule", edit([](ordered_json& d) { d["concerns"][1].erase("rule"); }),
         "a 'concerns' entry lacks its rule"},
        {"a rule that is no id", edit([](ordered_json& d) { d["concerns"][0]["rule"] = "Security"; }),
         "a 'concerns' entry's rule 'Security' is not a rule id"},
        {"a fact of the wrong type", edit([](ordered_json& d) { d["facts"]["ram_bytes"] = "16 GB"; }),
         "'facts.ram_bytes' is the text '16 GB', not a whole number"},
        {"a whole number with a fraction", edit([](ordered_json& d) { d["facts"]["c_free_bytes"] = 1.5; }),
         "'facts.c_free_bytes' is a number, not a whole number"},
        {"a flag as text", edit([](ordered_json& d) { d["facts"]["part_of_domain"] = "yes"; }),
         "'facts.part_of_domain' is the text 'yes', not true or false"},
        {"a time that is no time", edit([](ordered_json& d) { d["facts"]["boot_time"] = "2026-12-15 08:00"; }),
         "'facts.boot_time' is the text '2026-12-15 08:00', not a time in ISO 8601 with its offset"},
        {"a date that is no date", edit([](ordered_json& d) { d["facts"]["bios_release_date"] = "2026-02-30"; }),
         "'facts.bios_release_date' is the text '2026-02-30', not a date (YYYY-MM-DD)", false},
        {"addresses as one text", edit([](ordered_json& d) { d["facts"]["ip_addresses"] = "10.0.0.1"; }),
         "'facts.ip_addresses' is the text '10.0.0.1', not a list of texts"},
        {"an address as a number", edit([](ordered_json& d) { d["facts"]["ip_addresses"] = {"10.0.0.1", 7}; }),
         "a list item of 'facts.ip_addresses' is a number, not a text"},
        {"a product without its flag", edit([](ordered_json& d) {
             // The healthy flag is the one left out. The other two members are in order, so the
             // message can come only from the missing flag.
             d["facts"]["antivirus"] = ordered_json::array({{{"name", "Defender"}, {"product_state", 397568}}});
         }),
         "an entry of 'facts.antivirus' lacks its name, product_state or healthy"},
        {"a firewall as text", edit([](ordered_json& d) { d["facts"]["firewalls"] = {"Contoso"}; }),
         "a list item of 'facts.firewalls' is a text, not an object"},
        {"an unknown fact", edit([](ordered_json& d) { d["facts"]["colour"] = "red"; }),
         "unexpected member 'facts.colour'"},
        {"a fact missing", edit([](ordered_json& d) { d["facts"].erase("serial_number"); }),
         "'facts.serial_number' is missing"},
        {"facts as a list", edit([](ordered_json& d) { d["facts"] = ordered_json::array(); }), "'facts' is a list"},
        {"a note of an unknown sheet", edit([](ordered_json& d) { d["notes"]["Printers"] = "none"; }),
         "a note for an unknown sheet 'Printers'"},
        {"a note as a number", edit([](ordered_json& d) { d["notes"]["Crash Dumps"] = 0; }),
         "the note of sheet 'Crash Dumps' is a number, not a text"},
        {"schema version as text", edit([](ordered_json& d) { d["schema_version"] = "1"; }),
         "'schema_version' is a text, not a whole number"},
        {"schema version 0", edit([](ordered_json& d) { d["schema_version"] = 0; }), "unknown result schema version 0"},
        {"start not a time", edit([](ordered_json& d) { d["scan_started"] = "yesterday"; }),
         "'scan_started' is not a time in ISO 8601 with its offset"},
        {"start in month 13", edit([](ordered_json& d) { d["scan_started"] = "2026-13-01T00:00:00.000+00:00"; }),
         "'scan_started' is not a time", false},
        {"end a number", edit([](ordered_json& d) { d["scan_finished"] = 1765791000; }),
         "'scan_finished' is a number, not a time"},
        {"elevated as text", edit([](ordered_json& d) { d["elevated"] = "yes"; }),
         "'elevated' is a text, not true or false"},
        {"an extra member", edit([](ordered_json& d) { d["colour"] = "red"; }), "unexpected member 'colour'"},
        {"program without version", edit([](ordered_json& d) { d["program"].erase("version"); }),
         "'program' lacks its name or version"},
        {"summary a text", edit([](ordered_json& d) { d["summary"] = "fine"; }), "'summary' is a text, not a list"},
        {"summary entry without value", edit([](ordered_json& d) { d["summary"][0].erase("value"); }),
         "a 'summary' entry lacks its label or value"},
        {"concern area a number", edit([](ordered_json& d) { d["concerns"][0]["area"] = 3; }),
         "a 'concerns' entry's 'area' is a number"},
        {"concern a text", edit([](ordered_json& d) { d["concerns"][0] = "Security: x"; }),
         "a list holds a text where objects belong"},
        {"a sheet missing", edit([](ordered_json& d) { d["sheets"].erase("Drivers"); }), "sheet 'Drivers' is missing"},
        {"an unknown sheet", edit([](ordered_json& d) { d["sheets"]["Printers"] = ordered_json::array(); }),
         "unexpected sheet 'Printers'"},
        {"a sheet as object", edit([](ordered_json& d) { d["sheets"]["Startup"] = ordered_json::object(); }),
         "sheet 'Startup' is an object, not a list"},
        {"a row with true", edit([](ordered_json& d) { d["sheets"]["Programs"][0]["Installed"] = true; }),
         "a row of sheet 'Programs' holds true or false in 'Installed'"},
        {"a row with a list", edit([](ordered_json& d) { d["sheets"]["Services"][0]["Needs"] = {"RPC"}; }),
         "'Needs' holds a list where a single value belongs"},
        {"too many columns", edit([wide](ordered_json& d) { d["sheets"]["Extensions"][0] = wide; }),
         "sheet 'Extensions' has more than 64 columns", false},
        {"what changed since a scan", edit([](ordered_json& d) {
             d["changes"] = {{"baseline", {{"file", "a.json"}, {"scan_started", "2026-12-14T09:30:00.000+01:00"}}},
                             {"list", ordered_json::array()}};
         }),
         ""},
        {"no comparison, and why", edit([](ordered_json& d) {
             d["changes"] = {{"baseline", nullptr}, {"reason", "first scan"}};
         }),
         ""},
        {"changes a list", edit([](ordered_json& d) { d["changes"] = ordered_json::array(); }),
         "'changes' is a list"},
        {"changes a text", edit([](ordered_json& d) { d["changes"] = "none"; }),
         "'changes' is a text, not an object"},
        {"too many concern areas", edit([](ordered_json& d) {
             // Sixty-five new areas join the fixture's Firmware and Security, which makes 67 and
             // passes the limit of 64.
             for (int i = 0; i <= 64; ++i)
                 d["concerns"].push_back({{"area", "Area " + std::to_string(i)}, {"text", "Area: x"}});
         }),
         "more than 64 concern areas", false},
    };
}

TEST(ResultFile, EveryShapeThatIsNotAResultIsToldAndTheSchemaAgrees) {
    SaxWorkspace workspace;
    const twin::TempDir dir;
    std::vector<std::string> agreeing_valid, agreeing_invalid;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        ordered_json doc = ordered_json::parse(result_of(sample_pc()));
        const std::string bytes = c.make(doc);
        const ResultReading r = read_result(workspace, bytes);
        if (c.says.empty()) {
            EXPECT_TRUE(r.facts) << r.problem;
        } else {
            EXPECT_FALSE(r.facts);
            EXPECT_NE(r.problem.find(c.says), std::string::npos) << r.problem;
        }
        if (!c.validator_agrees) continue;
        const std::string path =
            dir.path() + "/" + std::to_string(agreeing_valid.size() + agreeing_invalid.size()) + ".json";
        std::ofstream(path, std::ios::binary) << bytes;
        (c.says.empty() ? agreeing_valid : agreeing_invalid).push_back(path);
    }
    EXPECT_EQ(checkers::schema_problems(agreeing_valid), "");
    for (const std::string& path : agreeing_invalid)
        EXPECT_NE(checkers::schema_problems({path}), "") << "the validator accepts " << path;
}

// The top of a file says whose scan of when it is, or nothing: the file is then read whole.
TEST(ResultFile, TheHeadGivesHostAndStartOrNothing) {
    SaxWorkspace workspace;
    const std::string whole = result_of(sample_pc());
    const std::string started = ordered_json::parse(whole)["scan_started"];
    struct HeadCase {
        const char* what;
        std::string bytes;
        bool found;
    };
    const std::vector<HeadCase> cases = {
        {"a whole result", whole, true},
        {"its first 4,096 bytes", whole.substr(0, kResultHeadBytes), true},
        {"cut right after the start", whole.substr(0, whole.find(started) + started.size() + 1), true},
        {"cut inside the start", whole.substr(0, whole.find(started) + 5), false},
        {"written on one line", ordered_json::parse(whole).dump(), true},
        {"the host name only inside another member",
         R"({"program": {"dns_host_name": "x", "scan_started": ")" + started + R"("}})", false},
        {"a list at the top", "[" + whole + "]", false},
        {"not JSON", "Kolvari", false},
        {"a start that is no time", R"({"dns_host_name": "x", "scan_started": "yesterday"})", false},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto head = read_result_head(c.bytes);
        ASSERT_EQ(head.has_value(), c.found);
        if (!head) continue;
        EXPECT_EQ(head->dns_host_name, sample_pc().host);
        EXPECT_EQ(head->scan_started, started);
        const ResultReading full = read_result(workspace, whole);
        ASSERT_TRUE(full.facts);
        EXPECT_EQ(head->started_utc_micros(), full.facts->started_utc_micros());
        EXPECT_EQ(head->computer_name, full.facts->computer_name);
    }
}

TEST(ResultFile, AListThatIsNotOneOfFlatRecordsIsRefused) {
    SaxWorkspace workspace;
    const std::string bytes = R"({"a": [{"x": 1}, {"y": {"z": 2}}], "b": [true]})";
    auto walk = [&](std::size_t offset, std::size_t length) {
        read_records(
            workspace, bytes, ByteSpan{offset, length}, [](const std::string&, const Value&) {}, [] {});
    };
    EXPECT_THROW(walk(bytes.find('['), bytes.find("]") - bytes.find('[') + 1), std::runtime_error);
    EXPECT_THROW(walk(bytes.rfind('['), 6), std::runtime_error);
    EXPECT_THROW(walk(bytes.size() - 2, 10), std::runtime_error) << "beyond the end";
}

TEST(ResultFile, AConcernsOwnObjectsArePassedOverAndItsEndSaidOnce) {
    SaxWorkspace workspace;
    const std::string bytes =
        R"([{"text": "a", "accepted": {"reason": "r", "text": "not the concern's", "list": [1, {"x": 2}]}, "item": "i"},)"
        R"( {"text": "b"}])";
    std::vector<std::string> seen;
    read_concerns(
        workspace, bytes, ByteSpan{0, bytes.size()},
        [&](const std::string& name, const Value& v) { seen.push_back(name + "=" + std::get<std::string>(v)); },
        [&] { seen.push_back("end"); });
    EXPECT_EQ(seen, (std::vector<std::string>{"text=a", "item=i", "end", "text=b", "end"}));
    EXPECT_THROW(read_concerns(
                     workspace, std::string("[[1]]"), ByteSpan{0, 5}, [](const std::string&, const Value&) {}, [] {}),
                 std::runtime_error)
        << "a list of lists is no list of concerns";
}

}  // namespace
}  // namespace kolvari
