// Reads over a WMI connection that WQL cannot be trusted with everywhere.
#pragma once

#include <string>
#include <vector>

#include "scan/platform.h"

namespace kolvari {

// True when both values are of the same family (text, boolean, integer, real)
// and hold the same value. Null equals nothing, not even null.
bool wmi_equal(const WmiValue& a, const WmiValue& b);

// The instances of `cls` whose `property` equals `wanted`, in WMI's order, with
// `properties` read (the filter property is read as well, added at the end
// when not named). The filter runs here over the full listing rather than as a
// WHERE clause, since some WMI implementations reject a boolean WHERE.
// Throws PlatformError when the listing fails or the filter property cannot
// be read for an instance.
std::vector<WmiObject> wmi_list_where(WmiConnection& connection, const std::string& cls,
                                      std::vector<std::string> properties, const std::string& property,
                                      const WmiValue& wanted);

}  // namespace kolvari
