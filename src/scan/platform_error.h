// The one error type of every read of the machine: what() is the system's own
// description of what failed.
#pragma once

#include <stdexcept>

namespace kolvari {

struct PlatformError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace kolvari
