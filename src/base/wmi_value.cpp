#include "base/wmi_value.h"

#include <charconv>

#include "base/platform_error.h"
#include "base/texts.h"

namespace kolvari {
namespace {

[[noreturn]] void type_error(const WmiValue& v, const std::string& property, const char* wanted) {
    if (v.kind == WmiValue::Kind::Failed) throw PlatformError(v.text);
    throw PlatformError("WMI property " + property + " holds " + wmi_kind_name(v.kind) + " where " + wanted +
                        " was expected");
}

std::optional<std::uint64_t> parse_decimal(const std::string& s) {
    std::uint64_t out = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), out);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size() || s.empty()) return std::nullopt;
    return out;
}

}  // namespace

const char* wmi_kind_name(WmiValue::Kind kind) {
    switch (kind) {
        case WmiValue::Kind::Null: return "null";
        case WmiValue::Kind::Text: return "text";
        case WmiValue::Kind::Bool: return "a boolean";
        case WmiValue::Kind::I1: return "an 8-bit integer";
        case WmiValue::Kind::UI1: return "an unsigned 8-bit integer";
        case WmiValue::Kind::I2: return "a 16-bit integer";
        case WmiValue::Kind::UI2: return "an unsigned 16-bit integer";
        case WmiValue::Kind::I4: return "a 32-bit integer";
        case WmiValue::Kind::UI4: return "an unsigned 32-bit integer";
        case WmiValue::Kind::I8: return "a 64-bit integer";
        case WmiValue::Kind::UI8: return "an unsigned 64-bit integer";
        case WmiValue::Kind::R4: return "a 32-bit real";
        case WmiValue::Kind::R8: return "a 64-bit real";
        case WmiValue::Kind::Array: return "an array";
        case WmiValue::Kind::Other: return "a value of another type";
        case WmiValue::Kind::Failed: return "a failed read";
    }
    return "an unknown type";
}

std::optional<std::string> wmi_text(const WmiValue& v, const std::string& property) {
    if (v.kind == WmiValue::Kind::Null) return std::nullopt;
    if (v.kind == WmiValue::Kind::Text) return v.text;
    type_error(v, property, "text");
}

std::optional<std::uint32_t> wmi_uint32(const WmiValue& v, const std::string& property) {
    using K = WmiValue::Kind;
    switch (v.kind) {
        case K::Null: return std::nullopt;
        case K::I4: return static_cast<std::uint32_t>(static_cast<std::int32_t>(v.integer));
        case K::UI4:
        case K::I2:
        case K::UI2:
        case K::UI1:
        case K::I1:
            if (v.integer < 0 || v.integer > 0xFFFFFFFFLL) type_error(v, property, "an unsigned 32-bit number");
            return static_cast<std::uint32_t>(v.integer);
        case K::Text: {
            const auto n = parse_decimal(v.text);
            if (!n || *n > 0xFFFFFFFFULL) type_error(v, property, "an unsigned 32-bit number");
            return static_cast<std::uint32_t>(*n);
        }
        default: type_error(v, property, "an unsigned 32-bit number");
    }
}

std::optional<std::uint64_t> wmi_uint64(const WmiValue& v, const std::string& property) {
    using K = WmiValue::Kind;
    switch (v.kind) {
        case K::Null: return std::nullopt;
        case K::Text: {
            const auto n = parse_decimal(v.text);
            if (!n) type_error(v, property, "an unsigned 64-bit number");
            return n;
        }
        case K::UI8: return static_cast<std::uint64_t>(v.integer);
        case K::I4: return static_cast<std::uint32_t>(static_cast<std::int32_t>(v.integer));
        case K::I1:
        case K::UI1:
        case K::I2:
        case K::UI2:
        case K::UI4:
        case K::I8:
            if (v.integer < 0) type_error(v, property, "an unsigned 64-bit number");
            return static_cast<std::uint64_t>(v.integer);
        default: type_error(v, property, "an unsigned 64-bit number");
    }
}

std::optional<bool> wmi_bool(const WmiValue& v, const std::string& property) {
    if (v.kind == WmiValue::Kind::Null) return std::nullopt;
    if (v.kind == WmiValue::Kind::Bool) return v.integer != 0;
    type_error(v, property, "a boolean");
}

std::optional<std::vector<std::uint32_t>> wmi_uint32_array(const WmiValue& v, const std::string& property) {
    if (v.kind == WmiValue::Kind::Null) return std::nullopt;
    if (v.kind != WmiValue::Kind::Array) type_error(v, property, "an array of unsigned numbers");
    std::vector<std::uint32_t> out;
    out.reserve(v.elements.size());
    for (std::size_t i = 0; i < v.elements.size(); ++i) {
        const std::string element = property + "[" + std::to_string(i) + "]";
        const auto n = wmi_uint32(v.elements[i], element);
        if (!n) throw PlatformError("WMI property " + element + " is null where a number was expected");
        out.push_back(*n);
    }
    return out;
}

const WmiValue& WmiObject::get(const std::string& name) const {
    for (const auto& [key, value] : properties) {
        if (key == name) {
            if (value.kind == WmiValue::Kind::Failed) throw PlatformError(value.text);
            return value;
        }
    }
    throw PlatformError("WMI property " + name + " was not read");
}

std::string wmi_deadline_error(const std::string& wql, std::chrono::milliseconds deadline) {
    return "WMI gave no answer to '" + wql + "' within " + span_text(deadline) + " (WBEM_S_TIMEDOUT); the read was given up";
}

}  // namespace kolvari
