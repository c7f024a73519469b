#include "app/window/kolvari_gui.h"

#include <dwmapi.h>

#include <stdexcept>
#include <utility>

#include "app/window/colours.h"
#include "app/window/messages.h"
#include "base/diag_log.h"
#include "run/scan_run.h"
#include "win/error.h"
#include "win/wide.h"

namespace kolvari {

namespace {

constexpr wchar_t kWindowClass[] = L"KolvariGUI";
// Older SDK headers lack the dark title bar attribute; 19 is its number before Windows 10 20H1.
constexpr DWORD kDarkModeAttribute = 20;
constexpr DWORD kDarkModeAttributeOld = 19;

}  // namespace

// ---- Lifetime -----------------------------------------------------------------

KolvariGUI::KolvariGUI(HINSTANCE instance, std::optional<std::string> log_problem)
    : WindowBase(&message_hook_),
      instance_(instance),
      window_brush_(::CreateSolidBrush(colour(theme::kWindow))),
      panel_(scale_, message_hook_),
      console_pane_(scale_),
      focus_(panel_, console_pane_),
      scan_([](const LogCallback& cb) { export_to_excel(cb); }) {
    static const bool registered = [instance] {
        return WindowBase::register_class(instance, kWindowClass, ::LoadIconW(nullptr, IDI_APPLICATION)) &&
               SidebarPanel::register_class(instance);
    }();
    win::throw_last_error_if(!registered, "RegisterClassExW");

    // WM_NCCREATE hands the window to window_, which destroys it if anything
    // below throws.
    HWND hwnd = create(0, kWindowClass, win::widen(window_title()).c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                       CW_USEDEFAULT, CW_USEDEFAULT, kWindowWidth, kWindowHeight, nullptr, instance);
    win::throw_last_error_if(hwnd == nullptr, "CreateWindowExW");

    const BOOL dark = TRUE;
    if (FAILED(::DwmSetWindowAttribute(hwnd, kDarkModeAttribute, &dark, sizeof dark)))
        ::DwmSetWindowAttribute(hwnd, kDarkModeAttributeOld, &dark, sizeof dark);

    [[maybe_unused]] const Fonts none = scale_.change_to(window_dpi(hwnd));
    place_in_work_area(hwnd, scale_.dpi());
    build();
    log(kGreeting);
    if (log_problem) log(log_problem_line(*log_problem));
}

void KolvariGUI::MainWindowTraits::close(HWND hwnd) noexcept {
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    ::DestroyWindow(hwnd);
}

void KolvariGUI::attach(HWND hwnd) noexcept {
    window_.reset(hwnd);
    focus_.attach(hwnd);
}

void KolvariGUI::detach(HWND) noexcept {
    // Destroyed by something other than window_ (which cuts the link first):
    // forget it and everything that went with it.
    window_.release();
    sidebar = btn_scan = ver_label = console = nullptr;
    panel_.forget();
    console_pane_.forget();
    focus_.forget();
}

LRESULT KolvariGUI::without_object(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    // Lines still queued for the window would otherwise never be freed.
    if (msg == WM_NCDESTROY) drop_queued_lines(hwnd);
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

int KolvariGUI::run(int show) {
    ::ShowWindow(hwnd(), show);
    ::UpdateWindow(hwnd());
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (focus_.translate_key(msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

// ---- Building -----------------------------------------------------------------

void KolvariGUI::build() {
    panel_.create(hwnd(), instance_);
    sidebar = panel_.hwnd();

    for (const SidebarItem& item : sidebar_items()) {
        if (item.kind == SidebarItem::Kind::Label) {
            HWND label = panel_.add_label(item);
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
        // Laid out once, with the console, below: laying every widget out again
        // after each button moved each of them (an X request each under Wine)
        // and took a third of the window's time to its greeting.
        HWND button = panel_.add_button(item.text, std::move(action), item.fill);
        if (item.action == SidebarAction::Scan) btn_scan = button;
    }

    console_pane_.create(hwnd(), instance_);
    console = console_pane_.hwnd();
    layout();
    focus_.start();
}

HWND KolvariGUI::create_btn(const std::string& text, std::function<void()> action, Fill fill) {
    HWND button = panel_.add_button(text, std::move(action), fill);
    layout();
    return button;
}

void KolvariGUI::layout() {
    if (panel_.hwnd() == nullptr) return;
    RECT client{};
    ::GetClientRect(hwnd(), &client);
    panel_.place(client.bottom);
    console_pane_.place(scale_.scaled(kSidebarWidth), client.right, client.bottom);
}

// ---- Messages -----------------------------------------------------------------

LRESULT KolvariGUI::on_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_KOLVARI_LOG: _internal_log(*reinterpret_cast<const std::string*>(lp)); return 0;
        case WM_KOLVARI_SCAN_DONE: finish_scan(); return 0;
        case WM_SIZE: layout(); return 0;
        case WM_DPICHANGED: on_dpi_changed(HIWORD(wp), *reinterpret_cast<const RECT*>(lp)); return 0;
        case WM_ACTIVATE: return focus_.on_activate(wp) ? 0 : ::DefWindowProcW(hwnd, msg, wp, lp);
        case WM_GETMINMAXINFO:
            // Small enough for the sidebar and the console to stay usable, and
            // never larger than the work area, so the window can always be made to fit.
            reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize =
                min_track_size_of(hwnd, scale_.dpi(), panel_.stack_items());
            return 0;
        case WM_ERASEBKGND: {
            RECT r;
            ::GetClientRect(hwnd, &r);
            ::FillRect(reinterpret_cast<HDC>(wp), &r, window_brush_.get());
            return 1;
        }
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC: return console_pane_.colours(reinterpret_cast<HDC>(wp));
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
        default: return ::DefWindowProcW(hwnd, msg, wp, lp);
    }
}

void KolvariGUI::on_dpi_changed(UINT dpi, const RECT& suggested) {
    // Read before the window moves: the rectangle lives in the message.
    const Box r = fit_suggestion(suggested);
    // The controls keep using their fonts until they are given new ones, so the
    // old ones are deleted only after that, as `old` goes out of scope.
    const Fonts old = scale_.change_to(dpi);
    panel_.apply_fonts();
    console_pane_.apply_fonts();
    ::SetWindowPos(hwnd(), nullptr, r.left, r.top, r.width(), r.height(), SWP_NOZORDER | SWP_NOACTIVATE);
    layout();
    ::InvalidateRect(hwnd(), nullptr, TRUE);
}

// ---- Console ------------------------------------------------------------------

void KolvariGUI::log(const std::string& msg) const { post_line(hwnd(), msg); }

ConsoleLog KolvariGUI::console_log() const { return line_poster(hwnd()); }

void KolvariGUI::_internal_log(const std::string& msg) { console_pane_.write(msg, hwnd()); }

// ---- What the buttons do ------------------------------------------------------

void KolvariGUI::run_cmd_thread(const std::string& name, const std::string& cmd) {
    if (auto problem = start_repair(hwnd(), name, cmd)) log("ERROR: " + *problem);
}

void KolvariGUI::run_diag_thread() {
    if (scan_running_ || btn_scan == nullptr) return;  // one scan at a time
    scan_running_ = true;
    focus_.lock(btn_scan);
    ::SetWindowTextW(btn_scan, win::widen(kScanningText).c_str());
    if (auto problem = start_scan(hwnd(), scan_)) {
        log("SCAN ERROR: " + *problem);
        finish_scan();
    }
}

void KolvariGUI::finish_scan() {
    scan_running_ = false;
    if (btn_scan == nullptr) return;
    ::SetWindowTextW(btn_scan, win::widen(kScanText).c_str());
    focus_.unlock(btn_scan);
}

void KolvariGUI::run_dhcp_thread() {
    if (auto problem = start_dhcp(hwnd())) log("DHCP ERROR: " + *problem);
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
