// The background threads behind the buttons, and the console lines they hand to the window.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "app/actions.h"

namespace kolvari {

// ---- Console lines: WM_KOLVARI_LOG (messages.h) --------------------------------

// Any thread: posts one console line to `window`. Once posted the line is the
// window's to free; when it cannot be posted it is freed here. Without a window
// there is nowhere to post: PostMessage would make it a thread message that no
// window procedure frees.
void post_line(HWND window, const std::string& msg);
// A console writer for workers: it posts to `window` and touches nothing else,
// so it stays harmless if the window is gone before the worker ends.
ConsoleLog line_poster(HWND window);
// The line a WM_KOLVARI_LOG message carries, owned from here on; null for any other message.
std::unique_ptr<std::string> adopt_line(UINT msg, LPARAM lp) noexcept;
// The next line already queued for `window`, or null when there is none.
std::unique_ptr<std::string> take_queued_line(HWND window);
// Frees every line still queued for `window`, which is going.
void drop_queued_lines(HWND window) noexcept;

// ---- Workers: each starts one detached thread and returns at once ------------
// They report through line_poster(window) and never touch a control. Each
// returns why no thread could be made, if none could.

// _execute_cmd with the command's name and line.
std::optional<std::string> start_repair(HWND window, const std::string& name, const std::string& cmd);
// _execute_diag running `scan`; its last act posts WM_KOLVARI_SCAN_DONE to `window`.
std::optional<std::string> start_scan(HWND window, const ScanFunction& scan);
// _execute_dhcp.
std::optional<std::string> start_dhcp(HWND window);

}  // namespace kolvari
