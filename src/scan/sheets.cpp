#include "scan/sheets.h"

#include <algorithm>

namespace kolvari {

const SheetColumn* SheetSpec::column(std::string_view name) const {
    for (const SheetColumn& c : columns)
        if (name == c.name) return &c;
    return nullptr;
}

bool SheetSpec::has_times() const {
    return std::any_of(columns.begin(), columns.end(), [](const SheetColumn& c) { return c.kind == ColumnKind::Time; });
}

const std::array<SheetSpec, kDataSheetCount>& sheet_catalogue() {
    using namespace column;
    constexpr ColumnKind kNumber = ColumnKind::Number, kTimeKind = ColumnKind::Time;
    static const std::array<SheetSpec, kDataSheetCount> catalogue{{
        {sheet::kSecurity, {{kType}, {kName}, {kStatus}}, {kType, kName}, {kStatus}, true, {kName}},
        {sheet::kStartup,
         {{kName}, {kPath}, {kVerdict}},
         {kName},
         {kPath},
         true,
         {kName},
         "Startup programs based on registry items."},
        {sheet::kPrograms, {{kProgramName}, {kVerdict}}, {kProgramName}, {}, true, {kProgramName}},
        {sheet::kDrivers, {{kDevice}, {kVersion}, {kVerdict}}, {kDevice}, {kVersion}, true, {kDevice}},
        {sheet::kProcesses, {{kProcessName}, {kMemoryMb, kNumber}, {kVerdict}}, {}, {}, false, {kProcessName}},
        {sheet::kServices,
         {{kServiceName}, {kStatus}, {kStartType}, {kVerdict}},
         {kServiceName},
         {kStartType},
         true,
         {kServiceName}},
        {sheet::kExtensions,
         {{kBrowser}, {kExtensionName}, {kId}, {kVerdict}},
         {kBrowser, kId},
         {kExtensionName},
         true,
         {kExtensionName, kId},
         "Due to encryption, list may be incomplete."},
        {sheet::kHardwareErrors,
         {{kTime, kTimeKind, TimeWritten::Dmtf14}, {kType}, {kSource}, {kMessage}},
         {kTime, kType, kSource, kMessage},
         {},
         true,
         {kTime},
         nullptr,
         true},
        {sheet::kCrashDumps,
         {{kCrashDate, kTimeKind, TimeWritten::ShortDateTime}, {kFile}},
         {kFile},
         {kCrashDate},
         true,
         {kCrashDate},
         nullptr,
         true},
        {sheet::kChecks,
         {{kCheck}, {kArea}, {kStatus}, {kValue}, {kExpected}, {kSource}, {kNote}},
         {kCheck},
         {kStatus},
         true,
         {kCheck, kStatus},
         "Unknown: the value could not be read, never a pass. N/A: the check does not apply to this PC.",
         false,
         true},
        {sheet::kSoftware,
         {{kName}, {kVersion}, {kPublisher}, {kInstallDate}, {kScope}, {kKey}},
         {kKey, kScope},
         {kName, kVersion, kPublisher},
         true,
         {kName, kKey},
         "As Windows lists them: system components and updates of another program are left out. Unknown: the "
         "hive or the entry could not be read.",
         false,
         true},
    }};
    return catalogue;
}

std::size_t sheet_index(std::string_view name) {
    const auto& all = sheet_catalogue();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (name == all[i].name) return i;
    return kDataSheetCount;
}

std::optional<OffsetTime> cell_instant(std::string_view text, TimeWritten written, int scan_offset_minutes) {
    std::optional<LocalTime> local;
    switch (written) {
        case TimeWritten::None: return std::nullopt;
        case TimeWritten::Dmtf14:
            if (text.size() == 14) local = try_parse_dmtf14(text);
            break;
        case TimeWritten::ShortDateTime: local = try_parse_short_datetime(text); break;
    }
    if (local) return OffsetTime{*local, scan_offset_minutes};
    return try_parse_iso8601(text);
}

}  // namespace kolvari
