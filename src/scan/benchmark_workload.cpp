#include "scan/benchmark_workload.h"

#include <cmath>

namespace kolvari {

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

}  // namespace kolvari
