#include "win/delay_load.h"

#include "win/error.h"
#include "win/wide.h"

namespace kolvari::win {

FARPROC system_function(const wchar_t* dll, const char* function) {
    // Never freed: the functions taken from it are called until the process ends.
    const HMODULE module = ::LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    throw_last_error_if(module == nullptr, "LoadLibraryExW", narrow(dll));
    const FARPROC address = ::GetProcAddress(module, function);
    throw_last_error_if(address == nullptr, "GetProcAddress", narrow(dll) + "!" + function);
    return address;
}

}  // namespace kolvari::win
