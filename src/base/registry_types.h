// Names of registry value types, for messages about values of the wrong kind.
#pragma once

#include <cstdint>
#include <string>

namespace kolvari {

// "REG_BINARY", "REG_MULTI_SZ", ...; "type 42" for a number Windows has no name for.
std::string reg_type_name(std::uint32_t type);

enum class Hive;

// The hive's name with the backslash that a path below it follows:
// "HKEY_LOCAL_MACHINE\\", "HKEY_CURRENT_USER\\", "HKEY_USERS\\".
const char* hive_path_prefix(Hive hive);

// True for the two types whose data is a single text (REG_SZ, REG_EXPAND_SZ).
bool reg_type_is_text(std::uint32_t type);

}  // namespace kolvari
