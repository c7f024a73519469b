#include "scan/host_figures.h"

#include <charconv>

namespace kolvari {
namespace {
constexpr double kBytesPerGiB = 1073741824.0;

// A number at the start of `text` followed exactly by `unit`, and the rest after it.
std::optional<double> number_before(std::string_view& text, std::string_view unit) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (text.substr(0, unit.size()) != unit) return std::nullopt;
    text.remove_prefix(unit.size());
    return value;
}

std::optional<double> whole_text(std::string_view text, std::string_view unit) {
    auto value = number_before(text, unit);
    return value && text.empty() ? value : std::nullopt;
}

}  // namespace

std::string uptime_text(LocalTime boot, LocalTime now) {
    return std::to_string(whole_days_between(boot, now)) + " Days";
}

std::string gigabytes_text(std::uint64_t bytes) {
    return number_text(round_places(static_cast<double>(bytes) / kBytesPerGiB, 2));
}

std::string total_ram_text(std::uint64_t bytes) { return gigabytes_text(bytes) + " GB"; }

std::string disk_space_text(const DiskSpace& space) {
    return gigabytes_text(space.free_bytes) + " GB Free / " + gigabytes_text(space.total_bytes) + " GB Total";
}

std::string os_build_text(const OsVersion& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build);
}

std::string network_text(const NetworkConnectivity& c) {
    if (c.internet) return "Connected";
    return c.local_network ? "Local network only" : "No network";
}

std::optional<double> uptime_days_of(std::string_view uptime) { return whole_text(uptime, " Days"); }

std::optional<double> ram_gigabytes_of(std::string_view total_ram) { return whole_text(total_ram, " GB"); }

std::optional<DiskGigabytes> disk_gigabytes_of(std::string_view c_space) {
    const auto free = number_before(c_space, " GB Free / ");
    const auto total = free ? number_before(c_space, " GB Total") : std::nullopt;
    if (!total || !c_space.empty()) return std::nullopt;
    return DiskGigabytes{*free, *total};
}

std::optional<double> celsius_of(std::string_view temperature) {
    return whole_text(temperature, "\xC2\xB0" "C");
}

}  // namespace kolvari
