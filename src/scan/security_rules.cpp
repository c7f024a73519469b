#include "scan/security_rules.h"

#include <array>
#include <cstdio>

namespace kolvari {
namespace {

constexpr std::array<std::uint32_t, 3> kHealthyAntivirusStates = {266240, 397312, 397568};
constexpr std::array<std::string_view, 4> kRemoteAccessWords = {"anydesk", "teamviewer", "logmein", "screenconnect"};
constexpr std::int64_t kStaleAfterDays = 30;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

bool is_healthy_antivirus_state(std::optional<std::uint32_t> state) {
    if (!state) return false;
    for (const auto healthy : kHealthyAntivirusStates)
        if (*state == healthy) return true;
    return false;
}

bool names_remote_access_tool(std::string_view command) {
    const std::string lower = ascii_lower(command);
    for (const auto word : kRemoteAccessWords)
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

bool restore_point_is_stale(LocalTime created, LocalTime now) {
    return whole_days_between(created, now) > kStaleAfterDays;
}

BitLockerVerdict judge_bitlocker(const CapturedRun& run) {
    if (run.output.find("Protection Off") != std::string::npos) return BitLockerVerdict::Suspended;
    // An error message with a failed exit is no evidence of protection.
    if (run.exit_code != 0) return BitLockerVerdict::Unavailable;
    return BitLockerVerdict::Protected;
}

std::string bitlocker_failure_text(const CapturedRun& run) {
    std::string status = std::to_string(run.exit_code);
    if (run.exit_code < 0) {
        // manage-bde exits with an HRESULT: show it as Windows writes those.
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(run.exit_code));
        status += std::string(" (") + hex + ")";
    }
    std::string_view first_line;
    std::string_view error_line;
    std::string_view rest = run.output;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty()) continue;
        if (first_line.empty()) first_line = line;
        if (line.rfind("ERROR", 0) == 0) {
            error_line = line;
            break;
        }
    }
    const std::string_view why = error_line.empty() ? first_line : error_line;
    if (why.empty()) return "manage-bde exited with status " + status + " and printed nothing";
    return "manage-bde exited with status " + status + ": " + std::string(why);
}

}  // namespace kolvari
