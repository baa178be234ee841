/*
 * Asks the kernel for its routes and boils the dump down to one gateway and interface. Each
 * message passes through a callback that drops everything but unicast default routes of the main
 * table, then offers the route's own gateway, or the hops of a multipath route in turn, to the two
 * lambdas. These test a candidate and keep the best one in locals that outlive the callback, so
 * the caller's arguments are set only after the whole dump has been read.
 */
#include "platform/Route.h"

#include <arpa/inet.h>
#include <climits>
#include <cstring>
#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>

#include "platform/detail/Netlink.h"

namespace platform {

namespace {

// Netlink's alignment of next hops and attributes.
constexpr std::size_t Align4(std::size_t n)
{
    // Rounds up to a multiple of 4: 5 becomes 8, while 8 stays 8.
    return (n + 3) & ~std::size_t{3};
}

}  // namespace

int GetDefaultRoute(std::string& nextHop, std::uint32_t& ifIndex)
{
    return GetDefaultRoute(nextHop, ifIndex, 0);
}

int GetDefaultRoute(std::string& nextHop, std::uint32_t& ifIndex, std::uint32_t onlyIfIndex)
{
    bool found = false;
    std::uint32_t bestMetric = 0;
    in_addr bestGateway{};
    std::uint32_t bestIndex = 0;
    auto consider = [&](std::uint32_t metric, in_addr gateway, std::uint32_t hopIndex) {
        // The found flag is needed because bestMetric starts at 0, which no metric can undercut.
        // The strict comparison keeps the route reported first when two metrics are equal.
        if (!found || metric < bestMetric) {
            found = true;
            bestMetric = metric;
            bestGateway = gateway;
            bestIndex = hopIndex;
        }
    };
    // A next hop counts when it has an IPv4 gateway, names its interface, is not dead
    // and, with onlyIfIndex, leads out of that interface.
    auto usable = [&](std::uint32_t flags, const nlattr* gatewayAttr, std::uint32_t hopIndex, in_addr& gateway) {
        // Fills gateway as a side effect, so the caller may use it only after a true result. The
        // upper bound on hopIndex rejects negative indexes, which the cast to unsigned has turned
        // into huge values: -1 arrives as 4294967295.
        return detail::AttributeBytes(gatewayAttr, &gateway, sizeof gateway) && gateway.s_addr != 0
            && !(flags & RTNH_F_DEAD) && hopIndex != 0 && hopIndex <= static_cast<std::uint32_t>(INT32_MAX)
            && (onlyIfIndex == 0 || hopIndex == onlyIfIndex);
    };

    rtmsg header{};
    header.rtm_family = AF_INET;
    const bool read = detail::NetlinkRequest(RTM_GETROUTE, &header, sizeof header, true, [&](const nlmsghdr* msg) {
        if (msg->nlmsg_type != RTM_NEWROUTE || msg->nlmsg_len < mnl_nlmsg_size(sizeof(rtmsg)))
            return;
        const auto* rtm = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(msg));
        const nlattr* attrs[RTA_MAX + 1];
        detail::ParseAttributes(msg, sizeof(rtmsg), attrs, RTA_MAX + 1);
        // The header field has only 8 bits; RTA_TABLE carries the full 32-bit table number.
        std::uint32_t table = rtm->rtm_table;
        detail::AttributeU32(attrs[RTA_TABLE], table);
        if (rtm->rtm_family != AF_INET || table != RT_TABLE_MAIN || rtm->rtm_type != RTN_UNICAST
            || rtm->rtm_dst_len != 0)
            return;
        // The kernel omits RTA_PRIORITY for metric 0, so that is the starting value.
        std::uint32_t metric = 0;
        detail::AttributeU32(attrs[RTA_PRIORITY], metric);
        in_addr gateway{};
        if (attrs[RTA_MULTIPATH]) {
            // A multipath route counts by its first usable next hop.
            const nlattr* mp = attrs[RTA_MULTIPATH];
            const auto* bytes = static_cast<const unsigned char*>(detail::Payload(mp));
            std::size_t left = detail::PayloadLength(mp);
            while (left >= sizeof(rtnexthop)) {
                rtnexthop hop;
                std::memcpy(&hop, bytes, sizeof hop);
                // Both bounds protect the walk: a length of 0 would never advance it, and one
                // beyond left would lead the attribute loop past the payload.
                if (hop.rtnh_len < sizeof(rtnexthop) || hop.rtnh_len > left)
                    break;
                in_addr hopGateway{};
                const unsigned char* attr = bytes + Align4(sizeof(rtnexthop));
                const unsigned char* hopEnd = bytes + hop.rtnh_len;
                const nlattr* gatewayAttr = nullptr;
                // The next hop's own attributes: only RTA_GATEWAY matters here.
                while (attr + sizeof(nlattr) <= hopEnd) {
                    nlattr a;
                    std::memcpy(&a, attr, sizeof a);
                    if (a.nla_len < sizeof(nlattr) || attr + a.nla_len > hopEnd)
                        break;
                    // The mask strips the flag bits that share the type field, which would
                    // otherwise spoil the comparison.
                    if ((a.nla_type & NLA_TYPE_MASK) == RTA_GATEWAY)
                        gatewayAttr = reinterpret_cast<const nlattr*>(attr);
                    attr += Align4(a.nla_len);
                }
                const auto hopIndex = static_cast<std::uint32_t>(hop.rtnh_ifindex);
                if (usable(hop.rtnh_flags, gatewayAttr, hopIndex, hopGateway)) {
                    consider(metric, hopGateway, hopIndex);
                    break;
                }
                // rtnh_len excludes the padding, so the step is rounded up. Stopping at step >=
                // left keeps the unsigned subtraction from wrapping: with 32 bytes left and hops
                // of 16, the first pass leaves 16 and the second ends the loop.
                const std::size_t step = Align4(hop.rtnh_len);
                if (step >= left)
                    break;
                bytes += step;
                left -= step;
            }
            return;
        }
        // A default route without a gateway (a point-to-point link) names no device.
        std::uint32_t oif = 0;
        detail::AttributeU32(attrs[RTA_OIF], oif);
        if (usable(rtm->rtm_flags, attrs[RTA_GATEWAY], oif, gateway))
            consider(metric, gateway, oif);
    });
    if (!read || !found)
        return 1;
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &bestGateway, text, sizeof text))
        return 1;
    ifIndex = bestIndex;
    nextHop = text;
    return 0;
}

}  // namespace platform
