// The least a window with kolvari.exe's controls does before it greets: one
// top-level window of the same class name and size, a sidebar child with a
// static label or a push button for each of the sidebar's items, and the
// console's edit control holding the greeting, shown at once. What the
// window's start-up is measured against (bench/wine/startup.cpp): no fonts of
// its own, no theme, no layout beyond a column, no log.
#include <windows.h>

#include <string>

#include "app/sidebar.h"
#include "win/wide.h"

namespace {

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_DESTROY) {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

ATOM register_class(HINSTANCE instance, const wchar_t* name) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = name;
    return ::RegisterClassExW(&wc);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    using namespace kolvari;
    if (!register_class(instance, L"KolvariGUI") || !register_class(instance, L"KolvariTrivialSidebar")) return 1;
    HWND main = ::CreateWindowExW(0, L"KolvariGUI", L"Kolvari (trivial)", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                  CW_USEDEFAULT, CW_USEDEFAULT, kWindowWidth, kWindowHeight, nullptr, nullptr,
                                  instance, nullptr);
    if (main == nullptr) return 1;
    HWND sidebar = ::CreateWindowExW(0, L"KolvariTrivialSidebar", L"", WS_CHILD | WS_VISIBLE, 0, 0, kSidebarWidth,
                                     kWindowHeight, main, nullptr, instance, nullptr);
    int y = 0;
    for (const SidebarItem& item : sidebar_items()) {
        const bool button = item.kind == SidebarItem::Kind::Button;
        ::CreateWindowExW(0, button ? L"BUTTON" : L"STATIC", win::widen(item.text).c_str(),
                          WS_CHILD | WS_VISIBLE | (button ? BS_PUSHBUTTON : SS_CENTER), 10, y, kSidebarWidth - 20, 28,
                          sidebar, nullptr, instance, nullptr);
        y += 32;
    }
    HWND console = ::CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE,
                                     kSidebarWidth, 0, kWindowWidth - kSidebarWidth, kWindowHeight, main, nullptr,
                                     instance, nullptr);
    ::SetWindowTextW(console, win::widen(kGreeting).c_str());
    ::ShowWindow(main, show);
    ::UpdateWindow(main);
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return 0;
}
