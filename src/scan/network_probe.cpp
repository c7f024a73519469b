// The Network value: read from Windows' network list, which answers from what
// it already knows, so the scan sends nothing over the network.
#include "base/diag_log.h"
#include "base/platform.h"
#include "scan/host_figures.h"
#include "scan/probes.h"

namespace kolvari {

std::string get_network_status() {
    try {
        return network_text(platform().network_connectivity());
    } catch (const std::exception& e) {
        log_error(std::string("Network status unavailable: ") + e.what());
        return kAbsentText;
    }
}

}  // namespace kolvari
