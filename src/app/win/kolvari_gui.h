// The main window: a sidebar of labels and buttons on the left and the console
// on the right. Raw Win32; the texts, tables, looks and worker bodies it uses
// live in app/ and are tested natively.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/actions.h"
#include "app/sidebar.h"
#include "win/raii.h"

namespace kolvari {

class KolvariGUI {
public:
    // Builds the window (not yet shown) and writes the greeting; `log_problem`
    // is why the diagnostic log could not be created, if it could not.
    // When building fails the window is destroyed before the exception leaves.
    KolvariGUI(HINSTANCE instance, std::optional<std::string> log_problem);
    ~KolvariGUI() = default;
    KolvariGUI(const KolvariGUI&) = delete;
    KolvariGUI& operator=(const KolvariGUI&) = delete;

    // Shows the window and runs the event loop until it is closed.
    int run(int show);
    HWND hwnd() const { return window_.get(); }

    // A button in the sidebar below the previous widget, stretched across it.
    HWND create_btn(const std::string& text, std::function<void()> action, Fill fill = Fill::theme());

    // Any thread; returns at once. Lines keep the order in which they were handed over.
    void log(const std::string& msg) const;
    // GUI thread: appends one stamped line, then every line log() has queued
    // behind it, and scrolls to the end. Each line handed to log() is written here.
    void _internal_log(const std::string& msg);
    // A console writer for workers that never touches this object, so it stays
    // harmless if the window is gone before the worker ends.
    ConsoleLog console_log() const;

    // Each starts a worker running _execute_cmd, _execute_diag or _execute_dhcp
    // (app/actions.h) with a console_log() and returns at once.
    void run_cmd_thread(const std::string& name, const std::string& cmd);
    void run_diag_thread();
    void run_dhcp_thread();
    void check_updates_manual();
    void show_about();

    // What the scan button runs; export_to_excel unless replaced. GUI thread.
    void set_scan_function(ScanFunction scan) { scan_ = std::move(scan); }

    // For tests: called first in every window procedure of this window (the
    // main window, the sidebar and the buttons) with the window and the
    // message; what it throws stands for a handler that throws.
    void set_message_hook(std::function<void(HWND, UINT)> hook) { message_hook_ = std::move(hook); }

    HWND sidebar = nullptr;
    HWND btn_scan = nullptr;
    HWND ver_label = nullptr;
    HWND console = nullptr;

private:
    struct Widget {
        HWND hwnd = nullptr;
        SidebarItem item;
        std::function<void()> action;  // buttons
    };
    struct FontKey {
        int size;
        bool bold, italic;
    };
    // Every font the window uses at one DPI.
    struct Fonts {
        std::vector<std::pair<FontKey, win::UniqueFont>> sidebar;
        win::UniqueFont console;
        HFONT for_item(const SidebarItem& item) const;
    };
    // The main window. Before it is destroyed its link to the object is cut, so
    // nothing it handles on the way out (WM_DESTROY among them) reaches an
    // object that is itself going.
    struct MainWindowTraits {
        static HWND invalid() noexcept { return nullptr; }
        static void close(HWND hwnd) noexcept;
    };
    using MainWindow = win::UniqueResource<HWND, MainWindowTraits>;

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK sidebar_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK button_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR self);
    // What the event loop does with a message before dispatching it: the
    // window's own keys (Tab, Shift+Tab, Enter on a button) and the dialog
    // keys. True when the message has been dealt with.
    bool translate_key(MSG& msg);
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
    LRESULT handle_sidebar(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void handle_button(HWND hwnd, UINT msg);
    void on_dpi_changed(UINT dpi, const RECT& suggested);
    void on_window_gone();

    void build();
    void place_in_work_area();
    HWND add_label(const SidebarItem& item);
    Fonts make_fonts() const;
    void apply_fonts(const Fonts& fonts) const;
    HFONT font_for(const SidebarItem& item) const { return fonts_.for_item(item); }
    int scaled(int px) const { return MulDiv(px, static_cast<int>(dpi_), 96); }
    void layout();
    void layout_sidebar();
    void scroll_sidebar(int position);
    void scroll_into_view(HWND widget);
    void draw_button(const DRAWITEMSTRUCT& d);
    void on_command(int id, int code);
    std::vector<HWND> tab_stops() const;
    // The stop Tab (Shift+Tab) moves to from `from`; null when none can take the focus.
    HWND next_stop(HWND from, bool backwards) const;
    void move_focus(bool backwards);
    bool restore_focus();
    bool is_button(HWND hwnd) const;
    void append_console(const std::string& edit_text);
    void finish_scan();

    HINSTANCE instance_;
    UINT dpi_ = 96;
    std::vector<Widget> widgets_;
    Fonts fonts_;
    win::UniqueBrush window_brush_, sidebar_brush_, console_brush_;
    HWND hovered_ = nullptr;
    int sidebar_scroll_ = 0;   // how far the sidebar's content is scrolled up, in pixels
    int sidebar_content_ = 0;  // the height of the sidebar's content, spacing included
    ScanFunction scan_;
    bool scan_running_ = false;
    // Where the keyboard focus went when the scan button locked, if it was on
    // the scan button then: it goes back there when the scan ends.
    HWND focus_handed_to_ = nullptr;
    // The control that had the focus when the window was last deactivated.
    HWND focus_on_return_ = nullptr;
    std::function<void(HWND, UINT)> message_hook_;
    // Last: destroyed first, while everything its messages may touch still exists.
    MainWindow window_;
};

// The program's answer when the main window cannot be built: a CRITICAL line in
// the diagnostic log and a message box that says why. Returns when the box is closed.
void report_window_failure(const std::string& reason);

}  // namespace kolvari
