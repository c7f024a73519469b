// The program's name and version, as every front end and report states them.
#pragma once

namespace kolvari {

inline constexpr const char* kProgramName = "Kolvari IT Toolkit";
inline constexpr const char* VERSION = "9.4";

}  // namespace kolvari
