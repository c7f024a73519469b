// The CPU benchmark's workload, and the means of keeping the optimiser from
// folding it away or moving it out of the span being timed.
#pragma once

#include <cstdint>

namespace kolvari {

// The benchmark tries every number below this bound.
inline constexpr int kBenchmarkUpper = 10000;

// The CPU workload of run_benchmark: for every num in [2, upper), trial division
// by 2 .. trunc(sqrt(num)), stopping at the first divisor. Returns how many
// divisions it performed (117526 for kBenchmarkUpper), so that a caller can
// keep the work observable.
std::uint64_t benchmark_workload(int upper);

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
