#include "app/actions.h"

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "base/diag_log.h"
#include "base/platform.h"

namespace kolvari {

namespace {

// What a failure says about itself: for the console, and for the diagnostic
// log, which keeps the system's own words where the console has a sentence the
// technician can act on. Something that is not a std::exception still has to
// be reported rather than lost.
struct Description {
    std::string console;
    std::string log;
};

Description describe(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ActionableError& e) {
        return {e.what(), e.system_text()};
    } catch (const std::exception& e) {
        return {e.what(), e.what()};
    } catch (...) {
        const std::string unknown = "unexpected failure of an unknown kind";
        return {unknown, unknown};
    }
}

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

// The NetConnectionID of the first adapter with NetEnabled true, in WMI's order.
// Wine's WMI rejects a boolean in WHERE, so the filter is applied here.
std::optional<std::optional<std::string>> first_enabled_connection() {
    auto wmi = platform().wmi_connect("");
    auto cursor = wmi->list("Win32_NetworkAdapter", {"NetEnabled", "NetConnectionID"});
    WmiObject adapter;
    while (cursor->next(adapter)) {
        if (is_enabled(adapter)) return adapter.text("NetConnectionID");
    }
    return std::nullopt;
}

}  // namespace

std::string nonzero_exit_error(const std::string& command_line, int status) {
    return "Command '" + command_line + "' returned non-zero exit status " + std::to_string(status) + ".";
}

void _execute_cmd(const std::string& name, const std::string& cmd, const ConsoleLog& log) {
    // Exit statuses that say more than "failed": Windows Installer's and DISM's
    // "done, restart to finish", and the command interpreter's "no such command".
    constexpr int kRestartRequired = 3010;
    constexpr int kCommandNotFound = 9009;
    log("Initiating " + name + "...");
    log_info("User triggered command: " + name + " (" + cmd + ")");
    Description error;
    try {
        const int status = platform().run_shell(cmd);
        log_info("Command " + name + " ended with exit status " + std::to_string(status) + ".");
        if (status == 0 || status == kRestartRequired) {
            log("FINISHED: " + name + " complete.");
            if (status == kRestartRequired) log("RESTART NEEDED: restart the computer to complete " + name + ".");
            return;
        }
        std::string text = nonzero_exit_error(cmd, status);
        if (status == kCommandNotFound) text.replace(text.size() - 1, 1, ": the command was not found.");
        error.console = error.log = text;
    } catch (...) {
        error = describe(std::current_exception());
    }
    log("ERROR: " + error.console);
    log_error("Command " + name + " failed: " + error.log);
}

void _execute_diag(const ScanFunction& scan, const ConsoleLog& log, const std::function<void()>& restore_button) {
    try {
        scan(log);
    } catch (...) {
        const Description error = describe(std::current_exception());
        try {
            log("SCAN ERROR: " + error.console);
        } catch (...) {
            // Even a console that cannot take the line must not keep the button locked.
        }
        log_critical("Global Scan Failure: " + error.log);
    }
    restore_button();
}

void _execute_dhcp(const ConsoleLog& log) {
    log("Detecting Active NIC...");
    std::unique_ptr<ComApartmentMembership> com;  // left on every way out of the worker
    try {
        com = platform().com_apartment();
    } catch (...) {
        return;  // nothing was initialised, so there is nothing to release or report
    }
    try {
        const auto connection = first_enabled_connection();
        if (!connection) {
            log("ERROR: No NIC found.");
            return;
        }
        if (!*connection) throw std::runtime_error("The first enabled network adapter has no connection name.");
        const std::string& name = **connection;
        const std::string netsh = join_path(platform().system_dir(), "netsh.exe");
        const std::vector<std::string> args = {"interface", "ip", "set", "address", name, "dhcp"};
        const int status = platform().run_wait(netsh, args);
        if (status != 0) {
            throw std::runtime_error(nonzero_exit_error("netsh interface ip set address " + name + " dhcp", status));
        }
        log("SUCCESS: " + name + " reset to DHCP.");
    } catch (...) {
        const Description error = describe(std::current_exception());
        log("DHCP ERROR: " + error.console);
        log_error("DHCP reset failed: " + error.log);
    }
}

}  // namespace kolvari
