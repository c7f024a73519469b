#include "scan/check_rules.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/registry_types.h"

namespace kolvari {
namespace {

std::string number_text(std::optional<std::uint64_t> v) { return v ? std::to_string(*v) : std::string("not given"); }

std::string health_text(std::uint32_t health) {
    switch (health) {
        case 0: return "Healthy";
        case 1: return "Warning";
        case 2: return "Unhealthy";
        case 5: return "Unknown";
        default: return "HealthStatus " + std::to_string(health);
    }
}

std::string yes_no(std::optional<bool> v, const char* yes, const char* no) {
    return v ? std::string(*v ? yes : no) : std::string("not given");
}

bool is_defender(const std::string& product) {
    const std::string lower = ascii_lower(product);
    return lower.find("defender") != std::string::npos;
}

// The antivirus products Security Center lists beside Defender, joined; empty
// when there are none or Security Center could not be read.
std::string other_antivirus(const DefenderReading& r) {
    std::string others;
    if (!r.antivirus_products) return others;
    for (const std::string& product : *r.antivirus_products)
        if (!is_defender(product)) others += (others.empty() ? "" : ", ") + product;
    return others;
}

}  // namespace

// ---- Shared by every judge ------------------------------------------------

SettingNumber setting_number(const SettingRead& read) {
    SettingNumber out;
    if (read.error) {
        out.problem = "could not be read: " + *read.error;
    } else if (!read.setting) {
        out.absent = true;
    } else if (read.setting->type != static_cast<std::uint32_t>(RegType::Dword)) {
        out.problem = "holds " + reg_type_name(read.setting->type) + " data, not a REG_DWORD";
    } else if (!read.setting->number) {
        out.problem = "holds a REG_DWORD of " + std::to_string(read.setting->size) + " bytes, not 4";
    } else {
        out.number = read.setting->number;
    }
    return out;
}

CheckRow check_row(std::string check, const Rule& rule, std::string source) {
    CheckRow row;
    row.check = std::move(check);
    row.area = std::string(rule_area(rule));
    row.status = kCheckOk;
    row.source = std::move(source);
    row.rule = &rule;
    return row;
}

void alert(CheckRow& row, const std::string& why, const std::vector<std::string>& values) {
    row.status = kCheckAlertPrefix + why;
    row.concern = rule_text(*row.rule, values);
}

void unknown(CheckRow& row, const std::string& why) {
    row.status = kCheckUnknown;
    row.note = why;
}

// ---- Disks ------------------------------------------------------------------

DiskStateMeaning disk_state_meaning(std::uint32_t value) {
    using M = DiskStateMeaning;
    for (const rules::DiskState& failing : rules::kFailingDiskStates)
        if (failing.value == value) return {M::Failing, std::string(failing.name)};
    // The rest of the documented map (MSFT_StorageFaultDomain OperationalStatus).
    struct Known {
        std::uint32_t value;
        M::Kind kind;
        const char* name;
    };
    static constexpr Known kOthers[] = {
        {0, M::NotKnown, "Unknown"},  {1, M::NotKnown, "Other"},     {2, M::Ok, "OK"},
        {8, M::Passing, "Starting"},  {9, M::Passing, "Stopping"},   {10, M::Passing, "Stopped"},
        {11, M::Passing, "In Service"}, {15, M::Passing, "Dormant"},
        // Another device the disk depends on needs attention, not the disk itself.
        {16, M::Passing, "Supporting Entity in Error"},
        {17, M::Passing, "Completed"}, {18, M::Passing, "Power Mode"}, {19, M::Passing, "Relocating"},
    };
    for (const Known& k : kOthers)
        if (k.value == value) return {k.kind, k.name};
    return {M::NotKnown, "OperationalStatus " + std::to_string(value)};
}

namespace {

// A disk's OperationalStatus judged whole: the failing states it lists, else
// why it is not known to work (a state outside the map, or none saying OK).
struct DiskStates {
    std::string listed;                // "OK", "Degraded, Predictive Failure"
    std::vector<std::string> failing;  // names of the failing states
    std::string not_known;             // why the states do not say the disk works; empty when they do
};

DiskStates judge_disk_states(const std::vector<std::uint32_t>& values) {
    DiskStates out;
    bool ok = false;
    std::vector<std::string> unknown, passing;
    for (const std::uint32_t v : values) {
        const DiskStateMeaning m = disk_state_meaning(v);
        out.listed += (out.listed.empty() ? "" : ", ") + m.name;
        switch (m.kind) {
            case DiskStateMeaning::Ok: ok = true; break;
            case DiskStateMeaning::Failing: out.failing.push_back(m.name); break;
            case DiskStateMeaning::Passing: passing.push_back(m.name); break;
            case DiskStateMeaning::NotKnown: unknown.push_back(m.name); break;
        }
    }
    auto joined = [](const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
        return text;
    };
    if (!unknown.empty())
        out.not_known = "The disk's operational status holds a state not known to mean it works: " + joined(unknown) + ".";
    else if (!ok)
        out.not_known = values.empty() ? "The disk lists no operational status."
                                       : "The disk's operational status says " + joined(passing) + ", not OK.";
    return out;
}

}  // namespace

CheckRows judge_disks(const DiskReadings& r) {
    CheckRows rows;
    if (r.disks.items) {
        for (const PhysicalDiskReading& d : *r.disks.items) {
            const std::string name = d.name.value_or("#" + d.device_id);
            CheckRow row = check_row("Disk health: " + name, rules::kDiskUnhealthy,
                                     "MSFT_PhysicalDisk HealthStatus; MSFT_StorageReliabilityCounter");
            row.expected = "Healthy, operational status OK, wear below " + std::to_string(kWornDiskPercent) + "%";
            row.value = d.health ? health_text(*d.health) : "HealthStatus not given";
            const std::optional<DiskStates> states =
                d.operational ? std::optional<DiskStates>(judge_disk_states(*d.operational)) : std::nullopt;
            row.value += "; operational status " + (states ? states->listed : std::string("not given"));
            if (r.counters_error.empty()) {
                row.value += "; wear " + (d.wear ? std::to_string(*d.wear) + "%" : std::string("not given")) +
                             ", temperature " +
                             (d.temperature ? std::to_string(*d.temperature) + " \xC2\xB0" "C" : std::string("not given")) +
                             ", uncorrected read errors " + number_text(d.read_errors_uncorrected) +
                             ", power-on hours " + number_text(d.power_on_hours);
            } else {
                row.note = "Reliability counters not read: " + r.counters_error;
            }
            auto unknown_because = [&row](const std::string& why) {
                unknown(row, row.note.empty() ? why : row.note + ". " + why);
            };
            if (d.health && (*d.health == 1 || *d.health == 2)) {
                alert(row, health_text(*d.health), {name, health_text(*d.health)});
            } else if (states && !states->failing.empty()) {
                std::string failing;
                for (const std::string& f : states->failing) failing += (failing.empty() ? "" : ", ") + f;
                alert(row, failing, {name, failing});
            } else if (d.wear && *d.wear >= kWornDiskPercent) {
                row.rule = &rules::kDiskWorn;
                alert(row, "Worn (" + std::to_string(*d.wear) + "%)", {name, std::to_string(*d.wear)});
            } else if (!d.health || *d.health != 0) {
                unknown_because("The disk does not say whether it is healthy.");
            } else if (states && !states->not_known.empty()) {
                unknown_because(states->not_known);
            }
            rows.push_back(std::move(row));
        }
        if (!rows.empty()) return rows;
    }
    // Without the storage namespace (or a disk in it), the disks' own failure prediction.
    const std::string storage_why =
        r.disks.items ? std::string("MSFT_PhysicalDisk lists no disk") : "MSFT_PhysicalDisk: " + r.disks.error;
    if (r.predictions.items && !r.predictions.items->empty()) {
        for (const FailurePredictReading& p : *r.predictions.items) {
            const std::string name = p.instance.value_or("(unnamed)");
            CheckRow row = check_row("Disk health: " + name, rules::kDiskUnhealthy,
                                     "MSStorageDriver_FailurePredictStatus PredictFailure");
            row.expected = "no failure predicted";
            row.value = p.predict_failure ? (*p.predict_failure ? "failure predicted" : "no failure predicted")
                                          : "PredictFailure not given";
            row.note = "Read from the disk's own failure prediction: " + storage_why + ".";
            if (!p.predict_failure)
                unknown(row, row.note + " The disk does not say whether it predicts a failure.");
            else if (*p.predict_failure)
                alert(row, "Failure predicted", {name, "a predicted failure"});
            rows.push_back(std::move(row));
        }
        return rows;
    }
    CheckRow row = check_row("Disk health", rules::kDiskUnhealthy,
                             "MSFT_PhysicalDisk; MSStorageDriver_FailurePredictStatus");
    row.expected = "Healthy";
    unknown(row, storage_why + "; MSStorageDriver_FailurePredictStatus: " +
                     (r.predictions.items ? std::string("no disk listed") : r.predictions.error));
    rows.push_back(std::move(row));
    return rows;
}

// ---- Defender -----------------------------------------------------------

CheckRows judge_defender(const DefenderReading& r) {
    const std::string others = other_antivirus(r);
    const std::string source = "MSFT_MpComputerStatus ";
    CheckRow real_time = check_row("Defender: real-time protection", rules::kDefenderRealtimeOff,
                                   source + "RealTimeProtectionEnabled");
    real_time.expected = "on";
    CheckRow mode = check_row("Defender: running mode", rules::kDefenderPassive, source + "AMRunningMode");
    mode.expected = "Normal";
    CheckRow signatures = check_row("Defender: signature age", rules::kDefenderSignaturesOld,
                                    source + "AntivirusSignatureAge");
    signatures.expected = "at most " + std::to_string(kOldSignatureDays) + " days";
    CheckRow tamper = check_row("Defender: tamper protection", rules::kDefenderTamperOff, source + "IsTamperProtected");
    tamper.expected = "on";
    CheckRows rows;
    if (!r.error.empty()) {
        for (CheckRow* row : {&real_time, &mode, &signatures, &tamper}) {
            unknown(*row, "MSFT_MpComputerStatus could not be read: " + r.error);
            rows.push_back(std::move(*row));
        }
        return rows;
    }
    // Another antivirus that Security Center lists protects the PC in
    // Defender's place: Defender off or passive is then as it should be.
    auto judged = [&](CheckRow& row, bool bad, const std::string& why, const std::vector<std::string>& values) {
        if (!bad) return;
        if (!others.empty()) {
            row.status = kCheckNotApplicable;
            row.note = "Another antivirus is registered: " + others + ".";
            return;
        }
        alert(row, why, values);
        if (!r.antivirus_products) row.note = "Security Center could not be read, so no other antivirus is known.";
    };
    real_time.value = yes_no(r.real_time, "on", "off");
    if (!r.real_time) unknown(real_time, "RealTimeProtectionEnabled not given.");
    else judged(real_time, !*r.real_time, "Real-time protection off", {});

    mode.value = r.running_mode.value_or("not given");
    if (!r.running_mode || r.running_mode->empty()) unknown(mode, "AMRunningMode not given (Defender before 4.18).");
    else judged(mode, *r.running_mode != "Normal", *r.running_mode, {*r.running_mode});

    if (!r.signature_age) {
        signatures.value = "not given";
        unknown(signatures, "AntivirusSignatureAge not given.");
    } else {
        signatures.value = std::to_string(*r.signature_age) + " days";
        judged(signatures, *r.signature_age > kOldSignatureDays, std::to_string(*r.signature_age) + " days old",
               {std::to_string(*r.signature_age)});
    }

    tamper.value = yes_no(r.tamper_protected, "on", "off");
    if (!r.tamper_protected) unknown(tamper, "IsTamperProtected not given.");
    else judged(tamper, !*r.tamper_protected, "Tamper protection off", {});

    for (CheckRow* row : {&real_time, &mode, &signatures, &tamper}) rows.push_back(std::move(*row));
    return rows;
}

// ---- Pending restart ----------------------------------------------------

CheckRows judge_restart(const RestartReadings& r) {
    CheckRow row = check_row("Pending restart", rules::kRestartPending,
                             "Component Based Servicing\\RebootPending; WindowsUpdate\\Auto Update\\RebootRequired; "
                             "Session Manager\\PendingFileRenameOperations; ComputerName");
    row.expected = "no restart pending";
    std::vector<std::string> pending, unreadable;
    std::string value;
    auto say = [&](const std::string& source, const std::string& state) {
        value += (value.empty() ? "" : "; ") + source + ": " + state;
    };
    for (const auto& [name, key] : {std::pair<const char*, const KeyRead*>{"Component Based Servicing", &r.servicing},
                                    {"Windows Update", &r.windows_update}}) {
        if (!key->present) {
            unreadable.push_back(std::string(name) + " (" + key->error + ")");
            say(name, "not read");
        } else {
            if (*key->present) pending.push_back(name);
            say(name, *key->present ? "restart required" : "no");
        }
    }
    if (r.file_renames.error) {
        unreadable.push_back("PendingFileRenameOperations (" + *r.file_renames.error + ")");
        say("file renames", "not read");
    } else if (!r.file_renames.setting) {
        say("file renames", "none");
    } else if (r.file_renames.setting->type != static_cast<std::uint32_t>(RegType::MultiSz)) {
        unreadable.push_back("PendingFileRenameOperations (holds " + reg_type_name(r.file_renames.setting->type) +
                             " data, not a REG_MULTI_SZ)");
        say("file renames", "not read");
    } else {
        // Too long to read is a list of renames all the same.
        const auto& texts = r.file_renames.setting->texts;
        const auto named = texts ? std::count_if(texts->begin(), texts->end(), [](const std::string& t) { return !t.empty(); })
                                 : 0;
        const bool any = !texts || named > 0;
        if (any) pending.push_back("file renames");
        say("file renames", !texts ? "a list of " + std::to_string(r.file_renames.setting->size) + " bytes"
                            : any  ? std::to_string(named) + " paths named"
                                   : "an empty list");
    }
    auto name_of = [](const SettingRead& s) -> std::optional<std::string> {
        if (s.error || !s.setting || !s.setting->texts || s.setting->texts->size() != 1) return std::nullopt;
        return s.setting->texts->front();
    };
    const auto active = name_of(r.active_name), wanted = name_of(r.pending_name);
    if (active && wanted) {
        const bool renamed = ascii_upper(*active) != ascii_upper(*wanted);
        if (renamed) pending.push_back("computer rename");
        say("computer name", renamed ? *active + " becomes " + *wanted : "unchanged");
    } else {
        const SettingRead& bad = active ? r.pending_name : r.active_name;
        unreadable.push_back("the computer name (" + bad.where + ": " +
                             (bad.error ? *bad.error : bad.setting ? std::string("not a single text") : "absent") + ")");
        say("computer name", "not read");
    }
    row.value = value;
    std::string joined;
    for (const auto& p : pending) joined += (joined.empty() ? "" : ", ") + p;
    std::string unread;
    for (const auto& u : unreadable) unread += (unread.empty() ? "" : "; ") + u;
    if (!pending.empty()) {
        alert(row, "Restart pending (" + joined + ")", {joined});
        if (!unread.empty()) row.note = "Not read: " + unread + ".";
    } else if (!unread.empty()) {
        unknown(row, "Not read: " + unread + ".");
    }
    return {row};
}

// ---- Windows Update recency -----------------------------------------------

std::optional<LocalTime> parse_hotfix_date(std::string_view text) {
    auto digits = [](std::string_view s, int& out) {
        if (s.empty() || s.size() > 4) return false;
        out = 0;
        for (const char c : s) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        return true;
    };
    int y = 0, m = 0, d = 0;
    const auto first = text.find('/');
    if (first != std::string_view::npos) {
        const auto second = text.find('/', first + 1);
        if (second == std::string_view::npos || !digits(text.substr(0, first), m) ||
            !digits(text.substr(first + 1, second - first - 1), d) || !digits(text.substr(second + 1), y) ||
            text.size() - second - 1 != 4)
            return std::nullopt;
    } else if (text.size() == 8 && digits(text.substr(0, 4), y) && digits(text.substr(4, 2), m) &&
               digits(text.substr(6, 2), d)) {
    } else {
        return std::nullopt;
    }
    try {
        return make_local(CivilTime{y, m, d});
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

CheckRows judge_updates(const UpdateReadings& r, LocalTime now) {
    CheckRow row = check_row("Windows Update: newest install", rules::kUpdatesStale,
                             "Microsoft.Update.Session history; Win32_QuickFixEngineering InstalledOn");
    row.expected = "within " + std::to_string(kStaleUpdateDays) + " days";
    std::optional<LocalTime> from_history, from_hotfixes;
    if (r.history) {
        for (const UpdateHistoryEntry& e : *r.history)
            if (e.operation == 1 && e.result == 2 && e.date && (!from_history || *from_history < *e.date))
                from_history = e.date;
    }
    if (r.hotfix_dates.items) {
        for (const auto& text : *r.hotfix_dates.items)
            if (text)
                if (const auto date = parse_hotfix_date(*text); date && (!from_hotfixes || *from_hotfixes < *date))
                    from_hotfixes = date;
    }
    std::string notes;
    if (!r.history) notes += "Update agent history not read: " + r.history_error + ". ";
    else if (!from_history) notes += "The update agent's history holds no successful installation. ";
    if (!r.hotfix_dates.items) notes += "Win32_QuickFixEngineering not read: " + r.hotfix_dates.error + ". ";
    else if (!from_hotfixes) notes += "Win32_QuickFixEngineering gives no installation date. ";
    if (!from_history && !from_hotfixes) {
        row.value = "no installation found";
        unknown(row, notes.empty() ? notes : notes.substr(0, notes.size() - 1));
        return {row};
    }
    const bool history_newer = from_history && (!from_hotfixes || !(*from_history < *from_hotfixes));
    const LocalTime newest = history_newer ? *from_history : *from_hotfixes;
    const std::int64_t days = whole_days_between(newest, now);
    row.value = format_date(newest) + " (" + std::to_string(days) + " days ago)";
    row.source = history_newer ? "Microsoft.Update.Session history (newer than Win32_QuickFixEngineering)"
                               : "Win32_QuickFixEngineering InstalledOn (newer than the update agent's history)";
    if (!notes.empty()) row.note = notes.substr(0, notes.size() - 1);
    if (days > kStaleUpdateDays) alert(row, std::to_string(days) + " days since the last update", {std::to_string(days)});
    return {row};
}

// ---- Devices --------------------------------------------------------------

std::string device_problem_text(std::uint32_t code) {
    // Device Manager's messages for its problem codes (CM_PROB_*).
    static const std::array<std::pair<std::uint32_t, const char*>, 30> kTexts{{
        {1, "This device is not configured correctly."},
        {3, "The driver for this device might be corrupted, or your system may be running low on memory or other "
            "resources."},
        {9, "Windows cannot identify this hardware because it does not have a valid hardware identification number."},
        {10, "This device cannot start."},
        {12, "This device cannot find enough free resources that it can use."},
        {14, "This device cannot work properly until you restart your computer."},
        {16, "Windows cannot identify all the resources this device uses."},
        {18, "Reinstall the drivers for this device."},
        {19, "Windows cannot start this hardware device because its configuration information (in the registry) is "
             "incomplete or damaged."},
        {21, "Windows is removing this device."},
        {22, "This device is disabled."},
        {24, "This device is not present, is not working properly, or does not have all its drivers installed."},
        {28, "The drivers for this device are not installed."},
        {29, "This device is disabled because the firmware of the device did not give it the required resources."},
        {31, "This device is not working properly because Windows cannot load the drivers required for this device."},
        {32, "A driver (service) for this device has been disabled. An alternate driver may be providing this "
             "functionality."},
        {33, "Windows cannot determine which resources are required for this device."},
        {34, "Windows cannot determine the settings for this device."},
        {35, "Your computer's system firmware does not include enough information to properly configure and use this "
             "device."},
        {37, "Windows cannot initialize the device driver for this hardware."},
        {38, "Windows cannot load the device driver for this hardware because a previous instance of the device "
             "driver is still in memory."},
        {39, "Windows cannot load the device driver for this hardware. The driver may be corrupted or missing."},
        {40, "Windows cannot access this hardware because its service key information in the registry is missing or "
             "recorded incorrectly."},
        {41, "Windows successfully loaded the device driver for this hardware but cannot find the hardware device."},
        {42, "Windows cannot load the device driver for this hardware because there is a duplicate device already "
             "running in the system."},
        {43, "Windows has stopped this device because it has reported problems."},
        {44, "An application or service has shut down this hardware device."},
        {45, "Currently, this hardware device is not connected to the computer."},
        {47, "Windows cannot use this hardware device because it has been prepared for safe removal, but it has not "
             "been removed from the computer."},
        {48, "The software for this device has been blocked from starting because it is known to have problems with "
             "Windows. Contact the hardware vendor for a new driver."},
    }};
    for (const auto& [number, text] : kTexts)
        if (number == code) return text;
    return {};
}

CheckRows judge_devices(const WmiRead<PnpDeviceReading>& r) {
    CheckRows rows;
    const std::string source = "Win32_PnPEntity ConfigManagerErrorCode";
    if (!r.items) {
        CheckRow row = check_row("Devices with a problem", rules::kDeviceProblem, source);
        row.expected = "none";
        unknown(row, "Win32_PnPEntity could not be read: " + r.error);
        return {row};
    }
    for (const PnpDeviceReading& d : *r.items) {
        if (!d.error_code || *d.error_code == 0) continue;
        const std::string name = d.name.value_or(d.device_id.value_or("(unnamed device)"));
        CheckRow row = check_row("Device: " + name, rules::kDeviceProblem, source);
        row.expected = "Code 0: This device is working properly.";
        const std::string text = device_problem_text(*d.error_code);
        row.value = "Code " + std::to_string(*d.error_code) + (text.empty() ? std::string() : ": " + text);
        if (d.device_id) row.note = *d.device_id;
        // Disabled by someone, or unplugged: nothing is broken.
        if (*d.error_code == 22 || *d.error_code == 45) row.status = kCheckNotApplicable;
        else alert(row, row.value, {name, std::to_string(*d.error_code)});
        rows.push_back(std::move(row));
    }
    if (rows.empty()) {
        CheckRow row = check_row("Devices with a problem", rules::kDeviceProblem, source);
        row.expected = "none";
        row.value = "none of " + std::to_string(r.items->size()) + " devices";
        rows.push_back(std::move(row));
    }
    return rows;
}

// ---- Secure Boot and the TPM ---------------------------------------------------

CheckRows judge_firmware(const FirmwareReadings& r) {
    CheckRow boot = check_row("Secure Boot", rules::kSecureBootOff, r.secure_boot.where);
    boot.expected = "1 (on)";
    const SettingNumber type = setting_number(r.firmware_type);
    const SettingNumber state = setting_number(r.secure_boot);
    if (type.number && *type.number == 1) {
        boot.status = kCheckNotApplicable;
        boot.value = "legacy BIOS";
        boot.note = r.firmware_type.where + " is 1: a legacy BIOS has no Secure Boot.";
    } else if (!state.problem.empty()) {
        unknown(boot, "UEFISecureBootEnabled " + state.problem + ".");
    } else if (state.absent) {
        boot.value = "absent";
        unknown(boot, "Windows recorded no Secure Boot state" +
                          (type.number ? std::string(" on this UEFI PC") : std::string(" and no firmware type")) + ".");
    } else {
        boot.value = std::to_string(*state.number);
        if (*state.number == 0) alert(boot, "Secure Boot off");
        else if (*state.number != 1) unknown(boot, "UEFISecureBootEnabled holds " + boot.value + ", neither 0 nor 1.");
    }

    CheckRow tpm = check_row("TPM", rules::kTpmNotReady,
                             "Win32_Tpm (root\\CIMV2\\Security\\MicrosoftTpm) IsEnabled_InitialValue, "
                             "IsActivated_InitialValue, SpecVersion");
    tpm.expected = "present, enabled and activated";
    if (!r.tpm.items) {
        unknown(tpm, "Win32_Tpm could not be read: " + r.tpm.error);
    } else if (r.tpm.items->empty()) {
        tpm.rule = &rules::kTpmMissing;
        tpm.value = "none";
        alert(tpm, "No TPM");
    } else {
        const TpmReading& t = r.tpm.items->front();
        const std::string version =
            t.spec_version ? t.spec_version->substr(0, t.spec_version->find(',')) : std::string("not given");
        tpm.value = "version " + version + ", " + yes_no(t.enabled, "enabled", "disabled") + ", " +
                    yes_no(t.activated, "activated", "not activated");
        if (t.enabled == false || t.activated == false) {
            const std::string why = t.enabled == false ? "disabled" : "not activated";
            alert(tpm, "TPM " + why, {why});
        } else if (!t.enabled || !t.activated) {
            unknown(tpm, "Win32_Tpm does not say whether the TPM is enabled and activated.");
        }
    }
    return {boot, tpm};
}

// ---- Battery -----------------------------------------------------------------

CheckRows judge_batteries(const BatteryReadings& r) {
    const std::string source = "BatteryStaticData DesignedCapacity; BatteryFullChargedCapacity FullChargedCapacity; "
                               "BatteryCycleCount CycleCount (root\\WMI)";
    if (r.present.items && r.present.items->empty()) {
        CheckRow row = check_row("Battery", rules::kBatteryWorn, "Win32_Battery");
        row.status = kCheckNotApplicable;
        row.value = "No battery";
        return {row};
    }
    if (!r.batteries.items || r.batteries.items->empty()) {
        CheckRow row = check_row("Battery", rules::kBatteryWorn, source);
        row.expected = "wear below " + std::to_string(kWornBatteryPercent) + "%";
        unknown(row, r.batteries.items ? "root\\WMI lists no battery's capacities"
                                       : "The battery's capacities could not be read: " + r.batteries.error);
        if (!r.present.items) row.note += "; Win32_Battery: " + r.present.error;
        return {row};
    }
    CheckRows rows;
    for (const BatteryReading& b : *r.batteries.items) {
        const std::string name = b.instance.value_or("(unnamed)");
        CheckRow row = check_row("Battery: " + name, rules::kBatteryWorn, source);
        row.expected = "wear below " + std::to_string(kWornBatteryPercent) + "%";
        const std::string cycles =
            !b.cycle_count ? "not given" : *b.cycle_count == 0 ? "not counted" : std::to_string(*b.cycle_count);
        if (!b.design_capacity || *b.design_capacity == 0 || !b.full_charge_capacity) {
            row.value = "design " + number_text(b.design_capacity) + ", full charge " +
                        number_text(b.full_charge_capacity) + ", cycles " + cycles;
            unknown(row, "Without a design and a full-charge capacity the wear cannot be told.");
        } else {
            const double share = static_cast<double>(*b.full_charge_capacity) / *b.design_capacity;
            const long long wear = std::max(0LL, round_whole(100.0 * (1.0 - share)));
            row.value = "design " + std::to_string(*b.design_capacity) + " mWh, full charge " +
                        std::to_string(*b.full_charge_capacity) + " mWh, wear " + std::to_string(wear) +
                        "%, cycles " + cycles;
            if (wear >= kWornBatteryPercent)
                alert(row, std::to_string(wear) + "% worn", {name, std::to_string(wear)});
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace kolvari
