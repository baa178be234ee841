#include "platform/Link.h"

#include <net/if.h>
#include <sys/stat.h>

#include <netlink/cache.h>
#include <netlink/netlink.h>
#include <netlink/route/link.h>

namespace platform {

namespace {

// <net/if.h> and <linux/if.h> do not mix; the one flag it lacks.
constexpr unsigned kLowerUp = 0x10000;

bool PathExists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

LinkKind KindOf(rtnl_link* link, unsigned flags)
{
    if (flags & IFF_LOOPBACK)
        return LinkKind::Loopback;
    // Software interfaces carry a link kind (veth, bridge, ...); hardware ones have none.
    if (rtnl_link_get_type(link) != nullptr)
        return LinkKind::Virtual;
    const char* name = rtnl_link_get_name(link);
    const std::string sys = std::string("/sys/class/net/") + (name ? name : "");
    if (PathExists(sys + "/wireless") || PathExists(sys + "/phy80211"))
        return LinkKind::Wireless;
    if (PathExists(sys + "/device"))
        return LinkKind::Wired;
    return LinkKind::Virtual;
}

LinkFacts FactsOf(rtnl_link* link)
{
    const unsigned flags = rtnl_link_get_flags(link);
    LinkFacts facts;
    facts.ifIndex = static_cast<std::uint32_t>(rtnl_link_get_ifindex(link));
    const char* name = rtnl_link_get_name(link);
    facts.name = name ? name : "";
    facts.kind = KindOf(link, flags);
    facts.up = (flags & IFF_UP) != 0;
    facts.carrier = facts.up && (flags & kLowerUp) != 0;
    return facts;
}

}  // namespace

std::vector<LinkFacts> ListLinks()
{
    std::vector<LinkFacts> links;
    nl_sock* sock = nl_socket_alloc();
    if (!sock)
        return links;
    nl_cache* cache = nullptr;
    if (nl_connect(sock, NETLINK_ROUTE) == 0 && rtnl_link_alloc_cache(sock, AF_UNSPEC, &cache) == 0) {
        for (nl_object* obj = nl_cache_get_first(cache); obj; obj = nl_cache_get_next(obj))
            links.push_back(FactsOf(reinterpret_cast<rtnl_link*>(obj)));
        nl_cache_free(cache);
    }
    nl_socket_free(sock);
    return links;
}

bool HasCarrier(std::uint32_t ifIndex)
{
    if (ifIndex == 0 || ifIndex > 0x7fffffffu)
        return false;
    nl_sock* sock = nl_socket_alloc();
    if (!sock)
        return false;
    bool carrier = false;
    rtnl_link* link = nullptr;
    if (nl_connect(sock, NETLINK_ROUTE) == 0
        && rtnl_link_get_kernel(sock, static_cast<int>(ifIndex), nullptr, &link) == 0) {
        const unsigned flags = rtnl_link_get_flags(link);
        carrier = (flags & IFF_UP) && (flags & kLowerUp);
        rtnl_link_put(link);
    }
    nl_socket_free(sock);
    return carrier;
}

std::uint32_t LinkIndexOfName(const std::string& name)
{
    if (name.empty() || name.size() >= IF_NAMESIZE)
        return 0;
    for (const LinkFacts& link : ListLinks())
        if (link.name == name)
            return link.ifIndex;
    return 0;
}

}  // namespace platform
