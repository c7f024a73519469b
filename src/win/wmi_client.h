// WMI over COM: process-wide COM security, error texts and VARIANT reading.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>

#include "base/wmi_value.h"

namespace kolvari::win {

// Sets the process's COM security so that WMI calls impersonate the caller,
// for an ordinary user and for an administrator alike. COM allows this once
// per process and before any marshalled call: WinPlatform::com_apartment()
// calls it for the first thread that joins an apartment, and a test's main
// may call it right after the main thread's CoInitializeEx.
// A second call is harmless. Throws PlatformError on failure.
void init_com_security();

// WMI's own description of a status code, asking WMI's message source first,
// then the system's table; empty when neither knows the code.
std::string wmi_status_text(HRESULT hr);

// "{api}: {description} (0x8004100E)" for a failed WMI call.
std::string wmi_error(const std::string& api, HRESULT hr);
// Throws PlatformError(wmi_error(api, hr)) when hr is a failure.
void throw_if_wmi_failed(HRESULT hr, const std::string& api);

// A VARIANT as WMI handed it over, converted strictly by its type.
WmiValue wmi_value_of(const VARIANT& v);

// "VT_BSTR", "VT_ARRAY|VT_I4", ... for a variant type.
std::string variant_type_name(VARTYPE vt);

}  // namespace kolvari::win
