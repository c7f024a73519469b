// The keyboard focus: where it starts, Tab order, where it goes while the scan runs, WM_ACTIVATE.
#pragma once

#include <windows.h>

#include <vector>

#include "app/window/console_pane.h"
#include "app/window/sidebar_panel.h"

namespace kolvari {

// The window's stops, in Tab order, are the sidebar's buttons from top to
// bottom and then the console (app/tab_order.h).
class FocusKeeper {
public:
    FocusKeeper(const SidebarPanel& sidebar, const ConsolePane& console);
    FocusKeeper(const FocusKeeper&) = delete;
    FocusKeeper& operator=(const FocusKeeper&) = delete;

    // The main window, once it exists.
    void attach(HWND window) noexcept { window_ = window; }
    // Once the window is built: the first stop (the scan button) takes the
    // focus as soon as the window is activated, so Enter starts a scan.
    void start();

    // What the event loop does with a message before dispatching it: the
    // window's own keys (Tab, Shift+Tab, Enter on a button) and the dialog
    // keys. True when the message has been dealt with.
    bool translate_key(MSG& msg);

    // WM_ACTIVATE. As a dialog does, the control that had the keyboard focus when
    // the user switched away has it again when they come back. True when it has
    // given the focus itself, so the system's handling must not.
    bool on_activate(WPARAM wp);

    // Disables `button`. A disabled control cannot keep the focus: when it had
    // it, the focus goes on to the next stop rather than being lost.
    void lock(HWND button);
    // Enables `button` again, with the focus back on it if it was handed on from
    // there and is still where it was put: the user chose nothing else meanwhile
    // (otherwise Space would next press whatever it was handed to). The same when
    // this happens while the user is in another program.
    void unlock(HWND button);

    // The window is gone.
    void forget() noexcept;

private:
    std::vector<HWND> stops() const;
    // The stop Tab (Shift+Tab) moves to from `from`; null when none can take the focus.
    HWND next_stop(HWND from, bool backwards) const;
    void move_focus(bool backwards);
    bool restore_focus();

    const SidebarPanel& sidebar_;
    const ConsolePane& console_;
    HWND window_ = nullptr;
    // Where the focus went when a button locked, if it was on that button then.
    HWND handed_to_ = nullptr;
    // The control that had the focus when the window was last deactivated, or
    // the one to take it when the window is first activated.
    HWND on_return_ = nullptr;
};

}  // namespace kolvari
