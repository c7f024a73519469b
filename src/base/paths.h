// Windows paths as texts.
#pragma once

#include <string>

namespace kolvari {

// Joins a folder and a name with one backslash.
std::string join_path(const std::string& dir, const std::string& name);

// The last part of a path, after its last backslash or slash.
std::string file_name_of(const std::string& path);

// Whether two full paths name one file as Windows compares them: letters in
// any case, '/' and '\\' alike.
bool same_path(const std::string& a, const std::string& b);

}  // namespace kolvari
