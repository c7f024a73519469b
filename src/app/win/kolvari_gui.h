// The main window: a sidebar of labels and buttons on the left and the console
// on the right. Raw Win32; the texts, tables, looks and worker bodies it uses
// live in app/ and are tested natively.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/actions.h"
#include "app/sidebar.h"
#include "scan/win/raii.h"

namespace kolvari {

class KolvariGUI {
public:
    // Builds the window (not yet shown) and writes the greeting; `log_problem`
    // is why the diagnostic log could not be created, if it could not.
    KolvariGUI(HINSTANCE instance, std::optional<std::string> log_problem);
    ~KolvariGUI();
    KolvariGUI(const KolvariGUI&) = delete;
    KolvariGUI& operator=(const KolvariGUI&) = delete;

    // Shows the window and runs the event loop until it is closed.
    int run(int show);
    HWND hwnd() const { return hwnd_; }

    // A button in the sidebar below the previous widget, stretched across it.
    HWND create_btn(const std::string& text, std::function<void()> action, Fill fill = Fill::theme());

    // Any thread; returns at once. Lines keep the order in which they were handed over.
    void log(const std::string& msg) const;
    // GUI thread: appends one stamped line and scrolls to the end.
    void _internal_log(const std::string& msg);
    // A console writer for workers that never touches this object, so it stays
    // harmless if the window is gone before the worker ends.
    ConsoleLog console_log() const;

    void run_cmd_thread(const std::string& name, const std::string& cmd);
    void _execute_cmd(const std::string& name, const std::string& cmd) const;
    void run_diag_thread();
    void _execute_diag() const;
    void run_dhcp_thread();
    void _execute_dhcp() const;
    void check_updates_manual();
    void show_about();

    // What the scan button runs; export_to_excel unless replaced. GUI thread.
    void set_scan_function(ScanFunction scan) { scan_ = std::move(scan); }
    bool scan_running() const { return scan_running_; }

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

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK sidebar_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK button_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR self);
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
    LRESULT handle_sidebar(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

    void build();
    HWND add_label(const SidebarItem& item);
    void make_fonts();
    HFONT font_for(const SidebarItem& item) const;
    int scaled(int px) const { return MulDiv(px, static_cast<int>(dpi_), 96); }
    void layout();
    void draw_button(const DRAWITEMSTRUCT& d);
    void on_command(int id, int code);
    void drain_log_queue(std::string& batch);
    void append_console(const std::string& edit_text);
    void finish_scan();

    HINSTANCE instance_;
    HWND hwnd_ = nullptr;
    UINT dpi_ = 96;
    std::vector<Widget> widgets_;
    std::vector<std::pair<FontKey, win::UniqueFont>> fonts_;
    win::UniqueFont console_font_;
    win::UniqueBrush window_brush_, sidebar_brush_, console_brush_;
    HWND hovered_ = nullptr;
    ScanFunction scan_;
    bool scan_running_ = false;
};

}  // namespace kolvari
