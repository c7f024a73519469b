/*
 * Filters WMI instances in the program itself by comparing typed values. wmi_list_where reads the
 * full listing through a cursor and keeps the objects whose property passes wmi_equal. That
 * comparison first sorts both kinds into families, so integers of different widths can still
 * match.
 */
#include "scan/wmi_query.h"

#include <algorithm>

namespace kolvari {
namespace {

enum class Family { None, Text, Bool, Signed, Unsigned64, Real };

Family family(WmiValue::Kind k) {
    using K = WmiValue::Kind;
    switch (k) {
        case K::Text: return Family::Text;
        case K::Bool: return Family::Bool;
        // The smaller unsigned kinds belong here too, because their whole range fits a signed
        // 64-bit integer; only UI8 can exceed it.
        case K::I1:
        case K::UI1:
        case K::I2:
        case K::UI2:
        case K::I4:
        case K::UI4:
        case K::I8: return Family::Signed;
        case K::UI8: return Family::Unsigned64;
        case K::R4:
        case K::R8: return Family::Real;
        default: return Family::None;
    }
}

}  // namespace

bool wmi_equal(const WmiValue& a, const WmiValue& b) {
    const Family fa = family(a.kind);
    const Family fb = family(b.kind);
    if (fa == Family::None || fb == Family::None) return false;
    const bool a_int = fa == Family::Signed || fa == Family::Unsigned64;
    const bool b_int = fb == Family::Signed || fb == Family::Unsigned64;
    if (a_int && b_int) {
        // A UI8 holds its bit pattern: above INT64_MAX it reads negative and
        // must not meet a truly negative number.
        const bool a_huge = fa == Family::Unsigned64 && a.integer < 0;
        const bool b_huge = fb == Family::Unsigned64 && b.integer < 0;
        // A UI8 of 18446744073709551615 and an I4 of -1 both hold -1 here, but only the first is
        // huge, so they differ.
        return a_huge == b_huge && a.integer == b.integer;
    }
    if (fa != fb) return false;
    switch (fa) {
        case Family::Text: return a.text == b.text;
        case Family::Bool: return a.integer == b.integer;
        case Family::Real: return a.real == b.real;
        default: return false;
    }
}

std::vector<WmiObject> wmi_list_where(WmiConnection& connection, const std::string& cls,
                                      std::vector<std::string> properties, const std::string& property,
                                      const WmiValue& wanted) {
    // The list is a by-value copy, so adding the filter property leaves the caller's own list
    // unchanged.
    if (std::find(properties.begin(), properties.end(), property) == properties.end()) properties.push_back(property);
    auto cursor = connection.list(cls, properties);
    std::vector<WmiObject> matches;
    WmiObject obj;
    while (cursor->next(obj)) {
        if (wmi_equal(obj.get(property), wanted)) matches.push_back(std::move(obj));
        // Starts each read with a fresh object, since the old one may have been moved from.
        obj = WmiObject{};
    }
    return matches;
}

}  // namespace kolvari
