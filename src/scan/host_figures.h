// The host figures of the Summary, as texts.
#pragma once

#include <cstdint>
#include <string>

#include "base/platform.h"

namespace kolvari {

std::string uptime_text(LocalTime boot, LocalTime now);  // "3 Days"
std::string gigabytes_text(std::uint64_t bytes);         // "15.86" (two places, number text)
std::string total_ram_text(std::uint64_t bytes);         // "16.0 GB"
std::string disk_space_text(const DiskSpace& space);     // "{free} GB Free / {total} GB Total"
std::string os_build_text(const OsVersion& v);           // "10.0.19045"
// "Connected" with internet connectivity, else "Local network only" or "No network".
std::string network_text(const NetworkConnectivity& c);

}  // namespace kolvari
