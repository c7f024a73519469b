// Inventory probes. (Being written: these bodies are placeholders.)
#include "scan/diag_log.h"
#include "scan/probes.h"

namespace kolvari {

ResultList get_processes() {
    log_info("Scanning running processes...");
    return {};
}
ResultList get_services() {
    log_info("Scanning Windows services...");
    return {};
}
ResultList get_drivers() {
    log_info("Scanning PNP Drivers...");
    return {};
}
ResultList get_installed_programs() {
    log_info("Scanning installed programs...");
    return {};
}
ResultList get_browser_extensions() {
    log_info("Scanning browser extensions...");
    return {};
}

}  // namespace kolvari
