// TEMPORARY: stand-ins for operations that other branches add to platform/ and device/
// (platform/NetCheck.h, platform::DeviceNeighbourKnown, device::FindDefaultRouteOn),
// with exactly their signatures, so that the wizard builds and runs before they land.
// Drop this file at the merge and include the real headers where it is included.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Link.h"
#include "platform/Net.h"

namespace platform {

// Stand-in: finds only a missing helper. The real check runs "zembrik-netaddr check
// IFINDEX", which also tells a helper without its privilege (kNetNotPermitted) and an
// interface the helper refuses (kNetNoInterface).
inline unsigned CheckAddressHelper(std::uint32_t ifIndex, std::string& why)
{
    (void)ifIndex;
    if (AddressHelperPath().empty()) {
        why = "no executable zembrik-netaddr beside zembrik or in the libexec folder";
        return kNetHelperMissing;
    }
    why.clear();
    return kNetOk;
}

// Stand-in: the real one reads the kernel's neighbour table for 192.168.253.1.
inline bool DeviceNeighbourKnown(std::uint32_t ifIndex)
{
    (void)ifIndex;
    return false;
}

}  // namespace platform

namespace device {

// Stand-in: the default route, through interfaceName when one is named (empty: any).
// 0 found; 1 no such route; 2 no interface of that name.
inline int FindDefaultRouteOn(const std::string& interfaceName, std::string& address, std::uint32_t& ifIndex)
{
    std::uint32_t wanted = 0;
    if (!interfaceName.empty()) {
        wanted = platform::LinkIndexOfName(interfaceName);
        if (wanted == 0)
            return 2;
    }
    std::string hop;
    std::uint32_t index = 0;
    if (platform::GetDefaultRoute(hop, index) != 0 || (wanted != 0 && index != wanted))
        return 1;
    address = hop;
    ifIndex = index;
    return 0;
}

}  // namespace device
