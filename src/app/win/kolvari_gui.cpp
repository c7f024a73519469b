#include "app/win/kolvari_gui.h"

#include <commctrl.h>
#include <dwmapi.h>
#include <uxtheme.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "app/button_look.h"
#include "app/console_text.h"
#include "app/win/messages.h"
#include "run/scan_run.h"
#include "scan/platform.h"
#include "scan/win/wide.h"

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

// Posts one console line to `hwnd`; the line is freed here if it cannot be posted.
void post_line(HWND hwnd, const std::string& msg) {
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
    if (!registered) throw std::runtime_error(win::api_error("RegisterClassExW"));

    window_brush_.reset(::CreateSolidBrush(colour(theme::kWindow)));
    sidebar_brush_.reset(::CreateSolidBrush(colour(theme::kSidebar)));
    console_brush_.reset(::CreateSolidBrush(colour(theme::kConsole)));

    hwnd_ =
        ::CreateWindowExW(0, kWindowClass, win::widen(window_title()).c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                          CW_USEDEFAULT, CW_USEDEFAULT, kWindowWidth, kWindowHeight, nullptr, nullptr, instance, this);
    if (hwnd_ == nullptr) throw std::runtime_error(win::api_error("CreateWindowExW"));

    const BOOL dark = TRUE;
    if (FAILED(::DwmSetWindowAttribute(hwnd_, kDarkModeAttribute, &dark, sizeof dark)))
        ::DwmSetWindowAttribute(hwnd_, kDarkModeAttributeOld, &dark, sizeof dark);

    // The requested size is the client area at 96 DPI; the frame comes on top.
    dpi_ = window_dpi(hwnd_);
    RECT r{0, 0, scaled(kWindowWidth), scaled(kWindowHeight)};
    ::AdjustWindowRectExForDpi(&r, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi_);
    ::SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    build();
    log(kGreeting);
    if (log_problem) log(log_problem_line(*log_problem));
}

KolvariGUI::~KolvariGUI() {
    if (hwnd_ != nullptr && ::IsWindow(hwnd_)) ::DestroyWindow(hwnd_);
}

int KolvariGUI::run(int show) {
    ::ShowWindow(hwnd_, show);
    ::UpdateWindow(hwnd_);
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Tab and the arrow keys move the keyboard focus between the sidebar buttons.
        if (::IsDialogMessageW(hwnd_, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

// ---- Building ---------------------------------------------------------------

void KolvariGUI::build() {
    make_fonts();
    sidebar = ::CreateWindowExW(WS_EX_CONTROLPARENT, kSidebarClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                                scaled(kSidebarWidth), 0, hwnd_, nullptr, instance_, this);
    if (sidebar == nullptr) throw std::runtime_error(win::api_error("CreateWindowExW"));

    for (const SidebarItem& item : sidebar_items()) {
        if (item.kind == SidebarItem::Kind::Label) {
            HWND label = add_label(item);
            if (item.text.rfind("Installed: v", 0) == 0) ver_label = label;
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
        0, 0, 0, 0, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kConsoleId)), instance_, nullptr);
    if (console == nullptr) throw std::runtime_error(win::api_error("CreateWindowExW"));
    // The console must never stop taking lines: lift the edit control's default limit.
    ::SendMessageW(console, EM_SETLIMITTEXT, 0, 0);
    ::SetWindowTheme(console, L"DarkMode_Explorer", nullptr);  // dark scroll bar where Windows has one
    ::SendMessageW(console, WM_SETFONT, reinterpret_cast<WPARAM>(console_font_.get()), FALSE);
    ::SendMessageW(console, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(scaled(8), scaled(8)));
    layout();
}

HWND KolvariGUI::add_label(const SidebarItem& item) {
    HWND label = ::CreateWindowExW(0, L"STATIC", win::widen(item.text).c_str(),
                                   WS_CHILD | WS_VISIBLE | SS_CENTER | SS_NOPREFIX | SS_CENTERIMAGE, 0, 0, 0, 0,
                                   sidebar, nullptr, instance_, nullptr);
    if (label == nullptr) throw std::runtime_error(win::api_error("CreateWindowExW"));
    widgets_.push_back(Widget{label, item, {}});
    ::SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font_for(item)), FALSE);
    return label;
}

HWND KolvariGUI::create_btn(const std::string& text, std::function<void()> action, Fill fill) {
    const int id = kFirstButtonId + static_cast<int>(widgets_.size());
    HWND button =
        ::CreateWindowExW(0, L"BUTTON", win::widen(text).c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, 0,
                          0, 0, 0, sidebar, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
    if (button == nullptr) throw std::runtime_error(win::api_error("CreateWindowExW"));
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

void KolvariGUI::make_fonts() {
    fonts_.clear();
    auto make = [this](int size, bool bold, bool italic, const wchar_t* face) {
        return win::UniqueFont(::CreateFontW(-scaled(size), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, italic, FALSE, FALSE,
                                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                             CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, face));
    };
    for (const SidebarItem& item : sidebar_items()) {
        const FontKey key{item.font_size, item.bold, item.italic};
        bool known = false;
        for (const auto& f : fonts_)
            known = known || (f.first.size == key.size && f.first.bold == key.bold && f.first.italic == key.italic);
        if (!known) fonts_.emplace_back(key, make(key.size, key.bold, key.italic, L"Segoe UI"));
    }
    console_font_ = make(14, false, false, L"Consolas");
}

HFONT KolvariGUI::font_for(const SidebarItem& item) const {
    for (const auto& f : fonts_)
        if (f.first.size == item.font_size && f.first.bold == item.bold && f.first.italic == item.italic)
            return f.second.get();
    return fonts_.empty() ? nullptr : fonts_.front().second.get();
}

void KolvariGUI::layout() {
    if (sidebar == nullptr) return;
    RECT client{};
    ::GetClientRect(hwnd_, &client);
    const int width = scaled(kSidebarWidth);
    ::MoveWindow(sidebar, 0, 0, width, client.bottom, TRUE);

    int y = 0;
    for (const Widget& w : widgets_) {
        y += scaled(w.item.pad_above);
        if (w.item.kind == SidebarItem::Kind::Label) {
            // A label is as tall as its font's line.
            HDC dc = ::GetDC(w.hwnd);
            HGDIOBJ old = ::SelectObject(dc, font_for(w.item));
            TEXTMETRICW tm{};
            ::GetTextMetricsW(dc, &tm);
            ::SelectObject(dc, old);
            ::ReleaseDC(w.hwnd, dc);
            const int h = tm.tmHeight + tm.tmExternalLeading + scaled(2);
            ::MoveWindow(w.hwnd, 0, y, width, h, TRUE);
            y += h;
        } else {
            const int pad = scaled(kButtonPadX);
            const int h = scaled(kButtonHeight);
            ::MoveWindow(w.hwnd, pad, y, width - 2 * pad, h, TRUE);
            y += h;
        }
        y += scaled(w.item.pad_below);
    }

    if (console != nullptr) {
        const int m = scaled(kConsoleMargin);
        const int x = width + m;
        ::MoveWindow(console, x, m, std::max(0, static_cast<int>(client.right) - x - m),
                     std::max(0, static_cast<int>(client.bottom) - 2 * m), TRUE);
    }
}

// ---- Messages ---------------------------------------------------------------

LRESULT CALLBACK KolvariGUI::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* self = static_cast<KolvariGUI*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        self->hwnd_ = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<KolvariGUI*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return ::DefWindowProcW(hwnd, msg, wp, lp);
    if (msg == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        // Lines still queued for this window would otherwise never be freed.
        while (std::unique_ptr<std::string> line = take_queued_line(hwnd)) {
        }
        self->hwnd_ = nullptr;
        self->sidebar = self->btn_scan = self->ver_label = self->console = nullptr;
        self->widgets_.clear();
        return ::DefWindowProcW(hwnd, msg, wp, lp);
    }
    return self->handle(msg, wp, lp);
}

LRESULT CALLBACK KolvariGUI::sidebar_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    }
    auto* self = reinterpret_cast<KolvariGUI*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return ::DefWindowProcW(hwnd, msg, wp, lp);
    return self->handle_sidebar(hwnd, msg, wp, lp);
}

LRESULT CALLBACK KolvariGUI::button_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR ref) {
    auto* self = reinterpret_cast<KolvariGUI*>(ref);
    switch (msg) {
        case WM_MOUSEMOVE:
            if (self->hovered_ != hwnd) {
                HWND before = self->hovered_;
                self->hovered_ = hwnd;
                TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, hwnd, 0};
                ::TrackMouseEvent(&tme);
                if (before != nullptr) ::InvalidateRect(before, nullptr, FALSE);
                ::InvalidateRect(hwnd, nullptr, FALSE);
            }
            break;
        case WM_MOUSELEAVE:
            if (self->hovered_ == hwnd) self->hovered_ = nullptr;
            ::InvalidateRect(hwnd, nullptr, FALSE);
            break;
        case WM_ENABLE:
        case WM_SETFOCUS:
        case WM_KILLFOCUS: ::InvalidateRect(hwnd, nullptr, FALSE); break;
        case WM_NCDESTROY:
            if (self->hovered_ == hwnd) self->hovered_ = nullptr;
            ::RemoveWindowSubclass(hwnd, &KolvariGUI::button_proc, 1);
            break;
        default: break;
    }
    return ::DefSubclassProc(hwnd, msg, wp, lp);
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
        default: return ::DefWindowProcW(hwnd, msg, wp, lp);
    }
}

LRESULT KolvariGUI::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_KOLVARI_LOG: {
            std::unique_ptr<std::string> first(reinterpret_cast<std::string*>(lp));
            std::string batch = to_edit_text(console_line(platform().now(), *first));
            drain_log_queue(batch);
            append_console(batch);
            return 0;
        }
        case WM_KOLVARI_SCAN_DONE: finish_scan(); return 0;
        case WM_SIZE: layout(); return 0;
        case WM_DPICHANGED: {
            dpi_ = HIWORD(wp);
            make_fonts();
            for (const Widget& w : widgets_)
                ::SendMessageW(w.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font_for(w.item)), FALSE);
            ::SendMessageW(console, WM_SETFONT, reinterpret_cast<WPARAM>(console_font_.get()), FALSE);
            ::SendMessageW(console, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(scaled(8), scaled(8)));
            const RECT* r = reinterpret_cast<const RECT*>(lp);
            ::SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            layout();
            ::InvalidateRect(hwnd_, nullptr, TRUE);
            return 0;
        }
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lp);
            info->ptMinTrackSize.x = scaled(kSidebarWidth + 320);
            info->ptMinTrackSize.y = scaled(560);
            return 0;
        }
        case WM_ERASEBKGND: {
            RECT r;
            ::GetClientRect(hwnd_, &r);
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
        case WM_DESTROY: ::PostQuitMessage(0); return 0;
        default: return ::DefWindowProcW(hwnd_, msg, wp, lp);
    }
}

void KolvariGUI::drain_log_queue(std::string& batch) {
    // Every line already queued goes into the same append, in queue order; the
    // edit control's cost is per append rather than per character.
    while (std::unique_ptr<std::string> line = take_queued_line(hwnd_))
        batch += to_edit_text(console_line(platform().now(), *line));
}

void KolvariGUI::on_command(int id, int code) {
    if (code != BN_CLICKED && code != BN_DOUBLECLICKED) return;  // a quick second press is a second click
    const std::size_t index = static_cast<std::size_t>(id - kFirstButtonId);
    if (id < kFirstButtonId || index >= widgets_.size()) return;
    // Copied: the action may rebuild nothing today, but must not run from a slot that moves.
    const std::function<void()> action = widgets_[index].action;
    if (action && ::IsWindowEnabled(widgets_[index].hwnd)) action();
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
        HGDIOBJ old_brush =
            ::SelectObject(dc, brush ? static_cast<HGDIOBJ>(brush.get()) : ::GetStockObject(NULL_BRUSH));
        HGDIOBJ old_pen = ::SelectObject(dc, pen.get());
        ::RoundRect(dc, r.left, r.top, r.right, r.bottom, radius, radius);
        ::SelectObject(dc, old_pen);
        ::SelectObject(dc, old_brush);
    }
    if (look.focus_ring) {
        win::UniquePen dotted(::CreatePen(PS_DOT, 1, colour(theme::kFocus)));
        HGDIOBJ old_brush = ::SelectObject(dc, ::GetStockObject(NULL_BRUSH));
        HGDIOBJ old_pen = ::SelectObject(dc, dotted.get());
        const int inset = scaled(3);
        ::SetBkMode(dc, TRANSPARENT);
        ::Rectangle(dc, r.left + inset, r.top + inset, r.right - inset, r.bottom - inset);
        ::SelectObject(dc, old_pen);
        ::SelectObject(dc, old_brush);
    }

    wchar_t text[256];
    const int n = ::GetWindowTextW(d.hwndItem, text, 256);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, colour(look.text));
    HGDIOBJ old_font = ::SelectObject(dc, font_for(widget->item));
    ::OffsetRect(&r, 0, scaled(look.text_offset));
    ::DrawTextW(dc, text, n, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    ::SelectObject(dc, old_font);
}

// ---- Console ----------------------------------------------------------------

void KolvariGUI::log(const std::string& msg) const { post_line(hwnd_, msg); }

ConsoleLog KolvariGUI::console_log() const {
    HWND target = hwnd_;
    return [target](const std::string& msg) { post_line(target, msg); };
}

void KolvariGUI::_internal_log(const std::string& msg) {
    append_console(to_edit_text(console_line(platform().now(), msg)));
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
    if (auto problem = start_worker([name, cmd, out] { kolvari::_execute_cmd(name, cmd, out); }))
        log("ERROR: " + *problem);
}

void KolvariGUI::_execute_cmd(const std::string& name, const std::string& cmd) const {
    kolvari::_execute_cmd(name, cmd, console_log());
}

void KolvariGUI::run_diag_thread() {
    if (scan_running_ || btn_scan == nullptr) return;  // one scan at a time
    scan_running_ = true;
    // A disabled window cannot keep the keyboard focus; hand it on rather than lose it.
    if (::GetFocus() == btn_scan) ::SetFocus(::GetNextDlgTabItem(sidebar, btn_scan, FALSE));
    ::EnableWindow(btn_scan, FALSE);
    ::SetWindowTextW(btn_scan, win::widen(kScanningText).c_str());
    HWND target = hwnd_;
    ScanFunction scan = scan_;
    ConsoleLog out = console_log();
    auto problem = start_worker([scan, out, target] {
        kolvari::_execute_diag(scan, out, [target] { ::PostMessageW(target, WM_KOLVARI_SCAN_DONE, 0, 0); });
    });
    if (problem) {
        log("SCAN ERROR: " + *problem);
        finish_scan();
    }
}

void KolvariGUI::_execute_diag() const {
    HWND target = hwnd_;
    kolvari::_execute_diag(scan_, console_log(), [target] { ::PostMessageW(target, WM_KOLVARI_SCAN_DONE, 0, 0); });
}

void KolvariGUI::finish_scan() {
    scan_running_ = false;
    if (btn_scan == nullptr) return;
    ::SetWindowTextW(btn_scan, win::widen(kScanText).c_str());
    ::EnableWindow(btn_scan, TRUE);
}

void KolvariGUI::run_dhcp_thread() {
    ConsoleLog out = console_log();
    if (auto problem = start_worker([out] { kolvari::_execute_dhcp(out); })) log("DHCP ERROR: " + *problem);
}

void KolvariGUI::_execute_dhcp() const { kolvari::_execute_dhcp(console_log()); }

void KolvariGUI::check_updates_manual() { log(kUpdateCheckText); }

void KolvariGUI::show_about() {
    for (const std::string& line : about_lines()) log(line);
}

}  // namespace kolvari
