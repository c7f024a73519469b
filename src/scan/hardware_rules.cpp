#include "scan/hardware_rules.h"

#include <cmath>

#include "base/texts.h"

namespace kolvari {
namespace {

constexpr const char* kDegreesCelsius =
    "\xC2\xB0"  // U+00B0 DEGREE SIGN
    "C";

}  // namespace

std::uint64_t benchmark_workload(int upper) {
    // With a known first divisor the optimiser turns every test by 2 into a
    // bit test; hidden, each trial stays a real division.
    int first_divisor = 2;
    hide_value(first_divisor);
    std::uint64_t divisions = 0;
    for (int num = 2; num < upper; ++num) {
        const int last = static_cast<int>(std::sqrt(static_cast<double>(num)));
        for (int i = first_divisor; i <= last; ++i) {
            ++divisions;
            if (num % i == 0) break;
        }
    }
    return divisions;
}

double celsius_from_tenths_kelvin(std::uint32_t tenths_kelvin) { return tenths_kelvin / 10.0 - 273.15; }

std::string temperature_text(double celsius) { return number_text(round_places(celsius, 1)) + kDegreesCelsius; }

}  // namespace kolvari
