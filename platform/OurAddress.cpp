/*
 * Describes the helper's address to a netlink socket by its constants, mark and lifetime included,
 * and asks the kernel about the one interface.
 */
#include "platform/OurAddress.h"

#include "netlink/Rtnl.h"
#include "platform/AddressHelper.h"
#include "platform/Addresses.h"

namespace platform {

bool OurAddressMayBeOn(std::uint32_t ifIndex)
{
    netlink::OwnAddress own;
    ParseIPv4(kTemporaryAddress, own.local);
    ParseIPv4(kTemporaryBroadcast, own.broadcast);
    own.prefixLength = kTemporaryPrefixLength;
    own.proto = kHelperAddressProto;
    own.maxLifetime = kHelperLifetimeSeconds;
    netlink::Socket nl(own);
    netlink::AddressFacts facts;
    // A failed open or query proves nothing, so it counts as possibly present.
    if (!nl.Open(0) || nl.QueryAddress(static_cast<int>(ifIndex), facts) != 0)
        return true;
    return facts.present && facts.ours;
}

}  // namespace platform
