// Whose a user's hive or profile is, as the sheets' Scope column names it:
// the Software and Autostart sheets name a user the same way.
#pragma once

#include <string>

#include "base/platform.h"

namespace kolvari {

// The account's name as Windows gives it ("CORP\anna"), or its SID when no
// account has it any more.
std::string account_scope(Platform& p, const std::string& sid);

}  // namespace kolvari
