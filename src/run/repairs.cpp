#include "run/repairs.h"

#include "base/platform.h"

namespace kolvari {
namespace {

// Only adapters known to be enabled count. One whose NetEnabled is null, or
// cannot be read at all (Wine's class has no such property: the read fails
// with "Not found"), is passed over; a value of another type is an error.
bool is_enabled(const WmiObject& adapter) {
    for (const auto& [name, value] : adapter.properties) {
        if (name != "NetEnabled") continue;
        if (value.kind == WmiValue::Kind::Failed) return false;
        return wmi_bool(value, name).value_or(false);
    }
    return false;
}

}  // namespace

const std::vector<Repair>& repairs() {
    using std::chrono::minutes;
    // sfc and DISM take an hour on a slow disk; the others a minute at most.
    static const std::vector<Repair> table = {
        {"sfc", "SFC Scan", "sfc /scannow", minutes(180)},
        {"dism", "DISM Repair", "DISM /Online /Cleanup-Image /RestoreHealth", minutes(180)},
        // The DNS flush runs only when the winsock reset succeeded.
        {"network-reset", "NetReset", "netsh winsock reset && ipconfig /flushdns", minutes(10), true},
        {"dhcp", "DHCP Reset", "", minutes(10)},
        {"wmi-restart", "WMI Restart", "powershell Restart-Service winmgmt -Force", minutes(10)},
        {"wmi-verify", "WMI Verify", "winmgmt /verifyrepository", minutes(30)},
    };
    return table;
}

const Repair* find_repair(const std::string& name) {
    for (const Repair& r : repairs())
        if (ascii_lower(name) == r.name) return &r;
    return nullptr;
}

std::string repair_names() {
    std::string names;
    const auto& all = repairs();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i > 0) names += i + 1 == all.size() ? " or " : ", ";
        names += all[i].name;
    }
    return names;
}

std::string command_failure(const std::string& command_line, int status) {
    std::string text =
        "Command '" + command_line + "' returned non-zero exit status " + std::to_string(status) + ".";
    if (status == kCommandNotFound) text.replace(text.size() - 1, 1, ": the command was not found.");
    return text;
}

std::optional<std::optional<std::string>> first_enabled_connection() {
    // Wine's WMI rejects a boolean in WHERE, so the filter is applied here.
    auto wmi = platform().wmi_connect("");
    auto cursor = wmi->list("Win32_NetworkAdapter", {"NetEnabled", "NetConnectionID"});
    WmiObject adapter;
    while (cursor->next(adapter)) {
        if (is_enabled(adapter)) return adapter.text("NetConnectionID");
    }
    return std::nullopt;
}

std::vector<std::string> netsh_dhcp_args(const std::string& connection) {
    return {"interface", "ip", "set", "address", connection, "dhcp"};
}

}  // namespace kolvari
