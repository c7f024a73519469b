// The dashboard workbook as the tests build it and read it back: a scan with
// something on most sheets, the fixture that writes it into a fresh folder on
// the twin, and the reader's view of its sheets and cells.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "checkers.h"
#include "fake_platform.h"
#include "report/scan_results.h"
#include "report/workbook.h"

namespace kolvari::workbookfixture {

using nlohmann::json;
namespace fs = std::filesystem;
using checkers::read_workbook;

inline const std::string kRed = "FFFF0000";

inline const json& sheet_cells(const json& wb, const std::string& name) {
    for (const json& s : wb["sheets"])
        if (s["name"] == name) return s;
    throw std::runtime_error("no sheet " + name);
}

// The cell's description, or null when the file has no such cell.
inline json cell(const json& s, const std::string& ref) {
    const auto it = s["cells"].find(ref);
    return it == s["cells"].end() ? json() : *it;
}

inline json value(const json& s, const std::string& ref) {
    const json c = cell(s, ref);
    return c.is_null() ? json() : c["value"];
}

inline bool is_red(const json& c) {
    return !c.is_null() && c["fill"]["pattern"] == "solid" && c["fill"]["fg"] == kRed && c["fill"]["bg"] == kRed;
}

inline ScanResults sample() {
    ScanResults r;
    r.computer_name = "PC-01";
    r.hardware.model = "Contoso Desk 5000";
    r.hardware.bios = "1.2.3 (2025-03-01)";
    r.hardware.temp = "Sensor Locked";
    r.security = {{{"Name", std::string("Windows Defender")}, {"AI Status", std::string("Active")}}};
    r.bitlocker = "Protected";
    r.restore_point = "Access Denied / Disabled";
    r.benchmark = "ALERT: Poor Performance";
    r.network = "Connected";
    r.hardware_errors = {
        {{"Time", std::string("20261215081500")},
         {"Type", std::string("Critical")},
         {"Message", std::string("A fatal hardware error has occurred.")}},
        {{"Time", std::string("20261215071500")},
         {"Type", std::string("Warning")},
         {"Message", std::string("Corrected machine check.")}},
    };
    r.crash_dumps = {{{"Status", std::string("No recent event logged.")}}};
    r.crash_dumps_found = false;
    r.processes = {
        {{"Name", std::string("explorer.exe")}, {"Memory (MB)", 85.25}},
        {{"Name", std::string("System")}, {"Memory (MB)", Value{}}},
    };
    r.services = {
        {{"Name", std::string("WerSvc")},
         {"Display Name", std::string("Windows Error Reporting Service")},
         {"Status", std::string("Running")}},
        {{"Name", std::string("Spooler")},
         {"Display Name", std::string("Print Spooler")},
         {"Status", std::string("Stopped")}},
    };
    r.os_build = "10, 0, 19045";
    r.total_ram = "16.0 GB";
    r.c_space = "128.0 / 512.0 GB";
    r.uptime = "1 days";
    return r;
}

class WorkbookTest : public ::testing::Test {
protected:
    json build(const ScanResults& r) {
        build_dashboard_workbook(r, path);
        return read_workbook(path);
    }
    std::vector<std::string> folder_names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    twin::TempDir dir;
    twin::FakePlatform fake;
    twin::ScopedPlatform scoped{fake};
    std::string path = dir.path() + "/Kolvari_Dashboard_PC-01.xlsx";
};

}  // namespace kolvari::workbookfixture
