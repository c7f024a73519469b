#include "app/window/console_pane.h"

#include <uxtheme.h>

#include <algorithm>
#include <memory>

#include "app/console_text.h"
#include "app/window/colours.h"
#include "app/window/messages.h"
#include "app/window/workers.h"
#include "base/platform.h"
#include "win/error.h"
#include "win/wide.h"

namespace kolvari {

ConsolePane::ConsolePane(const WindowScale& scale)
    : scale_(scale), brush_(::CreateSolidBrush(colour(theme::kConsole))) {}

void ConsolePane::create(HWND parent, HINSTANCE instance) {
    edit_ = ::CreateWindowExW(
        0, L"EDIT", L"",
        WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | ES_NOHIDESEL,
        0, 0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kConsoleId)), instance, nullptr);
    win::throw_last_error_if(edit_ == nullptr, "CreateWindowExW");
    // The console must never stop taking lines: lift the edit control's default limit.
    ::SendMessageW(edit_, EM_SETLIMITTEXT, 0, 0);
    ::SetWindowTheme(edit_, L"DarkMode_Explorer", nullptr);  // dark scroll bar where Windows has one
    apply_fonts();
}

void ConsolePane::apply_fonts() const {
    if (edit_ == nullptr) return;
    ::SendMessageW(edit_, WM_SETFONT, reinterpret_cast<WPARAM>(scale_.fonts().console()), FALSE);
    ::SendMessageW(edit_, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN,
                   MAKELPARAM(scale_.scaled(8), scale_.scaled(8)));
}

void ConsolePane::place(int left, int right, int height) const {
    if (edit_ == nullptr) return;
    const int m = scale_.scaled(kConsoleMargin);
    const int x = left + m;
    ::MoveWindow(edit_, x, m, std::max(0, right - x - m), std::max(0, height - 2 * m), TRUE);
}

void ConsolePane::write(const std::string& first, HWND window) const {
    // Every line already queued goes into the same append, in queue order; the
    // edit control's cost is per append rather than per character.
    const auto stamped = [](const std::string& line) { return to_edit_text(console_line(platform().now(), line)); };
    std::string batch = stamped(first);
    while (std::unique_ptr<std::string> line = take_queued_line(window)) batch += stamped(*line);
    append(batch);
}

void ConsolePane::append(const std::string& edit_text) const {
    if (edit_ == nullptr) return;
    const std::wstring wide = win::widen(edit_text);
    const LRESULT end = ::GetWindowTextLengthW(edit_);
    ::SendMessageW(edit_, EM_SETSEL, end, end);
    ::SendMessageW(edit_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(wide.c_str()));
    ::SendMessageW(edit_, WM_VSCROLL, SB_BOTTOM, 0);
}

LRESULT ConsolePane::colours(HDC dc) const {
    ::SetTextColor(dc, colour(theme::kText));
    ::SetBkColor(dc, colour(theme::kConsole));
    return reinterpret_cast<LRESULT>(brush_.get());
}

}  // namespace kolvari
