#include "window_driver.h"

#include <thread>

#include "scan/win/raii.h"
#include "scan/win/wide.h"
#include "wine_support.h"

namespace kolvari::winetest {

std::vector<ChildWindow> child_windows(HWND parent) {
    std::vector<ChildWindow> out;
    EnumChildWindows(
        parent,
        [](HWND h, LPARAM lp) -> BOOL {
            auto* list = reinterpret_cast<std::vector<ChildWindow>*>(lp);
            wchar_t cls[128] = {};
            GetClassNameW(h, cls, 128);
            list->push_back(ChildWindow{h, win::narrow(cls), window_text(h)});
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

std::string window_text(HWND hwnd) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return {};
    std::wstring buf(static_cast<std::size_t>(length) + 1, L'\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()), SMTO_ABORTIFHUNG, 5000,
                             &got))
        return {};
    buf.resize(static_cast<std::size_t>(got));
    return win::narrow(buf);
}

HWND find_child_by_text(HWND parent, const std::string& text) {
    for (const auto& c : child_windows(parent))
        if (c.text == text) return c.hwnd;
    return nullptr;
}

HWND find_child_by_class(HWND parent, const std::string& class_name) {
    for (const auto& c : child_windows(parent))
        if (_stricmp(c.class_name.c_str(), class_name.c_str()) == 0) return c.hwnd;
    return nullptr;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool save_window_bmp(HWND hwnd, const std::string& path) {
    // Copied from the screen: PrintWindow across processes gives a black picture under Wine.
    RECT rc;
    if (!GetWindowRect(hwnd, &rc)) return false;
    const int w = rc.right - rc.left;
    const int h = rc.bottom - rc.top;
    if (w <= 0 || h <= 0) return false;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    win::UniqueBitmap bitmap(CreateCompatibleBitmap(screen, w, h));
    HGDIOBJ old = SelectObject(mem, bitmap.get());
    BitBlt(mem, 0, 0, w, h, screen, rc.left, rc.top, SRCCOPY);
    SelectObject(mem, old);
    BITMAPINFOHEADER bi{};
    bi.biSize = sizeof bi;
    bi.biWidth = w;
    bi.biHeight = h;
    bi.biPlanes = 1;
    bi.biBitCount = 24;
    bi.biCompression = BI_RGB;
    const DWORD row = static_cast<DWORD>((w * 3 + 3) & ~3);
    std::string pixels(static_cast<std::size_t>(row) * static_cast<std::size_t>(h), '\0');
    GetDIBits(mem, bitmap.get(), 0, static_cast<UINT>(h), pixels.data(), reinterpret_cast<BITMAPINFO*>(&bi),
              DIB_RGB_COLORS);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    BITMAPFILEHEADER bf{};
    bf.bfType = 0x4D42;
    bf.bfOffBits = sizeof bf + sizeof bi;
    bf.bfSize = bf.bfOffBits + static_cast<DWORD>(pixels.size());
    std::string file(reinterpret_cast<const char*>(&bf), sizeof bf);
    file.append(reinterpret_cast<const char*>(&bi), sizeof bi);
    file += pixels;
    write_file(path, file);
    return true;
}

}  // namespace kolvari::winetest
