#include "fleet/trust.h"

#include <string_view>

#include "fleet/fleet.h"

namespace kolvari {
namespace {

constexpr std::string_view kResultNamePrefix = "kolvari_result_";

// Whether `text` ends in a scan's stamp as the scan writes it: "_20261215-093000".
bool ends_in_stamp(std::string_view text) {
    constexpr std::string_view kShape = "_dddddddd-dddddd";
    if (text.size() < kShape.size()) return false;
    const std::string_view tail = text.substr(text.size() - kShape.size());
    for (std::size_t i = 0; i < kShape.size(); ++i)
        if (kShape[i] == 'd' ? (tail[i] < '0' || tail[i] > '9') : tail[i] != kShape[i]) return false;
    return true;
}

// What a result's name says after "Kolvari_Result_" and before ".json"
// (the scan's names: Kolvari_Result_{computer}[_{stamp}[_{n}]].json), or
// nullopt for a name of another pattern.
std::optional<std::string> named_part(const std::string& file) {
    if (!is_result_name(file) || file.size() <= kResultNamePrefix.size() + 5 ||
        ascii_lower(std::string_view(file).substr(0, kResultNamePrefix.size())) != kResultNamePrefix)
        return std::nullopt;
    return file.substr(kResultNamePrefix.size(), file.size() - kResultNamePrefix.size() - 5);
}

// The computer a named part names, without the scan's stamp and counter: "PC-07".
std::string named_computer(std::string part) {
    std::size_t counter = part.find_last_not_of("0123456789");
    if (counter != std::string::npos && counter + 1 < part.size() && part[counter] == '_' &&
        ends_in_stamp(std::string_view(part).substr(0, counter)))
        part.resize(counter);
    if (ends_in_stamp(part)) part.resize(part.size() - 16);
    return part;
}

// Whether a named part is of the computer called `name`: the name alone, or
// followed by '_' and anything (a stamp, a counter, a technician's note).
bool names_computer(const std::string& part, const std::string& name) {
    const std::string p = ascii_lower(part), n = ascii_lower(name);
    return !n.empty() && p.rfind(n, 0) == 0 && (p.size() == n.size() || p[n.size()] == '_');
}

}  // namespace

std::optional<std::string> hidden_file(const std::string& name) {
    if (name.empty() || name[0] != '.') return std::nullopt;
    return "hidden file (its name starts with '.')";
}

Claim claim_of(const ResultFacts& facts) {
    return Claim{facts.computer_name, facts.dns_host_name, facts.started_utc_micros(), facts.scan_started};
}

Claim claim_of(const ResultHead& head) {
    return Claim{head.computer_name, head.dns_host_name, head.started_utc_micros(), head.scan_started};
}

std::optional<std::string> distrust(const std::string& file, const Claim& claim, std::int64_t now_utc_micros) {
    if (const auto part = named_part(file))
        if (!names_computer(*part, claim.computer_name) && !names_computer(*part, claim.dns_host_name))
            return "possible impersonation: the file is named for " + named_computer(*part) +
                   " but its result says " + first_characters(escape_controls(claim.computer_name), 64);
    if (claim.started_utc > now_utc_micros + kFutureSlackMicros)
        return "scan time in the future: " + claim.scan_started + " (more than a day after this computer's clock)";
    return std::nullopt;
}

}  // namespace kolvari
