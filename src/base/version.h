// The program's name and version, as every front end and report states them.
#pragma once

namespace kolvari {

inline constexpr const char* kProgramName = "Kolvari IT Toolkit";
// The version is the project's (CMakeLists.txt), handed in by the build.
inline constexpr const char* VERSION = KOLVARI_VERSION;

}  // namespace kolvari
