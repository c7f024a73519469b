// Program entry: open the diagnostic log, show the main window, run its loop.
#include <windows.h>
#include <objbase.h>

#include "app/win/kolvari_gui.h"
#include "scan/diag_log.h"
#include "scan/win/wide.h"
#include "scan/win/win_platform.h"
#include "scan/win/wmi_client.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    static kolvari::win::WinPlatform real_platform;
    kolvari::set_platform(&real_platform);

    std::optional<std::string> log_problem;
    try {
        log_problem = kolvari::diag_log().open(kolvari::desktop_log_path());
    } catch (const std::exception& e) {
        log_problem = e.what();
    }

    // COM security can be set only once per process and before any worker
    // connects to WMI, so the main thread joins an apartment and sets it here.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(com)) {
        try {
            kolvari::win::init_com_security();
        } catch (const std::exception& e) {
            kolvari::log_warning(std::string("COM security could not be set: ") + e.what());
        }
    } else {
        kolvari::log_warning("COM could not be initialised: " + kolvari::win::hresult_message(com));
    }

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
