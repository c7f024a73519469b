// The DHCP reset button against Wine's own WMI and a stand-in netsh.
#include <gtest/gtest.h>

#include "app/window/kolvari_gui.h"
#include "base/diag_log.h"
#include "com_environment.h"
#include "win/wide.h"
#include "win/win_platform.h"
#include "wine_support.h"

namespace kolvari {
namespace {

const auto* const com_env = ::testing::AddGlobalTestEnvironment(new winetest::ComEnvironment);

std::string console_text(HWND console) {
    const int n = GetWindowTextLengthW(console);
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    // The buffer has room for the terminator, which the returned count leaves out; an empty
    // console gives an empty string.
    text.resize(static_cast<std::size_t>(GetWindowTextW(console, text.data(), n + 1)));
    return win::narrow(text);
}

TEST(DhcpReset, WineHasNoEnabledAdapterSoNetshIsNeverStarted) {
    // Static because set_platform is given its address and nothing here resets it when the test
    // ends.
    static win::WinPlatform real;
    set_platform(&real);
    winetest::place_tool("netsh.exe", {"", 0});
    const std::string log_path = winetest::desktop_dir() + "\\dhcp_test_debug.log";
    ASSERT_FALSE(diag_log().open(log_path));
    {
        KolvariGUI gui(GetModuleHandleW(nullptr), std::nullopt);
        gui.run_dhcp_thread();
        // Until the worker's outcome shows, whatever it is.
        const auto deadline = GetTickCount64() + 60000;
        std::string text;
        while (GetTickCount64() < deadline) {
            // This thread created the window, so its messages are handled only while this loop
            // pumps them.
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            text = console_text(gui.console);
            if (text.find("ERROR") != std::string::npos || text.find("SUCCESS") != std::string::npos) break;
            // Sleeps at most 10 ms, less if a message arrives.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
        const auto detecting = text.find("] Detecting Active NIC...\r\n");
        const auto none = text.find("] ERROR: No NIC found.\r\n");
        EXPECT_NE(detecting, std::string::npos) << text;
        EXPECT_NE(none, std::string::npos) << text;
        // npos is the largest value, so a missing error line would pass here without the check
        // above.
        EXPECT_LT(detecting, none);
        EXPECT_EQ(text.find("DHCP ERROR"), std::string::npos) << text;
    }
    EXPECT_FALSE(winetest::tool_args("netsh.exe").has_value());
    diag_log().close();
    EXPECT_EQ(winetest::read_file(log_path), "");  // this worker writes no log line when no adapter is found
    winetest::remove_tool("netsh.exe");
}

}  // namespace
}  // namespace kolvari
