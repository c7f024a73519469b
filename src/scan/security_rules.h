// The rules the security probes judge by, apart from how the values are read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/platform.h"

namespace kolvari {

// Whether Security Center's productState is one its rule counts as on and up
// to date. Absent is not healthy.
bool is_healthy_antivirus_state(std::optional<std::uint32_t> state);

// True when a start-up command names a known remote-access tool (any letter case).
bool names_remote_access_tool(std::string_view command);

// True when more than `max_age_days` whole days lie between a restore point and now.
bool restore_point_is_stale(LocalTime created, LocalTime now, std::int64_t max_age_days);

enum class BitLockerVerdict { Protected, Suspended, Unavailable };

// manage-bde's answer to "-status C: -ProtectionAsErrorLevel": "Protection Off"
// anywhere means suspended, whatever the exit status; otherwise exit 1 means
// suspended (unless an English "Protection On" contradicts it), exit 0
// protected, and any other exit that the status is unknown.
BitLockerVerdict judge_bitlocker(const CapturedRun& run);

// What BitLocker on C: is, for scripts and the fleet: the dashboard's verdict
// says "suspended" for any protection off, where a drive that was never
// encrypted (or was fully decrypted) is off rather than suspended.
enum class BitLockerState { Protected, Suspended, Off, Unknown };

struct BitLockerReading {
    BitLockerState state = BitLockerState::Unknown;
    std::string why;  // for Unknown: what manage-bde said, or that it could not say
};

// The state manage-bde's answer shows, without reading its words: the
// verdict of judge_bitlocker(), and for protection off how much of C: is
// encrypted (none: off; any: suspended; not shown: unknown).
BitLockerReading bitlocker_state(const CapturedRun& run);

// The state as the result writes it: "protected", "suspended", "off", "unknown".
const char* bitlocker_state_name(BitLockerState state);

// How much of the volume manage-bde's status says is encrypted, in per cent:
// the figure before its one per cent sign ("0.0%", "100,0 %" with a
// non-breaking space as French writes it), whatever the language around it;
// nullopt when it shows none.
std::optional<double> encrypted_percentage(std::string_view output);

// How long manage-bde may take: it answers in a second or two, but one
// waiting on a locked or failing drive must not hold the whole scan.
inline constexpr std::chrono::seconds kManageBdeTimeout{30};

// Why a manage-bde run gave no status: its exit status and the line of its
// output that says why (the first "ERROR" line, else the first line after the
// tool's banner, else the first non-blank one).
std::string bitlocker_failure_text(const CapturedRun& run);

}  // namespace kolvari
