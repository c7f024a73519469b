// The IP addresses of the PC's working network adapters, from the adapter
// list the IP helper keeps: the same adapters Win32_NetworkAdapterConfiguration
// calls IPEnabled, without WMI's string arrays and without sending anything.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <vector>

#include "win/error.h"
#include "win/wide.h"
#include "win/win_platform.h"

namespace kolvari::win {

std::vector<std::string> WinPlatform::ip_addresses() {
    constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // The list can grow between the call that sizes it and the one that fills it.
    std::vector<unsigned char> buffer(16 * 1024);
    ULONG size = static_cast<ULONG>(buffer.size());
    ULONG status = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        status = ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                        reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    std::vector<std::string> addresses;
    if (status == ERROR_NO_DATA) return addresses;
    throw_if_win32_error(static_cast<LONG>(status), "GetAdaptersAddresses");
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
        for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
            // InetNtopW, unlike WSAAddressToStringW, needs no WSAStartup.
            const SOCKADDR* address = unicast->Address.lpSockaddr;
            const void* bytes = nullptr;
            if (address->sa_family == AF_INET)
                bytes = &reinterpret_cast<const SOCKADDR_IN*>(address)->sin_addr;
            else if (address->sa_family == AF_INET6)
                bytes = &reinterpret_cast<const SOCKADDR_IN6*>(address)->sin6_addr;
            wchar_t text[INET6_ADDRSTRLEN] = {};
            if (bytes == nullptr || ::InetNtopW(address->sa_family, const_cast<void*>(bytes), text, INET6_ADDRSTRLEN) == nullptr)
                continue;  // an address the system cannot write out is left out
            addresses.push_back(narrow(text));
        }
    }
    return addresses;
}

}  // namespace kolvari::win
