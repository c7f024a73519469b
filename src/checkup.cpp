// Program entry of both programs. kolvari.exe without arguments: open the
// diagnostic log, show the main window, run its loop; with options: run
// unattended, without any window. kolvaric.exe (KOLVARI_CONSOLE, built for the
// console subsystem, so the prompt waits for it): the unattended run alone.
#include <windows.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/window/kolvari_gui.h"
#include "base/diag_log.h"
#include "run/unattended.h"
#include "run/console/std_output.h"
#include "win/wide.h"
#include "win/win_platform.h"

namespace {

// Ctrl+C or Ctrl+Break in the console stops a repair's command, and the
// repair says so; at any other time the program ends as it always does.
BOOL WINAPI stop_commands_on_break(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    return kolvari::platform().stop_commands() ? TRUE : FALSE;
}

int run_unattended(const char* program) {
    std::vector<std::string> args;
    for (int i = 1; i < __argc; ++i) args.push_back(kolvari::win::narrow(__wargv[i]));
    kolvari::win::StdOutput out(STD_OUTPUT_HANDLE);
    kolvari::win::StdOutput err(STD_ERROR_HANDLE);
    ::SetConsoleCtrlHandler(stop_commands_on_break, TRUE);
    return kolvari::run_command_line(args,
                                     {[&out](const std::string& line) { out.line(line); },
                                      [&err](const std::string& line) { err.line(line); }},
                                     program);
}

}  // namespace

#ifdef KOLVARI_CONSOLE

int wmain() {
    static kolvari::win::WinPlatform real_platform;
    kolvari::set_platform(&real_platform);
    ::ExitProcess(static_cast<UINT>(run_unattended(kolvari::kConsoleProgram)));
}

#else

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    static kolvari::win::WinPlatform real_platform;
    kolvari::set_platform(&real_platform);
    if (__argc > 1) ::ExitProcess(static_cast<UINT>(run_unattended(kolvari::kWindowProgram)));

    std::optional<std::string> log_problem;
    try {
        log_problem = kolvari::diag_log().open(kolvari::desktop_log_path());
    } catch (const std::exception& e) {
        log_problem = e.what();
    }

    // COM is no part of the window's start: each worker that reads WMI joins
    // an apartment of its own, and the first sets the process's COM security
    // (Platform::com_apartment), so the window greets without waiting for it.
    try {
        kolvari::KolvariGUI app(instance, log_problem);
        const int code = app.run(show);
        // Ends here, window and all: workers still running are abandoned, and a
        // command they started goes on as its own process.
        ::ExitProcess(static_cast<UINT>(code));
    } catch (const std::exception& e) {
        kolvari::report_window_failure(e.what());
    }
    ::ExitProcess(1);
}

#endif
