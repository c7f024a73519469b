#include "app/win/kolvari_gui.h"

#include <commctrl.h>
#include <dwmapi.h>
#include <uxtheme.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "app/button_look.h"
#include "app/console_text.h"
#include "app/tab_order.h"
#include "app/win/messages.h"
#include "app/window_layout.h"
#include "base/diag_log.h"
#include "base/platform.h"
#include "run/scan_run.h"
#include "win/error.h"
#include "win/wide.h"

namespace kolvari {

namespace {

constexpr wchar_t kWindowClass[] = L"KolvariGUI";
constexpr wchar_t kSidebarClass[] = L"KolvariSidebar";
// Older SDK headers lack the dark title bar attribute; 19 is its number before Windows 10 20H1.
constexpr DWORD kDarkModeAttribute = 20;
constexpr DWORD kDarkModeAttributeOld = 19;

COLORREF colour(Rgb c) { return RGB(c.r, c.g, c.b); }

UINT window_dpi(HWND hwnd) {
    const UINT dpi = hwnd != nullptr ? ::GetDpiForWindow(hwnd) : 0;
    return dpi != 0 ? dpi : 96;
}

// Posts one console line to `hwnd`; the line is freed here if it cannot be
// posted. Without a window there is nowhere to post: PostMessage would make it
// a thread message that no window procedure frees.
void post_line(HWND hwnd, const std::string& msg) {
    if (hwnd == nullptr) return;
    auto text = std::make_unique<std::string>(msg);
    if (::PostMessageW(hwnd, WM_KOLVARI_LOG, 0, reinterpret_cast<LPARAM>(text.get()))) text.release();
}

// The next console line already queued for `hwnd`, or null when there is none.
std::unique_ptr<std::string> take_queued_line(HWND hwnd) {
    MSG next;
    if (!::PeekMessageW(&next, hwnd, WM_KOLVARI_LOG, WM_KOLVARI_LOG, PM_REMOVE)) return nullptr;
    if (next.message != WM_KOLVARI_LOG) {
        // WM_QUIT comes through any filter; put it back for the message loop.
        ::PostQuitMessage(static_cast<int>(next.wParam));
        return nullptr;
    }
    return std::unique_ptr<std::string>(reinterpret_cast<std::string*>(next.lParam));
}

Box box_of(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// The work area (the screen less the task bar) of a monitor.
Box work_area(HMONITOR monitor) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!::GetMonitorInfoW(monitor, &info)) ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &info.rcWork, 0);
    return box_of(info.rcWork);
}

// ...of the monitor that holds most of `hwnd`.
Box work_area_of(HWND hwnd) { return work_area(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST)); }

// Called from a catch block in a window procedure: writes what the handler of
// `msg` threw to the diagnostic log. The window carries on with the next message.
void log_escaped(const char* window, UINT msg) noexcept {
    const char* what = "unknown exception";
    try {
        throw;
    } catch (const std::exception& e) {
        what = e.what();  // lives on: the outer catch still holds the exception
    } catch (...) {
    }
    char head[96];
    std::snprintf(head, sizeof head, "Message 0x%04X to the %s failed: ", msg, window);
    try {
        log_error(std::string(head) + what);
    } catch (...) {
        log_error(head);  // no memory left even for the line: its head at least
    }
}

// Starts a detached worker. Returns the reason when no thread could be made.
std::optional<std::string> start_worker(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return std::nullopt;
    } catch (const std::system_error& e) {
        return std::string(e.what());
    }
}

}  // namespace

KolvariGUI::KolvariGUI(HINSTANCE instance, std::optional<std::string> log_problem)
    : instance_(instance), scan_([](const LogCallback& cb) { export_to_excel(cb); }) {
    static const bool registered = [instance] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.hInstance = instance;
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        wc.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
        wc.lpfnWndProc = &KolvariGUI::window_proc;
        wc.lpszClassName = kWindowClass;
        if (!::RegisterClassExW(&wc)) return false;
        wc.lpfnWndProc = &KolvariGUI::sidebar_proc;
        wc.lpszClassName = kSidebarClass;
        wc.hIcon = nullptr;
        return ::RegisterClassExW(&wc) != 0;
    }();
    win::throw_last_error_if(!registered, "RegisterClassExW");

    window_brush_.reset(::CreateSolidBrush(colour(theme::kWindow)));
    sidebar_brush_.reset(::CreateSolidBrush(colour(theme::kSidebar)));
    console_brush_.reset(::CreateSolidBrush(colour(theme::kConsole)));

    // WM_NCCREATE hands the window to window_, which destroys it if anything
    // below throws.
    HWND hwnd =
        ::CreateWindowExW(0, kWindowClass, win::widen(window_title()).c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                          CW_USEDEFAULT, CW_USEDEFAULT, kWindowWidth, kWindowHeight, nullptr, nullptr, instance, this);
    win::throw_last_error_if(hwnd == nullptr, "CreateWindowExW");

    const BOOL dark = TRUE;
    if (FAILED(::DwmSetWindowAttribute(hwnd, kDarkModeAttribute, &dark, sizeof dark)))
        ::DwmSetWindowAttribute(hwnd, kDarkModeAttributeOld, &dark, sizeof dark);

    dpi_ = window_dpi(hwnd);
    place_in_work_area();
    build();
    log(kGreeting);
    if (log_problem) log(log_problem_line(*log_problem));
}

void KolvariGUI::MainWindowTraits::close(HWND hwnd) noexcept {
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    ::DestroyWindow(hwnd);
}

int KolvariGUI::run(int show) {
    ::ShowWindow(hwnd(), show);
    ::UpdateWindow(hwnd());
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (translate_key(msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

bool KolvariGUI::translate_key(MSG& msg) {
    HWND window = hwnd();
    if (window == nullptr) return false;
    const bool ours = msg.hwnd == window || ::IsChild(window, msg.hwnd);
    if (ours && msg.message == WM_KEYDOWN && msg.wParam == VK_TAB && ::GetKeyState(VK_CONTROL) >= 0) {
        // Tab belongs to the window even in the console, which would otherwise
        // keep it as text and never let the focus out.
        move_focus(::GetKeyState(VK_SHIFT) < 0);
        return true;
    }
    if (ours && msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN && is_button(msg.hwnd)) {
        // Enter presses the focused button as Space does; held down, it presses once.
        const bool repeat = (msg.lParam & (1 << 30)) != 0;
        if (!repeat && ::IsWindowEnabled(msg.hwnd)) ::SendMessageW(msg.hwnd, BM_CLICK, 0, 0);
        return true;
    }
    // The arrow keys move the focus between the sidebar's buttons.
    return ::IsDialogMessageW(window, &msg) != FALSE;
}

void KolvariGUI::place_in_work_area() {
    // The requested size is the client area at 96 DPI; the frame comes on top.
    // It is kept whenever it fits the monitor's work area and cut to it otherwise.
    RECT frame{0, 0, scaled(kWindowWidth), scaled(kWindowHeight)};
    ::AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi_);
    RECT placed{};
    ::GetWindowRect(hwnd(), &placed);  // where the system put it
    const Box wanted{placed.left, placed.top, placed.left + (frame.right - frame.left),
                     placed.top + (frame.bottom - frame.top)};
    const Box fitted = fit_into(wanted, work_area_of(hwnd()));
    ::SetWindowPos(hwnd(), nullptr, fitted.left, fitted.top, fitted.width(), fitted.height(),
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- Building ---------------------------------------------------------------

void KolvariGUI::build() {
    fonts_ = make_fonts();
    sidebar = ::CreateWindowExW(WS_EX_CONTROLPARENT, kSidebarClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                                scaled(kSidebarWidth), 0, hwnd(), nullptr, instance_, this);
    win::throw_last_error_if(sidebar == nullptr, "CreateWindowExW");

    for (const SidebarItem& item : sidebar_items()) {
        if (item.kind == SidebarItem::Kind::Label) {
            HWND label = add_label(item);
            if (item.text == version_label_text()) ver_label = label;
            continue;
        }
        std::function<void()> action;
        switch (item.action) {
            case SidebarAction::Scan: action = [this] { run_diag_thread(); }; break;
            case SidebarAction::Repair: {
                const auto cmd = find_repair_command(item.command);
                if (!cmd) throw std::logic_error("no repair command named " + item.command);
                action = [this, cmd] { run_cmd_thread(cmd->name, cmd->command_line); };
                break;
            }
            case SidebarAction::Dhcp: action = [this] { run_dhcp_thread(); }; break;
            case SidebarAction::CheckUpdates: action = [this] { check_updates_manual(); }; break;
            case SidebarAction::About: action = [this] { show_about(); }; break;
            case SidebarAction::None: break;
        }
        HWND button = create_btn(item.text, std::move(action), item.fill);
        if (item.action == SidebarAction::Scan) btn_scan = button;
    }

    console = ::CreateWindowExW(
        0, L"EDIT", L"",
        WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | ES_NOHIDESEL,
        0, 0, 0, 0, hwnd(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(kConsoleId)), instance_, nullptr);
    win::throw_last_error_if(console == nullptr, "CreateWindowExW");
    // The console must never stop taking lines: lift the edit control's default limit.
    ::SendMessageW(console, EM_SETLIMITTEXT, 0, 0);
    ::SetWindowTheme(console, L"DarkMode_Explorer", nullptr);  // dark scroll bar where Windows has one
    ::SendMessageW(console, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.console.get()), FALSE);
    ::SendMessageW(console, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(scaled(8), scaled(8)));
    layout();
}

HWND KolvariGUI::add_label(const SidebarItem& item) {
    HWND label = ::CreateWindowExW(0, L"STATIC", win::widen(item.text).c_str(),
                                   WS_CHILD | WS_VISIBLE | SS_CENTER | SS_NOPREFIX | SS_CENTERIMAGE, 0, 0, 0, 0,
                                   sidebar, nullptr, instance_, nullptr);
    win::throw_last_error_if(label == nullptr, "CreateWindowExW");
    widgets_.push_back(Widget{label, item, {}});
    ::SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font_for(item)), FALSE);
    return label;
}

HWND KolvariGUI::create_btn(const std::string& text, std::function<void()> action, Fill fill) {
    const int id = kFirstButtonId + static_cast<int>(widgets_.size());
    HWND button =
        ::CreateWindowExW(0, L"BUTTON", win::widen(text).c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, 0,
                          0, 0, 0, sidebar, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
    win::throw_last_error_if(button == nullptr, "CreateWindowExW");
    SidebarItem item;
    item.kind = SidebarItem::Kind::Button;
    item.text = text;
    item.pad_above = kButtonPadY;
    item.pad_below = kButtonPadY;
    item.fill = fill;
    widgets_.push_back(Widget{button, item, std::move(action)});
    ::SetWindowSubclass(button, &KolvariGUI::button_proc, 1, reinterpret_cast<DWORD_PTR>(this));
    ::SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font_for(item)), FALSE);
    layout();
    return button;
}

KolvariGUI::Fonts KolvariGUI::make_fonts() const {
    Fonts fonts;
    auto make = [this](int size, bool bold, bool italic, const wchar_t* face) {
        return win::UniqueFont(::CreateFontW(-scaled(size), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, italic, FALSE, FALSE,
                                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                             CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, face));
    };
    for (const SidebarItem& item : sidebar_items()) {
        const FontKey key{item.font_size, item.bold, item.italic};
        bool known = false;
        for (const auto& f : fonts.sidebar)
            known = known || (f.first.size == key.size && f.first.bold == key.bold && f.first.italic == key.italic);
        if (!known) fonts.sidebar.emplace_back(key, make(key.size, key.bold, key.italic, L"Segoe UI"));
    }
    fonts.console = make(14, false, false, L"Consolas");
    return fonts;
}

HFONT KolvariGUI::Fonts::for_item(const SidebarItem& item) const {
    for (const auto& f : sidebar)
        if (f.first.size == item.font_size && f.first.bold == item.bold && f.first.italic == item.italic)
            return f.second.get();
    return sidebar.empty() ? nullptr : sidebar.front().second.get();
}

void KolvariGUI::apply_fonts(const Fonts& fonts) const {
    for (const Widget& w : widgets_)
        ::SendMessageW(w.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(fonts.for_item(w.item)), FALSE);
    if (console != nullptr) ::SendMessageW(console, WM_SETFONT, reinterpret_cast<WPARAM>(fonts.console.get()), FALSE);
}

void KolvariGUI::layout() {
    if (sidebar == nullptr) return;
    RECT client{};
    ::GetClientRect(hwnd(), &client);
    const int width = scaled(kSidebarWidth);
    ::MoveWindow(sidebar, 0, 0, width, client.bottom, TRUE);
    layout_sidebar();

    if (console != nullptr) {
        const int m = scaled(kConsoleMargin);
        const int x = width + m;
        ::MoveWindow(console, x, m, std::max(0, static_cast<int>(client.right) - x - m),
                     std::max(0, static_cast<int>(client.bottom) - 2 * m), TRUE);
    }
}

void KolvariGUI::layout_sidebar() {
    std::vector<StackItem> items;
    for (const Widget& w : widgets_) {
        int h = scaled(kButtonHeight);
        if (w.item.kind == SidebarItem::Kind::Label) {
            // A label is as tall as its font's line.
            const win::WindowDC dc(w.hwnd);
            TEXTMETRICW tm{};
            {
                const win::SelectedObject font(dc.get(), font_for(w.item));
                ::GetTextMetricsW(dc.get(), &tm);
            }
            h = tm.tmHeight + tm.tmExternalLeading + scaled(2);
        }
        items.push_back({h, scaled(w.item.pad_above), scaled(w.item.pad_below)});
    }
    RECT area{};
    ::GetClientRect(sidebar, &area);
    const int page = area.bottom;
    const SidebarStack stack = stack_sidebar(items, page);
    sidebar_content_ = stack.content_height;

    // A scroll bar only when the widgets do not fit even with their spacing shrunk.
    const bool scrolls = stack.content_height > page;
    ::ShowScrollBar(sidebar, SB_VERT, scrolls);
    sidebar_scroll_ = scrolls ? clamp_scroll(sidebar_scroll_, page, stack.content_height) : 0;
    if (scrolls) {
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        si.nMax = stack.content_height - 1;
        si.nPage = static_cast<UINT>(page);
        si.nPos = sidebar_scroll_;
        ::SetScrollInfo(sidebar, SB_VERT, &si, TRUE);
    }
    ::GetClientRect(sidebar, &area);  // narrower by the scroll bar when there is one
    const int width = area.right;
    for (std::size_t i = 0; i < widgets_.size(); ++i) {
        const int y = stack.tops[i] - sidebar_scroll_;
        const int pad = widgets_[i].item.kind == SidebarItem::Kind::Label ? 0 : scaled(kButtonPadX);
        ::MoveWindow(widgets_[i].hwnd, pad, y, width - 2 * pad, items[i].height, TRUE);
    }
}

void KolvariGUI::scroll_sidebar(int position) {
    RECT area{};
    ::GetClientRect(sidebar, &area);
    const int to = clamp_scroll(position, area.bottom, sidebar_content_);
    if (to == sidebar_scroll_) return;
    sidebar_scroll_ = to;
    layout_sidebar();
    ::InvalidateRect(sidebar, nullptr, TRUE);
}

void KolvariGUI::scroll_into_view(HWND widget) {
    if (sidebar == nullptr || ::GetParent(widget) != sidebar) return;
    RECT r{}, area{};
    ::GetWindowRect(widget, &r);
    ::MapWindowPoints(nullptr, sidebar, reinterpret_cast<POINT*>(&r), 2);
    ::GetClientRect(sidebar, &area);
    scroll_sidebar(scroll_to_show(sidebar_scroll_, area.bottom, sidebar_content_, r.top + sidebar_scroll_,
                                  r.bottom + sidebar_scroll_));
}

// ---- Messages ---------------------------------------------------------------

// No exception leaves a window procedure: it would unwind through the system's
// frames into DispatchMessageW. A handler that throws is logged and the window
// carries on with the next message.

LRESULT CALLBACK KolvariGUI::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // A console line is owned from the moment it arrives, so it is freed on every path below.
    std::unique_ptr<std::string> line(msg == WM_KOLVARI_LOG ? reinterpret_cast<std::string*>(lp) : nullptr);
    if (msg == WM_NCCREATE) {
        auto* self = static_cast<KolvariGUI*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        self->window_.reset(hwnd);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<KolvariGUI*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_NCDESTROY) {
        // Lines still queued for this window would otherwise never be freed.
        while (take_queued_line(hwnd)) {
        }
        if (self != nullptr) {
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            self->on_window_gone();
        }
        return ::DefWindowProcW(hwnd, msg, wp, lp);
    }
    if (self == nullptr) return ::DefWindowProcW(hwnd, msg, wp, lp);
    try {
        if (self->message_hook_) self->message_hook_(hwnd, msg);
        if (line) {
            self->_internal_log(*line);
            return 0;
        }
        return self->handle(msg, wp, lp);
    } catch (...) {
        log_escaped("main window", msg);
        return 0;
    }
}

LRESULT CALLBACK KolvariGUI::sidebar_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    }
    auto* self = reinterpret_cast<KolvariGUI*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_NCDESTROY) ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    if (self == nullptr) return ::DefWindowProcW(hwnd, msg, wp, lp);
    try {
        if (self->message_hook_) self->message_hook_(hwnd, msg);
        return self->handle_sidebar(hwnd, msg, wp, lp);
    } catch (...) {
        log_escaped("sidebar", msg);
        return 0;
    }
}

LRESULT CALLBACK KolvariGUI::button_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR ref) {
    try {
        reinterpret_cast<KolvariGUI*>(ref)->handle_button(hwnd, msg);
    } catch (...) {
        log_escaped("sidebar button", msg);
    }
    // The button's own handling runs whatever ours did.
    if (msg == WM_NCDESTROY) ::RemoveWindowSubclass(hwnd, &KolvariGUI::button_proc, 1);
    return ::DefSubclassProc(hwnd, msg, wp, lp);
}

void KolvariGUI::handle_button(HWND hwnd, UINT msg) {
    if (message_hook_) message_hook_(hwnd, msg);
    switch (msg) {
        case WM_MOUSEMOVE:
            if (hovered_ != hwnd) {
                HWND before = hovered_;
                hovered_ = hwnd;
                TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, hwnd, 0};
                ::TrackMouseEvent(&tme);
                if (before != nullptr) ::InvalidateRect(before, nullptr, FALSE);
                ::InvalidateRect(hwnd, nullptr, FALSE);
            }
            break;
        case WM_MOUSELEAVE:
            if (hovered_ == hwnd) hovered_ = nullptr;
            ::InvalidateRect(hwnd, nullptr, FALSE);
            break;
        case WM_SETFOCUS:
            // A button reached with Tab in a scrolled sidebar comes into view.
            scroll_into_view(hwnd);
            ::InvalidateRect(hwnd, nullptr, FALSE);
            break;
        case WM_ENABLE:
        case WM_KILLFOCUS: ::InvalidateRect(hwnd, nullptr, FALSE); break;
        case WM_NCDESTROY:
            if (hovered_ == hwnd) hovered_ = nullptr;
            break;
        default: break;
    }
}

void KolvariGUI::on_window_gone() {
    // Destroyed by something other than window_ (which cuts the link first):
    // forget it and everything that went with it.
    window_.release();
    sidebar = btn_scan = ver_label = console = nullptr;
    widgets_.clear();
    hovered_ = focus_handed_to_ = focus_on_return_ = nullptr;
}

LRESULT KolvariGUI::handle_sidebar(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_ERASEBKGND: {
            RECT r;
            ::GetClientRect(hwnd, &r);
            ::FillRect(reinterpret_cast<HDC>(wp), &r, sidebar_brush_.get());
            return 1;
        }
        case WM_CTLCOLORSTATIC: {
            HDC dc = reinterpret_cast<HDC>(wp);
            ::SetTextColor(dc, colour(theme::kLabelText));
            ::SetBkColor(dc, colour(theme::kSidebar));
            return reinterpret_cast<LRESULT>(sidebar_brush_.get());
        }
        case WM_DRAWITEM: draw_button(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp)); return TRUE;
        case WM_COMMAND: on_command(LOWORD(wp), HIWORD(wp)); return 0;
        case WM_VSCROLL: {
            SCROLLINFO si{};
            si.cbSize = sizeof si;
            si.fMask = SIF_ALL;
            ::GetScrollInfo(hwnd, SB_VERT, &si);
            const int line = scaled(kButtonHeight + 2 * kButtonPadY);
            const int page = static_cast<int>(si.nPage);
            switch (LOWORD(wp)) {
                case SB_LINEUP: scroll_sidebar(sidebar_scroll_ - line); break;
                case SB_LINEDOWN: scroll_sidebar(sidebar_scroll_ + line); break;
                case SB_PAGEUP: scroll_sidebar(sidebar_scroll_ - page); break;
                case SB_PAGEDOWN: scroll_sidebar(sidebar_scroll_ + page); break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION: scroll_sidebar(si.nTrackPos); break;
                case SB_TOP: scroll_sidebar(0); break;
                case SB_BOTTOM: scroll_sidebar(sidebar_content_); break;
                default: break;
            }
            return 0;
        }
        case WM_MOUSEWHEEL:
            // One notch moves one button with its spacing.
            scroll_sidebar(sidebar_scroll_ -
                           GET_WHEEL_DELTA_WPARAM(wp) * scaled(kButtonHeight + 2 * kButtonPadY) / WHEEL_DELTA);
            return 0;
        default: return ::DefWindowProcW(hwnd, msg, wp, lp);
    }
}

LRESULT KolvariGUI::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_KOLVARI_SCAN_DONE: finish_scan(); return 0;
        case WM_SIZE: layout(); return 0;
        case WM_DPICHANGED: on_dpi_changed(HIWORD(wp), *reinterpret_cast<const RECT*>(lp)); return 0;
        case WM_ACTIVATE:
            // As a dialog does: the control that had the keyboard focus when the
            // user switched away has it again when they come back.
            if (LOWORD(wp) == WA_INACTIVE) {
                HWND focus = ::GetFocus();
                focus_on_return_ = focus != nullptr && ::IsChild(hwnd(), focus) ? focus : nullptr;
            } else if (HIWORD(wp) == 0 && restore_focus()) {  // not while minimised
                return 0;
            }
            return ::DefWindowProcW(hwnd(), msg, wp, lp);
        case WM_GETMINMAXINFO: {
            // Never larger than the work area: a window that must be smaller
            // than asked can still be made to fit, its sidebar shrinking or scrolling.
            const Size min = min_track_size({scaled(kSidebarWidth + 320), scaled(560)}, work_area_of(hwnd()));
            reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize = POINT{min.width, min.height};
            return 0;
        }
        case WM_ERASEBKGND: {
            RECT r;
            ::GetClientRect(hwnd(), &r);
            ::FillRect(reinterpret_cast<HDC>(wp), &r, window_brush_.get());
            return 1;
        }
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC: {  // a read-only or disabled edit asks with the static message
            HDC dc = reinterpret_cast<HDC>(wp);
            ::SetTextColor(dc, colour(theme::kText));
            ::SetBkColor(dc, colour(theme::kConsole));
            return reinterpret_cast<LRESULT>(console_brush_.get());
        }
        case WM_CLOSE:
            // Closing ends the program at once: the loop stops and the entry ends
            // the process with the window still standing. Destroying it first
            // makes the system activate another window, and that can wait on a
            // worker thread busy with a long command.
            ::PostQuitMessage(0);
            return 0;
        case WM_DESTROY:
            // Only when something other than window_ destroys the window (which
            // cuts the link first): without it the loop has nothing left to run.
            ::PostQuitMessage(0);
            return 0;
        default: return ::DefWindowProcW(hwnd(), msg, wp, lp);
    }
}

void KolvariGUI::on_dpi_changed(UINT dpi, const RECT& suggested) {
    // The suggested rectangle lives in the message (copied before the window
    // moves) and is the old one scaled: on a smaller monitor it may not fit, so
    // it is fitted to the work area of the monitor it lands on.
    const Box r = fit_into(box_of(suggested), work_area(::MonitorFromRect(&suggested, MONITOR_DEFAULTTONEAREST)));
    dpi_ = dpi;
    // The controls keep using their fonts until they are given new ones, so the
    // old ones are deleted only after that, as `fresh` goes out of scope.
    Fonts fresh = make_fonts();
    apply_fonts(fresh);
    std::swap(fonts_, fresh);
    ::SendMessageW(console, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(scaled(8), scaled(8)));
    ::SetWindowPos(hwnd(), nullptr, r.left, r.top, r.width(), r.height(), SWP_NOZORDER | SWP_NOACTIVATE);
    layout();
    ::InvalidateRect(hwnd(), nullptr, TRUE);
}

void KolvariGUI::on_command(int id, int code) {
    if (code != BN_CLICKED && code != BN_DOUBLECLICKED) return;  // a quick second press is a second click
    const std::size_t index = static_cast<std::size_t>(id - kFirstButtonId);
    if (id < kFirstButtonId || index >= widgets_.size()) return;
    // Copied: the action may rebuild nothing today, but must not run from a slot that moves.
    const std::function<void()> action = widgets_[index].action;
    if (action && ::IsWindowEnabled(widgets_[index].hwnd)) action();
}

bool KolvariGUI::is_button(HWND hwnd) const {
    for (const Widget& w : widgets_)
        if (w.hwnd == hwnd) return w.item.kind == SidebarItem::Kind::Button;
    return false;
}

std::vector<HWND> KolvariGUI::tab_stops() const {
    std::vector<HWND> stops;
    for (const Widget& w : widgets_)
        if (w.item.kind == SidebarItem::Kind::Button) stops.push_back(w.hwnd);
    if (console != nullptr) stops.push_back(console);
    return stops;
}

HWND KolvariGUI::next_stop(HWND from, bool backwards) const {
    const std::vector<HWND> stops = tab_stops();
    std::vector<bool> can_focus;
    std::optional<std::size_t> current;
    for (std::size_t i = 0; i < stops.size(); ++i) {
        can_focus.push_back(::IsWindowEnabled(stops[i]) && ::IsWindowVisible(stops[i]));
        if (stops[i] == from) current = i;
    }
    const auto next = next_tab_stop(can_focus, current, backwards);
    return next ? stops[*next] : nullptr;
}

bool KolvariGUI::restore_focus() {
    HWND to = std::exchange(focus_on_return_, nullptr);
    if (to == nullptr || !::IsChild(hwnd(), to)) return false;
    // A control locked meanwhile cannot take it: the next one that can does.
    if (!::IsWindowEnabled(to) || !::IsWindowVisible(to)) to = next_stop(to, false);
    if (to == nullptr) return false;
    ::SetFocus(to);
    return true;
}

void KolvariGUI::move_focus(bool backwards) {
    HWND next = next_stop(::GetFocus(), backwards);
    if (next == nullptr) return;
    // As a dialog does on Tab: from now on the focused button shows its ring.
    ::SendMessageW(hwnd(), WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
    ::SetFocus(next);
}

void KolvariGUI::draw_button(const DRAWITEMSTRUCT& d) {
    const Widget* widget = nullptr;
    for (const Widget& w : widgets_)
        if (w.hwnd == d.hwndItem) widget = &w;
    if (widget == nullptr) return;

    ButtonState state;
    state.pressed = (d.itemState & ODS_SELECTED) != 0;
    state.disabled = (d.itemState & ODS_DISABLED) != 0;
    state.focused = (d.itemState & ODS_FOCUS) != 0 && (d.itemState & ODS_NOFOCUSRECT) == 0;
    state.hover = hovered_ == d.hwndItem;
    const ButtonLook look = button_look(widget->item.fill, state);

    HDC dc = d.hDC;
    RECT r = d.rcItem;
    ::FillRect(dc, &r, sidebar_brush_.get());
    const int radius = scaled(6);
    if (look.fill || look.border) {
        win::UniqueBrush brush(look.fill ? ::CreateSolidBrush(colour(*look.fill)) : nullptr);
        win::UniquePen pen(::CreatePen(PS_SOLID, 1, colour(look.border ? *look.border : *look.fill)));
        const win::SelectedObject fill(dc, brush ? static_cast<HGDIOBJ>(brush.get()) : ::GetStockObject(NULL_BRUSH));
        const win::SelectedObject outline(dc, pen.get());
        ::RoundRect(dc, r.left, r.top, r.right, r.bottom, radius, radius);
    }
    if (look.focus_ring) {
        win::UniquePen dotted(::CreatePen(PS_DOT, 1, colour(theme::kFocus)));
        const win::SelectedObject no_fill(dc, ::GetStockObject(NULL_BRUSH));
        const win::SelectedObject ring(dc, dotted.get());
        const int inset = scaled(3);
        ::SetBkMode(dc, TRANSPARENT);
        ::Rectangle(dc, r.left + inset, r.top + inset, r.right - inset, r.bottom - inset);
    }

    wchar_t text[256];
    const int n = ::GetWindowTextW(d.hwndItem, text, 256);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, colour(look.text));
    const win::SelectedObject font(dc, font_for(widget->item));
    ::OffsetRect(&r, 0, scaled(look.text_offset));
    ::DrawTextW(dc, text, n, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

// ---- Console ----------------------------------------------------------------

void KolvariGUI::log(const std::string& msg) const { post_line(hwnd(), msg); }

ConsoleLog KolvariGUI::console_log() const {
    HWND target = hwnd();
    return [target](const std::string& msg) { post_line(target, msg); };
}

void KolvariGUI::_internal_log(const std::string& msg) {
    // Every line already queued goes into the same append, in queue order; the
    // edit control's cost is per append rather than per character.
    const auto stamped = [](const std::string& line) { return to_edit_text(console_line(platform().now(), line)); };
    std::string batch = stamped(msg);
    while (std::unique_ptr<std::string> line = take_queued_line(hwnd())) batch += stamped(*line);
    append_console(batch);
}

void KolvariGUI::append_console(const std::string& edit_text) {
    if (console == nullptr) return;
    const std::wstring wide = win::widen(edit_text);
    const LRESULT end = ::GetWindowTextLengthW(console);
    ::SendMessageW(console, EM_SETSEL, end, end);
    ::SendMessageW(console, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(wide.c_str()));
    ::SendMessageW(console, WM_VSCROLL, SB_BOTTOM, 0);
}

// ---- Actions ----------------------------------------------------------------

void KolvariGUI::run_cmd_thread(const std::string& name, const std::string& cmd) {
    ConsoleLog out = console_log();
    if (auto problem = start_worker([name, cmd, out] { _execute_cmd(name, cmd, out); })) log("ERROR: " + *problem);
}

void KolvariGUI::run_diag_thread() {
    if (scan_running_ || btn_scan == nullptr) return;  // one scan at a time
    scan_running_ = true;
    // A disabled window cannot keep the keyboard focus: hand it on to the next
    // stop rather than lose it, and take it back when the scan ends.
    const bool had_focus = ::GetFocus() == btn_scan;
    ::EnableWindow(btn_scan, FALSE);
    focus_handed_to_ = had_focus ? next_stop(btn_scan, false) : nullptr;
    if (focus_handed_to_ != nullptr) ::SetFocus(focus_handed_to_);
    ::SetWindowTextW(btn_scan, win::widen(kScanningText).c_str());
    HWND target = hwnd();
    ScanFunction scan = scan_;
    ConsoleLog out = console_log();
    auto problem = start_worker([scan, out, target] {
        _execute_diag(scan, out, [target] { ::PostMessageW(target, WM_KOLVARI_SCAN_DONE, 0, 0); });
    });
    if (problem) {
        log("SCAN ERROR: " + *problem);
        finish_scan();
    }
}

void KolvariGUI::finish_scan() {
    scan_running_ = false;
    if (btn_scan == nullptr) return;
    ::SetWindowTextW(btn_scan, win::widen(kScanText).c_str());
    ::EnableWindow(btn_scan, TRUE);
    // Back to the scan button if the focus was handed on from there and is
    // still where it was put: the user chose nothing else meanwhile. Otherwise
    // Space would next start whatever the focus was handed to.
    // The same when the scan ends while the user is in another program.
    HWND handed_to = std::exchange(focus_handed_to_, nullptr);
    if (handed_to == nullptr) return;
    if (::GetFocus() == handed_to)
        ::SetFocus(btn_scan);
    else if (focus_on_return_ == handed_to)
        focus_on_return_ = btn_scan;
}

void KolvariGUI::run_dhcp_thread() {
    ConsoleLog out = console_log();
    if (auto problem = start_worker([out] { _execute_dhcp(out); })) log("DHCP ERROR: " + *problem);
}

void KolvariGUI::check_updates_manual() { log(kUpdateCheckText); }

void KolvariGUI::show_about() {
    for (const std::string& line : about_lines()) log(line);
}

void report_window_failure(const std::string& reason) {
    log_critical("The main window could not be built: " + reason);
    const std::string text = "The Kolvari IT Toolkit window could not be opened.\n\n" + reason;
    ::MessageBoxW(nullptr, win::widen(text).c_str(), L"Kolvari IT Toolkit", MB_OK | MB_ICONERROR);
}

}  // namespace kolvari
