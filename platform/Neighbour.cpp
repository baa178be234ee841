/*
 * Finds the links on which the device answers by making the kernel resolve its address and then
 * reading the neighbour table. FindDeviceLinks sends datagrams through SendProbe over one UDP
 * socket and rereads the table through ResolvedOn until each link has answered, the time is up or
 * the signal stops it. No reply is ever read from the socket: the table alone decides.
 * DeviceNeighbourKnown is a single read of that table and sends nothing.
 */
#include "platform/Neighbour.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <libmnl/libmnl.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Addresses.h"
#include "platform/detail/Netlink.h"

namespace platform {

namespace {

constexpr unsigned kPollMs = 50;
constexpr std::uint16_t kDiscardPort = 9;

// Gives the address in network byte order, the form that both sockaddr_in and the table's NDA_DST
// attribute use, so ResolvedOn can compare it directly.
in_addr DeviceAddress()
{
    std::uint32_t host = 0;
    ParseIPv4(kFactoryDeviceAddress, host);
    in_addr a{};
    a.s_addr = htonl(host);
    return a;
}

// The links among wanted where the kernel holds a resolved entry for the device.
std::vector<std::uint32_t> ResolvedOn(const std::vector<std::uint32_t>& wanted)
{
    const in_addr device = DeviceAddress();
    std::vector<std::uint32_t> resolved;
    ndmsg header{};
    header.ndm_family = AF_INET;
    detail::NetlinkRequest(RTM_GETNEIGH, &header, sizeof header, true, [&](const nlmsghdr* msg) {
        // The length is tested before the payload is read as an ndmsg, since a shorter message
        // would be read past its end.
        if (msg->nlmsg_type != RTM_NEWNEIGH || msg->nlmsg_len < mnl_nlmsg_size(sizeof(ndmsg)))
            return;
        const auto* ndm = static_cast<const ndmsg*>(mnl_nlmsg_get_payload(msg));
        if (ndm->ndm_family != AF_INET || ndm->ndm_ifindex <= 0)
            return;
        const auto ifIndex = static_cast<std::uint32_t>(ndm->ndm_ifindex);
        // Neighbour entries are kept per interface, so the device's address can also have entries
        // on links the caller did not ask about.
        if (std::find(wanted.begin(), wanted.end(), ifIndex) == wanted.end())
            return;
        const nlattr* attrs[NDA_MAX + 1];
        detail::ParseAttributes(msg, sizeof(ndmsg), attrs, NDA_MAX + 1);
        in_addr dst{};
        if (!detail::AttributeBytes(attrs[NDA_DST], &dst, sizeof dst) || dst.s_addr != device.s_addr)
            return;
        // INCOMPLETE and FAILED have no answer; NOARP and PERMANENT were set by hand.
        const bool answered = (ndm->ndm_state & (NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE)) != 0
            && attrs[NDA_LLADDR] && detail::PayloadLength(attrs[NDA_LLADDR]) > 0;
        if (answered)
            resolved.push_back(ifIndex);
    });
    return resolved;
}

// One datagram to the device's discard port out of ifIndex, on the link itself
// (MSG_DONTROUTE: a route through a gateway would carry it to the router instead).
void SendProbe(int fd, std::uint32_t ifIndex)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDiscardPort);
    to.sin_addr = DeviceAddress();
    char payload[1] = {0};
    iovec iov{payload, sizeof payload};
    // The buffer is accessed through a cmsghdr pointer below, so a plain byte array needs that
    // type's alignment.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = &to;
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    // The length has to be set before CMSG_FIRSTHDR, which yields null when the control buffer is
    // too short for a header.
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    // This index picks the outgoing interface. The cast keeps its value because FindDeviceLinks
    // drops indexes above 0x7fffffff.
    info.ipi_ifindex = static_cast<int>(ifIndex);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    // A failure (no IPv4 on that link, a firewall's drop) only means no answer there.
    while (sendmsg(fd, &msg, MSG_DONTROUTE | MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::vector<std::uint32_t> FindDeviceLinks(const std::vector<std::uint32_t>& ifIndexes, EventHandle runSignal,
                                           unsigned timeMs, bool& stopped)
{
    stopped = false;
    std::vector<std::uint32_t> links;
    // Zero, out-of-range and repeated indexes are dropped: {3, 0, 3, 5} becomes {3, 5}. With a
    // repeat left in, the size comparison that ends the loop early could not come true.
    for (std::uint32_t ifIndex : ifIndexes)
        if (ifIndex != 0 && ifIndex <= 0x7fffffffu && std::find(links.begin(), links.end(), ifIndex) == links.end())
            links.push_back(ifIndex);
    if (links.empty())
        return {};
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return {};
    std::vector<std::uint32_t> answered;
    // The steady clock keeps a change of the system time from stretching or cutting the search.
    const auto start = std::chrono::steady_clock::now();
    unsigned sent = 0;   // rounds sent
    for (;;) {
        const auto elapsed = static_cast<unsigned>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        // Round n is due n * kProbeResendMs after the start: with timeMs 4000, probes go out at
        // about 0, 1500 and 3000 ms, and then only on links still without an answer.
        if (elapsed >= sent * kProbeResendMs && elapsed < timeMs) {
            for (std::uint32_t ifIndex : links)
                if (std::find(answered.begin(), answered.end(), ifIndex) == answered.end())
                    SendProbe(fd, ifIndex);
            ++sent;
        }
        // The result replaces the previous one instead of adding to it, so a link whose entry is
        // no longer resolved is probed again in the next round.
        answered = ResolvedOn(links);
        // The time is checked after the table was read, so timeMs 0 still gets one look without a
        // probe. Leaving here also keeps timeMs - elapsed below from wrapping around.
        if (answered.size() == links.size() || elapsed >= timeMs)
            break;
        if (!SleepUnlessStopped(runSignal, std::min(kPollMs, timeMs - elapsed))) {
            stopped = true;
            break;
        }
    }
    close(fd);
    // In the order asked for.
    std::vector<std::uint32_t> ordered;
    for (std::uint32_t ifIndex : links)
        if (std::find(answered.begin(), answered.end(), ifIndex) != answered.end())
            ordered.push_back(ifIndex);
    return ordered;
}

bool DeviceNeighbourKnown(std::uint32_t ifIndex)
{
    if (ifIndex == 0 || ifIndex > 0x7fffffffu)
        return false;
    return !ResolvedOn({ifIndex}).empty();
}

}  // namespace platform
