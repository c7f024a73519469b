// The bodies of the background workers behind the sidebar buttons. They reach
// the machine only through platform() and the console only through the `log`
// they are given, so they run the same against Windows and against the twin.
#pragma once

#include <functional>
#include <string>

#include "scan/probes.h"

namespace kolvari {

using ConsoleLog = std::function<void(const std::string&)>;
// One full scan, reporting through the callback (export_to_excel in the program).
using ScanFunction = std::function<void(const LogCallback&)>;

// Runs one repair command through the command interpreter and reports.
void _execute_cmd(const std::string& name, const std::string& cmd, const ConsoleLog& log);

// Runs the scan; `restore_button` is called last on every path, whatever the scan threw.
void _execute_diag(const ScanFunction& scan, const ConsoleLog& log, const std::function<void()>& restore_button);

// Switches the first enabled network adapter to DHCP.
void _execute_dhcp(const ConsoleLog& log);

}  // namespace kolvari
