// A scan compared with the one before it: the previous result of the same
// computer in the reports' folder, or an accepted baseline the user names.
#pragma once

#include <string>

#include "report/scan_results.h"

namespace kolvari {

struct EarlierResult {
    std::string json_path;  // the result this scan is about to write
    bool stamp = false;     // stamped names: the earlier one is the newest earlier stamped result
    std::string baseline;   // a result to compare with instead; empty: the earlier one
};

// What the scan's result says about changes. Never throws: when there is no
// earlier result the reason is "first scan", and when one cannot be used
// the reason says which file and why, so the scan's reports are written all the same.
ScanComparison compare_with_earlier(const ScanResults& r, const EarlierResult& where);

}  // namespace kolvari
