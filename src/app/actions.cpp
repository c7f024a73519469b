#include "app/actions.h"

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "base/diag_log.h"
#include "base/platform.h"
#include "run/repairs.h"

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

}  // namespace

void _execute_cmd(const std::string& name, const std::string& cmd, const ConsoleLog& log) {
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
        error.console = error.log = command_failure(cmd, status);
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
        const int status = platform().run_wait(netsh, netsh_dhcp_args(name));
        if (status != 0) throw std::runtime_error(command_failure("netsh interface ip set address " + name + " dhcp", status));
        log("SUCCESS: " + name + " reset to DHCP.");
    } catch (...) {
        const Description error = describe(std::current_exception());
        log("DHCP ERROR: " + error.console);
        log_error("DHCP reset failed: " + error.log);
    }
}

}  // namespace kolvari
