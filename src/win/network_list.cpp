// The network list's connectivity: what Windows already knows about reaching
// the local network and the internet, read through COM without sending anything.
#include <windows.h>

#include <netlistmgr.h>

#include "win/error.h"
#include "win/raii.h"
#include "win/win_platform.h"

namespace kolvari::win {
namespace {

// NetworkListManager's class id, spelt out so no extra import library is needed.
constexpr CLSID kNetworkListManager = {0xdcb00c01, 0x570f, 0x4a9b, {0x8d, 0x69, 0x19, 0x9f, 0xdb, 0xa5, 0x72, 0x3b}};

}  // namespace

NetworkConnectivity WinPlatform::network_connectivity() {
    ComPtr<INetworkListManager> list;
    throw_if_failed(::CoCreateInstance(kNetworkListManager, nullptr, CLSCTX_ALL, __uuidof(INetworkListManager),
                                       list.put_void()),
                    "CoCreateInstance(NetworkListManager)");
    NLM_CONNECTIVITY flags = NLM_CONNECTIVITY_DISCONNECTED;
    throw_if_failed(list->GetConnectivity(&flags), "INetworkListManager::GetConnectivity");
    const unsigned bits = static_cast<unsigned>(flags);
    NetworkConnectivity c;
    c.internet = (bits & (NLM_CONNECTIVITY_IPV4_INTERNET | NLM_CONNECTIVITY_IPV6_INTERNET)) != 0;
    // "No traffic" is a connection on which nothing has been seen yet: still a network.
    c.local_network = (bits & (NLM_CONNECTIVITY_IPV4_NOTRAFFIC | NLM_CONNECTIVITY_IPV6_NOTRAFFIC |
                               NLM_CONNECTIVITY_IPV4_SUBNET | NLM_CONNECTIVITY_IPV6_SUBNET |
                               NLM_CONNECTIVITY_IPV4_LOCALNETWORK | NLM_CONNECTIVITY_IPV6_LOCALNETWORK)) != 0;
    return c;
}

}  // namespace kolvari::win
