#include "scan/security_rules.h"

#include <cstdio>

#include "scan/rule_catalogue.h"

namespace kolvari {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

bool is_healthy_antivirus_state(std::optional<std::uint32_t> state) {
    if (!state) return false;
    for (const auto healthy : rules::kHealthyAntivirusStates)
        if (*state == healthy) return true;
    return false;
}

bool names_remote_access_tool(std::string_view command) {
    const std::string lower = ascii_lower(command);
    for (const std::string_view tool : rules::kRemoteAccessTools)
        if (lower.find(ascii_lower(tool)) != std::string::npos) return true;
    return false;
}

bool restore_point_is_stale(LocalTime created, LocalTime now, std::int64_t max_age_days) {
    return whole_days_between(created, now) > max_age_days;
}

BitLockerVerdict judge_bitlocker(const CapturedRun& run) {
    if (run.timed_out) return BitLockerVerdict::Unavailable;  // stopped half-way: neither its words nor its status count
    // English output says it in words, which keep their meaning whatever the exit status.
    if (run.output.find("Protection Off") != std::string::npos) return BitLockerVerdict::Suspended;
    switch (run.exit_code) {
        // Asked with -ProtectionAsErrorLevel, manage-bde answers in its exit
        // status, in every display language: 1 is unprotected, 0 protected. An
        // English status line that says "Protection On" contradicts a 1, and
        // such a run proves nothing.
        case 1:
            return run.output.find("Protection On") != std::string::npos ? BitLockerVerdict::Unavailable
                                                                         : BitLockerVerdict::Suspended;
        case 0: return BitLockerVerdict::Protected;
        // An error message with a failed exit is no evidence of protection.
        default: return BitLockerVerdict::Unavailable;
    }
}

std::optional<double> encrypted_percentage(std::string_view output) {
    for (std::size_t sign = output.find('%'); sign != std::string_view::npos; sign = output.find('%', sign + 1)) {
        std::size_t end = sign;
        // A space, a no-break space (C2 A0) or a narrow one (E2 80 AF) may stand before the sign.
        for (;;) {
            if (end >= 1 && (output[end - 1] == ' ' || output[end - 1] == '\t')) --end;
            else if (end >= 2 && output.substr(end - 2, 2) == "\xC2\xA0") end -= 2;
            else if (end >= 3 && output.substr(end - 3, 3) == "\xE2\x80\xAF") end -= 3;
            else break;
        }
        std::size_t begin = end;
        while (begin > 0 && ((output[begin - 1] >= '0' && output[begin - 1] <= '9') || output[begin - 1] == '.' ||
                             output[begin - 1] == ','))
            --begin;
        // Digits with at most one decimal separator, a point or a comma.
        double value = 0, scale = 0;
        bool digits = false, figure = true;
        for (const char c : output.substr(begin, end - begin)) {
            if (c == '.' || c == ',') {
                figure = figure && scale == 0;
                scale = 1;
                continue;
            }
            digits = true;
            if (scale == 0) {
                value = value * 10 + (c - '0');
            } else {
                scale /= 10;
                value += (c - '0') * scale;
            }
        }
        if (digits && figure) return value;
    }
    return std::nullopt;
}

BitLockerReading bitlocker_state(const CapturedRun& run) {
    switch (judge_bitlocker(run)) {
        case BitLockerVerdict::Protected: return {BitLockerState::Protected, {}};
        case BitLockerVerdict::Unavailable: return {BitLockerState::Unknown, bitlocker_failure_text(run)};
        case BitLockerVerdict::Suspended: break;
    }
    const std::optional<double> encrypted = encrypted_percentage(run.output);
    if (!encrypted)
        return {BitLockerState::Unknown, "manage-bde reports protection off on C: but not how much of it is encrypted"};
    return {*encrypted > 0 ? BitLockerState::Suspended : BitLockerState::Off, {}};
}

const char* bitlocker_state_name(BitLockerState state) {
    switch (state) {
        case BitLockerState::Protected: return "protected";
        case BitLockerState::Suspended: return "suspended";
        case BitLockerState::Off: return "off";
        case BitLockerState::Unknown: break;
    }
    return "unknown";
}

std::string bitlocker_failure_text(const CapturedRun& run) {
    if (run.timed_out)
        return "manage-bde did not finish within " + std::to_string(kManageBdeTimeout.count()) + " s and was stopped";
    std::string status = std::to_string(run.exit_code);
    if (run.exit_code < 0) {
        // manage-bde exits with an HRESULT: show it as Windows writes those.
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(run.exit_code));
        status += std::string(" (") + hex + ")";
    }
    // The tool's banner comes first, then a blank line, then what it has to
    // say; a localised tool's error line does not begin with "ERROR", so the
    // first line after the banner stands in for it.
    std::string_view first_line;
    std::string_view after_banner;
    std::string_view error_line;
    bool blank_seen = false;
    std::string_view rest = run.output;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty()) {
            blank_seen = !first_line.empty();
            continue;
        }
        if (first_line.empty()) first_line = line;
        if (blank_seen && after_banner.empty()) after_banner = line;
        if (line.rfind("ERROR", 0) == 0) {
            error_line = line;
            break;
        }
    }
    if (error_line.empty()) error_line = after_banner;
    const std::string_view why = error_line.empty() ? first_line : error_line;
    if (why.empty()) return "manage-bde exited with status " + status + " and printed nothing";
    return "manage-bde exited with status " + status + ": " + std::string(why);
}

}  // namespace kolvari
