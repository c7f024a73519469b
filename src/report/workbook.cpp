// The dashboard workbook. (Being written: this body is a placeholder.)
#include "report/workbook.h"

#include <stdexcept>

namespace kolvari {

void build_dashboard_workbook(const ScanResults&, const std::string&) {
    throw std::runtime_error("the workbook builder is not written yet");
}

}  // namespace kolvari
