// The rules of the hardware and stability probes, apart from the reads: the
// texts the probes compose.
#pragma once

#include <cstdint>
#include <string>

namespace kolvari {

// A thermal-zone reading in tenths of a kelvin as degrees Celsius.
double celsius_from_tenths_kelvin(std::uint32_t tenths_kelvin);
// Degrees rounded to one place and "°C": 85.05 gives "85.1°C".
std::string temperature_text(double celsius);

}  // namespace kolvari
