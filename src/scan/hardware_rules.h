// The rules of the hardware and stability probes, apart from the reads: the
// benchmark's workload and the texts the probes compose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kolvari {

// The benchmark tries every number below this bound.
inline constexpr int kBenchmarkUpper = 10000;

// The CPU workload of run_benchmark: for every num in [2, upper), trial division
// by 2 .. trunc(sqrt(num)), stopping at the first divisor. Returns how many
// divisions it performed (117526 for kBenchmarkUpper), so that a caller can
// keep the work observable.
std::uint64_t benchmark_workload(int upper);

// A thermal-zone reading in tenths of a kelvin as degrees Celsius.
double celsius_from_tenths_kelvin(std::uint32_t tenths_kelvin);
// Degrees rounded to one place and "°C": 85.05 gives "85.1°C".
std::string temperature_text(double celsius);

// Makes `value` unknown to the optimiser at this point: whatever computes from
// it afterwards cannot be folded to a constant or started earlier. The memory
// clobber keeps the point itself between the surrounding calls.
template <class T>
void hide_value(T& value) {
#if defined(__GNUC__)
    asm volatile("" : "+r"(value) : : "memory");
#else
    volatile T copy = value;
    value = copy;
#endif
}

// Declares `value` used at this point, so that whatever produced it must be
// complete here.
template <class T>
void use_value(const T& value) {
#if defined(__GNUC__)
    asm volatile("" : : "r"(value) : "memory");
#else
    volatile T sink = value;
    (void)sink;
#endif
}

}  // namespace kolvari
