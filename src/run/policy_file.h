// Reading the --policy file, for the scan and the fleet alike.
#pragma once

#include <string>

#include "base/files.h"
#include "scan/policy.h"

namespace kolvari {

// The policy in `path`, checked whole. Throws UsageError (a wrong command
// line, exit 3) naming the file and what is wrong: missing, a folder, too
// large, unreadable, or a fault parse_policy names.
Policy read_policy_file(Files& fs, const std::string& path);

}  // namespace kolvari
