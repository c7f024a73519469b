#include "scan/host_figures.h"

namespace kolvari {
namespace {
constexpr double kBytesPerGiB = 1073741824.0;
}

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

}  // namespace kolvari
