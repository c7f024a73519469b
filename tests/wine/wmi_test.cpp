// The real WMI client against Wine's WMI service.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "com_environment.h"
#include "win/error.h"
#include "win/raii.h"
#include "win/wide.h"
#include "win/win_platform.h"
#include "win/wmi_client.h"

namespace kolvari {
namespace {

// Initialising this variable registers the environment before main starts the tests. GoogleTest
// owns the object and deletes it.
const auto* const com_env = ::testing::AddGlobalTestEnvironment(new winetest::ComEnvironment);

using K = WmiValue::Kind;

// Reads the cursor to its end, then asks once more, so each listing in these tests also checks
// that the end is stable.
std::vector<WmiObject> all(WmiCursor& cursor) {
    std::vector<WmiObject> out;
    WmiObject o;
    while (cursor.next(o)) out.push_back(o);
    EXPECT_FALSE(cursor.next(o)) << "a finished cursor stays finished";
    return out;
}

// Keeps the order of the row's properties, which the request-order test compares.
std::vector<std::string> names_of(const WmiObject& o) {
    std::vector<std::string> names;
    for (const auto& p : o.properties) names.push_back(p.first);
    return names;
}

// Only PlatformError is turned into text; another exception passes through and fails the test. The
// fallback text contains none of the wanted fragments, so a call that unexpectedly succeeds fails
// the checks that search for them.
std::string failure_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const PlatformError& e) {
        return e.what();
    }
    return "(no failure)";
}

class WmiClientTest : public ::testing::Test {
protected:
    win::WinPlatform p;
};

TEST_F(WmiClientTest, ListReadsExactlyTheNamedPropertiesInRequestOrder) {
    auto conn = p.wmi_connect("root\\default");
    auto rows = all(*conn->list("SystemRestore", {"Description", "CreationTime"}));
    // Wine keeps one restore-point instance whose values are all null.
    ASSERT_EQ(rows.size(), 1u);
    // Comparing whole vectors checks the order and also that no further property, such as a system
    // one, slipped in.
    EXPECT_EQ(names_of(rows[0]), (std::vector<std::string>{"Description", "CreationTime"}));
    EXPECT_TRUE(rows[0].get("CreationTime").is_null());
    EXPECT_TRUE(rows[0].get("Description").is_null());
}

TEST_F(WmiClientTest, ValuesKeepTheTypeWmiSent) {
    auto conn = p.wmi_connect("");  // root\cimv2
    auto rows = all(*conn->list("Win32_OperatingSystem",
                                {"Caption", "OSLanguage", "Primary", "CurrentTimeZone", "TotalVisibleMemorySize"}));
    ASSERT_EQ(rows.size(), 1u);
    const WmiObject& os = rows[0];
    EXPECT_EQ(os.get("Caption").kind, K::Text);
    EXPECT_FALSE(os.get("Caption").text.empty());
    EXPECT_EQ(os.get("OSLanguage").kind, K::I4);  // CIM uint32
    EXPECT_EQ(os.get("Primary").kind, K::Bool);
    EXPECT_EQ(os.get("CurrentTimeZone").kind, K::I2);           // CIM sint16
    EXPECT_EQ(os.get("TotalVisibleMemorySize").kind, K::Text);  // CIM uint64 travels as text
    // A null would become 0 through value_or and so fail the comparison, just as a real zero
    // would.
    EXPECT_GT(wmi_uint64(os.get("TotalVisibleMemorySize"), "TotalVisibleMemorySize").value_or(0), 0u);
    EXPECT_TRUE(wmi_bool(os.get("Primary"), "Primary").value_or(false));
}

TEST_F(WmiClientTest, SelectStarReadsEveryNonSystemProperty) {
    auto conn = p.wmi_connect("root\\cimv2");
    auto rows = all(*conn->query("SELECT * FROM Win32_ComputerSystem"));
    ASSERT_EQ(rows.size(), 1u);
    const auto names = names_of(rows[0]);
    for (const char* wanted : {"Manufacturer", "Model", "NumberOfLogicalProcessors", "TotalPhysicalMemory"})
        EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
    // rfind with position 0 looks only at the start: "__CLASS" gives 0 and fails, while "Model"
    // gives npos.
    for (const auto& n : names) EXPECT_NE(n.rfind("__", 0), 0u) << "system property " << n;
    EXPECT_EQ(rows[0].get("NumberOfLogicalProcessors").kind, K::I4);
}

TEST_F(WmiClientTest, FailuresNameTheCallAndCarryWmisWordsAndCode) {
    // Connecting is enough to fail here; no query is needed.
    const std::string ns = failure_text([&] { p.wmi_connect("root\\SecurityCenter2"); });
    EXPECT_NE(ns.find("IWbemLocator::ConnectServer"), std::string::npos) << ns;
    EXPECT_NE(ns.find("Invalid namespace"), std::string::npos) << ns;
    EXPECT_NE(ns.find("(0x8004100E)"), std::string::npos) << ns;

    // Wine answers a query for an unknown class with an empty set rather than
    // "Invalid class", so a malformed query stands in for a failed ExecQuery.
    auto conn = p.wmi_connect("root\\cimv2");
    // The rows are read inside the lambda too, so the failure is caught whether it is raised by
    // the query or while reading.
    const std::string query = failure_text([&] { all(*conn->query("SELEKT * FROM Win32_OperatingSystem")); });
    EXPECT_NE(query.find("IWbemServices::ExecQuery"), std::string::npos) << query;
    EXPECT_NE(query.find("Invalid query (0x80041017)"), std::string::npos) << query;

    // Codes outside WMI's range come from the system's table.
    EXPECT_EQ(win::wmi_error("X", E_ACCESSDENIED), "X: " + win::hresult_message(E_ACCESSDENIED));
    // Built from the bare code, since the query above cannot provoke "Invalid class" under Wine.
    EXPECT_EQ(win::wmi_error("X", static_cast<HRESULT>(0x80041010L)), "X: Invalid class (0x80041010)");
    // A code without known words still shows its number.
    EXPECT_EQ(win::wmi_error("X", static_cast<HRESULT>(0x8004FFFFL)), "X: error (0x8004FFFF)");
}

TEST_F(WmiClientTest, AMissingPropertyIsAFailedReadNotAFailedListing) {
    auto conn = p.wmi_connect("root\\default");
    auto rows = all(*conn->list("SystemRestore", {"CreationTime", "NoSuchProperty"}));
    ASSERT_EQ(rows.size(), 1u);
    // Taken by position because get() throws for a failed value, as checked below.
    const WmiValue& v = rows[0].properties.at(1).second;
    EXPECT_EQ(v.kind, K::Failed);
    EXPECT_NE(v.text.find("NoSuchProperty"), std::string::npos) << v.text;
    EXPECT_NE(v.text.find("0x80041002"), std::string::npos) << v.text;
    EXPECT_THROW(rows[0].get("NoSuchProperty"), PlatformError);
    // The failed neighbour leaves the row's other property readable.
    EXPECT_TRUE(rows[0].get("CreationTime").is_null());
}

// Runs one table through the conversion. Whole numbers and booleans are expected in `integer`,
// floating-point values in `real`, and an unsupported type as Other with its name in `text`;
// fields that do not apply stay zero or empty.
TEST(WmiValueOf, EachVariantTypeBecomesItsKind) {
    struct Case {
        VARTYPE vt;
        // Sets only the value member; the loop sets the type tag. The lambdas capture nothing, so
        // they convert to plain function pointers.
        void (*fill)(VARIANT&);
        K kind;
        std::int64_t integer;
        double real;
        std::string text;
    };
    const std::vector<Case> cases = {
        {VT_NULL, [](VARIANT&) {}, K::Null, 0, 0, ""},
        {VT_EMPTY, [](VARIANT&) {}, K::Null, 0, 0, ""},
        {VT_I4, [](VARIANT& v) { v.lVal = -1; }, K::I4, -1, 0, ""},
        {VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }, K::Bool, 1, 0, ""},
        {VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_FALSE; }, K::Bool, 0, 0, ""},
        {VT_UI1, [](VARIANT& v) { v.bVal = 200; }, K::UI1, 200, 0, ""},
        {VT_I2, [](VARIANT& v) { v.iVal = -300; }, K::I2, -300, 0, ""},
        {VT_R4, [](VARIANT& v) { v.fltVal = 1.5f; }, K::R4, 0, 1.5, ""},
        {VT_R8, [](VARIANT& v) { v.dblVal = 26.9; }, K::R8, 0, 26.9, ""},
        {VT_DATE, [](VARIANT& v) { v.date = 1.0; }, K::Other, 0, 0, "VT_DATE"},
    };
    for (const auto& c : cases) {
        win::UniqueVariant v;
        VARIANT* raw = v.put();
        raw->vt = c.vt;
        c.fill(*raw);
        const WmiValue got = win::wmi_value_of(v.get());
        // Names the variant type in a failure message, as all rows share the same checks.
        const std::string label = win::variant_type_name(c.vt);
        EXPECT_EQ(got.kind, c.kind) << label;
        EXPECT_EQ(got.integer, c.integer) << label;
        EXPECT_EQ(got.real, c.real) << label;
        EXPECT_EQ(got.text, c.text) << label;
    }
}

TEST(WmiValueOf, TextsKeepEveryCharacter) {
    // Text with a non-ASCII character and an embedded NUL keeps its full length.
    const wchar_t chars[] = {L'C', L'a', L'f', 0x00E9, 0, L'x'};
    win::UniqueVariant text;
    VARIANT* raw = text.put();
    raw->vt = VT_BSTR;
    raw->bstrVal = ::SysAllocStringLen(chars, 6);
    const WmiValue t = win::wmi_value_of(text.get());
    EXPECT_EQ(t.kind, K::Text);
    EXPECT_EQ(t.text, std::string("Caf\xC3\xA9\0x", 7));

}

// A SAFEARRAY of `count` elements of `vt` from `low` on, each set by `fill`, in a VARIANT.
void make_array(win::UniqueVariant& out, VARTYPE vt, LONG low, ULONG count,
                const std::function<void(SAFEARRAY*, LONG)>& fill = {}) {
    VARIANT* raw = out.put();
    raw->vt = static_cast<VARTYPE>(VT_ARRAY | vt);
    raw->parray = ::SafeArrayCreateVector(vt, low, count);
    ASSERT_NE(raw->parray, nullptr);
    if (fill)
        for (LONG i = low; i < low + static_cast<LONG>(count); ++i) fill(raw->parray, i);
}

TEST(WmiValueOf, ArraysBecomeTheirElementsInOrder) {
    // A CIM uint16[] (MSFT_PhysicalDisk OperationalStatus) as WMI sends it: VT_ARRAY|VT_I4.
    win::UniqueVariant states;
    const LONG values[] = {2, 0xD00C};
    make_array(states, VT_I4, 0, 2, [&](SAFEARRAY* a, LONG i) {
        LONG v = values[i];
        ASSERT_EQ(::SafeArrayPutElement(a, &i, &v), S_OK);
    });
    const WmiValue s = win::wmi_value_of(states.get());
    ASSERT_EQ(s.kind, K::Array);
    EXPECT_EQ(wmi_uint32_array(s, "OperationalStatus"), (std::vector<std::uint32_t>{2, 0xD00C}));

    // A CIM string[], from a lower bound other than 0.
    win::UniqueVariant texts;
    make_array(texts, VT_BSTR, 1, 2, [](SAFEARRAY* a, LONG i) {
        win::UniqueBstr text(::SysAllocString(i == 1 ? L"first" : L"Caf\u00e9"));
        ASSERT_EQ(::SafeArrayPutElement(a, &i, text.get()), S_OK);  // copied in
    });
    const WmiValue t = win::wmi_value_of(texts.get());
    ASSERT_EQ(t.kind, K::Array);
    ASSERT_EQ(t.elements.size(), 2u);
    EXPECT_EQ(t.elements[0].text, "first");
    EXPECT_EQ(t.elements[1].text, "Caf\xC3\xA9");

    win::UniqueVariant flags;
    make_array(flags, VT_BOOL, 0, 1, [](SAFEARRAY* a, LONG i) {
        VARIANT_BOOL v = VARIANT_TRUE;
        ASSERT_EQ(::SafeArrayPutElement(a, &i, &v), S_OK);
    });
    const WmiValue f = win::wmi_value_of(flags.get());
    ASSERT_EQ(f.kind, K::Array);
    EXPECT_EQ(wmi_bool(f.elements.at(0), "F"), true);

    win::UniqueVariant empty;
    make_array(empty, VT_I4, 0, 0);
    const WmiValue e = win::wmi_value_of(empty.get());
    EXPECT_EQ(e.kind, K::Array);
    EXPECT_TRUE(e.elements.empty());
}

TEST(WmiValueOf, ArraysThatAreNotWmisAreNamedOrRefused) {
    // Elements of a type WMI does not send for a property: named with it.
    win::UniqueVariant dates;
    make_array(dates, VT_DATE, 0, 1);
    const WmiValue d = win::wmi_value_of(dates.get());
    EXPECT_EQ(d.kind, K::Other);
    EXPECT_EQ(d.text, "VT_ARRAY|VT_DATE");

    // Two dimensions: named, not read.
    win::UniqueVariant grid;
    VARIANT* raw = grid.put();
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    raw->vt = VT_ARRAY | VT_I4;
    raw->parray = ::SafeArrayCreate(VT_I4, 2, bounds);
    const WmiValue g = win::wmi_value_of(grid.get());
    EXPECT_EQ(g.kind, K::Other);
    EXPECT_EQ(g.text, "VT_ARRAY|VT_I4 of 2 dimensions");

    // More elements than any property holds: a failed read, with the count.
    win::UniqueVariant huge;
    make_array(huge, VT_UI1, 0, 100000);
    const WmiValue h = win::wmi_value_of(huge.get());
    EXPECT_EQ(h.kind, K::Failed);
    EXPECT_NE(h.text.find("100000 elements"), std::string::npos) << h.text;
}

}  // namespace
}  // namespace kolvari
