// The programs' system libraries beyond the kernel's and the C runtime are
// delay-loaded (cmake/delay_load.cmake): each function is bound at its first
// call. This toolchain's binding thunk keeps the integer argument registers
// but not the floating-point ones, so the first call of a function that takes
// a double or a float would see another value. Such a function is called
// through its address instead.
#pragma once

#include <windows.h>

namespace kolvari::win {

// The address of `function` in the system library `dll` (from the system
// folder), which stays loaded for the rest of the process, as a delay-loaded
// library does. Throws PlatformError naming the call that failed.
FARPROC system_function(const wchar_t* dll, const char* function);

}  // namespace kolvari::win
