/*
 * Asks the kernel over rtnetlink about network interfaces and their IPv4 addresses, keeping
 * nothing between calls. Link messages pass through ReadLink, which turns attributes into
 * LinkFacts and has ClassifyLink settle the kind from flags, link kind and sysfs entries. The full
 * list, the carrier check and the lookup by name rest on that path; the address count reads its
 * own messages. A failed request ends as an empty list, false, 0 or -1, so only the address count
 * tells failure from a plain no.
 */
#include "platform/Link.h"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <cstring>
#include <net/if.h>
#include <sys/stat.h>

#include "platform/Addresses.h"
#include "platform/detail/Netlink.h"

namespace platform {

namespace {

// <net/if.h> and <linux/if.h> do not mix; the one flag it lacks.
constexpr unsigned kLowerUp = 0x10000;

bool PathExists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// One RTM_NEWLINK message as facts; false when it is not one.
bool ReadLink(const nlmsghdr* msg, LinkFacts& facts, const std::string& sysClassNet = kSysClassNet)
{
    if (msg->nlmsg_type != RTM_NEWLINK || msg->nlmsg_len < mnl_nlmsg_size(sizeof(ifinfomsg)))
        return false;
    const auto* ifi = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(msg));
    const nlattr* attrs[IFLA_MAX + 1];
    detail::ParseAttributes(msg, sizeof(ifinfomsg), attrs, IFLA_MAX + 1);
    facts = LinkFacts{};
    facts.ifIndex = static_cast<std::uint32_t>(ifi->ifi_index);
    if (const nlattr* name = attrs[IFLA_IFNAME]) {
        const char* text = static_cast<const char*>(detail::Payload(name));
        // The length is bounded by the payload, so a name without a terminating NUL is not read
        // past its attribute.
        facts.name.assign(text, strnlen(text, detail::PayloadLength(name)));
    }
    // Software interfaces carry a link kind (veth, bridge, ...); hardware ones have none.
    bool software = false;
    if (attrs[IFLA_LINKINFO]) {
        const nlattr* info[IFLA_INFO_MAX + 1];
        detail::ParseNested(attrs[IFLA_LINKINFO], info, IFLA_INFO_MAX + 1);
        software = info[IFLA_INFO_KIND] != nullptr;
    }
    const unsigned flags = ifi->ifi_flags;
    facts.kind = ClassifyLink(facts.name, flags, software, sysClassNet);
    facts.up = (flags & IFF_UP) != 0;
    // An interface that is administratively down counts as having no carrier, whatever the
    // lower-layer flag says.
    facts.carrier = facts.up && (flags & kLowerUp) != 0;
    return true;
}

}  // namespace

LinkKind ClassifyLink(const std::string& name, unsigned flags, bool hasLinkKind, const std::string& sysClassNet)
{
    const std::string sys = sysClassNet + "/" + name;
    if (flags & IFF_LOOPBACK)
        return LinkKind::Loopback;
    if (hasLinkKind)
        return LinkKind::Virtual;
    // Tested before "/device", which a wireless adapter has as well; the other way round it would
    // come out as Wired.
    if (PathExists(sys + "/wireless") || PathExists(sys + "/phy80211"))
        return LinkKind::Wireless;
    if (PathExists(sys + "/device"))
        return LinkKind::Wired;
    return LinkKind::Virtual;
}

std::vector<LinkFacts> ListLinks(const std::string& sysClassNet)
{
    std::vector<LinkFacts> links;
    ifinfomsg header{};
    header.ifi_family = AF_UNSPEC;
    const bool read = detail::NetlinkRequest(RTM_GETLINK, &header, sizeof header, true, [&](const nlmsghdr* msg) {
        LinkFacts facts;
        if (ReadLink(msg, facts, sysClassNet))
            links.push_back(facts);
    });
    // A partial list is dropped, so callers see the whole set or nothing.
    if (!read)
        links.clear();
    return links;
}

bool HasCarrier(std::uint32_t ifIndex)
{
    // Index 0 names no interface, and the header's index field is a signed int, so larger values
    // would turn negative.
    if (ifIndex == 0 || ifIndex > 0x7fffffffu)
        return false;
    ifinfomsg header{};
    header.ifi_family = AF_UNSPEC;
    header.ifi_index = static_cast<int>(ifIndex);
    bool carrier = false;
    const bool read = detail::NetlinkRequest(RTM_GETLINK, &header, sizeof header, false, [&](const nlmsghdr* msg) {
        LinkFacts facts;
        if (ReadLink(msg, facts) && facts.ifIndex == ifIndex)
            carrier = facts.carrier;
    });
    return read && carrier;
}

// Counts the interface's IPv4 addresses other than kTemporaryAddress; -1 means the count could not
// be made, 0 that there are none.
int CountOwnIPv4Addresses(std::uint32_t ifIndex)
{
    std::uint32_t temporary = 0;
    if (!ParseIPv4(kTemporaryAddress, temporary))
        return -1;
    ifaddrmsg header{};
    header.ifa_family = AF_INET;
    int count = 0;
    const bool read = detail::NetlinkRequest(RTM_GETADDR, &header, sizeof header, true, [&](const nlmsghdr* msg) {
        if (msg->nlmsg_type != RTM_NEWADDR || msg->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
            return;
        const auto* ifa = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(msg));
        if (ifa->ifa_family != AF_INET || ifa->ifa_index != ifIndex)
            return;
        const nlattr* table[IFA_MAX + 1] = {};
        detail::ParseAttributes(msg, sizeof(ifaddrmsg), table, IFA_MAX + 1);
        std::uint32_t local = 0;
        // On a point-to-point link IFA_ADDRESS is the peer's address, so IFA_LOCAL is preferred
        // when present.
        if (!detail::AttributeBytes(table[IFA_LOCAL] ? table[IFA_LOCAL] : table[IFA_ADDRESS], &local, sizeof local))
            return;
        // The attribute is in network byte order, hence the conversion before comparing.
        if (local != htonl(temporary))
            ++count;
    });
    return read ? count : -1;
}

std::uint32_t LinkIndexOfName(const std::string& name)
{
    // IF_NAMESIZE (16) includes the terminating NUL, so a name of 16 characters cannot exist and
    // is refused without a request.
    if (name.empty() || name.size() >= IF_NAMESIZE)
        return 0;
    for (const LinkFacts& link : ListLinks())
        if (link.name == name)
            return link.ifIndex;
    return 0;
}

}  // namespace platform
