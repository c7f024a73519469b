// One small owner per kind of Windows resource. Nothing outside this file
// calls CloseHandle, RegCloseKey, Release, SysFreeString, LocalFree,
// ReleaseDC, DestroyWindow, CoUninitialize, CertCloseStore or
// CertFree...Context by hand, and no selected GDI object is put back by hand.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <unknwn.h>
#include <wincrypt.h>
#include <winsvc.h>

#include <utility>

namespace kolvari::win {

// Owner of a value with a close function and one invalid value.
template <typename T, typename Traits>
class UniqueResource {
public:
    UniqueResource() noexcept : value_(Traits::invalid()) {}
    explicit UniqueResource(T v) noexcept : value_(v) {}
    UniqueResource(UniqueResource&& o) noexcept : value_(o.release()) {}
    UniqueResource& operator=(UniqueResource&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    ~UniqueResource() { reset(); }

    T get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return value_ != Traits::invalid(); }
    T release() noexcept { return std::exchange(value_, Traits::invalid()); }
    void reset(T v = Traits::invalid()) noexcept {
        if (value_ != Traits::invalid()) Traits::close(value_);
        value_ = v;
    }
    // For out-parameters: frees the current value first.
    T* put() noexcept {
        reset();
        return &value_;
    }

private:
    T value_;
};

struct HandleNullTraits {  // process, thread, event, job handles: NULL is invalid
    static HANDLE invalid() noexcept { return nullptr; }
    static void close(HANDLE h) noexcept { ::CloseHandle(h); }
};
struct HandleFileTraits {  // CreateFile, CreateToolhelp32Snapshot: INVALID_HANDLE_VALUE is invalid
    static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) noexcept { ::CloseHandle(h); }
};
struct FindTraits {
    static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) noexcept { ::FindClose(h); }
};
struct HKeyTraits {
    static HKEY invalid() noexcept { return nullptr; }
    static void close(HKEY h) noexcept { ::RegCloseKey(h); }
};
struct ScHandleTraits {
    static SC_HANDLE invalid() noexcept { return nullptr; }
    static void close(SC_HANDLE h) noexcept { ::CloseServiceHandle(h); }
};

template <typename T>
struct GdiObjectTraits {  // fonts, brushes, pens, bitmaps
    static T invalid() noexcept { return nullptr; }
    static void close(T h) noexcept { ::DeleteObject(h); }
};

template <typename T>
struct LocalMemTraits {  // buffers the system allocates with LocalAlloc for us to free
    static T invalid() noexcept { return nullptr; }
    static void close(T p) noexcept { ::LocalFree(reinterpret_cast<HLOCAL>(p)); }
};

struct CertStoreTraits {
    static HCERTSTORE invalid() noexcept { return nullptr; }
    static void close(HCERTSTORE s) noexcept { ::CertCloseStore(s, 0); }
};
struct CertContextTraits {
    static PCCERT_CONTEXT invalid() noexcept { return nullptr; }
    static void close(PCCERT_CONTEXT c) noexcept { ::CertFreeCertificateContext(c); }
};
struct CertChainTraits {
    static PCCERT_CHAIN_CONTEXT invalid() noexcept { return nullptr; }
    static void close(PCCERT_CHAIN_CONTEXT c) noexcept { ::CertFreeCertificateChain(c); }
};

struct MemoryDCTraits {  // CreateCompatibleDC
    static HDC invalid() noexcept { return nullptr; }
    static void close(HDC dc) noexcept { ::DeleteDC(dc); }
};

struct WindowTraits {
    static HWND invalid() noexcept { return nullptr; }
    static void close(HWND h) noexcept { ::DestroyWindow(h); }
};

struct BstrTraits {  // SysAllocString and the BSTRs COM hands over
    static BSTR invalid() noexcept { return nullptr; }
    static void close(BSTR b) noexcept { ::SysFreeString(b); }
};

struct CoTaskMemTraits {  // strings the shell and COM hand over for us to free
    static PWSTR invalid() noexcept { return nullptr; }
    static void close(PWSTR p) noexcept { ::CoTaskMemFree(p); }
};

using UniqueHandle = UniqueResource<HANDLE, HandleNullTraits>;
using UniqueFileHandle = UniqueResource<HANDLE, HandleFileTraits>;
using UniqueFindHandle = UniqueResource<HANDLE, FindTraits>;
using UniqueHKey = UniqueResource<HKEY, HKeyTraits>;
using UniqueScHandle = UniqueResource<SC_HANDLE, ScHandleTraits>;
using UniqueFont = UniqueResource<HFONT, GdiObjectTraits<HFONT>>;
using UniqueBrush = UniqueResource<HBRUSH, GdiObjectTraits<HBRUSH>>;
using UniquePen = UniqueResource<HPEN, GdiObjectTraits<HPEN>>;
using UniqueBitmap = UniqueResource<HBITMAP, GdiObjectTraits<HBITMAP>>;
using UniqueCoTaskString = UniqueResource<PWSTR, CoTaskMemTraits>;
using UniqueLocalString = UniqueResource<PWSTR, LocalMemTraits<PWSTR>>;
using UniqueSecurityDescriptor = UniqueResource<PSECURITY_DESCRIPTOR, LocalMemTraits<PSECURITY_DESCRIPTOR>>;  // GetNamedSecurityInfoW
using UniqueLocalArgv = UniqueResource<PWSTR*, LocalMemTraits<PWSTR*>>;  // CommandLineToArgvW
using UniqueLocalSid = UniqueResource<PSID, LocalMemTraits<PSID>>;          // ConvertStringSidToSidW
using UniqueWindow = UniqueResource<HWND, WindowTraits>;
using UniqueBstr = UniqueResource<BSTR, BstrTraits>;
using UniqueMemoryDC = UniqueResource<HDC, MemoryDCTraits>;
using UniqueCertStore = UniqueResource<HCERTSTORE, CertStoreTraits>;
using UniqueCertContext = UniqueResource<PCCERT_CONTEXT, CertContextTraits>;
using UniqueCertChain = UniqueResource<PCCERT_CHAIN_CONTEXT, CertChainTraits>;

// A window's (or with nullptr, the screen's) device context, released when it goes.
class WindowDC {
public:
    explicit WindowDC(HWND hwnd) noexcept : hwnd_(hwnd), dc_(::GetDC(hwnd)) {}
    WindowDC(const WindowDC&) = delete;
    WindowDC& operator=(const WindowDC&) = delete;
    ~WindowDC() {
        if (dc_ != nullptr) ::ReleaseDC(hwnd_, dc_);
    }
    HDC get() const noexcept { return dc_; }
    explicit operator bool() const noexcept { return dc_ != nullptr; }

private:
    HWND hwnd_;
    HDC dc_;
};

// A GDI object selected into a device context; the one it replaced is
// selected again when this goes.
class SelectedObject {
public:
    SelectedObject(HDC dc, HGDIOBJ object) noexcept : dc_(dc), previous_(::SelectObject(dc, object)) {}
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;
    ~SelectedObject() {
        if (previous_ != nullptr && previous_ != HGDI_ERROR) ::SelectObject(dc_, previous_);
    }

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// The calling thread's membership of a single-threaded COM apartment, left
// when this goes. Only enter() makes one, so an owner always stands for a
// membership that was granted.
class ComApartment {
public:
    // Joins the calling thread to a single-threaded apartment; throws
    // PlatformError ("CoInitializeEx: ...") when it cannot.
    static ComApartment enter();

    ComApartment(ComApartment&& o) noexcept : joined_(std::exchange(o.joined_, false)) {}
    ComApartment& operator=(ComApartment&&) = delete;
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (joined_) ::CoUninitialize();
    }

private:
    ComApartment() noexcept = default;
    bool joined_ = false;
};

// Owning COM interface pointer.
template <typename T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ComPtr& operator=(ComPtr&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() { reset(); }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    T** put() noexcept {
        reset();
        return &p_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
    void reset() noexcept {
        if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
    }

private:
    T* p_ = nullptr;
};

class UniqueVariant {
public:
    UniqueVariant() noexcept { ::VariantInit(&v_); }
    UniqueVariant(const UniqueVariant&) = delete;
    UniqueVariant& operator=(const UniqueVariant&) = delete;
    ~UniqueVariant() { ::VariantClear(&v_); }

    VARIANT* put() noexcept {
        ::VariantClear(&v_);
        return &v_;
    }
    const VARIANT& get() const noexcept { return v_; }

private:
    VARIANT v_;
};

}  // namespace kolvari::win
