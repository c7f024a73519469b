// The dashboard workbook builder.
#pragma once

#include <string>

#include "report/scan_results.h"

namespace kolvari {

// Writes the whole workbook to `path`, replacing any file there. Failures
// (path not writable, file locked by another program) are thrown.
void build_dashboard_workbook(const ScanResults& results, const std::string& path);

}  // namespace kolvari
