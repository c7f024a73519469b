// The scan run: every probe in its fixed order, the host figures and the
// reports. The window's scan button and the command line both come here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "report/change.h"
#include "scan/policy.h"
#include "scan/probes.h"

namespace kolvari {

struct ReportFormats {
    bool xlsx = true;
    bool json = false;
    bool ndjson = false;  // the events, one JSON object a line
};

struct ScanRequest {
    std::string folder;  // where the reports go; empty: the user's Desktop
    ReportFormats formats;
    bool stamp = false;  // file names carry the scan's local start time
    // With the JSON result or the events, the result compared with instead of the previous one.
    std::string baseline;
    // The checks of the Checks sheet run, and their concerns count: the
    // unattended scan's; the window's scan keeps to its own probes.
    bool checks = false;
    // The Software sheet is read: the unattended scan's, beside the Programs
    // sheet that both scans keep.
    bool software = false;
    // The Autostart sheet is read and its concerns count: the unattended
    // scan's, beside the Startup sheet that both scans keep.
    bool autostart = false;
    // The unattended scan's policy: rules off, thresholds, acceptances. The
    // window's scan has none and judges by the catalogue's defaults.
    const Policy* policy = nullptr;
};

struct ScanOutcome {
    std::vector<std::string> concerns;  // those that count: none a policy accepts
    // What the policy says of each of `concerns` (an acceptance that expired), or empty.
    std::vector<std::string> concern_notes;
    // The concerns the policy accepts, each with its note.
    std::vector<std::string> accepted;
    std::vector<std::string> written;  // full paths of the reports, in the order written
    // With the JSON result or the events: what changed since the earlier scan, or why that is not known.
    std::optional<ScanComparison> comparison;
};

// Opens the diagnostic log at the path given.
using LogOpener = std::function<void(const std::string& path)>;

// Runs one complete scan and writes the requested reports. `log_callback`
// gets "Running Full Inventory...", a line when the scan's files take a name
// of their own, and the success line. Failures are passed on unchanged; a
// report that was not written is never listed. With the JSON result or the events the scan
// is compared with its computer's earlier result once its names are claimed
// (see scan_changes.h); a comparison that fails leaves the reports as they are.
//
// Into a folder of its own (`request.folder`), the scan's files are of this
// computer alone: its log beside the reports, which `open_log` (when given)
// opens before the probes run, is kolvari_debug_{computer}{suffix}.log with
// the reports' own suffix (a stamped scan's counter included), and an
// unstamped scan whose usual names hold another computer's result writes
// under names that end in its DNS host name instead.
ScanOutcome run_scan(const ScanRequest& request, const LogCallback& log_callback, const LogOpener& open_log = {});

// The window's scan: the dashboard workbook on the Desktop.
void export_to_excel(const LogCallback& log_callback);

// Desktop\Kolvari_Dashboard_{computer}.xlsx
std::string dashboard_path(const std::string& computer_name);

}  // namespace kolvari
