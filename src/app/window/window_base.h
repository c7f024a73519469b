// The one window procedure of every window class here: object lookup, no exception let out.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>

namespace kolvari {

// Called first for every message a window gets, with the window and the
// message; what it throws stands for a handler that throws (for tests).
using MessageHook = std::function<void(HWND, UINT)>;

// Called in a catch block: writes to the diagnostic log that the handler of
// `msg` in `window` ("main window", "sidebar"...) failed, and with what.
void log_escaped(const char* window, UINT msg) noexcept;

// The base of a window class T (derived as `class T : public WindowBase<T>`).
//
// No exception leaves a window procedure: it would unwind through the system's
// frames into DispatchMessageW. A handler that throws is logged (log_escaped
// with T::kWhat) and the window carries on with the next message.
//
// T provides, and makes WindowBase<T> a friend to reach them:
//   static constexpr const char* kWhat;             // names the window in the log
//   LRESULT on_message(HWND, UINT, WPARAM, LPARAM); // its handling; may throw
// and may hide these defaults with its own:
//   void attach(HWND) noexcept;  // WM_NCCREATE: the window is linked to this object
//   void detach(HWND) noexcept;  // WM_NCDESTROY: the link is cut, before its last message
//   static LRESULT without_object(HWND, UINT, WPARAM, LPARAM) noexcept;
//       // a message while no object is linked (before WM_NCCREATE, after the link is cut)
//   static auto adopt(UINT, WPARAM, LPARAM) noexcept;
//       // what a message carries that the window owns from the moment it arrives,
//       // held until the message is done with on every path
// For controls of a system class that it subclasses (subclass()), T provides
//   static constexpr const char* kControlWhat;
//   void on_control_message(HWND, UINT, WPARAM, LPARAM);  // before the control's own
template <class T>
class WindowBase {
protected:
    explicit WindowBase(const MessageHook* hook) noexcept : hook_(hook) {}
    ~WindowBase() = default;
    WindowBase(const WindowBase&) = delete;
    WindowBase& operator=(const WindowBase&) = delete;

    // Registers the window class `name` with window_proc as its procedure.
    static bool register_class(HINSTANCE instance, const wchar_t* name, HICON icon) noexcept {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.hInstance = instance;
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        wc.hIcon = icon;
        wc.lpfnWndProc = &WindowBase::window_proc;
        wc.lpszClassName = name;
        return ::RegisterClassExW(&wc) != 0;
    }

    // Creates a window of a class registered above, linked to this object from WM_NCCREATE on.
    HWND create(DWORD ex_style, const wchar_t* class_name, const wchar_t* title, DWORD style, int x, int y, int width,
                int height, HWND parent, HINSTANCE instance) {
        return ::CreateWindowExW(ex_style, class_name, title, style, x, y, width, height, parent, nullptr, instance,
                                 static_cast<T*>(this));
    }

    // Has every message of `control` go to T::on_control_message first, then to the control's own procedure.
    bool subclass(HWND control) noexcept {
        return ::SetWindowSubclass(control, &WindowBase::control_proc, kSubclassId,
                                   reinterpret_cast<DWORD_PTR>(static_cast<T*>(this))) != FALSE;
    }

    // The defaults T may hide.
    void attach(HWND) noexcept {}
    void detach(HWND) noexcept {}
    static LRESULT without_object(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
        return ::DefWindowProcW(hwnd, msg, wp, lp);
    }
    static int adopt(UINT, WPARAM, LPARAM) noexcept { return 0; }

private:
    static constexpr UINT_PTR kSubclassId = 1;

    // The hook first, then `handle`; whatever either throws is logged as
    // `what`'s and the message counts as handled.
    template <class Handle>
    LRESULT deliver(const char* what, HWND hwnd, UINT msg, Handle&& handle) noexcept {
        try {
            if (hook_ != nullptr && *hook_) (*hook_)(hwnd, msg);
            return handle();
        } catch (...) {
            log_escaped(what, msg);
            return 0;
        }
    }

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
        [[maybe_unused]] const auto owned = T::adopt(msg, wp, lp);
        if (msg == WM_NCCREATE) {
            auto* created = static_cast<T*>(reinterpret_cast<const CREATESTRUCTW*>(lp)->lpCreateParams);
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
            created->attach(hwnd);
        }
        T* self = reinterpret_cast<T*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (msg == WM_NCDESTROY && self != nullptr) {
            // Cut first: nothing the window handles from here on reaches the object.
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            self->detach(hwnd);
            self = nullptr;
        }
        if (self == nullptr) return T::without_object(hwnd, msg, wp, lp);
        return self->deliver(T::kWhat, hwnd, msg, [&] { return self->on_message(hwnd, msg, wp, lp); });
    }

    static LRESULT CALLBACK control_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR ref) noexcept {
        T* self = reinterpret_cast<T*>(ref);
        self->deliver(T::kControlWhat, hwnd, msg, [&] {
            self->on_control_message(hwnd, msg, wp, lp);
            return LRESULT{0};
        });
        // The control's own handling runs whatever ours did.
        if (msg == WM_NCDESTROY) ::RemoveWindowSubclass(hwnd, &WindowBase::control_proc, kSubclassId);
        return ::DefSubclassProc(hwnd, msg, wp, lp);
    }

    const MessageHook* hook_;
};

}  // namespace kolvari
