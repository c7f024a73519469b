// Driving a running kolvari.exe from another process, as a user would:
// find its window and buttons, click, read the console.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kolvari::winetest {

struct ChildWindow {
    HWND hwnd;
    std::string class_name;
    std::string text;
};

// The direct and nested children of `parent`, in Z order as EnumChildWindows gives them.
std::vector<ChildWindow> child_windows(HWND parent);
std::string window_text(HWND hwnd);  // WM_GETTEXT, works across processes
HWND find_child_by_text(HWND parent, const std::string& text);
HWND find_child_by_class(HWND parent, const std::string& class_name);

// Polls `condition` every 20 ms until it holds or `timeout` passes.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Saves the window's picture as a 24-bit BMP (PrintWindow, falling back to the screen).
bool save_window_bmp(HWND hwnd, const std::string& path);

}  // namespace kolvari::winetest
