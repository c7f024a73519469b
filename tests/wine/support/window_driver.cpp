#include "window_driver.h"

#include <stdexcept>
#include <thread>

#include "win/error.h"
#include "win/wide.h"
#include "wine_support.h"

namespace kolvari::winetest {

// EnumChildWindows also visits children of children, so nested controls are in the list. The
// lambda captures nothing, as a Win32 callback requires; the list travels through the LPARAM.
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

// Sends the messages itself because GetWindowText does not read a control's text in another
// process. An empty result can mean no text or no answer.
std::string window_text(HWND hwnd) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return {};
    // The length excludes the terminator, which WM_GETTEXT also writes: "Scan" gives 4, a buffer
    // of 5, and got = 4 for the final trim.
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

// Window class names ignore case in Win32, so "edit" finds "Edit". The first match wins.
HWND find_child_by_class(HWND parent, const std::string& class_name) {
    for (const auto& c : child_windows(parent))
        if (_stricmp(c.class_name.c_str(), class_name.c_str()) == 0) return c.hwnd;
    return nullptr;
}

// The condition is tested before the deadline, so even a zero timeout checks once.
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
    // Only what is on the screen: a maximised window's frame reaches past its
    // edges, and a copy from outside them fails as a whole.
    const RECT desktop{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                       GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN),
                       GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    // Trims rc in place: on a 1920-wide desktop, -8 to 1928 becomes 0 to 1920. False means nothing
    // is visible, and no file is written.
    if (!IntersectRect(&rc, &rc, &desktop)) return false;
    const int w = rc.right - rc.left;
    const int h = rc.bottom - rc.top;
    if (w <= 0 || h <= 0) return false;
    const win::WindowDC screen(nullptr);
    const win::UniqueMemoryDC mem(CreateCompatibleDC(screen.get()));
    win::UniqueBitmap bitmap(CreateCompatibleBitmap(screen.get(), w, h));
    {
        // The block ends the selection before GetDIBits, which requires a bitmap not selected into
        // a device context.
        const win::SelectedObject target(mem.get(), bitmap.get());
        BitBlt(mem.get(), 0, 0, w, h, screen.get(), rc.left, rc.top, SRCCOPY);
    }
    BITMAPINFOHEADER bi{};
    bi.biSize = sizeof bi;
    bi.biWidth = w;
    bi.biHeight = h;
    bi.biPlanes = 1;
    bi.biBitCount = 24;
    bi.biCompression = BI_RGB;
    // BMP rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes, stored as 16.
    const DWORD row = static_cast<DWORD>((w * 3 + 3) & ~3);
    std::string pixels(static_cast<std::size_t>(row) * static_cast<std::size_t>(h), '\0');
    GetDIBits(mem.get(), bitmap.get(), 0, static_cast<UINT>(h), pixels.data(), reinterpret_cast<BITMAPINFO*>(&bi),
              DIB_RGB_COLORS);
    BITMAPFILEHEADER bf{};
    bf.bfType = 0x4D42;
    // 24-bit pixels need no palette, so the pixels start right after the headers, at 14 + 40 = 54.
    bf.bfOffBits = sizeof bf + sizeof bi;
    bf.bfSize = bf.bfOffBits + static_cast<DWORD>(pixels.size());
    std::string file(reinterpret_cast<const char*>(&bf), sizeof bf);
    file.append(reinterpret_cast<const char*>(&bi), sizeof bi);
    file += pixels;
    write_file(path, file);
    return true;
}

COLORREF screen_pixel(int x, int y) {
    // Copied out through a memory bitmap: the screen's own DC does not answer GetPixel under Wine.
    const win::WindowDC screen(nullptr);
    const win::UniqueMemoryDC mem(CreateCompatibleDC(screen.get()));
    win::UniqueBitmap bitmap(CreateCompatibleBitmap(screen.get(), 1, 1));
    const win::SelectedObject target(mem.get(), bitmap.get());
    BitBlt(mem.get(), 0, 0, 1, 1, screen.get(), x, y, SRCCOPY);
    return GetPixel(mem.get(), 0, 0);
}

// GetFocus sees only the caller's own input queue, so the thread owning the window is asked
// instead.
HWND focused_control(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

// Goes to whatever has the keyboard focus, so the target must be in the foreground. Shift encloses
// the key: four events instead of two.
void press_key(WORD vk, bool shift) {
    std::vector<INPUT> keys;
    auto key = [&keys](WORD k, bool up) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = k;
        in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        keys.push_back(in);
    };
    if (shift) key(VK_SHIFT, false);
    key(vk, false);
    key(vk, true);
    if (shift) key(VK_SHIFT, true);
    SendInput(static_cast<UINT>(keys.size()), keys.data(), sizeof(INPUT));
}

Program::Program() {
    const std::string exe = env_path("KOLVARI_EXE");
    std::wstring cl = win::widen("\"" + exe + "\"");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cl.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        throw std::runtime_error("CreateProcessW " + exe + ": " + win::system_message(GetLastError()));
    process_.reset(pi.hProcess);
    win::UniqueHandle thread(pi.hThread);
    started_ = std::chrono::steady_clock::now();
    // The top-level window exists before its children: wait for the console too.
    wait_until(
        [this] {
            window_ = FindWindowW(nullptr, L"Kolvari IT Toolkit v9.4");
            if (window_ != nullptr) console_ = find_child_by_class(window_, "Edit");
            return console_ != nullptr;
        },
        std::chrono::seconds(60));
    if (console_ == nullptr) {
        TerminateProcess(process_.get(), 1);
        throw std::runtime_error("the main window and its console did not appear");
    }
}

Program::~Program() {
    // Posted rather than sent, so a hung window cannot block here; after 30 seconds the process is
    // ended by force.
    if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process_.get(), 30000) != WAIT_OBJECT_0) TerminateProcess(process_.get(), 1);
}

bool Program::answers() const {
    DWORD_PTR result = 0;
    // WM_NULL has no effect; a reply only shows that the window's thread is handling messages.
    return SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &result) != 0;
}

}  // namespace kolvari::winetest
