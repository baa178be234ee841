/*
 * Builds rtnetlink requests about IPv4 addresses and links, decodes the kernel's messages, and
 * runs a socket that tells replies from events. Transact and the Query methods send a request, set
 * m_want to the kind of reply awaited, and let ReadReplies feed each received message to
 * OnMessage. OnMessage fills the caller's facts or Change, leaves the result in the thread-local
 * t_result and stops the loop. Events that arrive in between are not lost: they set m_concerned,
 * which DrainEvents reports later. Open must succeed before anything is sent, and Follow must name
 * an interface before events or a Change are recorded.
 */
#include "netlink/Rtnl.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace netlink {

namespace {

// Long enough that a request never waits for ever on a kernel that does not answer.
constexpr int kReplyTimeoutSeconds = 5;
// One receive: the kernel sends dump parts of at most a page or two.
constexpr std::size_t kReceiveBuffer = 32768;
// A listening socket's queue: room for the bursts of events a network manager causes, so
// that the order of events is never broken by a loss.
constexpr int kEventQueueBytes = 1 << 20;
// The marked preferred lifetime is this much shorter than the valid one.
constexpr std::uint32_t kSignatureGap = 1;

// The returned header points into r.bytes, and its nlmsg_len grows with each header or attribute
// appended. Zeroing the buffer first means that padding and fields left unset go out as 0.
nlmsghdr* Start(Request& r, std::uint16_t type, std::uint16_t flags, std::uint32_t seq)
{
    std::memset(r.bytes, 0, sizeof r.bytes);
    nlmsghdr* h = mnl_nlmsg_put_header(r.bytes);
    h->nlmsg_type = type;
    h->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
    h->nlmsg_seq = seq;
    return h;
}

// Must come right after Start and before the first attribute, because the kernel looks for
// attributes behind the fixed header.
template <class T>
T* Extra(nlmsghdr* h)
{
    return static_cast<T*>(mnl_nlmsg_put_extra_header(h, sizeof(T)));
}

// Does not check the length; callers first make sure that the message is long enough for T.
template <class T>
const T* Payload(const nlmsghdr* h)
{
    return static_cast<const T*>(mnl_nlmsg_get_payload(h));
}

// The last step of each builder: nlmsg_len is final only once all attributes are in. BuildGetLink,
// for example, ends at 16 + 16 = 32 bytes.
Request Finish(Request& r)
{
    r.size = reinterpret_cast<const nlmsghdr*>(r.bytes)->nlmsg_len;
    return r;
}

nlmsghdr* AddressRequest(Request& r, std::uint16_t type, std::uint16_t flags, int ifIndex, std::uint32_t seq,
                         std::uint8_t prefixLength, std::uint8_t scope)
{
    nlmsghdr* h = Start(r, type, flags, seq);
    auto* ifa = Extra<ifaddrmsg>(h);
    ifa->ifa_family = AF_INET;
    ifa->ifa_prefixlen = prefixLength;
    ifa->ifa_index = static_cast<std::uint32_t>(ifIndex);
    ifa->ifa_scope = scope;
    return h;
}

// The kernel refuses a valid lifetime of 0 and a preferred one longer than the valid one, so
// callers must keep 0 < valid and preferred <= valid.
void PutLifetime(nlmsghdr* h, std::uint32_t valid, std::uint32_t preferred)
{
    ifa_cacheinfo life{};
    life.ifa_prefered = preferred;
    life.ifa_valid = valid;
    mnl_attr_put(h, IFA_CACHEINFO, sizeof life, &life);
}

// Whether a whole message with the header T starts at msg, within len bytes.
template <class T>
bool Whole(const nlmsghdr* msg, std::size_t len)
{
    // The order matters: nlmsg_len may be read only once len is known to cover the 16-byte header.
    // For an address message the least length is 16 + 8 = 24.
    return len >= sizeof(nlmsghdr) && msg->nlmsg_len >= mnl_nlmsg_size(sizeof(T)) && msg->nlmsg_len <= len;
}

using AddressAttributes = const nlattr* [IFA_MAX + 1];

// The table behind data must have IFA_MAX + 1 entries. Types from a kernel newer than the headers
// are skipped, and a repeated attribute replaces the earlier one.
int CollectAttribute(const nlattr* a, void* data)
{
    const auto type = mnl_attr_get_type(a);
    if (type <= IFA_MAX)
        static_cast<const nlattr**>(data)[type] = a;
    return MNL_CB_OK;
}

// On failure value keeps what it held, which ReadAddressRecord uses to let defaults stand.
bool GetU32(const nlattr* a, std::uint32_t& value)
{
    if (!a || mnl_attr_get_payload_len(a) != sizeof value)
        return false;
    std::memcpy(&value, mnl_attr_get_payload(a), sizeof value);
    return true;
}

}  // namespace

bool IsMarked(const OwnAddress& own, const AddressRecord& record)
{
    // A reported protocol decides alone: an address with another protocol is not ours even if its
    // lifetimes happen to fit the signature.
    if (record.hasProto)
        return record.proto == own.proto;
    // Both lifetimes run down together, so the gap stays 1 as the address ages: 300/299 becomes
    // 120/119. If preferred were the larger, the unsigned difference would wrap to a huge number
    // and not match.
    return record.valid != kForever && record.valid <= own.maxLifetime
        && record.preferred != kForever && record.valid - record.preferred == kSignatureGap;
}

// With a maxLifetime of 600, a request for 1000 seconds gives 600/599, one for 300 gives 300/299,
// and one for 0 gives 2/1.
Lifetime MarkedLifetime(const OwnAddress& own, std::uint32_t validSeconds)
{
    if (validSeconds > own.maxLifetime)
        validSeconds = own.maxLifetime;
    // The floor of 2 keeps the preferred lifetime at 1 or more; at 0 the address would be
    // deprecated from the start. It is applied after the cap, so maxLifetime must be at least 2
    // for the result to stay within it and be recognised by IsMarked.
    if (validSeconds <= kSignatureGap)
        validSeconds = kSignatureGap + 1;
    return {validSeconds, validSeconds - kSignatureGap};
}

bool IsOwnAddress(const OwnAddress& own, const AddressRecord& record)
{
    // own is in host byte order and the record in network order, hence the conversion. The peer
    // address is not compared.
    return record.prefixLength == own.prefixLength && record.local == htonl(own.local);
}

Request BuildAddAddress(const OwnAddress& own, int ifIndex, bool renew, std::uint32_t seq,
                        std::uint32_t validSeconds)
{
    const auto flags = static_cast<std::uint16_t>(renew ? NLM_F_ACK | NLM_F_REPLACE
                                                        : NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL);
    Request r;
    nlmsghdr* h = AddressRequest(r, RTM_NEWADDR, flags, ifIndex, seq, own.prefixLength, RT_SCOPE_UNIVERSE);
    // Local and peer address are the same, as for any address that is not point-to-point.
    mnl_attr_put_u32(h, IFA_LOCAL, htonl(own.local));
    mnl_attr_put_u32(h, IFA_ADDRESS, htonl(own.local));
    mnl_attr_put_u32(h, IFA_BROADCAST, htonl(own.broadcast));
    mnl_attr_put_u8(h, IFA_PROTO, own.proto);
    const Lifetime life = MarkedLifetime(own, validSeconds);
    PutLifetime(h, life.valid, life.preferred);
    return Finish(r);
}

// The record's addresses are already in network byte order and go in unconverted. With every
// attribute and a 15-character label the request takes 112 bytes, well within the buffer.
Request BuildRestoreAddress(int ifIndex, const AddressRecord& record, bool replace, std::uint32_t seq)
{
    const auto flags = static_cast<std::uint16_t>(replace ? NLM_F_ACK | NLM_F_REPLACE
                                                          : NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL);
    Request r;
    nlmsghdr* h = AddressRequest(r, RTM_NEWADDR, flags, ifIndex, seq, record.prefixLength, record.scope);
    mnl_attr_put_u32(h, IFA_LOCAL, record.local);
    mnl_attr_put_u32(h, IFA_ADDRESS, record.address);
    if (record.hasBroadcast)
        mnl_attr_put_u32(h, IFA_BROADCAST, record.broadcast);
    // An empty label means that none was read, and the attribute is then left out.
    if (record.label[0] != '\0')
        mnl_attr_put_strz(h, IFA_LABEL, record.label);
    // The kernel sets the flags it derives (secondary, permanent, deprecated) itself.
    mnl_attr_put_u32(h, IFA_FLAGS, record.flags & ~std::uint32_t(IFA_F_SECONDARY | IFA_F_PERMANENT | IFA_F_DEPRECATED));
    // A protocol of 0 is the kernel's default; a replace must set it back all the same.
    if (record.hasProto || replace)
        mnl_attr_put_u8(h, IFA_PROTO, record.hasProto ? record.proto : 0);
    // As with the protocol, a replace writes 0 explicitly, so that a metric set in the meantime
    // does not stay behind.
    if (record.hasMetric || replace)
        mnl_attr_put_u32(h, IFA_RT_PRIORITY, record.hasMetric ? record.metric : 0);
    // These are the lifetimes that remained when the record was read. kForever passes through
    // unchanged and makes the address permanent again.
    PutLifetime(h, record.valid, record.preferred);
    return Finish(r);
}

// IFA_ADDRESS makes the kernel compare the prefix length too, so the same address under another
// prefix is left alone. The request does not carry the mark, so whether the address is ours has to
// be settled before it is sent.
Request BuildDeleteAddress(const OwnAddress& own, int ifIndex, std::uint32_t seq)
{
    Request r;
    nlmsghdr* h = AddressRequest(r, RTM_DELADDR, NLM_F_ACK, ifIndex, seq, own.prefixLength, RT_SCOPE_UNIVERSE);
    mnl_attr_put_u32(h, IFA_LOCAL, htonl(own.local));
    mnl_attr_put_u32(h, IFA_ADDRESS, htonl(own.local));
    return Finish(r);
}

Request BuildGetLink(int ifIndex, std::uint32_t seq)
{
    Request r;
    // No ACK is asked for: the RTM_NEWLINK answer itself ends the wait in OnMessage.
    nlmsghdr* h = Start(r, RTM_GETLINK, 0, seq);
    auto* ifi = Extra<ifinfomsg>(h);
    ifi->ifi_family = AF_UNSPEC;
    ifi->ifi_index = ifIndex;
    return Finish(r);
}

// The dump covers all interfaces; ReadAddressRecord later drops the messages about others.
Request BuildDumpAddresses(std::uint32_t seq)
{
    Request r;
    nlmsghdr* h = Start(r, RTM_GETADDR, NLM_F_DUMP, seq);
    Extra<ifaddrmsg>(h)->ifa_family = AF_INET;
    return Finish(r);
}

// Works on a local copy and assigns it at the end, so record is untouched whenever false is
// returned.
bool ReadAddressRecord(const nlmsghdr* msg, std::size_t len, int ifIndex, AddressRecord& record)
{
    if ((msg->nlmsg_type != RTM_NEWADDR && msg->nlmsg_type != RTM_DELADDR) || !Whole<ifaddrmsg>(msg, len))
        return false;
    const auto* ifa = Payload<ifaddrmsg>(msg);
    if (ifa->ifa_family != AF_INET || ifa->ifa_index != static_cast<std::uint32_t>(ifIndex))
        return false;
    AddressAttributes tb = {};
    if (mnl_attr_parse(msg, sizeof(ifaddrmsg), CollectAttribute, tb) != MNL_CB_OK)
        return false;
    AddressRecord r;
    r.prefixLength = ifa->ifa_prefixlen;
    r.scope = ifa->ifa_scope;
    r.flags = ifa->ifa_flags;
    // The header has room for only 8 flag bits. The 32-bit attribute replaces them when present;
    // otherwise GetU32 leaves them as they are.
    GetU32(tb[IFA_FLAGS], r.flags);
    const bool hasAddress = GetU32(tb[IFA_ADDRESS], r.address);
    // One of the two addresses is enough, and it then stands for both. A message with neither is
    // rejected.
    if (!GetU32(tb[IFA_LOCAL], r.local)) {
        if (!hasAddress)
            return false;
        r.local = r.address;
    } else if (!hasAddress) {
        r.address = r.local;
    }
    r.hasBroadcast = GetU32(tb[IFA_BROADCAST], r.broadcast);
    if (const nlattr* label = tb[IFA_LABEL]) {
        // The search for the terminator is bounded by the payload, so a label without one is not
        // read past its end.
        const std::size_t n = strnlen(static_cast<const char*>(mnl_attr_get_payload(label)),
                                      mnl_attr_get_payload_len(label));
        // A label of 16 characters or more is left empty rather than cut. A shorter one stays
        // terminated because r.label starts out zeroed.
        if (n < sizeof r.label)
            std::memcpy(r.label, mnl_attr_get_payload(label), n);
    }
    if (tb[IFA_PROTO] && mnl_attr_get_payload_len(tb[IFA_PROTO]) == 1) {
        r.hasProto = true;
        r.proto = mnl_attr_get_u8(tb[IFA_PROTO]);
    }
    // A longer structure is accepted and only the known part is copied. Without the attribute both
    // lifetimes stay at kForever, which never matches the lifetime signature.
    if (tb[IFA_CACHEINFO] && mnl_attr_get_payload_len(tb[IFA_CACHEINFO]) >= sizeof(ifa_cacheinfo)) {
        ifa_cacheinfo life{};
        std::memcpy(&life, mnl_attr_get_payload(tb[IFA_CACHEINFO]), sizeof life);
        r.valid = life.ifa_valid;
        r.preferred = life.ifa_prefered;
    }
    r.hasMetric = GetU32(tb[IFA_RT_PRIORITY], r.metric);
    record = r;
    return true;
}

// Only sets facts and never clears them, so the caller starts with fresh ones. RTM_DELADDR is
// refused, and others is not counted here.
bool ReadAddressMessage(const OwnAddress& own, const nlmsghdr* msg, std::size_t len, int ifIndex,
                        AddressFacts& facts)
{
    AddressRecord record;
    if (msg->nlmsg_type != RTM_NEWADDR || !ReadAddressRecord(msg, len, ifIndex, record)
        || !IsOwnAddress(own, record))
        return false;
    facts.present = true;
    facts.ours = IsMarked(own, record);
    facts.record = record;
    return true;
}

bool ReadLinkMessage(const nlmsghdr* msg, std::size_t len, int ifIndex, LinkFacts& facts)
{
    if (msg->nlmsg_type != RTM_NEWLINK || !Whole<ifinfomsg>(msg, len))
        return false;
    const auto* ifi = Payload<ifinfomsg>(msg);
    if (ifi->ifi_index != ifIndex)
        return false;
    facts.exists = true;
    facts.loopback = (ifi->ifi_flags & IFF_LOOPBACK) != 0;
    facts.up = (ifi->ifi_flags & IFF_UP) != 0;
    // An interface that is administratively down never counts as having carrier, whatever the
    // lower layer reports.
    facts.carrier = facts.up && (ifi->ifi_flags & IFF_LOWER_UP) != 0;
    return true;
}

// For an address message, a successful decode for this interface is the whole test; whether it is
// the own address does not matter.
bool ConcernsKeeper(const nlmsghdr* msg, std::size_t len, int ifIndex)
{
    switch (msg->nlmsg_type) {
    case RTM_NEWADDR:
    case RTM_DELADDR: {
        AddressRecord record;
        return ReadAddressRecord(msg, len, ifIndex, record);
    }
    case RTM_NEWLINK:
    case RTM_DELLINK:
        return Whole<ifinfomsg>(msg, len) && Payload<ifinfomsg>(msg)->ifi_index == ifIndex;
    default:
        return false;
    }
}

// ---- the socket ---------------------------------------------------------------------

Socket::~Socket()
{
    if (m_nl)
        mnl_socket_close(m_nl);
}

int Socket::Fd() const
{
    return m_nl ? mnl_socket_get_fd(m_nl) : -1;
}

// To be called once per Socket, since it overwrites m_nl. On failure m_nl is null again and Fd
// returns -1.
bool Socket::Open(std::uint32_t groups)
{
    m_nl = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
    if (!m_nl)
        return false;
    // The limit applies to each single receive, not to a whole exchange.
    timeval timeout{kReplyTimeoutSeconds, 0};
    bool ok = mnl_socket_bind(m_nl, groups, MNL_SOCKET_AUTOPID) == 0
        && setsockopt(Fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0;
    if (ok && groups) {
        int size = kEventQueueBytes;
        // SO_RCVBUFFORCE can exceed the system's limit but needs CAP_NET_ADMIN; without it the
        // plain option gets as much as the limit allows. The result of the second call is not
        // checked, because a smaller queue only makes lost events likelier, and ReadReplies
        // handles those.
        if (setsockopt(Fd(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            setsockopt(Fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    if (!ok) {
        mnl_socket_close(m_nl);
        m_nl = nullptr;
        return false;
    }
    // The kernel picks the port id during bind, so it can be read only now. OnMessage needs it to
    // recognise replies to this socket.
    m_portId = mnl_socket_get_portid(m_nl);
    return true;
}

int Socket::Send(const Request& request)
{
    for (;;) {
        const ssize_t n = mnl_socket_sendto(m_nl, request.bytes, request.size);
        if (n == static_cast<ssize_t>(request.size))
            return 0;
        if (n < 0 && errno == EINTR)
            continue;
        // A datagram is sent whole or not at all, so a short count is reported as an I/O error
        // instead of sending the rest.
        return n < 0 ? -errno : -EIO;
    }
}

namespace {

// One buffer per thread, shared by all sockets used on it, so a read must not start while another
// on the same thread is still working through its messages.
thread_local unsigned char t_buffer[kReceiveBuffer];

// What the reader sets when the awaited reply has come: its result.
thread_local int t_result = 0;

int OnEachMessage(const nlmsghdr* m, void* data)
{
    // libmnl has already checked that the message lies within the received bytes, so its own
    // length can serve as the bound.
    return static_cast<Socket*>(data)->OnMessage(m, m->nlmsg_len);
}

// Every message, the control ones included, goes to the socket's reader: an ACK or DONE
// is the awaited one only when its sequence number says so.
mnl_cb_t kControl[NLMSG_MIN_TYPE] = {
    nullptr, OnEachMessage, OnEachMessage, OnEachMessage, OnEachMessage, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

// Returns MNL_CB_STOP only for the message that completes the current request, with its result in
// t_result, and MNL_CB_OK to read on. Replies to this request go to m_link, m_dump or m_change;
// everything else is treated as an event.
int Socket::OnMessage(const nlmsghdr* m, std::size_t len)
{
    // A reply or the notification of a change this request made: both carry the
    // request's port id and sequence number.
    const bool awaited = m_want != Want::Events && m->nlmsg_seq == m_wantSeq && m->nlmsg_pid == m_portId;
    switch (m->nlmsg_type) {
    case NLMSG_ERROR:
        if (!awaited)
            return MNL_CB_OK;   // the late answer to a request that timed out
        // An ACK is an error message with code 0; a refusal carries a negative errno, such as
        // -EEXIST when an exclusive add finds the address in place.
        t_result = m->nlmsg_len >= mnl_nlmsg_size(sizeof(nlmsgerr)) ? Payload<nlmsgerr>(m)->error : -EIO;
        if (m_want == Want::Link && t_result == -ENODEV)
            t_result = 0;   // no such interface: the facts say so
        return MNL_CB_STOP;
    case NLMSG_DONE:
        if (!awaited)
            return MNL_CB_OK;
        t_result = 0;
        return MNL_CB_STOP;
    case RTM_NEWLINK:
    case RTM_DELLINK:
        if (awaited && m_want == Want::Link && ReadLinkMessage(m, len, m_wantIndex, *m_link)) {
            t_result = 0;
            return MNL_CB_STOP;
        }
        // A follow index of 0 means that no interface is followed, and events are then dropped.
        if (!awaited && m_follow && ConcernsKeeper(m, len, m_follow))
            m_concerned = true;
        return MNL_CB_OK;
    case RTM_NEWADDR:
    case RTM_DELADDR:
        break;
    default:
        return MNL_CB_OK;
    }

    AddressRecord record;
    // Parts of a dump describe the present state, not a change, so they fill m_dump without
    // setting m_concerned. The dump goes on until NLMSG_DONE.
    if (awaited && m_want == Want::Dump) {
        if (!ReadAddressRecord(m, len, m_wantIndex, record))
            return MNL_CB_OK;
        if (IsOwnAddress(m_own, record)) {
            m_dump->present = true;
            m_dump->ours = IsMarked(m_own, record);
            m_dump->record = record;
        } else {
            ++m_dump->others;
        }
        // Copied after each part about this interface, so m_seen ends up with the full count and
        // not just the first address.
        if (m_wantIndex == m_follow)
            m_seen = *m_dump;
        return MNL_CB_OK;
    }
    if (!m_follow || !ReadAddressRecord(m, len, m_follow, record))
        return MNL_CB_OK;
    // Any foreign change on the followed interface counts, even of another address. A change made
    // by the awaited request does not, since its caller learns of it through Change.
    if (!awaited)
        m_concerned = true;
    if (!IsOwnAddress(m_own, record))
        return MNL_CB_OK;
    const bool deleted = m->nlmsg_type == RTM_DELADDR;
    // The kernel queues this notification while it handles the request, ahead of the ACK that ends
    // the wait. Only the first one about the own address is kept. m_seen must be copied before the
    // update below, or before would show the state after the change.
    if (awaited && m_want == Want::Ack && m_change && !m_change->seen) {
        m_change->seen = true;
        m_change->deleted = deleted;
        m_change->record = record;
        m_change->before = m_seen;
    }
    // After a deletion present and ours are false, but record still holds the address as it was
    // last reported.
    m_seen.present = !deleted;
    m_seen.ours = !deleted && IsMarked(m_own, record);
    m_seen.record = record;
    return MNL_CB_OK;
}

// When blocking, runs until OnMessage stops it or an error or timeout occurs. Otherwise it handles
// what is queued and returns 0 once nothing is left. Callers set m_want and its target pointer
// first.
int Socket::ReadReplies(std::uint32_t seq, bool blocking)
{
    m_wantSeq = seq;
    for (;;) {
        if (!blocking) {
            pollfd p{Fd(), POLLIN, 0};
            // A timeout of 0 only asks whether something is there, so the receive below does not
            // wait.
            const int ready = poll(&p, 1, 0);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return ready < 0 ? -errno : 0;
        }
        const ssize_t n = mnl_socket_recvfrom(m_nl, t_buffer, sizeof t_buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOBUFS) {   // events were dropped: look at everything again
                m_concerned = true;
                continue;
            }
            // Each received datagram starts the timeout afresh, so a stream of events can stretch
            // the wait beyond five seconds.
            return errno == EAGAIN || errno == EWOULDBLOCK ? -ETIMEDOUT : -errno;
        }
        // Passing 0 for sequence number and port turns off libmnl's own checks, which would fail
        // on multicast events. OnMessage does the matching instead.
        const int rc = mnl_cb_run2(t_buffer, static_cast<std::size_t>(n), 0, 0, OnEachMessage, this, kControl,
                                   NLMSG_MIN_TYPE);
        if (rc == MNL_CB_STOP)
            return t_result;
        // OnMessage never returns an error, so this one comes from libmnl itself.
        if (rc == MNL_CB_ERROR)
            return errno == EINTR ? -EINTR : -EPROTO;   // EINTR: a dump was interrupted
    }
}

// Works on a copy, because the sequence number given to the builder is replaced by the socket's
// next one. The ACK flag is forced on, since ReadReplies would otherwise time out waiting for it.
int Socket::Transact(const Request& request, Change* change)
{
    Request copy = request;
    auto* h = reinterpret_cast<nlmsghdr*>(copy.bytes);
    h->nlmsg_seq = NextSeq();
    h->nlmsg_flags |= NLM_F_ACK;
    // Cleared before sending, so that after a failed send the caller finds seen false and no
    // leftovers.
    if (change)
        *change = Change{};
    if (int rc = Send(copy))
        return rc;
    m_want = Want::Ack;
    m_change = change;
    const int rc = ReadReplies(h->nlmsg_seq, true);
    // change belongs to the caller and may be gone after the return, so the pointer is dropped
    // before any later message is read.
    m_want = Want::Events;
    m_change = nullptr;
    return rc;
}

// A missing interface is not an error: the kernel's -ENODEV becomes 0, and facts.exists stays
// false.
int Socket::QueryLink(int ifIndex, LinkFacts& facts)
{
    facts = LinkFacts{};
    const Request r = BuildGetLink(ifIndex, NextSeq());
    if (int rc = Send(r))
        return rc;
    m_want = Want::Link;
    m_wantIndex = ifIndex;
    m_link = &facts;
    const int rc = ReadReplies(reinterpret_cast<const nlmsghdr*>(r.bytes)->nlmsg_seq, true);
    m_want = Want::Events;
    m_link = nullptr;
    return rc;
}

// The kernel flags a dump that was disturbed by a concurrent change, which arrives here as -EINTR.
// The dump is then repeated, up to five times in all, after which -EINTR is returned.
int Socket::QueryAddress(int ifIndex, AddressFacts& facts)
{
    int rc = -EINTR;
    for (int attempt = 0; attempt < 5 && rc == -EINTR; ++attempt) {
        // Each attempt starts from empty facts: two other addresses counted in an interrupted dump
        // and again in the next would otherwise make four. The new sequence number keeps leftover
        // parts out of the count.
        facts = AddressFacts{};
        const Request r = BuildDumpAddresses(NextSeq());
        if ((rc = Send(r)) != 0)
            return rc;
        m_want = Want::Dump;
        m_wantIndex = ifIndex;
        m_dump = &facts;
        rc = ReadReplies(reinterpret_cast<const nlmsghdr*>(r.bytes)->nlmsg_seq, true);
        m_want = Want::Events;
        m_dump = nullptr;
    }
    return rc;
}

int Socket::DrainEvents()
{
    // m_want is Events between requests, so no message counts as awaited and the sequence number 0
    // has no effect.
    const int rc = ReadReplies(0, false);
    const bool concerned = m_concerned;
    m_concerned = false;
    // A socket failure takes precedence over a noted event.
    return rc < 0 ? rc : concerned ? 1 : 0;
}

}  // namespace netlink
