// A scan as the openpyxl dashboard oracle reads it (tests/native/dashboard_oracle.py):
// the Summary's values and every data sheet's rows, field by field. Shared by
// the workbook's test and the workbook benchmark, so the oracle never reads a
// member one of them forgot.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "report/scan_results.h"
#include "report/summary.h"

namespace kolvari::testoracle {

inline nlohmann::json oracle_scan_json(const ScanResults& r) {
    using nlohmann::json;
    auto value = [](const Value& v) -> json {
        if (const auto* s = std::get_if<std::string>(&v)) return *s;
        if (const auto* d = std::get_if<double>(&v)) return *d;
        return nullptr;
    };
    auto optional = [](const std::optional<std::string>& v) -> json { return v ? json(*v) : json(); };
    json j = {{"computer_name", r.computer_name},
              {"model", optional(r.hardware.model)},
              {"bios", optional(r.hardware.bios)},
              {"temp", optional(r.hardware.temp)},
              {"os_build", r.os_build},
              {"updates", r.updates},
              {"total_ram", r.total_ram},
              {"c_space", r.c_space},
              {"benchmark", r.benchmark},
              {"uptime", r.uptime},
              {"bitlocker", r.bitlocker},
              {"network", r.network},
              {"restore_point", r.restore_point},
              {"crash_dumps_found", r.crash_dumps_found},
              {"concerns", r.concerns},
              {"sheets", json::array()}};
    for (const auto& sheet : data_sheets(r)) {
        if (sheet.list == nullptr) continue;  // an optional sheet the scan did not fill: not in the workbook
        json rows = json::array();
        for (const Record& rec : *sheet.list) {
            json row = json::array();
            for (const auto& [column, v] : rec.fields) row.push_back(json::array({column, value(v)}));
            rows.push_back(std::move(row));
        }
        j["sheets"].push_back({{"name", sheet.name}, {"rows", std::move(rows)}});
    }
    return j;
}

}  // namespace kolvari::testoracle
