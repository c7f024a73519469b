#include "app/window/window_base.h"

#include <cstdio>
#include <exception>
#include <string>

#include "base/diag_log.h"

namespace kolvari {

void log_escaped(const char* window, UINT msg) noexcept {
    const char* what = "unknown exception";
    try {
        throw;
    } catch (const std::exception& e) {
        what = e.what();  // lives on: the outer catch still holds the exception
    } catch (...) {
    }
    char head[96];
    std::snprintf(head, sizeof head, "Message 0x%04X to the %s failed: ", msg, window);
    try {
        log_error(std::string(head) + what);
    } catch (...) {
        log_error(head);  // no memory left even for the line: its head at least
    }
}

}  // namespace kolvari
