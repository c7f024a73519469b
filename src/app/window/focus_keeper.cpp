#include "app/window/focus_keeper.h"

#include <optional>
#include <utility>

#include "app/tab_order.h"

namespace kolvari {

FocusKeeper::FocusKeeper(const SidebarPanel& sidebar, const ConsolePane& console)
    : sidebar_(sidebar), console_(console) {}

std::vector<HWND> FocusKeeper::stops() const {
    std::vector<HWND> stops = sidebar_.buttons();
    if (console_.hwnd() != nullptr) stops.push_back(console_.hwnd());
    return stops;
}

void FocusKeeper::start() {
    // The window is not shown yet, so its controls do not count as visible:
    // the first enabled stop. Should it be hidden when the window comes up,
    // restore_focus() passes on to the next that can take the focus.
    const std::vector<HWND> all = stops();
    std::vector<bool> can_focus;
    for (HWND stop : all) can_focus.push_back(::IsWindowEnabled(stop) != FALSE);
    const std::optional<std::size_t> first = start_tab_stop(can_focus);
    on_return_ = first ? all[*first] : nullptr;
}

void FocusKeeper::forget() noexcept { window_ = handed_to_ = on_return_ = nullptr; }

bool FocusKeeper::translate_key(MSG& msg) {
    if (window_ == nullptr) return false;
    const bool ours = msg.hwnd == window_ || ::IsChild(window_, msg.hwnd);
    if (ours && msg.message == WM_KEYDOWN && msg.wParam == VK_TAB && ::GetKeyState(VK_CONTROL) >= 0) {
        // Tab belongs to the window even in the console, which would otherwise
        // keep it as text and never let the focus out.
        move_focus(::GetKeyState(VK_SHIFT) < 0);
        return true;
    }
    if (ours && msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN && sidebar_.is_button(msg.hwnd)) {
        // Enter presses the focused button as Space does; held down, it presses once.
        const bool repeat = (msg.lParam & (1 << 30)) != 0;
        if (!repeat && ::IsWindowEnabled(msg.hwnd)) ::SendMessageW(msg.hwnd, BM_CLICK, 0, 0);
        return true;
    }
    // The arrow keys move the focus between the sidebar's buttons.
    return ::IsDialogMessageW(window_, &msg) != FALSE;
}

HWND FocusKeeper::next_stop(HWND from, bool backwards) const {
    const std::vector<HWND> all = stops();
    std::vector<bool> can_focus;
    std::optional<std::size_t> current;
    for (std::size_t i = 0; i < all.size(); ++i) {
        can_focus.push_back(::IsWindowEnabled(all[i]) && ::IsWindowVisible(all[i]));
        if (all[i] == from) current = i;
    }
    const auto next = next_tab_stop(can_focus, current, backwards);
    return next ? all[*next] : nullptr;
}

void FocusKeeper::move_focus(bool backwards) {
    HWND next = next_stop(::GetFocus(), backwards);
    if (next == nullptr) return;
    // As a dialog does on Tab: from now on the focused button shows its ring.
    ::SendMessageW(window_, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
    ::SetFocus(next);
}

bool FocusKeeper::on_activate(WPARAM wp) {
    if (LOWORD(wp) == WA_INACTIVE) {
        HWND focus = ::GetFocus();
        on_return_ = focus != nullptr && ::IsChild(window_, focus) ? focus : nullptr;
        return false;
    }
    return HIWORD(wp) == 0 && restore_focus();  // not while minimised
}

bool FocusKeeper::restore_focus() {
    HWND to = std::exchange(on_return_, nullptr);
    if (to == nullptr || !::IsChild(window_, to)) return false;
    // A control locked meanwhile cannot take it: the next one that can does.
    if (!::IsWindowEnabled(to) || !::IsWindowVisible(to)) to = next_stop(to, false);
    if (to == nullptr) return false;
    ::SetFocus(to);
    return true;
}

void FocusKeeper::lock(HWND button) {
    const bool had_focus = ::GetFocus() == button;
    ::EnableWindow(button, FALSE);
    handed_to_ = had_focus ? next_stop(button, false) : nullptr;
    if (handed_to_ != nullptr) ::SetFocus(handed_to_);
}

void FocusKeeper::unlock(HWND button) {
    ::EnableWindow(button, TRUE);
    HWND handed_to = std::exchange(handed_to_, nullptr);
    if (handed_to == nullptr) return;
    if (::GetFocus() == handed_to)
        ::SetFocus(button);
    else if (on_return_ == handed_to)
        on_return_ = button;
}

}  // namespace kolvari
