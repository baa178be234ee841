// The PC's network interfaces as the address worker and the upload need them: which ones
// could lead to the device, and whether one has carrier. Read through rtnetlink; needs no
// privilege.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class LinkKind {
    Loopback,
    Wired,      // a physical Ethernet-like interface
    Wireless,   // a physical wireless interface
    Virtual,    // veth, bridge, bond, vlan, tun and every other software interface
};

struct LinkFacts {
    std::uint32_t ifIndex = 0;
    std::string name;
    LinkKind kind = LinkKind::Virtual;
    bool up = false;        // administratively up (IFF_UP)
    bool carrier = false;   // the link layer is up (IFF_LOWER_UP)
};

// The folder where the kernel shows each network interface (sysfs).
inline constexpr char kSysClassNet[] = "/sys/class/net";

// How interface name counts. flags are its rtnetlink flags (IFF_LOOPBACK: loopback);
// hasLinkKind tells whether rtnetlink names a link kind for it, as it does for every
// software interface (veth, bridge, tun, ...): virtual. Otherwise its folder under
// sysClassNet tells: wireless/ or phy80211 a wireless card (which has a device link too),
// a device link another physical card (wired), neither a virtual interface.
LinkKind ClassifyLink(const std::string& name, unsigned flags, bool hasLinkKind,
                      const std::string& sysClassNet = kSysClassNet);

// Every interface of the PC's network namespace, in index order, each classified by its
// folder under sysClassNet (another folder only in tests). Empty when the table could not
// be read.
std::vector<LinkFacts> ListLinks(const std::string& sysClassNet = kSysClassNet);

// True when interface ifIndex exists, is up and has carrier.
bool HasCarrier(std::uint32_t ifIndex);

// The index of the interface called name, or 0 when there is none.
std::uint32_t LinkIndexOfName(const std::string& name);

// How many IPv4 addresses interface ifIndex holds besides 192.168.253.10 (the PC's own,
// as its network manager or its user put them there); -1 when they could not be read.
int CountOwnIPv4Addresses(std::uint32_t ifIndex);

}  // namespace platform
