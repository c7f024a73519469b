// The window's repairs, by the names a script gives them to --repair: each
// runs the command its button runs. The window takes its command lines from here.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kolvari {

struct Repair {
    std::string name;          // for --repair: "sfc"
    std::string title;         // the window's name for it, as the console and the log say it: "SFC Scan"
    std::string command_line;  // run through the command interpreter; empty for the DHCP reset (netsh_dhcp_args)
    std::chrono::minutes deadline;  // a command still running then is taken to hang, and ended
    bool restart_always = false;    // done, it needs a restart to take effect (the winsock reset)
};

const std::vector<Repair>& repairs();
// The repair of that --repair name, matched without regard to case; null when there is none.
const Repair* find_repair(const std::string& name);
// "sfc, dism, ... or wmi-verify", for the line that refuses another name.
std::string repair_names();

// Exit statuses that say more than "failed": Windows Installer's and DISM's
// "done, restart to finish", and the command interpreter's "no such command".
inline constexpr int kRestartRequired = 3010;
inline constexpr int kCommandNotFound = 9009;

// The {error} of a command that ran but ended with a status other than 0 or
// 3010: "Command '...' returned non-zero exit status 5.", and for 9009 that
// the command was not found.
std::string command_failure(const std::string& command_line, int status);

// The NetConnectionID of the first adapter with NetEnabled true, in WMI's
// order, through platform(): nullopt when no adapter is enabled, an empty
// optional inside when that adapter has no connection name. The calling thread
// must be in a COM apartment.
std::optional<std::optional<std::string>> first_enabled_connection();
// netsh's arguments that switch the connection to DHCP.
std::vector<std::string> netsh_dhcp_args(const std::string& connection);

}  // namespace kolvari
