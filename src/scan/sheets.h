// The data sheets a scan fills, each described once: its name, its columns in
// the order its probe writes them (and what kind of value each holds), which
// columns tell its rows apart and which are compared between scans, the
// database's indexes over it, its footnote and whether it shows a placeholder
// row when it has nothing to list. The workbook, the JSON result, the
// comparison of two scans, the fleet's reading of a result and the fleet
// database all take a sheet from here, so a new sheet is one entry below and
// the probe that fills it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/texts.h"

namespace kolvari {

// The sheets' names, as the workbook's tabs and the result's members show them.
namespace sheet {
inline constexpr const char* kSecurity = "Security";
inline constexpr const char* kStartup = "Startup";
inline constexpr const char* kPrograms = "Programs";
inline constexpr const char* kDrivers = "Drivers";
inline constexpr const char* kProcesses = "Processes";
inline constexpr const char* kServices = "Services";
inline constexpr const char* kExtensions = "Extensions";
inline constexpr const char* kHardwareErrors = "Hardware Errors";
inline constexpr const char* kCrashDumps = "Crash Dumps";
inline constexpr const char* kChecks = "Checks";
inline constexpr const char* kSoftware = "Software";
inline constexpr const char* kAutostart = "Autostart";
}  // namespace sheet

// The columns' names, as the header rows and the result's rows show them.
namespace column {
inline constexpr const char* kType = "Type";
inline constexpr const char* kName = "Name";
inline constexpr const char* kStatus = "Status";
inline constexpr const char* kPath = "Path";
// The verdict of a row, published under this name in every sheet that has one.
inline constexpr const char* kVerdict = "AI Status";
inline constexpr const char* kProgramName = "Program Name";
inline constexpr const char* kDevice = "Device";
inline constexpr const char* kVersion = "Version";
inline constexpr const char* kProcessName = "Process Name";
inline constexpr const char* kMemoryMb = "Memory (MB)";
inline constexpr const char* kServiceName = "Service Name";
inline constexpr const char* kStartType = "Start Type";
inline constexpr const char* kBrowser = "Browser";
inline constexpr const char* kExtensionName = "Extension Name";
inline constexpr const char* kId = "ID";
inline constexpr const char* kTime = "Time";
inline constexpr const char* kSource = "Source";
inline constexpr const char* kMessage = "Message";
inline constexpr const char* kCrashDate = "Crash Date";
inline constexpr const char* kFile = "File";
inline constexpr const char* kCheck = "Check";
inline constexpr const char* kArea = "Area";
inline constexpr const char* kValue = "Value";
inline constexpr const char* kExpected = "Expected";
inline constexpr const char* kNote = "Note";
inline constexpr const char* kPublisher = "Publisher";
inline constexpr const char* kInstallDate = "Install Date";
inline constexpr const char* kScope = "Scope";
inline constexpr const char* kKey = "Key";
inline constexpr const char* kLocation = "Location";
inline constexpr const char* kEntry = "Entry";
inline constexpr const char* kCommand = "Command";
inline constexpr const char* kImagePath = "Image Path";
inline constexpr const char* kExists = "Exists";
inline constexpr const char* kSigner = "Signer";
inline constexpr const char* kSignature = "Signature";
inline constexpr const char* kUserWritable = "User-Writable";
inline constexpr const char* kEnabled = "Enabled";
}  // namespace column

// The one row a sheet with a placeholder shows when it has nothing to list,
// in its Status column.
inline constexpr const char* kNoEventText = "No recent event logged.";

enum class ColumnKind { Text, Number, Time };

// How the sheet writes a time (and a version-1 result with it); a version-2
// result writes every time in ISO 8601 with the scan's offset.
enum class TimeWritten {
    None,           // not a time
    Dmtf14,         // WMI's 14 digits, yyyymmddHHMMSS, as the event log gives them
    ShortDateTime,  // 2026-12-15 09:30
};

struct SheetColumn {
    const char* name;
    ColumnKind kind = ColumnKind::Text;
    TimeWritten written = TimeWritten::None;
    // The Elastic Common Schema field an event of the row carries this column
    // in ("package.name"), where ECS has one of that meaning; nullptr: the
    // event carries it under the sheet's own field name.
    const char* ecs_field = nullptr;
};

struct SheetSpec {
    const char* name;
    std::vector<SheetColumn> columns;  // as the probe writes them
    // Rows are matched on these, in order; a row without any of them is not
    // an item (the placeholder row of a sheet with nothing to show).
    std::vector<const char*> identity;
    std::vector<const char*> compared;  // then these compared
    bool compared_at_all = true;        // false: left out of the comparison (what moves on every scan)
    std::vector<const char*> indexed;   // the database's indexes, one column each
    const char* footnote = nullptr;     // the line below the table; nullptr: none
    bool placeholder = false;           // one kNoEventText row stands in for no rows
    // Written only by the scans that fill it (the unattended scan's); a
    // result or a scan without it is one that did not run it.
    bool optional = false;
    // What a row is, in the Elastic Common Schema's event categories.
    const char* ecs_category = "host";

    // The column of this name, or nullptr.
    const SheetColumn* column(std::string_view name) const;
    bool has_times() const;
};

inline constexpr std::size_t kDataSheetCount = 12;

// The data sheets in workbook order.
const std::array<SheetSpec, kDataSheetCount>& sheet_catalogue();

// The place of a sheet in sheet_catalogue(), or kDataSheetCount when there is
// no such sheet.
std::size_t sheet_index(std::string_view name);

// A sheet's or a column's name ("Hardware Errors", "Memory (MB)") as a field,
// table or column name: lower case ASCII letters, digits and underscores, one
// underscore between words ("hardware_errors", "memory_mb"); never empty,
// never starting with a digit.
std::string field_name(std::string_view name);

// The instant a time column's cell stands for: ISO 8601 with its own offset,
// or the column's written form read as a local time at `scan_offset_minutes`.
// Nullopt for any other text (and for a column that holds no times): such a
// cell is kept as it is.
std::optional<OffsetTime> cell_instant(std::string_view text, TimeWritten written, int scan_offset_minutes);

}  // namespace kolvari
