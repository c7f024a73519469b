// The console pane: the edit control right of the sidebar where every action reports its lines.
#pragma once

#include <windows.h>

#include <string>

#include "app/window/dpi_placement.h"
#include "win/raii.h"

namespace kolvari {

class ConsolePane {
public:
    explicit ConsolePane(const WindowScale& scale);
    ConsolePane(const ConsolePane&) = delete;
    ConsolePane& operator=(const ConsolePane&) = delete;

    // Makes the edit control, a child of `parent`; throws when it cannot be made.
    void create(HWND parent, HINSTANCE instance);
    HWND hwnd() const { return edit_; }
    // The scale's console font and margins, after a change of DPI.
    void apply_fonts() const;
    // Fills the space from `left` to `right` of the parent's client area (`height`
    // high), within the margins.
    void place(int left, int right, int height) const;

    // GUI thread: stamps `first` and every line queued for `window` behind it
    // (workers.h) and appends them all in one go, then scrolls to the end.
    void write(const std::string& first, HWND window) const;

    // WM_CTLCOLOREDIT and WM_CTLCOLORSTATIC (a read-only or disabled edit asks
    // with the static message) from the console: its text and background.
    LRESULT colours(HDC dc) const;

    // The window is gone, the control with it.
    void forget() noexcept { edit_ = nullptr; }

private:
    void append(const std::string& edit_text) const;

    const WindowScale& scale_;
    win::UniqueBrush brush_;
    HWND edit_ = nullptr;
};

}  // namespace kolvari
