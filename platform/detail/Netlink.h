// Private to platform/: the read-only rtnetlink exchange of the netlink room, under the
// names platform/'s lookups use.
#pragma once

#include "netlink/Netlink.h"

namespace platform::detail {

using netlink::AttributeBytes;
using netlink::AttributeU32;
using netlink::NetlinkRequest;
using netlink::ParseAttributes;
using netlink::ParseNested;
using netlink::Payload;
using netlink::PayloadLength;

}  // namespace platform::detail
