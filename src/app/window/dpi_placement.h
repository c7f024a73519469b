// Sizes at the window's DPI: place in the work area, minimum size, WM_DPICHANGED, fonts.
#pragma once

#include <windows.h>

#include <utility>
#include <vector>

#include "app/sidebar.h"
#include "app/window_layout.h"
#include "win/raii.h"

namespace kolvari {

// The DPI the window is shown at; 96 when the system does not say.
UINT window_dpi(HWND hwnd);

Box box_of(const RECT& r);
// The work area (the screen less the task bar) of a monitor...
Box work_area(HMONITOR monitor);
// ...and of the monitor that holds most of `hwnd`.
Box work_area_of(HWND hwnd);

// Every font the window uses at one DPI.
class Fonts {
public:
    Fonts() = default;
    explicit Fonts(UINT dpi);  // makes them
    // The font of a sidebar widget; the first one made when none has its shape.
    HFONT for_item(const SidebarItem& item) const;
    HFONT console() const { return console_.get(); }

private:
    struct Key {
        int size;
        bool bold, italic;
    };
    std::vector<std::pair<Key, win::UniqueFont>> sidebar_;
    win::UniqueFont console_;
};

// The window's DPI and its fonts, which every part of the window sizes by.
class WindowScale {
public:
    UINT dpi() const { return dpi_; }
    // `px` pixels at 96 DPI, at the window's DPI.
    int scaled(int px) const { return ::MulDiv(px, static_cast<int>(dpi_), 96); }
    const Fonts& fonts() const { return fonts_; }
    // Takes `dpi` and makes its fonts. Returns the old ones: the controls keep
    // using them until they are given the new ones, so the caller lets them go
    // only after that.
    [[nodiscard]] Fonts change_to(UINT dpi);

private:
    UINT dpi_ = 96;
    Fonts fonts_;
};

// Sizes `hwnd`, where the system put it, to the asked client area (950 x 700
// at `dpi`) with its frame. It is kept whenever it fits the monitor's work area
// and cut to it otherwise.
void place_in_work_area(HWND hwnd, UINT dpi);

// WM_DPICHANGED: the suggested rectangle is the old one scaled, and on a smaller
// monitor it may not fit; it is fitted to the work area of the monitor it lands on.
Box fit_suggestion(const RECT& suggested);

// WM_GETMINMAXINFO's smallest tracking size for the main window `hwnd` at
// `dpi`: min_window_size for the sidebar's widgets as stacked (`sidebar`) with
// the window's frame, cut to the work area of its monitor.
POINT min_track_size_of(HWND hwnd, UINT dpi, const std::vector<StackItem>& sidebar);

}  // namespace kolvari
