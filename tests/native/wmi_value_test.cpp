// Typed reads of WMI values, and the in-code filter over a listing.
#include <gtest/gtest.h>

#include "base/platform.h"
#include "fake_platform.h"

namespace kolvari {
namespace {

using K = WmiValue::Kind;

// What each getter makes of one value: a number, null (nullopt), or a failure.
struct Expect {
    // number has a meaning only for Has; the false boolean is has(0), which stays distinct from
    // Null.
    enum What { Null, Fails, Has } what;
    std::uint64_t number = 0;
};
constexpr Expect kNull{Expect::Null};
constexpr Expect kFails{Expect::Fails};
constexpr Expect has(std::uint64_t n) { return Expect{Expect::Has, n}; }

template <typename Get>
void check(const char* getter, Get get, const WmiValue& v, const Expect& e, const std::string& label) {
    // The checks below are the same few lines for every row, so the trace has to say which getter
    // and which value failed.
    SCOPED_TRACE(std::string(getter) + " of " + label);
    switch (e.what) {
        case Expect::Null: EXPECT_EQ(get(v), std::nullopt); break;
        case Expect::Fails: EXPECT_THROW(get(v), PlatformError); break;
        // ASSERT_TRUE returns from this call of check alone: an empty optional is never
        // dereferenced, and the remaining rows still run.
        case Expect::Has: {
            const auto got = get(v);
            ASSERT_TRUE(got.has_value());
            // The cast lets one comparison serve all three getters; true from wmi_bool is checked
            // as 1.
            EXPECT_EQ(static_cast<std::uint64_t>(*got), e.number);
        } break;
    }
}

TEST(WmiValueGetters, EachGetterAcceptsOnlyWhatWmiSendsForIt) {
    struct Case {
        std::string label;
        WmiValue value;
        Expect u32, u64, boolean;
        bool is_text;
    };
    // The rows sit on the edges of the types. 4294967296 is one more than 32 bits hold, so only
    // the 64-bit getter takes it. I2 -5 fails in both, unlike I4 -1, which is reread as 2^32 - 1.
    // UI8 is given as INT64_MIN because the same bits read unsigned are 2^63.
    const std::vector<Case> cases = {
        {"null", WmiValue::null(), kNull, kNull, kNull, false},
        {"text 42", WmiValue::of_text("42"), has(42), has(42), kFails, true},
        {"text 4294967296", WmiValue::of_text("4294967296"), kFails, has(4294967296ULL), kFails, true},
        {"text 18446744073709551615", WmiValue::of_text("18446744073709551615"), kFails, has(18446744073709551615ULL),
         kFails, true},
        {"text word", WmiValue::of_text("on"), kFails, kFails, kFails, true},
        {"empty text", WmiValue::of_text(""), kFails, kFails, kFails, true},
        {"text -1", WmiValue::of_text("-1"), kFails, kFails, kFails, true},
        {"I4 397568", WmiValue::of_i4(397568), has(397568), has(397568), kFails, false},
        // A CIM uint32 above 2^31 arrives as a negative VT_I4: its bits are the number.
        {"I4 -1", WmiValue::of_i4(-1), has(4294967295ULL), has(4294967295ULL), kFails, false},
        {"UI1 200", WmiValue::of_int(K::UI1, 200), has(200), has(200), kFails, false},
        {"I2 -5", WmiValue::of_int(K::I2, -5), kFails, kFails, kFails, false},
        {"I2 300", WmiValue::of_int(K::I2, 300), has(300), has(300), kFails, false},
        {"UI8 2^63", WmiValue::of_int(K::UI8, INT64_MIN), kFails, has(9223372036854775808ULL), kFails, false},
        {"bool true", WmiValue::of_bool(true), kFails, kFails, has(1), false},
        {"bool false", WmiValue::of_bool(false), kFails, kFails, has(0), false},
        {"R8 26.9", WmiValue::of_real(K::R8, 26.9), kFails, kFails, kFails, false},
        {"array", WmiValue::other("VT_ARRAY|VT_BSTR"), kFails, kFails, kFails, false},
        {"failed read", WmiValue::failed("IWbemClassObject::Get 'X': Not found (0x80041002)"), kFails, kFails, kFails,
         false},
    };
    for (const auto& c : cases) {
        check(
            "wmi_uint32", [](const WmiValue& v) { return wmi_uint32(v, "P"); }, c.value, c.u32, c.label);
        check(
            "wmi_uint64", [](const WmiValue& v) { return wmi_uint64(v, "P"); }, c.value, c.u64, c.label);
        check(
            "wmi_bool", [](const WmiValue& v) { return wmi_bool(v, "P"); }, c.value, c.boolean, c.label);
        SCOPED_TRACE("wmi_text of " + c.label);
        // Even the empty text must come back as a value. Only a null value may give nullopt, and
        // the other kinds must throw.
        if (c.is_text) {
            EXPECT_EQ(wmi_text(c.value, "P"), c.value.text);
        } else if (c.value.is_null()) {
            EXPECT_EQ(wmi_text(c.value, "P"), std::nullopt);
        } else {
            EXPECT_THROW(wmi_text(c.value, "P"), PlatformError);
        }
    }
}

TEST(WmiValueGetters, AnArrayOfNumbersIsReadElementByElement) {
    using List = std::vector<std::uint32_t>;
    const auto i4 = [](std::int32_t n) { return WmiValue::of_i4(n); };
    struct Case {
        std::string label;
        WmiValue value;
        std::optional<List> expected;  // nullopt with `fails` false: null
        std::string fails;             // the failure's text, in part; "" when it reads
    };
    const std::vector<Case> cases = {
        {"null", WmiValue::null(), std::nullopt, ""},
        {"empty", WmiValue::of_array({}), List{}, ""},
        // A CIM uint16[] arrives as VT_ARRAY|VT_I4.
        {"uint16 OK", WmiValue::of_array({i4(2)}), List{2}, ""},
        {"uint16 OK and Predictive Failure", WmiValue::of_array({i4(2), i4(0xD00C)}), List{2, 0xD00C}, ""},
        {"VT_I2 elements", WmiValue::of_array({WmiValue::of_int(K::I2, 3)}), List{3}, ""},
        {"a negative VT_I4 keeps its bits", WmiValue::of_array({i4(-1)}), List{0xFFFFFFFFu}, ""},
        {"a scalar", i4(2), std::nullopt, "P holds a 32-bit integer where an array of unsigned numbers was expected"},
        {"an array of another type", WmiValue::other("VT_ARRAY|VT_DATE"), std::nullopt,
         "P holds a value of another type"},
        {"a text element", WmiValue::of_array({i4(2), WmiValue::of_text("OK")}), std::nullopt,
         "P[1] holds text where an unsigned 32-bit number was expected"},
        {"a null element", WmiValue::of_array({WmiValue::null()}), std::nullopt, "P[0] is null"},
        {"a failed read", WmiValue::failed("SafeArrayGetElement: Bad index (0x8002000B)"), std::nullopt,
         "SafeArrayGetElement: Bad index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.fails.empty()) {
            EXPECT_EQ(wmi_uint32_array(c.value, "P"), c.expected);
            continue;
        }
        try {
            wmi_uint32_array(c.value, "P");
            ADD_FAILURE() << "read";
        } catch (const PlatformError& e) {
            EXPECT_NE(std::string(e.what()).find(c.fails), std::string::npos) << e.what();
        }
    }
    // No other getter takes an array for its one value.
    const WmiValue list = WmiValue::of_array({i4(2)});
    EXPECT_THROW(wmi_uint32(list, "P"), PlatformError);
    EXPECT_THROW(wmi_text(list, "P"), PlatformError);
    EXPECT_THROW(wmi_bool(list, "P"), PlatformError);
    const WmiObject disk{{{"OperationalStatus", list}}};
    EXPECT_EQ(disk.uint32_array("OperationalStatus"), List{2});
}

TEST(WmiValueGetters, FailuresNameThePropertyOrPassOnTheReadError) {
    try {
        // Reached only if the getter returns, so the test cannot pass when nothing is thrown.
        wmi_text(WmiValue::of_i4(7), "displayName");
        ADD_FAILURE();
    } catch (const PlatformError& e) {
        EXPECT_STREQ(e.what(), "WMI property displayName holds a 32-bit integer where text was expected");
    }
    try {
        // A failed read brings its own message, which must arrive unchanged, without the "WMI
        // property" wording of the case above.
        wmi_uint32(WmiValue::failed("IWbemClassObject::Get 'productState': Not found (0x80041002)"), "productState");
        ADD_FAILURE();
    } catch (const PlatformError& e) {
        EXPECT_STREQ(e.what(), "IWbemClassObject::Get 'productState': Not found (0x80041002)");
    }
}

}  // namespace
}  // namespace kolvari
