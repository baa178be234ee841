// The helper's own address on the netlink room (netlink/Rtnl.h): 192.168.253.10/24 with
// its mark (IFA_PROTO kHelperAddressProto, lifetimes of at most kHelperLifetimeSeconds,
// platform/AddressHelper.h) bound into the requests, readers and socket the helper uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netlink/Rtnl.h"
#include "platform/AddressHelper.h"
#include "platform/Addresses.h"

namespace netaddr {

using netlink::AddressFacts;
using netlink::AddressRecord;
using netlink::BuildDumpAddresses;
using netlink::BuildGetLink;
using netlink::BuildRestoreAddress;
using netlink::Change;
using netlink::ConcernsKeeper;
using netlink::kForever;
using netlink::Lifetime;
using netlink::LinkFacts;
using netlink::ReadAddressRecord;
using netlink::ReadLinkMessage;
using netlink::Request;

// 192.168.253.10/24, its broadcast, mark and longest lifetime.
inline const netlink::OwnAddress& HelperAddress()
{
    static const netlink::OwnAddress own = [] {
        netlink::OwnAddress a;
        platform::ParseIPv4(platform::kTemporaryAddress, a.local);
        platform::ParseIPv4(platform::kTemporaryBroadcast, a.broadcast);
        a.prefixLength = platform::kTemporaryPrefixLength;
        a.proto = platform::kHelperAddressProto;
        a.maxLifetime = platform::kHelperLifetimeSeconds;
        return a;
    }();
    return own;
}

// Whether a record carries the helper's mark (see platform/AddressHelper.h).
inline bool IsMarked(const AddressRecord& record)
{
    return netlink::IsMarked(HelperAddress(), record);
}
inline Lifetime HelperLifetime(std::uint32_t validSeconds)
{
    return netlink::MarkedLifetime(HelperAddress(), validSeconds);
}
inline bool IsHelperAddress(const AddressRecord& record)
{
    return netlink::IsOwnAddress(HelperAddress(), record);
}
inline Request BuildAddAddress(int ifIndex, bool renew, std::uint32_t seq, std::uint32_t validSeconds)
{
    return netlink::BuildAddAddress(HelperAddress(), ifIndex, renew, seq, validSeconds);
}
inline Request BuildDeleteAddress(int ifIndex, std::uint32_t seq)
{
    return netlink::BuildDeleteAddress(HelperAddress(), ifIndex, seq);
}
inline bool ReadAddressMessage(const nlmsghdr* msg, std::size_t len, int ifIndex, AddressFacts& facts)
{
    return netlink::ReadAddressMessage(HelperAddress(), msg, len, ifIndex, facts);
}

// A NETLINK_ROUTE socket about the helper's address.
class Socket : public netlink::Socket {
public:
    Socket() : netlink::Socket(HelperAddress()) {}
};

}  // namespace netaddr
