// The command-line front end: what kolvari.exe does when it is given options.
// It reaches the machine through platform() and prints through `print`, so it
// runs the same against Windows and against the twin.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "run/options.h"

namespace kolvari {

// Takes one line of UTF-8 text, without its line end.
using Print = std::function<void(const std::string&)>;

// Parses the arguments (the program's name excluded) and runs what they ask
// for; returns the process's exit code. Never throws. Must not be called with
// no arguments: that is the window.
int run_command_line(const std::vector<std::string>& args, const Print& print);

// One unattended scan as the options say; returns its exit code.
int run_unattended_scan(const Options& options, const Print& print);

}  // namespace kolvari
