// A property value as WMI hands it over, mirroring the VARIANT types WMI uses:
// CIM strings, date-times and 64-bit integers arrive as VT_BSTR; CIM uint32 and
// sint32 as VT_I4; uint16 and sint16 as VT_I4 or VT_I2; uint8 as VT_UI1;
// booleans as VT_BOOL; reals as VT_R4 or VT_R8; absent values as VT_NULL.
// An array property (a CIM uint16[] or string[]) arrives as a one-dimensional
// SAFEARRAY of the element's type (VT_ARRAY|VT_I4, VT_ARRAY|VT_BSTR): its
// elements are values of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kolvari {

struct WmiValue {
    enum class Kind { Null, Text, Bool, I1, UI1, I2, UI2, I4, UI4, I8, UI8, R4, R8, Array, Other, Failed };

    Kind kind = Kind::Null;
    std::string text;          // Text; for Other, the type's name; for Failed, the error
    std::int64_t integer = 0;  // I1..UI8 (UI8 stored as its two's-complement bit pattern); Bool as 0/1
    double real = 0.0;         // R4, R8
    std::vector<WmiValue> elements;  // Array, in the array's order

    static WmiValue null() { return {}; }
    static WmiValue of_text(std::string s) { return make(Kind::Text, std::move(s), 0, 0.0); }
    static WmiValue of_bool(bool b) { return make(Kind::Bool, {}, b ? 1 : 0, 0.0); }
    static WmiValue of_i4(std::int32_t v) { return make(Kind::I4, {}, v, 0.0); }
    static WmiValue of_int(Kind k, std::int64_t v) { return make(k, {}, v, 0.0); }
    static WmiValue of_real(Kind k, double v) { return make(k, {}, 0, v); }
    static WmiValue of_array(std::vector<WmiValue> elements) {
        WmiValue v;
        v.kind = Kind::Array;
        v.elements = std::move(elements);
        return v;
    }
    static WmiValue other(std::string type_name) { return make(Kind::Other, std::move(type_name), 0, 0.0); }
    static WmiValue failed(std::string error) { return make(Kind::Failed, std::move(error), 0, 0.0); }

    bool is_null() const { return kind == Kind::Null; }

private:
    static WmiValue make(Kind k, std::string t, std::int64_t i, double r) {
        WmiValue v;
        v.kind = k;
        v.text = std::move(t);
        v.integer = i;
        v.real = r;
        return v;
    }
};

const char* wmi_kind_name(WmiValue::Kind kind);

// The failure of a WMI walk that reached its deadline (WmiConnection::set_deadline).
std::string wmi_deadline_error(const std::string& wql, std::chrono::milliseconds deadline);

// Typed reads. Each returns nullopt for null, and throws PlatformError naming
// the property for a failed read or a type WMI would not send for that use.
//
// Text: VT_BSTR only.
std::optional<std::string> wmi_text(const WmiValue& v, const std::string& property);
// Unsigned 32-bit: VT_I4 (a CIM uint32 arrives signed: the bit pattern is kept),
// VT_UI4, VT_I2, VT_UI2, VT_UI1, VT_I1, and decimal text.
std::optional<std::uint32_t> wmi_uint32(const WmiValue& v, const std::string& property);
// Unsigned 64-bit: decimal text (how WMI sends uint64) and any integer kind.
std::optional<std::uint64_t> wmi_uint64(const WmiValue& v, const std::string& property);
// Boolean: VT_BOOL only.
std::optional<bool> wmi_bool(const WmiValue& v, const std::string& property);
// An array of unsigned 32-bit numbers (a CIM uint16[] or uint32[]): each
// element read as wmi_uint32 reads one; an element that is null or of another
// type fails the read, as does a value that is not an array.
std::optional<std::vector<std::uint32_t>> wmi_uint32_array(const WmiValue& v, const std::string& property);

// One instance as read: the requested properties by name, in request order.
struct WmiObject {
    std::vector<std::pair<std::string, WmiValue>> properties;

    // Throws PlatformError when the property was not read or its read failed.
    const WmiValue& get(const std::string& name) const;

    // Typed reads, naming the property once (see wmi_value.h): nullopt for
    // null; PlatformError for a failed read or a type WMI would not send.
    std::optional<std::string> text(const std::string& name) const { return wmi_text(get(name), name); }
    std::optional<std::uint32_t> uint32(const std::string& name) const { return wmi_uint32(get(name), name); }
    std::optional<bool> boolean(const std::string& name) const { return wmi_bool(get(name), name); }
    std::optional<std::vector<std::uint32_t>> uint32_array(const std::string& name) const {
        return wmi_uint32_array(get(name), name);
    }
};

}  // namespace kolvari
