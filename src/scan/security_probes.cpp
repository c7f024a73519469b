// Security and recovery probes. (Being written: these bodies are placeholders.)
#include "scan/diag_log.h"
#include "scan/probes.h"

namespace kolvari {

ResultList get_security_suite() {
    log_info("Starting Security Suite scan...");
    return {Record{{"Type", std::string("Security")}, {"Name", std::string("Windows Defender")}, {"Status", std::string("Unknown")}}};
}
ResultList get_startup_registry() {
    log_info("Starting Startup Registry scan...");
    return {};
}
std::string get_last_restore_point() {
    log_info("Retrieving last System Restore Point...");
    return "Access Denied / Disabled";
}
std::string get_bitlocker() {
    log_info("Checking BitLocker status...");
    return "N/A";
}

}  // namespace kolvari
