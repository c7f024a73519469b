#include "scan/hardware_rules.h"

#include "base/texts.h"

namespace kolvari {
namespace {

constexpr const char* kDegreesCelsius =
    "\xC2\xB0"  // U+00B0 DEGREE SIGN
    "C";

}  // namespace

double celsius_from_tenths_kelvin(std::uint32_t tenths_kelvin) { return tenths_kelvin / 10.0 - 273.15; }

std::string temperature_text(double celsius) { return number_text(round_places(celsius, 1)) + kDegreesCelsius; }

}  // namespace kolvari
