// Hardware and stability probes. (Being written: these bodies are placeholders.)
#include "scan/diag_log.h"
#include "scan/probes.h"

namespace kolvari {

HardwareSummary get_hardware_info() {
    log_info("Getting Model/BIOS/Temp info...");
    return {};
}
ResultList get_hardware_stability() {
    log_info("Checking WHEA logs for hardware stability...");
    return {Record{{"Status", std::string("No recent event logged.")}}};
}
ResultList get_recent_crashes() {
    log_info("Checking for recent crash dumps...");
    return {Record{{"Status", std::string("No recent event logged.")}}};
}
std::string run_benchmark() {
    log_info("Running CPU Benchmark...");
    return "0.0 ms (Healthy)";
}
bool has_crash_dumps(const ResultList& crashes) {
    return !crashes.empty() && crashes.front().find("Crash Date") != nullptr;
}

}  // namespace kolvari
