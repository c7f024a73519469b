#include "app/window/workers.h"

#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "app/window/messages.h"

namespace kolvari {

void post_line(HWND window, const std::string& msg) {
    if (window == nullptr) return;
    auto text = std::make_unique<std::string>(msg);
    if (::PostMessageW(window, WM_KOLVARI_LOG, 0, reinterpret_cast<LPARAM>(text.get()))) text.release();
}

ConsoleLog line_poster(HWND window) {
    return [window](const std::string& msg) { post_line(window, msg); };
}

std::unique_ptr<std::string> adopt_line(UINT msg, LPARAM lp) noexcept {
    return std::unique_ptr<std::string>(msg == WM_KOLVARI_LOG ? reinterpret_cast<std::string*>(lp) : nullptr);
}

std::unique_ptr<std::string> take_queued_line(HWND window) {
    MSG next;
    if (!::PeekMessageW(&next, window, WM_KOLVARI_LOG, WM_KOLVARI_LOG, PM_REMOVE)) return nullptr;
    if (next.message != WM_KOLVARI_LOG) {
        // WM_QUIT comes through any filter; put it back for the message loop.
        ::PostQuitMessage(static_cast<int>(next.wParam));
        return nullptr;
    }
    return adopt_line(next.message, next.lParam);
}

void drop_queued_lines(HWND window) noexcept {
    while (take_queued_line(window)) {
    }
}

namespace {

std::optional<std::string> start_worker(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return std::nullopt;
    } catch (const std::system_error& e) {
        return std::string(e.what());
    }
}

}  // namespace

std::optional<std::string> start_repair(HWND window, const std::string& name, const std::string& cmd) {
    ConsoleLog out = line_poster(window);
    return start_worker([name, cmd, out] { _execute_cmd(name, cmd, out); });
}

std::optional<std::string> start_scan(HWND window, const ScanFunction& scan) {
    ConsoleLog out = line_poster(window);
    return start_worker([scan, out, window] {
        _execute_diag(scan, out, [window] { ::PostMessageW(window, WM_KOLVARI_SCAN_DONE, 0, 0); });
    });
}

std::optional<std::string> start_dhcp(HWND window) {
    ConsoleLog out = line_poster(window);
    return start_worker([out] { _execute_dhcp(out); });
}

}  // namespace kolvari
