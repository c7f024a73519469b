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
    constexpr ColumnKind kText = ColumnKind::Text, kNumber = ColumnKind::Number, kTimeKind = ColumnKind::Time;
    static const std::array<SheetSpec, kDataSheetCount> catalogue{{
        {sheet::kSecurity, {{kType}, {kName}, {kStatus}}, {kType, kName}, {kStatus}, true, {kName}, nullptr, false, false,
         "configuration"},
        {sheet::kStartup,
         {{kName}, {kPath, kText, TimeWritten::None, "file.path"}, {kVerdict}},
         {kName},
         {kPath},
         true,
         {kName},
         "Startup programs based on registry items.",
         false,
         false,
         "configuration"},
        {sheet::kPrograms,
         {{kProgramName, kText, TimeWritten::None, "package.name"}, {kVerdict}},
         {kProgramName},
         {},
         true,
         {kProgramName},
         nullptr,
         false,
         false,
         "package"},
        {sheet::kDrivers, {{kDevice}, {kVersion}, {kVerdict}}, {kDevice}, {kVersion}, true, {kDevice}, nullptr, false, false,
         "driver"},
        {sheet::kProcesses,
         {{kProcessName, kText, TimeWritten::None, "process.name"}, {kMemoryMb, kNumber}, {kVerdict}},
         {},
         {},
         false,
         {kProcessName},
         nullptr,
         false,
         false,
         "process"},
        {sheet::kServices,
         {{kServiceName, kText, TimeWritten::None, "service.name"}, {kStatus}, {kStartType}, {kVerdict}},
         {kServiceName},
         {kStartType},
         true,
         {kServiceName},
         nullptr,
         false,
         false,
         "configuration"},
        {sheet::kExtensions,
         {{kBrowser}, {kExtensionName, kText, TimeWritten::None, "package.name"}, {kId}, {kVerdict}},
         {kBrowser, kId},
         {kExtensionName},
         true,
         {kExtensionName, kId},
         "Due to encryption, list may be incomplete.",
         false,
         false,
         "package"},
        {sheet::kHardwareErrors,
         {{kTime, kTimeKind, TimeWritten::Dmtf14}, {kType}, {kSource}, {kMessage, kText, TimeWritten::None, "message"}},
         {kTime, kType, kSource, kMessage},
         {},
         true,
         {kTime},
         nullptr,
         true},
        {sheet::kCrashDumps,
         {{kCrashDate, kTimeKind, TimeWritten::ShortDateTime}, {kFile, kText, TimeWritten::None, "file.name"}},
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
         true,
         "configuration"},
        {sheet::kSoftware,
         {{kName, kText, TimeWritten::None, "package.name"},
          {kVersion, kText, TimeWritten::None, "package.version"},
          {kPublisher},
          {kInstallDate},
          {kScope},
          {kKey}},
         {kKey, kScope},
         {kName, kVersion, kPublisher},
         true,
         {kName, kKey},
         "As Windows lists them: system components and updates of another program are left out. Unknown: the "
         "hive or the entry could not be read.",
         false,
         true,
         "package"},
        {sheet::kAutostart,
         {{kLocation},
          {kEntry},
          {kCommand, kText, TimeWritten::None, "process.command_line"},
          {kImagePath, kText, TimeWritten::None, "file.path"},
          {kExists},
          {kSigner},
          {kSignature},
          {kUserWritable},
          {kScope},
          {kEnabled},
          {kStatus}},
         {kLocation, kEntry},
         {kCommand, kSignature, kUserWritable, kEnabled},
         true,
         {kEntry, kImagePath},
         nullptr,
         false,
         true,
         "configuration"},
    }};
    return catalogue;
}

std::size_t sheet_index(std::string_view name) {
    const auto& all = sheet_catalogue();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (name == all[i].name) return i;
    return kDataSheetCount;
}

std::string field_name(std::string_view name) {
    std::string out;
    bool gap = false;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) {
            if (gap && !out.empty()) out += '_';
            gap = false;
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        } else {
            gap = true;
        }
    }
    if (out.empty()) return "column";
    return out[0] >= '0' && out[0] <= '9' ? "c_" + out : out;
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
