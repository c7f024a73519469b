// The host figures of the Summary, as texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/platform.h"

namespace kolvari {

std::string uptime_text(LocalTime boot, LocalTime now);  // "3 Days"
std::string gigabytes_text(std::uint64_t bytes);         // "15.86" (two places, number text)
std::string total_ram_text(std::uint64_t bytes);         // "16.0 GB"
std::string disk_space_text(const DiskSpace& space);     // "{free} GB Free / {total} GB Total"
std::string os_build_text(const OsVersion& v);           // "10.0.19045"
// "Connected" with internet connectivity, else "Local network only" or "No network".
std::string network_text(const NetworkConnectivity& c);

// The figures back from the texts above and temperature_text, for results
// written before they carried typed facts; nullopt for any other text.
std::optional<double> uptime_days_of(std::string_view uptime);          // "3 Days": 3
std::optional<double> ram_gigabytes_of(std::string_view total_ram);     // "16.0 GB": 16
struct DiskGigabytes {
    double free = 0, total = 0;
};
std::optional<DiskGigabytes> disk_gigabytes_of(std::string_view c_space);
std::optional<double> celsius_of(std::string_view temperature);         // "45.1°C": 45.1

}  // namespace kolvari
