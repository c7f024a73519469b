// The sidebar: its own window of labels and buttons, stacked and scrolled to fit, buttons drawn.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "app/sidebar.h"
#include "app/window/dpi_placement.h"
#include "app/window/window_base.h"
#include "app/window_layout.h"
#include "win/raii.h"

namespace kolvari {

class SidebarPanel : public WindowBase<SidebarPanel> {
public:
    SidebarPanel(const WindowScale& scale, const MessageHook& hook);

    // Registers the sidebar's window class, "KolvariSidebar".
    static bool register_class(HINSTANCE instance) noexcept;
    // Makes the (empty) sidebar, a child of `parent`; throws when it cannot be made.
    void create(HWND parent, HINSTANCE instance);
    HWND hwnd() const { return hwnd_; }

    // Add a widget below the previous one; each throws when it cannot be made.
    HWND add_label(const SidebarItem& item);
    // A button that runs `action` when pressed, in the look of `fill`.
    HWND add_button(const std::string& text, std::function<void()> action, Fill fill);

    // The buttons from top to bottom.
    std::vector<HWND> buttons() const;
    bool is_button(HWND hwnd) const;

    // Docks the sidebar against the left edge, `height` high, and stacks its widgets.
    void place(int height);
    // The widgets as stack_sidebar takes them, measured at the scale's DPI.
    std::vector<StackItem> stack_items() const;
    // The scale's fonts, after a change of DPI.
    void apply_fonts() const;

    // The window is gone, and the widgets with it.
    void forget() noexcept;

private:
    friend class WindowBase<SidebarPanel>;
    static constexpr const char* kWhat = "sidebar";
    static constexpr const char* kControlWhat = "sidebar button";

    struct Widget {
        HWND hwnd = nullptr;
        SidebarItem item;
        std::function<void()> action;  // buttons
    };

    void attach(HWND hwnd) noexcept { hwnd_ = hwnd; }
    void detach(HWND) noexcept { hwnd_ = nullptr; }
    LRESULT on_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    // Every message to one of the buttons, before the button's own handling.
    void on_control_message(HWND button, UINT msg, WPARAM wp, LPARAM lp);

    void layout();
    void scroll_to(int position);
    void scroll_into_view(HWND widget);
    void on_scroll(WPARAM wp);
    void on_command(int id, int code) const;
    void draw_button(const DRAWITEMSTRUCT& d) const;

    const WindowScale& scale_;
    win::UniqueBrush brush_;
    HINSTANCE instance_ = nullptr;
    HWND hwnd_ = nullptr;
    std::vector<Widget> widgets_;
    HWND hovered_ = nullptr;
    int scroll_ = 0;   // how far the content is scrolled up, in pixels
    int content_ = 0;  // the height of the content, spacing included
};

}  // namespace kolvari
