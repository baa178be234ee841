/*
 * Builds rtnetlink requests about one fixed IPv4 address, sends them on a raw netlink socket and
 * boils the kernel's answers down to a few booleans. A builder lays header, fixed body and
 * attributes into a Request's zeroed bytes; the socket sends it and reads until a message with the
 * same sequence number settles the result. The readers take a message and the bytes left in its
 * buffer, and check both lengths before they touch the body. Open must succeed before the socket's
 * other calls. Receives share one buffer per thread, so a message pointer dies at the next
 * receive.
 */
#include "netaddr/Rtnl.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/Net.h"

namespace netaddr {

namespace {

// Long enough that a request never waits for ever on a kernel that does not answer.
constexpr int kReplyTimeoutSeconds = 5;
// One receive: the kernel sends dump parts of at most a page or two.
constexpr std::size_t kReceiveBuffer = 32768;

// Typed forms of the kernel headers' NLMSG_DATA, NLMSG_OK, NLMSG_NEXT, RTA_DATA, RTA_OK
// and RTA_NEXT, which cast in the old style and mix signed and unsigned lengths.
constexpr std::size_t kMessageHeaderLength = NLMSG_ALIGN(sizeof(nlmsghdr));

template <class T>
T* MessageData(nlmsghdr* h)
{
    return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(h) + kMessageHeaderLength);
}

template <class T>
const T* MessageData(const nlmsghdr* h)
{
    return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(h) + kMessageHeaderLength);
}

// Whether a whole message starts at m, with rest bytes left in the buffer.
bool MessageOk(const nlmsghdr* m, int rest)
{
    // The signed test comes first because NextMessage can leave rest below zero, which the
    // unsigned cast would turn into a huge length. The lower bound on nlmsg_len also keeps the
    // walk from standing still on a zero length.
    return rest >= static_cast<int>(sizeof(nlmsghdr)) && m->nlmsg_len >= sizeof(nlmsghdr)
        && m->nlmsg_len <= static_cast<unsigned>(rest);
}

nlmsghdr* NextMessage(nlmsghdr* m, int& rest)
{
    // Messages start on 4-byte boundaries but nlmsg_len leaves the padding out. A last message of
    // 18 bytes with rest 18 steps 20 and leaves rest at -2, which MessageOk takes as the end.
    const auto step = static_cast<int>(NLMSG_ALIGN(m->nlmsg_len));
    rest -= step;
    return reinterpret_cast<nlmsghdr*>(reinterpret_cast<unsigned char*>(m) + step);
}

void* AttrData(rtattr* a)
{
    return reinterpret_cast<unsigned char*>(a) + RTA_LENGTH(0);
}

const void* AttrData(const rtattr* a)
{
    return reinterpret_cast<const unsigned char*>(a) + RTA_LENGTH(0);
}

// An rta_len under the 4-byte header is refused, or NextAttr could loop on a zero length. Call it
// before reading or stepping past an attribute.
bool AttrOk(const rtattr* a, int rest)
{
    return rest >= static_cast<int>(sizeof(rtattr)) && a->rta_len >= sizeof(rtattr) && a->rta_len <= rest;
}

const rtattr* NextAttr(const rtattr* a, int& rest)
{
    const auto step = static_cast<int>(RTA_ALIGN(a->rta_len));
    rest -= step;
    return reinterpret_cast<const rtattr*>(reinterpret_cast<const unsigned char*>(a) + step);
}

std::uint32_t HelperAddress()
{
    std::uint32_t a = 0;
    platform::ParseIPv4(platform::kTemporaryAddress, a);
    return htonl(a);
}

std::uint32_t HelperBroadcast()
{
    std::uint32_t a = 0;
    platform::ParseIPv4(platform::kTemporaryBroadcast, a);
    return htonl(a);
}

nlmsghdr* Start(Request& r, std::uint16_t type, std::uint16_t flags, std::uint32_t seq, std::size_t bodyLen)
{
    // Fields a builder does not set, and the padding after short attributes, reach the kernel as
    // zeros rather than stale memory.
    std::memset(r.bytes, 0, sizeof r.bytes);
    auto* h = reinterpret_cast<nlmsghdr*>(r.bytes);
    h->nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(bodyLen));
    h->nlmsg_type = type;
    h->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
    h->nlmsg_seq = seq;
    r.size = NLMSG_ALIGN(h->nlmsg_len);
    return h;
}

// Appends one attribute at the aligned end of the message and moves both lengths along. r must
// come from Start and have room left. For an address request the body ends at 24; a 4-byte address
// gives rta_len 8 and moves the end to 32.
void Attr(Request& r, std::uint16_t type, const void* data, std::size_t len)
{
    auto* h = reinterpret_cast<nlmsghdr*>(r.bytes);
    const std::size_t at = NLMSG_ALIGN(h->nlmsg_len);
    auto* a = reinterpret_cast<rtattr*>(r.bytes + at);
    a->rta_type = type;
    a->rta_len = static_cast<unsigned short>(RTA_LENGTH(len));
    std::memcpy(AttrData(a), data, len);
    // The padding is counted in, so a one-byte attribute (rta_len 5) adds 8.
    h->nlmsg_len = static_cast<std::uint32_t>(at + RTA_ALIGN(a->rta_len));
    r.size = h->nlmsg_len;
}

// The part that adding and deleting share, so both name the same address, prefix length and
// interface. IFA_LOCAL and IFA_ADDRESS are equal because there is no point-to-point peer.
Request AddressRequest(std::uint16_t type, std::uint16_t flags, int ifIndex, std::uint32_t seq)
{
    Request r;
    nlmsghdr* h = Start(r, type, flags, seq, sizeof(ifaddrmsg));
    auto* ifa = MessageData<ifaddrmsg>(h);
    ifa->ifa_family = AF_INET;
    ifa->ifa_prefixlen = platform::kTemporaryPrefixLength;
    ifa->ifa_index = static_cast<std::uint32_t>(ifIndex);
    ifa->ifa_scope = RT_SCOPE_UNIVERSE;
    const std::uint32_t local = HelperAddress();
    Attr(r, IFA_LOCAL, &local, sizeof local);
    Attr(r, IFA_ADDRESS, &local, sizeof local);
    return r;
}

// The attributes of an address message, or false when it is not a whole one.
bool Attributes(const nlmsghdr* msg, std::size_t len, const ifaddrmsg*& ifa, const rtattr* tb[IFA_MAX + 1])
{
    if (len < NLMSG_LENGTH(sizeof(ifaddrmsg)) || msg->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))
        || msg->nlmsg_len > len)
        return false;
    ifa = MessageData<ifaddrmsg>(msg);
    // An absent attribute stays null, and callers test for that. If a type comes twice, the last
    // one wins.
    for (int i = 0; i <= IFA_MAX; ++i)
        tb[i] = nullptr;
    int rest = static_cast<int>(msg->nlmsg_len - NLMSG_LENGTH(sizeof(ifaddrmsg)));
    for (auto* a = reinterpret_cast<const rtattr*>(reinterpret_cast<const unsigned char*>(ifa)
                                                   + NLMSG_ALIGN(sizeof(ifaddrmsg)));
         AttrOk(a, rest); a = NextAttr(a, rest)) {
        // A newer kernel may send types this build's headers do not know; they would index past
        // the end of tb.
        if (a->rta_type <= IFA_MAX)
            tb[a->rta_type] = a;
    }
    return true;
}

bool IsHelperAddress(const ifaddrmsg* ifa, const rtattr* const tb[IFA_MAX + 1], int ifIndex)
{
    if (ifa->ifa_family != AF_INET || ifa->ifa_index != static_cast<std::uint32_t>(ifIndex)
        || ifa->ifa_prefixlen != platform::kTemporaryPrefixLength)
        return false;
    // On a point-to-point link IFA_ADDRESS is the peer's address, so IFA_LOCAL is preferred and
    // the other serves only when it is missing.
    const rtattr* local = tb[IFA_LOCAL] ? tb[IFA_LOCAL] : tb[IFA_ADDRESS];
    if (!local || RTA_PAYLOAD(local) != sizeof(std::uint32_t))
        return false;
    std::uint32_t value = 0;
    std::memcpy(&value, AttrData(local), sizeof value);
    return value == HelperAddress();
}

}  // namespace

Request BuildAddAddress(int ifIndex, bool renew, std::uint32_t seq)
{
    // With NLM_F_EXCL the kernel answers EEXIST when the address is already there; NLM_F_REPLACE
    // lets it update the existing entry instead.
    const std::uint16_t flags = renew ? NLM_F_ACK | NLM_F_REPLACE : NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL;
    Request r = AddressRequest(RTM_NEWADDR, flags, ifIndex, seq);
    const std::uint32_t broadcast = HelperBroadcast();
    Attr(r, IFA_BROADCAST, &broadcast, sizeof broadcast);
    const std::uint8_t proto = platform::kHelperAddressProto;
    Attr(r, IFA_PROTO, &proto, sizeof proto);
    ifa_cacheinfo life{};
    // The kernel refuses a preferred lifetime longer than the valid one. When the valid one runs
    // out it drops the address by itself, so an address that is not renewed does not stay behind.
    life.ifa_prefered = platform::kHelperLifetimeSeconds;
    life.ifa_valid = platform::kHelperLifetimeSeconds;
    Attr(r, IFA_CACHEINFO, &life, sizeof life);
    return r;
}

// The request carries no IFA_PROTO, so it names the address whoever put it there. Check
// AddressFacts::ours before sending it.
Request BuildDeleteAddress(int ifIndex, std::uint32_t seq)
{
    return AddressRequest(RTM_DELADDR, NLM_F_ACK, ifIndex, seq);
}

Request BuildGetLink(int ifIndex, std::uint32_t seq)
{
    Request r;
    nlmsghdr* h = Start(r, RTM_GETLINK, 0, seq, sizeof(ifinfomsg));
    auto* ifi = MessageData<ifinfomsg>(h);
    ifi->ifi_family = AF_UNSPEC;
    ifi->ifi_index = ifIndex;
    return r;
}

// The dump asks for the IPv4 addresses of all interfaces; ReadAddressMessage picks out the wanted
// one.
Request BuildDumpAddresses(std::uint32_t seq)
{
    Request r;
    nlmsghdr* h = Start(r, RTM_GETADDR, NLM_F_DUMP, seq, sizeof(ifaddrmsg));
    MessageData<ifaddrmsg>(h)->ifa_family = AF_INET;
    return r;
}

// Fills facts and returns true only for the helper's address on ifIndex; otherwise facts is left
// as it was.
bool ReadAddressMessage(const nlmsghdr* msg, std::size_t len, int ifIndex, AddressFacts& facts)
{
    const ifaddrmsg* ifa = nullptr;
    const rtattr* tb[IFA_MAX + 1];
    if (msg->nlmsg_type != RTM_NEWADDR || !Attributes(msg, len, ifa, tb) || !IsHelperAddress(ifa, tb, ifIndex))
        return false;
    facts.present = true;
    // An address without IFA_PROTO, or with a payload other than one byte, counts as present but
    // not ours.
    facts.ours = tb[IFA_PROTO] && RTA_PAYLOAD(tb[IFA_PROTO]) == 1
        && *static_cast<const std::uint8_t*>(AttrData(tb[IFA_PROTO])) == platform::kHelperAddressProto;
    return true;
}

bool ReadLinkMessage(const nlmsghdr* msg, std::size_t len, int ifIndex, LinkFacts& facts)
{
    if (msg->nlmsg_type != RTM_NEWLINK || len < NLMSG_LENGTH(sizeof(ifinfomsg))
        || msg->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)) || msg->nlmsg_len > len)
        return false;
    const auto* ifi = MessageData<ifinfomsg>(msg);
    if (ifi->ifi_index != ifIndex)
        return false;
    facts.exists = true;
    facts.loopback = (ifi->ifi_flags & IFF_LOOPBACK) != 0;
    facts.up = (ifi->ifi_flags & IFF_UP) != 0;
    // An interface that is administratively down counts as having no carrier, whatever its lower
    // layer reports.
    facts.carrier = facts.up && (ifi->ifi_flags & IFF_LOWER_UP) != 0;
    return true;
}

// Whether an event should make the keeper look again: the helper's address or the link with
// ifIndex appearing, changing or going. Malformed messages count as no.
bool ConcernsKeeper(const nlmsghdr* msg, std::size_t len, int ifIndex)
{
    switch (msg->nlmsg_type) {
    case RTM_NEWADDR:
    case RTM_DELADDR: {
        const ifaddrmsg* ifa = nullptr;
        const rtattr* tb[IFA_MAX + 1];
        return Attributes(msg, len, ifa, tb) && IsHelperAddress(ifa, tb, ifIndex);
    }
    case RTM_NEWLINK:
    case RTM_DELLINK:
        return len >= NLMSG_LENGTH(sizeof(ifinfomsg)) && msg->nlmsg_len >= NLMSG_LENGTH(sizeof(ifinfomsg))
            && msg->nlmsg_len <= len && MessageData<ifinfomsg>(msg)->ifi_index == ifIndex;
    default:
        return false;
    }
}

Socket::~Socket()
{
    if (m_fd >= 0)
        close(m_fd);
}

// With groups the socket is non-blocking and receives those multicast events; with 0 it blocks,
// for at most kReplyTimeoutSeconds per receive.
bool Socket::Open(std::uint32_t groups)
{
    const int type = SOCK_RAW | SOCK_CLOEXEC | (groups ? SOCK_NONBLOCK : 0);
    m_fd = socket(AF_NETLINK, type, NETLINK_ROUTE);
    if (m_fd < 0)
        return false;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = groups;
    socklen_t size = sizeof local;
    timeval timeout{kReplyTimeoutSeconds, 0};
    // nl_pid was left 0, so the kernel picks the port id at bind and getsockname reads it back.
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
        || getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &size) != 0
        || setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        close(m_fd);
        // Keeps the destructor from closing the descriptor a second time.
        m_fd = -1;
        return false;
    }
    m_portId = local.nl_pid;
    return true;
}

// Returns 0 or a negative errno. A zero nl_pid in the destination means the kernel; a partly sent
// datagram becomes -EIO.
int Socket::Send(const Request& request)
{
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    for (;;) {
        ssize_t n = sendto(m_fd, request.bytes, request.size, 0, reinterpret_cast<sockaddr*>(&kernel),
                           sizeof kernel);
        if (n == static_cast<ssize_t>(request.size))
            return 0;
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? -errno : -EIO;
    }
}

namespace {

// Receives one datagram; 0 bytes means the reply did not come in time.
ssize_t Receive(int fd, unsigned char* buf, std::size_t size)
{
    for (;;) {
        ssize_t n = recv(fd, buf, size, 0);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// Overwritten by each receive on this thread, so handlers copy out what they need before
// returning.
thread_local unsigned char t_buffer[kReceiveBuffer];

// What a reply handler returns to read on; any other value is the request's result.
constexpr int kReadOn = 1;

// The error of an NLMSG_ERROR message: 0 for an ACK, a negative errno otherwise.
int ErrorOf(const nlmsghdr* m)
{
    return m->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) ? MessageData<nlmsgerr>(m)->error
                                                         : -EIO;
}

// Hands each message that answers request seq to onReply(message, bytes left) until it
// returns something other than kReadOn; -ETIMEDOUT when the kernel stays silent.
template <class OnReply>
int ReadReplies(int fd, std::uint32_t seq, OnReply onReply)
{
    for (;;) {
        ssize_t n = Receive(fd, t_buffer, sizeof t_buffer);
        // The receive timeout running out shows up as EAGAIN.
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? -ETIMEDOUT : -errno;
        int rest = static_cast<int>(n);
        for (auto* m = reinterpret_cast<nlmsghdr*>(t_buffer); MessageOk(m, rest); m = NextMessage(m, rest)) {
            // A late answer to an earlier request that timed out carries another number and is
            // passed over.
            if (m->nlmsg_seq != seq)
                continue;
            // rest counts from the start of m, so it is the length limit the Read functions
            // expect.
            const int result = onReply(m, static_cast<std::size_t>(rest));
            if (result != kReadOn)
                return result;
        }
    }
}

std::uint32_t SeqOf(const Request& request)
{
    return reinterpret_cast<const nlmsghdr*>(request.bytes)->nlmsg_seq;
}

}  // namespace

int Socket::Transact(const Request& request)
{
    // Works on a copy because the sequence number is replaced; the one the builder was given does
    // not matter here.
    Request copy = request;
    auto* h = reinterpret_cast<nlmsghdr*>(copy.bytes);
    h->nlmsg_seq = NextSeq();
    // Without an ACK a successful change would bring no NLMSG_ERROR message, and the wait would
    // end in a timeout.
    h->nlmsg_flags |= NLM_F_ACK;
    if (int rc = Send(copy))
        return rc;
    return ReadReplies(m_fd, h->nlmsg_seq, [](const nlmsghdr* m, std::size_t) {
        return m->nlmsg_type == NLMSG_ERROR ? ErrorOf(m) : kReadOn;
    });
}

// A return of 0 means the kernel answered, not that the interface exists; read facts.exists for
// that.
int Socket::QueryLink(int ifIndex, LinkFacts& facts)
{
    facts = LinkFacts{};
    Request r = BuildGetLink(ifIndex, NextSeq());
    if (int rc = Send(r))
        return rc;
    return ReadReplies(m_fd, SeqOf(r), [&](const nlmsghdr* m, std::size_t rest) {
        if (m->nlmsg_type == NLMSG_ERROR) {
            const int err = ErrorOf(m);
            return err == -ENODEV ? 0 : err;   // no such interface: facts say so
        }
        return ReadLinkMessage(m, rest, ifIndex, facts) ? 0 : kReadOn;
    });
}

// Returns 0 once the dump is complete; facts.present stays false when the address was not in it.
int Socket::QueryAddress(int ifIndex, AddressFacts& facts)
{
    facts = AddressFacts{};
    Request r = BuildDumpAddresses(NextSeq());
    if (int rc = Send(r))
        return rc;
    return ReadReplies(m_fd, SeqOf(r), [&](const nlmsghdr* m, std::size_t rest) {
        if (m->nlmsg_type == NLMSG_DONE)
            return 0;
        if (m->nlmsg_type == NLMSG_ERROR)
            return ErrorOf(m);
        AddressFacts one;
        if (ReadAddressMessage(m, rest, ifIndex, one))
            facts = one;
        // Reads on to NLMSG_DONE even after a match, or the rest of the dump would still be queued
        // when the next request waits for its answer.
        return kReadOn;
    });
}

// Empties the queue without waiting. Returns 1 when something concerned ifIndex or events were
// lost, 0 when nothing did, or a negative errno.
int Socket::DrainEvents(int ifIndex)
{
    int concerned = 0;
    for (;;) {
        // MSG_DONTWAIT makes this return at once on a blocking socket too.
        ssize_t n = recv(m_fd, t_buffer, sizeof t_buffer, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return concerned;
            if (errno == ENOBUFS) {   // events were dropped: look at everything again
                concerned = 1;
                continue;
            }
            return -errno;
        }
        int rest = static_cast<int>(n);
        for (auto* m = reinterpret_cast<nlmsghdr*>(t_buffer); MessageOk(m, rest); m = NextMessage(m, rest)) {
            if (ConcernsKeeper(m, static_cast<std::size_t>(rest), ifIndex))
                concerned = 1;
        }
    }
}

}  // namespace netaddr
