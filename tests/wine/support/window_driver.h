// Driving a running kolvari.exe from another process, as a user would:
// start it, find its window and buttons, press keys, click, read the console.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "win/raii.h"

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

// Saves the window's picture as a 24-bit BMP, copied from the screen (the part
// of it that is on the screen).
bool save_window_bmp(HWND hwnd, const std::string& path);

// The colour shown on the screen at (x, y).
COLORREF screen_pixel(int x, int y);

// The control of `window`'s thread that has the keyboard focus; null when none has.
HWND focused_control(HWND window);
// Presses and releases `vk` through the system's input queue, as the keyboard
// does, with Shift held when asked; it goes to the foreground window.
void press_key(WORD vk, bool shift = false);

// One running kolvari.exe, closed (and if need be ended) when the object goes.
class Program {
public:
    Program();
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    HWND window() const { return window_; }
    HWND console_control() const { return console_; }
    HWND button(const std::string& text) const { return find_child_by_text(window_, text); }
    std::string console() const { return console_ ? window_text(console_) : std::string(); }
    bool console_has(const std::string& text) const { return console().find(text) != std::string::npos; }
    std::chrono::steady_clock::time_point started() const { return started_; }
    bool exited_within(DWORD ms) const { return WaitForSingleObject(process_.get(), ms) == WAIT_OBJECT_0; }
    // Returns once the window has handled every message sent to it before.
    bool answers() const;

private:
    win::UniqueHandle process_;
    HWND window_ = nullptr;
    HWND console_ = nullptr;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace kolvari::winetest
