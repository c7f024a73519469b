// The window's own message numbers, all in one place.
#pragma once

#include <windows.h>

namespace kolvari {

// A console line from any thread. lParam: a heap std::string* whose ownership
// passes to the handler once PostMessage succeeds (the sender frees it otherwise).
inline constexpr UINT WM_KOLVARI_LOG = WM_APP + 1;
// The scan worker's last act: put the scan button back to its normal state.
inline constexpr UINT WM_KOLVARI_SCAN_DONE = WM_APP + 2;

// Control ids of the sidebar buttons start here, one per button in creation order.
inline constexpr int kFirstButtonId = 1000;
inline constexpr int kConsoleId = 900;

}  // namespace kolvari
