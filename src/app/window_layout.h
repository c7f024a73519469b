// Where the main window and the sidebar's widgets go, in pixels. Kept apart
// from Win32 so the arithmetic can be checked natively.
#pragma once

#include <functional>
#include <vector>

#include "app/sidebar.h"

namespace kolvari {

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    friend bool operator==(const Box& a, const Box& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    }
};

struct Size {
    int width = 0, height = 0;
    friend bool operator==(Size a, Size b) { return a.width == b.width && a.height == b.height; }
};

// `wanted` moved, and shrunk only where it must be, so that it lies within
// `work`: each side keeps its length when that fits and takes the work area's
// otherwise; the position moves no further than needed.
Box fit_into(const Box& wanted, const Box& work);

// The smallest size the user may drag the window to: `wanted`, but never more
// than the work area in either direction, so the window can always be made to fit.
Size min_track_size(Size wanted, const Box& work);

// Pixels at 96 DPI as many pixels at `dpi`, rounded to the nearest as the
// window rounds them (MulDiv). `px` is not negative.
int scale_px(int px, int dpi);

// One sidebar widget: its own height and the space asked for above and below it.
struct StackItem {
    int height = 0, pad_above = 0, pad_below = 0;
};

// The sidebar's widgets as stack_sidebar takes them at `dpi`: buttons
// kButtonHeight high, labels their font's line (`label_line`, which only the
// window can measure) and 2 pixels more, with the spacing the table asks for.
std::vector<StackItem> sidebar_stack(const std::vector<SidebarItem>& items, int dpi,
                                     const std::function<int(const SidebarItem&)>& label_line);

struct SidebarStack {
    std::vector<int> tops;   // each widget's top, measured from the top of the content
    int content_height = 0;  // down to the end of the last widget's space below
};

// Stacks the widgets top to bottom in `available` pixels. When they do not
// fit, the spacing shrinks evenly, down to half of what was asked; what still
// does not fit runs past `available` and the sidebar scrolls to reach it.
SidebarStack stack_sidebar(const std::vector<StackItem>& items, int available);

// The least height in which stack_sidebar fits `items` without scrolling:
// their spacing shrunk as far as it shrinks.
int min_stack_height(const std::vector<StackItem>& items);

// The console's smallest usable size, in pixels at 96 DPI, inside its margins.
inline constexpr int kConsoleMinWidth = 320;
inline constexpr int kConsoleMinHeight = 160;

// The smallest client area that keeps the window usable at `dpi`: the sidebar
// at its width showing all of `sidebar` (its widgets as stacked at that DPI)
// without scrolling, and beside it the console no smaller than
// kConsoleMinWidth x kConsoleMinHeight within its margins.
Size min_client_size(const std::vector<StackItem>& sidebar, int dpi);

// The smallest size the user may drag the window to, frame included:
// min_client_size with the `frame` (borders and title bar) around it, cut to
// the work area, so that the window can always be made to fit.
Size min_window_size(const std::vector<StackItem>& sidebar, int dpi, Size frame, const Box& work);

// A scroll position kept within 0 .. content - page.
int clamp_scroll(int position, int page, int content);
// The scroll position nearest to `position` at which the content from `top`
// to `bottom` is in view (its top when it is taller than the page).
int scroll_to_show(int position, int page, int content, int top, int bottom);

}  // namespace kolvari
