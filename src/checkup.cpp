// Program entry of both programs. kolvari.exe without arguments: open the
// diagnostic log, show the main window, run its loop; with options: run
// unattended, without any window. kolvaric.exe (KOLVARI_CONSOLE, built for the
// console subsystem, so the prompt waits for it): the unattended run alone.
#include <windows.h>
#include <objbase.h>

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
#include "win/wmi_client.h"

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

namespace {

// The window's main thread joins a COM apartment and sets the process's COM
// security before any of its workers connects to WMI (COM allows it once per
// process), and stays in its apartment until the process ends. A command line
// does neither: the paths that use COM join an apartment themselves
// (Platform::com_apartment), so --version, --help, --compare and --fleet never
// start COM.
std::optional<kolvari::win::ComApartment> prepare_com() {
    std::optional<kolvari::win::ComApartment> apartment;
    try {
        apartment.emplace(kolvari::win::ComApartment::enter());
    } catch (const std::exception& e) {
        kolvari::log_warning(std::string("COM could not be initialised: ") + e.what());
        return apartment;
    }
    try {
        kolvari::win::init_com_security();
    } catch (const std::exception& e) {
        kolvari::log_warning(std::string("COM security could not be set: ") + e.what());
    }
    return apartment;
}

}  // namespace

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

    const auto com = prepare_com();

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
