// The main window KolvariGUI: its class, lifetime and parts, and what its buttons do.
//
// A sidebar of labels and buttons on the left and the console on the right.
// Raw Win32; the texts, tables, looks, layout and worker bodies it uses live in
// app/ and are tested natively. Its parts, one job each:
//   window_base.h    the one window procedure of every window class here
//   sidebar_panel.h  the sidebar: its widgets, stacking, scrolling and drawing
//   console_pane.h   the console pane
//   focus_keeper.h   the keyboard focus: start, Tab order, WM_ACTIVATE
//   workers.h        the background threads and the lines they post
//   dpi_placement.h  the work area, the minimum size, WM_DPICHANGED, fonts
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "app/actions.h"
#include "app/sidebar.h"
#include "app/window/console_pane.h"
#include "app/window/dpi_placement.h"
#include "app/window/focus_keeper.h"
#include "app/window/sidebar_panel.h"
#include "app/window/window_base.h"
#include "app/window/workers.h"
#include "win/raii.h"

namespace kolvari {

class KolvariGUI : public WindowBase<KolvariGUI> {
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
    friend class WindowBase<KolvariGUI>;
    static constexpr const char* kWhat = "main window";

    // The main window. Before it is destroyed its link to the object is cut, so
    // nothing it handles on the way out (WM_DESTROY among them) reaches an
    // object that is itself going.
    struct MainWindowTraits {
        static HWND invalid() noexcept { return nullptr; }
        static void close(HWND hwnd) noexcept;
    };
    using MainWindow = win::UniqueResource<HWND, MainWindowTraits>;

    // WindowBase: a console line is the window's from the moment it arrives.
    static std::unique_ptr<std::string> adopt(UINT msg, WPARAM, LPARAM lp) noexcept { return adopt_line(msg, lp); }
    void attach(HWND hwnd) noexcept;
    void detach(HWND hwnd) noexcept;
    static LRESULT without_object(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept;
    LRESULT on_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

    void build();
    void layout();
    void on_dpi_changed(UINT dpi, const RECT& suggested);
    void finish_scan();

    HINSTANCE instance_;
    MessageHook message_hook_;
    WindowScale scale_;
    win::UniqueBrush window_brush_;
    SidebarPanel panel_;
    ConsolePane console_pane_;
    FocusKeeper focus_;
    ScanFunction scan_;
    bool scan_running_ = false;
    // Last: destroyed first, while everything its messages may touch still exists.
    MainWindow window_;
};

// The program's answer when the main window cannot be built: a CRITICAL line in
// the diagnostic log and a message box that says why. Returns when the box is closed.
void report_window_failure(const std::string& reason);

}  // namespace kolvari
