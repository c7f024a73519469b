#include "app/window/sidebar_panel.h"

#include <utility>

#include "app/button_look.h"
#include "app/window/colours.h"
#include "app/window/messages.h"
#include "win/error.h"
#include "win/wide.h"

namespace kolvari {

namespace {

constexpr wchar_t kSidebarClass[] = L"KolvariSidebar";

// Where a child of `parent` is, in the parent's client coordinates.
RECT rect_in_parent(HWND child, HWND parent) {
    RECT r{};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

}  // namespace

SidebarPanel::SidebarPanel(const WindowScale& scale, const MessageHook& hook)
    : WindowBase(&hook), scale_(scale), brush_(::CreateSolidBrush(colour(theme::kSidebar))) {}

bool SidebarPanel::register_class(HINSTANCE instance) noexcept {
    return WindowBase::register_class(instance, kSidebarClass, nullptr);
}

void SidebarPanel::create(HWND parent, HINSTANCE instance) {
    instance_ = instance;
    HWND made = WindowBase::create(WS_EX_CONTROLPARENT, kSidebarClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0,
                                   0, scale_.scaled(kSidebarWidth), 0, parent, instance);
    win::throw_last_error_if(made == nullptr, "CreateWindowExW");
}

HWND SidebarPanel::add_label(const SidebarItem& item) {
    HWND label = ::CreateWindowExW(0, L"STATIC", win::widen(item.text).c_str(),
                                   WS_CHILD | WS_VISIBLE | SS_CENTER | SS_NOPREFIX | SS_CENTERIMAGE, 0, 0, 0, 0, hwnd_,
                                   nullptr, instance_, nullptr);
    win::throw_last_error_if(label == nullptr, "CreateWindowExW");
    widgets_.push_back(Widget{label, item, {}});
    ::SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(scale_.fonts().for_item(item)), FALSE);
    return label;
}

HWND SidebarPanel::add_button(const std::string& text, std::function<void()> action, Fill fill) {
    // One control id per widget in creation order, so a press finds its widget.
    const int id = kFirstButtonId + static_cast<int>(widgets_.size());
    HWND button =
        ::CreateWindowExW(0, L"BUTTON", win::widen(text).c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, 0,
                          0, 0, 0, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
    win::throw_last_error_if(button == nullptr, "CreateWindowExW");
    SidebarItem item;
    item.kind = SidebarItem::Kind::Button;
    item.text = text;
    item.pad_above = kButtonPadY;
    item.pad_below = kButtonPadY;
    item.fill = fill;
    widgets_.push_back(Widget{button, item, std::move(action)});
    subclass(button);
    ::SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(scale_.fonts().for_item(item)), FALSE);
    return button;
}

std::vector<HWND> SidebarPanel::buttons() const {
    std::vector<HWND> out;
    for (const Widget& w : widgets_)
        if (w.item.kind == SidebarItem::Kind::Button) out.push_back(w.hwnd);
    return out;
}

bool SidebarPanel::is_button(HWND hwnd) const {
    for (const Widget& w : widgets_)
        if (w.hwnd == hwnd) return w.item.kind == SidebarItem::Kind::Button;
    return false;
}

void SidebarPanel::forget() noexcept {
    hwnd_ = nullptr;
    widgets_.clear();
    hovered_ = nullptr;
}

void SidebarPanel::apply_fonts() const {
    for (const Widget& w : widgets_)
        ::SendMessageW(w.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(scale_.fonts().for_item(w.item)), FALSE);
}

// ---- Stacking and scrolling --------------------------------------------------

std::vector<StackItem> SidebarPanel::stack_items() const {
    std::vector<SidebarItem> items;
    items.reserve(widgets_.size());
    for (const Widget& w : widgets_) items.push_back(w.item);
    // A label is as tall as its font's line.
    const win::WindowDC dc(hwnd_);
    const auto label_line = [this, &dc](const SidebarItem& item) {
        TEXTMETRICW tm{};
        const win::SelectedObject font(dc.get(), scale_.fonts().for_item(item));
        ::GetTextMetricsW(dc.get(), &tm);
        return static_cast<int>(tm.tmHeight + tm.tmExternalLeading);
    };
    return sidebar_stack(items, static_cast<int>(scale_.dpi()), label_line);
}

void SidebarPanel::place(int height) {
    if (hwnd_ == nullptr) return;
    ::MoveWindow(hwnd_, 0, 0, scale_.scaled(kSidebarWidth), height, TRUE);
    layout();
}

void SidebarPanel::layout() {
    const std::vector<StackItem> items = stack_items();
    RECT area{};
    ::GetClientRect(hwnd_, &area);
    const int page = area.bottom;
    const SidebarStack stack = stack_sidebar(items, page);
    content_ = stack.content_height;

    // A scroll bar only when the widgets do not fit even with their spacing shrunk.
    const bool scrolls = stack.content_height > page;
    ::ShowScrollBar(hwnd_, SB_VERT, scrolls);
    scroll_ = scrolls ? clamp_scroll(scroll_, page, stack.content_height) : 0;
    if (scrolls) {
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        si.nMax = stack.content_height - 1;
        si.nPage = static_cast<UINT>(page);
        si.nPos = scroll_;
        ::SetScrollInfo(hwnd_, SB_VERT, &si, TRUE);
    }
    ::GetClientRect(hwnd_, &area);  // narrower by the scroll bar when there is one
    const int width = area.right;

    // Widgets that move leave their old picture behind unless the whole
    // sidebar is painted again: they are moved without drawing, and then the
    // sidebar and everything in it is painted once.
    bool moved = false;
    for (std::size_t i = 0; i < widgets_.size(); ++i) {
        const int pad = widgets_[i].item.kind == SidebarItem::Kind::Label ? 0 : scale_.scaled(kButtonPadX);
        const RECT wanted{pad, stack.tops[i] - scroll_, width - pad, stack.tops[i] - scroll_ + items[i].height};
        const RECT now = rect_in_parent(widgets_[i].hwnd, hwnd_);
        if (::EqualRect(&now, &wanted)) continue;
        ::SetWindowPos(widgets_[i].hwnd, nullptr, wanted.left, wanted.top, wanted.right - wanted.left,
                       wanted.bottom - wanted.top, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW | SWP_NOCOPYBITS);
        moved = true;
    }
    if (moved) ::RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void SidebarPanel::scroll_to(int position) {
    RECT area{};
    ::GetClientRect(hwnd_, &area);
    const int to = clamp_scroll(position, area.bottom, content_);
    if (to == scroll_) return;
    scroll_ = to;
    layout();
}

void SidebarPanel::scroll_into_view(HWND widget) {
    if (hwnd_ == nullptr || ::GetParent(widget) != hwnd_) return;
    const RECT r = rect_in_parent(widget, hwnd_);
    RECT area{};
    ::GetClientRect(hwnd_, &area);
    scroll_to(scroll_to_show(scroll_, area.bottom, content_, r.top + scroll_, r.bottom + scroll_));
}

void SidebarPanel::on_scroll(WPARAM wp) {
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    ::GetScrollInfo(hwnd_, SB_VERT, &si);
    const int line = scale_.scaled(kButtonHeight + 2 * kButtonPadY);
    const int page = static_cast<int>(si.nPage);
    switch (LOWORD(wp)) {
        case SB_LINEUP: scroll_to(scroll_ - line); break;
        case SB_LINEDOWN: scroll_to(scroll_ + line); break;
        case SB_PAGEUP: scroll_to(scroll_ - page); break;
        case SB_PAGEDOWN: scroll_to(scroll_ + page); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: scroll_to(si.nTrackPos); break;
        case SB_TOP: scroll_to(0); break;
        case SB_BOTTOM: scroll_to(content_); break;
        default: break;
    }
}

// ---- Messages ----------------------------------------------------------------

LRESULT SidebarPanel::on_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_ERASEBKGND: {
            RECT r;
            ::GetClientRect(hwnd, &r);
            ::FillRect(reinterpret_cast<HDC>(wp), &r, brush_.get());
            return 1;
        }
        case WM_CTLCOLORSTATIC: {
            HDC dc = reinterpret_cast<HDC>(wp);
            ::SetTextColor(dc, colour(theme::kLabelText));
            ::SetBkColor(dc, colour(theme::kSidebar));
            return reinterpret_cast<LRESULT>(brush_.get());
        }
        case WM_DRAWITEM: draw_button(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp)); return TRUE;
        case WM_COMMAND: on_command(LOWORD(wp), HIWORD(wp)); return 0;
        case WM_VSCROLL: on_scroll(wp); return 0;
        case WM_MOUSEWHEEL:
            // One notch moves one button with its spacing.
            scroll_to(scroll_ -
                      GET_WHEEL_DELTA_WPARAM(wp) * scale_.scaled(kButtonHeight + 2 * kButtonPadY) / WHEEL_DELTA);
            return 0;
        default: return ::DefWindowProcW(hwnd, msg, wp, lp);
    }
}

void SidebarPanel::on_control_message(HWND button, UINT msg, WPARAM, LPARAM) {
    switch (msg) {
        case WM_MOUSEMOVE:
            if (hovered_ != button) {
                HWND before = hovered_;
                hovered_ = button;
                TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, button, 0};
                ::TrackMouseEvent(&tme);
                if (before != nullptr) ::InvalidateRect(before, nullptr, FALSE);
                ::InvalidateRect(button, nullptr, FALSE);
            }
            break;
        case WM_MOUSELEAVE:
            if (hovered_ == button) hovered_ = nullptr;
            ::InvalidateRect(button, nullptr, FALSE);
            break;
        case WM_SETFOCUS:
            // A button reached with Tab in a scrolled sidebar comes into view.
            scroll_into_view(button);
            ::InvalidateRect(button, nullptr, FALSE);
            break;
        case WM_ENABLE:
        case WM_KILLFOCUS: ::InvalidateRect(button, nullptr, FALSE); break;
        case WM_NCDESTROY:
            if (hovered_ == button) hovered_ = nullptr;
            break;
        default: break;
    }
}

void SidebarPanel::on_command(int id, int code) const {
    if (code != BN_CLICKED && code != BN_DOUBLECLICKED) return;  // a quick second press is a second click
    const std::size_t index = static_cast<std::size_t>(id - kFirstButtonId);
    if (id < kFirstButtonId || index >= widgets_.size()) return;
    // Copied: the action may rebuild nothing today, but must not run from a slot that moves.
    const std::function<void()> action = widgets_[index].action;
    if (action && ::IsWindowEnabled(widgets_[index].hwnd)) action();
}

void SidebarPanel::draw_button(const DRAWITEMSTRUCT& d) const {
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
    ::FillRect(dc, &r, brush_.get());
    const int radius = scale_.scaled(6);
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
        const int inset = scale_.scaled(3);
        ::SetBkMode(dc, TRANSPARENT);
        ::Rectangle(dc, r.left + inset, r.top + inset, r.right - inset, r.bottom - inset);
    }

    wchar_t text[256];
    const int n = ::GetWindowTextW(d.hwndItem, text, 256);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, colour(look.text));
    const win::SelectedObject font(dc, scale_.fonts().for_item(widget->item));
    ::OffsetRect(&r, 0, scale_.scaled(look.text_offset));
    ::DrawTextW(dc, text, n, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

}  // namespace kolvari
