// Standard output or standard error for a program built for the window
// subsystem, which starts without a console: lines go to the stream it
// inherited when that is redirected (a file or a pipe: UTF-8), else to the
// console of the program that started it (UTF-16, right in any console code
// page), else nowhere.
#pragma once

#include <string>

#include "win/raii.h"

namespace kolvari::win {

class StdOutput {
public:
    // `which`: STD_OUTPUT_HANDLE or STD_ERROR_HANDLE.
    explicit StdOutput(DWORD which);
    StdOutput(const StdOutput&) = delete;
    StdOutput& operator=(const StdOutput&) = delete;

    // One line of UTF-8 text; the line end is added. Failures are ignored:
    // output is a courtesy, the exit code and the files are the result.
    void line(const std::string& utf8);

private:
    HANDLE out_ = nullptr;      // one of the two below
    // A handle of our own to the inherited stream: the C runtime closes the
    // one it was given when its descriptor is pointed elsewhere (the
    // workbook writer's muted error lines), and the value may then name
    // anything the process opens next.
    UniqueHandle inherited_;
    UniqueFileHandle console_;  // CONOUT$ of the parent's console, once attached
    bool is_console_ = false;
};

}  // namespace kolvari::win
