// Small pieces every benchmark program uses: the median of runs, timing a call
// on the platform's monotonic clock, and the bare reads a probe is set against.
#pragma once

#include <algorithm>
#include <functional>
#include <vector>

#include "scan/platform.h"

namespace kolvari::bench {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double time_ms(Platform& p, const std::function<void()>& f) {
    const double t1 = p.monotonic_seconds();
    f();
    return (p.monotonic_seconds() - t1) * 1000.0;
}

inline void drain(WmiCursor& cursor) {
    WmiObject o;
    while (cursor.next(o)) {
    }
}

// The services and drivers the inventory probes walk, read and thrown away.
inline void raw_services(Platform& p) {
    auto c = p.list_services();
    ServiceEntry s;
    while (c->next(s)) {
    }
}

inline void raw_drivers(Platform& p) {
    drain(*p.wmi_connect("")->list("Win32_PnPSignedDriver", {"DeviceName", "DriverVersion"}));
}

}  // namespace kolvari::bench
