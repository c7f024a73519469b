// The one error type of every read of the machine: what() is the system's own
// description of what failed.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace kolvari {

struct PlatformError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// In a catch block: the description of the exception being handled, whatever its type.
inline std::string current_error() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace kolvari
