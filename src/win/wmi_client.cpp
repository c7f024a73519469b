// WMI over COM: one connection per wmi_connect, forward-only semi-synchronous
// enumeration, and property values converted by their VARIANT type.
#include "win/wmi_client.h"

#include <wbemidl.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "win/error.h"
#include "win/raii.h"
#include "win/wide.h"
#include "win/win_platform.h"

namespace kolvari::win {
namespace {

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

bool contains_ci(const std::string& text, const std::string& part) {
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    return lower(text).find(lower(part)) != std::string::npos;
}

// WMI's own short wording for the codes a scan meets, as its message table
// words them. Used only when neither WMI's message source nor the system's
// table describes the code (Wine has neither).
struct CodeText {
    unsigned long code;
    const char* text;
};

constexpr CodeText kWmiTexts[] = {
    {0x80041001UL, "Generic failure"},       {0x80041002UL, "Not found"},
    {0x80041003UL, "Access denied"},         {0x80041004UL, "Provider failure"},
    {0x80041005UL, "Type mismatch"},         {0x80041006UL, "Out of memory"},
    {0x80041008UL, "Invalid parameter"},     {0x80041009UL, "Not available"},
    {0x8004100AUL, "Critical error"},        {0x8004100CUL, "Not supported"},
    {0x8004100EUL, "Invalid namespace"},     {0x8004100FUL, "Invalid object"},
    {0x80041010UL, "Invalid class"},         {0x80041011UL, "Provider not found"},
    {0x80041013UL, "Provider load failure"}, {0x80041014UL, "Initialization failure"},
    {0x80041015UL, "Transport failure"},     {0x80041016UL, "Invalid operation"},
    {0x80041017UL, "Invalid query"},         {0x80041018UL, "Invalid query type"},
    {0x80041032UL, "Call cancelled"},        {0x80041033UL, "Shutting down"},
};

const char* builtin_wmi_text(HRESULT hr) {
    for (const auto& entry : kWmiTexts)
        if (entry.code == static_cast<unsigned long>(hr)) return entry.text;
    return nullptr;
}

std::string from_status_source(HRESULT hr) {
    ComPtr<IWbemStatusCodeText> source;
    if (FAILED(::CoCreateInstance(CLSID_WbemStatusCodeText, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemStatusCodeText,
                                  source.put_void())))
        return {};
    UniqueBstr text;
    if (FAILED(source->GetErrorCodeText(hr, 0, 0, text.put())) || text.get() == nullptr) return {};
    std::string out = trimmed(narrow(text.get(), ::SysStringLen(text.get())));
    // A source that only repeats the number (Wine's does) has no description.
    if (contains_ci(out, hex_code(hr)) || contains_ci(out, hex_code(hr).substr(2))) return {};
    return out;
}

std::string from_system_table(HRESULT hr) { return trimmed(format_message(static_cast<DWORD>(hr))); }

struct TypeName {
    VARTYPE vt;
    const char* name;
};

constexpr TypeName kTypeNames[] = {
    {VT_EMPTY, "VT_EMPTY"},     {VT_NULL, "VT_NULL"},
    {VT_I2, "VT_I2"},           {VT_I4, "VT_I4"},
    {VT_R4, "VT_R4"},           {VT_R8, "VT_R8"},
    {VT_CY, "VT_CY"},           {VT_DATE, "VT_DATE"},
    {VT_BSTR, "VT_BSTR"},       {VT_DISPATCH, "VT_DISPATCH"},
    {VT_ERROR, "VT_ERROR"},     {VT_BOOL, "VT_BOOL"},
    {VT_VARIANT, "VT_VARIANT"}, {VT_UNKNOWN, "VT_UNKNOWN"},
    {VT_DECIMAL, "VT_DECIMAL"}, {VT_I1, "VT_I1"},
    {VT_UI1, "VT_UI1"},         {VT_UI2, "VT_UI2"},
    {VT_UI4, "VT_UI4"},         {VT_I8, "VT_I8"},
    {VT_UI8, "VT_UI8"},         {VT_INT, "VT_INT"},
    {VT_UINT, "VT_UINT"},
};

const char* base_type_name(VARTYPE vt) {
    for (const auto& entry : kTypeNames)
        if (entry.vt == vt) return entry.name;
    return nullptr;
}

// One instance's properties: the named ones, or every non-system one.
void read_instance(IWbemClassObject& obj, const std::vector<std::string>& names,
                   const std::vector<std::wstring>& wide_names, WmiObject& out) {
    out.properties.clear();
    if (!names.empty()) {
        out.properties.reserve(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            UniqueVariant value;
            const HRESULT hr = obj.Get(wide_names[i].c_str(), 0, value.put(), nullptr, nullptr);
            out.properties.emplace_back(
                names[i], FAILED(hr) ? WmiValue::failed(wmi_error("IWbemClassObject::Get '" + names[i] + "'", hr))
                                     : wmi_value_of(value.get()));
        }
        return;
    }
    HRESULT hr = obj.BeginEnumeration(WBEM_FLAG_NONSYSTEM_ONLY);
    throw_if_wmi_failed(hr, "IWbemClassObject::BeginEnumeration");
    for (;;) {
        UniqueBstr name;
        UniqueVariant value;
        hr = obj.Next(0, name.put(), value.put(), nullptr, nullptr);
        if (hr == WBEM_S_NO_MORE_DATA) break;
        if (FAILED(hr)) {
            obj.EndEnumeration();
            throw PlatformError(wmi_error("IWbemClassObject::Next", hr));
        }
        std::string key = name.get() == nullptr ? std::string() : narrow(name.get(), ::SysStringLen(name.get()));
        out.properties.emplace_back(std::move(key), wmi_value_of(value.get()));
    }
    obj.EndEnumeration();
}

class WinWmiCursor final : public WmiCursor {
public:
    // `deadline_ms` is the tick count by which the walk must end; 0: none.
    WinWmiCursor(ComPtr<IEnumWbemClassObject> e, std::vector<std::string> names, ULONGLONG deadline_ms,
                 std::string timeout_text)
        : enum_(std::move(e)),
          names_(std::move(names)),
          deadline_ms_(deadline_ms),
          timeout_text_(std::move(timeout_text)) {
        wide_names_.reserve(names_.size());
        for (const auto& n : names_) wide_names_.push_back(widen(n));
    }

    bool next(WmiObject& out) override {
        if (!enum_) return false;
        ComPtr<IWbemClassObject> obj;
        ULONG returned = 0;
        long wait = WBEM_INFINITE;
        if (deadline_ms_ != 0) {
            const ULONGLONG now = ::GetTickCount64();
            wait = now >= deadline_ms_ ? 0 : static_cast<long>(deadline_ms_ - now);
        }
        const HRESULT hr = enum_->Next(wait, 1, obj.put(), &returned);
        if (FAILED(hr)) {
            enum_.reset();
            throw PlatformError(wmi_error("IEnumWbemClassObject::Next", hr));
        }
        if (hr == WBEM_S_TIMEDOUT) {
            // The provider is still working (or hung): give up the walk.
            enum_.reset();
            throw PlatformError(timeout_text_);
        }
        if (returned == 0 || !obj) {
            enum_.reset();  // the walk is over: let WMI drop the result set now
            return false;
        }
        read_instance(*obj.get(), names_, wide_names_, out);
        return true;
    }

private:
    ComPtr<IEnumWbemClassObject> enum_;
    std::vector<std::string> names_;
    std::vector<std::wstring> wide_names_;
    ULONGLONG deadline_ms_;
    std::string timeout_text_;
};

class WinWmiConnection final : public WmiConnection {
public:
    explicit WinWmiConnection(ComPtr<IWbemServices> services) : services_(std::move(services)) {}

    std::unique_ptr<WmiCursor> list(const std::string& cls, const std::vector<std::string>& properties) override {
        std::string wql = "SELECT ";
        if (properties.empty()) wql += "*";
        for (std::size_t i = 0; i < properties.size(); ++i) wql += (i == 0 ? "" : ", ") + properties[i];
        wql += " FROM " + cls;
        return run(wql, properties);
    }

    std::unique_ptr<WmiCursor> query(const std::string& wql) override { return run(wql, {}); }

    void set_deadline(std::chrono::milliseconds per_query) override { deadline_ = per_query; }

private:
    std::unique_ptr<WmiCursor> run(const std::string& wql, std::vector<std::string> properties) {
        const ULONGLONG start = ::GetTickCount64();
        UniqueBstr language(::SysAllocString(L"WQL"));
        UniqueBstr text(::SysAllocString(widen(wql).c_str()));
        if (!language.get() || !text.get()) throw PlatformError(wmi_error("SysAllocString", E_OUTOFMEMORY));
        ComPtr<IEnumWbemClassObject> results;
        const HRESULT hr = services_->ExecQuery(
            language.get(), text.get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, results.put());
        throw_if_wmi_failed(hr, "IWbemServices::ExecQuery '" + wql + "'");
        const ULONGLONG deadline = deadline_.count() > 0 ? start + static_cast<ULONGLONG>(deadline_.count()) : 0;
        return std::make_unique<WinWmiCursor>(std::move(results), std::move(properties), deadline,
                                              wmi_deadline_error(wql, deadline_));
    }

    ComPtr<IWbemServices> services_;
    std::chrono::milliseconds deadline_{0};
};

}  // namespace

void init_com_security() {
    const HRESULT hr = ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                              RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    // RPC_E_TOO_LATE: the process's security is already set; WMI's proxies
    // get their impersonation level from CoSetProxyBlanket at connect anyway.
    if (FAILED(hr) && hr != RPC_E_TOO_LATE) throw PlatformError(wmi_error("CoInitializeSecurity", hr));
}

std::string wmi_status_text(HRESULT hr) {
    std::string text = from_status_source(hr);
    if (text.empty()) text = from_system_table(hr);
    if (text.empty()) {
        if (const char* builtin = builtin_wmi_text(hr)) text = builtin;
    }
    return text;
}

std::string wmi_error(const std::string& api, HRESULT hr) {
    std::string text = wmi_status_text(hr);
    if (text.empty()) text = "error";
    return describe_failure(api, {}, text + " (" + hex_code(hr) + ")");
}

void throw_if_wmi_failed(HRESULT hr, const std::string& api) {
    if (FAILED(hr)) throw PlatformError(wmi_error(api, hr));
}

std::string variant_type_name(VARTYPE vt) {
    std::string prefix;
    if ((vt & VT_ARRAY) != 0) prefix += "VT_ARRAY|";
    if ((vt & VT_BYREF) != 0) prefix += "VT_BYREF|";
    const VARTYPE base = static_cast<VARTYPE>(vt & VT_TYPEMASK);
    const char* name = base_type_name(base);
    return prefix + (name != nullptr ? std::string(name) : "VT " + std::to_string(base));
}

namespace {

// No array property WMI has holds more; one that claims to is not read.
constexpr LONG kMostArrayElements = 4096;

// One element of a one-dimensional SAFEARRAY of `base`, copied out of it.
WmiValue array_element(SAFEARRAY* array, VARTYPE base, LONG index) {
    using K = WmiValue::Kind;
    auto failure = [&](void* out) -> std::optional<WmiValue> {
        const HRESULT hr = ::SafeArrayGetElement(array, &index, out);
        if (FAILED(hr)) return WmiValue::failed(wmi_error("SafeArrayGetElement", hr));
        return std::nullopt;
    };
    auto integer = [&](auto n, K kind) {
        if (auto failed = failure(&n)) return *failed;
        return WmiValue::of_int(kind, n);
    };
    switch (base) {
        case VT_BSTR: {
            UniqueBstr text;
            if (auto failed = failure(text.put())) return *failed;
            return WmiValue::of_text(text.get() == nullptr ? std::string()
                                                           : narrow(text.get(), ::SysStringLen(text.get())));
        }
        case VT_BOOL: {
            VARIANT_BOOL b = VARIANT_FALSE;
            if (auto failed = failure(&b)) return *failed;
            return WmiValue::of_bool(b != VARIANT_FALSE);
        }
        case VT_I1: return integer(CHAR{0}, K::I1);
        case VT_UI1: return integer(BYTE{0}, K::UI1);
        case VT_I2: return integer(SHORT{0}, K::I2);
        case VT_UI2: return integer(USHORT{0}, K::UI2);
        case VT_I4: return integer(LONG{0}, K::I4);
        case VT_UI4: return integer(ULONG{0}, K::UI4);
        default: return WmiValue::other(variant_type_name(static_cast<VARTYPE>(VT_ARRAY | base)));
    }
}

// A CIM array: a one-dimensional SAFEARRAY whose elements are of one of the
// types WMI sends for a single value. Anything else is named, not read.
WmiValue array_value_of(const VARIANT& v) {
    const VARTYPE base = static_cast<VARTYPE>(v.vt & VT_TYPEMASK);
    if ((v.vt & VT_BYREF) != 0) return WmiValue::other(variant_type_name(v.vt));
    SAFEARRAY* array = v.parray;
    if (array == nullptr) return WmiValue::null();
    if (::SafeArrayGetDim(array) != 1) return WmiValue::other(variant_type_name(v.vt) + " of " +
                                                              std::to_string(::SafeArrayGetDim(array)) + " dimensions");
    LONG low = 0, high = -1;
    HRESULT hr = ::SafeArrayGetLBound(array, 1, &low);
    if (SUCCEEDED(hr)) hr = ::SafeArrayGetUBound(array, 1, &high);
    if (FAILED(hr)) return WmiValue::failed(wmi_error("SafeArrayGetUBound", hr));
    const LONGLONG count = static_cast<LONGLONG>(high) - low + 1;
    if (count > kMostArrayElements)
        return WmiValue::failed("WMI sent an array of " + std::to_string(count) + " elements, more than the " +
                                std::to_string(kMostArrayElements) + " a property may hold; it was not read");
    std::vector<WmiValue> elements;
    elements.reserve(static_cast<std::size_t>(std::max<LONGLONG>(count, 0)));
    for (LONG i = low; i <= high; ++i) {
        WmiValue element = array_element(array, base, i);
        if (element.kind == WmiValue::Kind::Other) return element;  // an array of a type not read
        elements.push_back(std::move(element));
    }
    return WmiValue::of_array(std::move(elements));
}

}  // namespace

WmiValue wmi_value_of(const VARIANT& v) {
    using K = WmiValue::Kind;
    if ((v.vt & VT_ARRAY) != 0) return array_value_of(v);
    switch (v.vt) {
        case VT_EMPTY:
        case VT_NULL: return WmiValue::null();
        case VT_BSTR:
            return WmiValue::of_text(v.bstrVal == nullptr ? std::string()
                                                          : narrow(v.bstrVal, ::SysStringLen(v.bstrVal)));
        case VT_BOOL: return WmiValue::of_bool(v.boolVal != VARIANT_FALSE);
        case VT_I1: return WmiValue::of_int(K::I1, v.cVal);
        case VT_UI1: return WmiValue::of_int(K::UI1, v.bVal);
        case VT_I2: return WmiValue::of_int(K::I2, v.iVal);
        case VT_UI2: return WmiValue::of_int(K::UI2, v.uiVal);
        case VT_I4: return WmiValue::of_i4(v.lVal);
        case VT_UI4: return WmiValue::of_int(K::UI4, v.ulVal);
        case VT_I8: return WmiValue::of_int(K::I8, v.llVal);
        case VT_UI8: return WmiValue::of_int(K::UI8, static_cast<std::int64_t>(v.ullVal));
        case VT_R4: return WmiValue::of_real(K::R4, v.fltVal);
        case VT_R8: return WmiValue::of_real(K::R8, v.dblVal);
        default: return WmiValue::other(variant_type_name(v.vt));
    }
}

std::unique_ptr<WmiConnection> WinPlatform::wmi_connect(const std::string& wmi_namespace) {
    const std::string ns = wmi_namespace.empty() ? std::string("root\\cimv2") : wmi_namespace;
    ComPtr<IWbemLocator> locator;
    HRESULT hr =
        ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, locator.put_void());
    throw_if_wmi_failed(hr, "CoCreateInstance(WbemLocator)");

    UniqueBstr path(::SysAllocString(widen(ns).c_str()));
    if (!path.get()) throw PlatformError(wmi_error("SysAllocString", E_OUTOFMEMORY));
    ComPtr<IWbemServices> services;
    hr = locator->ConnectServer(path.get(), nullptr, nullptr, nullptr, WBEM_FLAG_CONNECT_USE_MAX_WAIT, nullptr, nullptr,
                                services.put());
    throw_if_wmi_failed(hr, "IWbemLocator::ConnectServer '" + ns + "'");

    // Calls through the proxy impersonate the caller, so that an ordinary
    // user reads what they may and an administrator reads everything. An
    // in-process object has no proxy (E_NOINTERFACE): nothing to set then.
    hr = ::CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                             RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    if (FAILED(hr) && hr != E_NOINTERFACE) throw PlatformError(wmi_error("CoSetProxyBlanket", hr));
    return std::make_unique<WinWmiConnection>(std::move(services));
}

}  // namespace kolvari::win
