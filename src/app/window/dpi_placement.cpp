#include "app/window/dpi_placement.h"

namespace kolvari {

namespace {

// The main window's styles, as it is created (kolvari_gui.cpp): its frame is the standard one.
constexpr DWORD kMainStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kMainExStyle = 0;

// The size of the main window's frame (borders and title bar) at `dpi`.
Size frame_at(UINT dpi) {
    RECT frame{0, 0, 0, 0};
    ::AdjustWindowRectExForDpi(&frame, kMainStyle, FALSE, kMainExStyle, dpi);
    return {frame.right - frame.left, frame.bottom - frame.top};
}

}  // namespace

UINT window_dpi(HWND hwnd) {
    const UINT dpi = hwnd != nullptr ? ::GetDpiForWindow(hwnd) : 0;
    return dpi != 0 ? dpi : 96;
}

Box box_of(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

Box work_area(HMONITOR monitor) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!::GetMonitorInfoW(monitor, &info)) ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &info.rcWork, 0);
    return box_of(info.rcWork);
}

Box work_area_of(HWND hwnd) { return work_area(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST)); }

Fonts::Fonts(UINT dpi) {
    auto make = [dpi](int size, bool bold, bool italic, const wchar_t* face) {
        return win::UniqueFont(::CreateFontW(-::MulDiv(size, static_cast<int>(dpi), 96), 0, 0, 0,
                                             bold ? FW_BOLD : FW_NORMAL, italic, FALSE, FALSE, DEFAULT_CHARSET,
                                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                                             DEFAULT_PITCH | FF_SWISS, face));
    };
    for (const SidebarItem& item : sidebar_items()) {
        const Key key{item.font_size, item.bold, item.italic};
        bool known = false;
        for (const auto& f : sidebar_)
            known = known || (f.first.size == key.size && f.first.bold == key.bold && f.first.italic == key.italic);
        if (!known) sidebar_.emplace_back(key, make(key.size, key.bold, key.italic, L"Segoe UI"));
    }
    console_ = make(14, false, false, L"Consolas");
}

HFONT Fonts::for_item(const SidebarItem& item) const {
    for (const auto& f : sidebar_)
        if (f.first.size == item.font_size && f.first.bold == item.bold && f.first.italic == item.italic)
            return f.second.get();
    return sidebar_.empty() ? nullptr : sidebar_.front().second.get();
}

Fonts WindowScale::change_to(UINT dpi) {
    Fonts fresh(dpi);
    dpi_ = dpi;
    std::swap(fonts_, fresh);
    return fresh;
}

void place_in_work_area(HWND hwnd, UINT dpi) {
    // The requested size is the client area at 96 DPI; the frame comes on top.
    const Size frame = frame_at(dpi);
    const int width = ::MulDiv(kWindowWidth, static_cast<int>(dpi), 96) + frame.width;
    const int height = ::MulDiv(kWindowHeight, static_cast<int>(dpi), 96) + frame.height;
    RECT placed{};
    ::GetWindowRect(hwnd, &placed);  // where the system put it
    const Box wanted{placed.left, placed.top, placed.left + width, placed.top + height};
    const Box fitted = fit_into(wanted, work_area_of(hwnd));
    ::SetWindowPos(hwnd, nullptr, fitted.left, fitted.top, fitted.width(), fitted.height(),
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

Box fit_suggestion(const RECT& suggested) {
    return fit_into(box_of(suggested), work_area(::MonitorFromRect(&suggested, MONITOR_DEFAULTTONEAREST)));
}

POINT min_track_size_of(HWND hwnd, UINT dpi, const std::vector<StackItem>& sidebar) {
    const Size min = min_window_size(sidebar, static_cast<int>(dpi), frame_at(dpi), work_area_of(hwnd));
    return POINT{min.width, min.height};
}

}  // namespace kolvari
