// Windows paths as texts.
#pragma once

#include <string>

namespace kolvari {

// Joins a folder and a name with one backslash.
std::string join_path(const std::string& dir, const std::string& name);

}  // namespace kolvari
