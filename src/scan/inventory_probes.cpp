// Inventory probes: processes, services, signed drivers and browser
// extensions (the installed programs are software_probe.cpp's).
#include <array>
#include <exception>

#include "base/diag_log.h"
#include "base/platform.h"
#include "base/wmi_value.h"
#include "scan/extension_manifest.h"
#include "scan/inventory_rules.h"
#include "scan/probes.h"
#include "scan/rule_catalogue.h"
#include "scan/rule_settings.h"
#include "scan/sheets.h"
#include "scan/threshold_rules.h"

namespace kolvari {
namespace {

constexpr double kBytesPerMegabyte = 1048576.0;
constexpr std::size_t kDriverNameInConcern = 30;

struct ExtensionFolder {
    const char* below_local_app_data;
    const char* browser;
};

constexpr std::array<ExtensionFolder, 2> kExtensionFolders = {{
    {"\\Google\\Chrome\\User Data\\Default\\Extensions", "Chrome"},
    {"\\Microsoft\\Edge\\User Data\\Default\\Extensions", "Edge"},
}};

bool is_outdated_driver_version(const std::string& version) {
    for (const std::string_view prefix : rules::kOutdatedDriverVersions)
        if (version.rfind(prefix, 0) == 0) return true;
    return false;
}

bool is_expected_to_idle(const std::string& label) {
    const std::string lower = ascii_lower(label);
    for (const std::string_view maker : rules::kIdleServiceMakers)
        if (lower.find(ascii_lower(maker)) != std::string::npos) return true;
    return false;
}

// The name of one extension, from the first folder listed below its ID folder.
std::string read_extension_name(Platform& p, const std::string& id_dir, const std::string& id) {
    const std::vector<DirEntry> versions = p.list_dir(id_dir);
    if (versions.empty()) throw PlatformError("'" + id_dir + "' holds no version folder");
    const DirEntry& first = versions.front();
    const std::string version_dir = join_path(id_dir, first.name);
    if (!first.is_dir) throw PlatformError("'" + version_dir + "' is not a folder");
    return manifest_extension_name(p.read_file(join_path(version_dir, "manifest.json")), id);
}

}  // namespace

ResultList get_processes() {
    log_info("Scanning running processes...");
    ResultList rows;
    // A failure to enumerate is the scan run's to report.
    for (const ProcessEntry& process : platform().list_processes()) {
        if (!process.resident_bytes) continue;  // gone, or not ours to read
        const double megabytes = static_cast<double>(*process.resident_bytes) / kBytesPerMegabyte;
        const bool high = memory_is_high(megabytes, rule_settings());
        if (high) raise(rules::kHighMemory, {process.name, megabytes_shown(megabytes)});
        rows.push_back(Record{{column::kProcessName, process.name},
                              {column::kMemoryMb, round_places(megabytes, 2)},
                              {column::kVerdict, std::string(high ? "ALERT: High Memory" : "Healthy")}});
    }
    return rows;
}

ResultList get_services() {
    log_info("Scanning Windows services...");
    ResultList rows;
    try {
        auto cursor = platform().list_services();
        for (ServiceEntry service; cursor->next(service); service = ServiceEntry{}) {
            if (!service.name || !service.display_name || !service.state || !service.start_type) continue;
            const std::string label = service.display_name->empty() ? *service.name : *service.display_name;
            const std::string status = service_state_word(*service.state);
            const std::string start = service_start_word(*service.start_type);
            std::string verdict = "Healthy";
            if (start == "automatic" && status == "stopped" && !is_expected_to_idle(label)) {
                verdict = "ALERT: Auto-Service Stopped";
                raise(rules::kAutoServiceStopped, {label});
            }
            rows.push_back(
                Record{{column::kServiceName, label}, {column::kStatus, status}, {column::kStartType, start}, {column::kVerdict, verdict}});
        }
    } catch (const std::exception& e) {
        log_error(std::string("Service scan failed: ") + e.what());
    }
    return rows;
}

ResultList get_drivers() {
    log_info("Scanning PNP Drivers...");
    ResultList rows;
    try {
        auto wmi = platform().wmi_connect("");
        auto cursor = wmi->list("Win32_PnPSignedDriver", {"DeviceName", "DriverVersion"});
        WmiObject driver;
        while (cursor->next(driver)) {
            const auto device = driver.text("DeviceName");
            if (!device || device->empty()) continue;
            auto version = driver.text("DriverVersion");
            if (!version || version->empty()) version = "0.0.0";
            std::string verdict = "OK";
            if (is_outdated_driver_version(*version)) {
                verdict = "ALERT: Potentially Outdated";
                raise(rules::kDriverOutdated, {first_characters(*device, kDriverNameInConcern)});
            }
            rows.push_back(Record{{column::kDevice, *device}, {column::kVersion, *version}, {column::kVerdict, verdict}});
        }
    } catch (const std::exception& e) {
        log_error(std::string("Driver scan failed: ") + e.what());
        raise(rules::kDriversUnreadable);
    }
    return rows;
}

ResultList get_browser_extensions() {
    log_info("Scanning browser extensions...");
    ResultList rows;
    Platform& p = platform();
    const std::string local_app_data = p.profile_dir() + "\\AppData\\Local";
    for (const ExtensionFolder& folder : kExtensionFolders) {
        const std::string root = local_app_data + folder.below_local_app_data;
        if (!p.dir_exists(root)) continue;
        // A folder that exists but cannot be listed is the scan run's to report.
        for (const DirEntry& entry : p.list_dir(root)) {
            if (!entry.is_dir) continue;
            const std::string& id = entry.name;
            try {
                const std::string name = read_extension_name(p, join_path(root, id), id);
                rows.push_back(Record{{column::kBrowser, std::string(folder.browser)},
                                      {column::kExtensionName, name},
                                      {column::kId, id},
                                      {column::kVerdict, std::string("Healthy")}});
            } catch (const std::exception& e) {
                log_warning("Could not parse extension " + id + ": " + e.what());
            }
        }
    }
    return rows;
}

}  // namespace kolvari
