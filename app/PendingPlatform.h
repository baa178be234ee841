// TEMPORARY: stand-ins for operations that other branches add to platform/ and device/
// (platform/NetCheck.h),
// with exactly their signatures, so that the wizard builds and runs before they land.
// Drop this file at the merge and include the real headers where it is included.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace platform

