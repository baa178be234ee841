// rtnetlink for one address a program owns, on libmnl: the requests as bytes, the
// kernel's answers and events read back in the order the kernel sent them, and a socket
// that tells which change a request of its own made. It knows no address of its own: the
// caller names the address, its prefix, its mark and its longest lifetime (OwnAddress).
// The address helper uses all of it; the wizard the read-only parts, to see what the
// kernel holds. libc and libmnl only.
//
// libmnl 1.0.4 (Debian libmnl0) imports from libc only socket calls, malloc/free,
// memcpy/memset/strlen, fprintf/fwrite (its debug printer) and __ctype_b_loc: no getenv,
// secure_getenv, fopen or open, and it has no constructor, so it reads neither the
// caller's environment nor any file (checked with nm -D and readelf on libmnl.so.0.2.0:
// its .init_array holds only the compiler's frame_dummy).
#pragma once

#include <cstddef>
#include <cstdint>

struct nlmsghdr;
struct mnl_socket;

namespace netlink {

// One request, built in place. 256 bytes hold the largest (a put-back with every
// attribute an address can carry).
struct Request {
    alignas(4) unsigned char bytes[256] = {};
    std::size_t size = 0;
};

inline constexpr std::uint32_t kForever = 0xffffffffu;   // INFINITY_LIFE_TIME

// The one address the caller adds, keeps and removes, and how it marks it as its own:
// the address protocol proto (IFA_PROTO), and, for kernels that keep no IFA_PROTO, a
// finite valid lifetime of at most maxLifetime seconds with the preferred one exactly
// one second shorter. Addresses in host byte order.
struct OwnAddress {
    std::uint32_t local = 0;
    std::uint32_t broadcast = 0;
    std::uint8_t prefixLength = 0;
    std::uint8_t proto = 0;
    std::uint32_t maxLifetime = 0;
};

// One IPv4 address as the kernel reports it: everything needed to put it back as it was.
// Addresses in network byte order.
struct AddressRecord {
    std::uint32_t local = 0;
    std::uint32_t address = 0;
    std::uint32_t broadcast = 0;
    bool hasBroadcast = false;
    std::uint8_t prefixLength = 0;
    std::uint8_t scope = 0;
    std::uint32_t flags = 0;          // IFA_FLAGS, or ifa_flags when that is missing
    char label[16] = {};              // IFA_LABEL, empty when none
    bool hasProto = false;            // IFA_PROTO reported at all
    std::uint8_t proto = 0;
    std::uint32_t valid = kForever;   // remaining lifetimes, seconds
    std::uint32_t preferred = kForever;
    bool hasMetric = false;           // IFA_RT_PRIORITY
    std::uint32_t metric = 0;
};

// Whether a record carries own's mark: IFA_PROTO own.proto, or, where the kernel reports
// no IFA_PROTO at all, the lifetime signature.
bool IsMarked(const OwnAddress& own, const AddressRecord& record);

// The own address on one interface, as a dump shows it.
struct AddressFacts {
    bool present = false;   // the address (and prefix) is on the interface
    bool ours = false;      // and carries our mark
    AddressRecord record;   // when present: what the kernel holds
    int others = 0;         // further IPv4 addresses on the interface
};

// The lifetimes given to the own address: valid (at most own.maxLifetime), and preferred
// one second shorter (the signature that marks it where the kernel keeps no IFA_PROTO).
struct Lifetime {
    std::uint32_t valid;
    std::uint32_t preferred;
};
Lifetime MarkedLifetime(const OwnAddress& own, std::uint32_t validSeconds);

// RTM_NEWADDR for own on ifIndex, marked (IFA_PROTO and the lifetime signature) with a
// valid lifetime of validSeconds (at most own.maxLifetime). renew false: NLM_F_CREATE |
// NLM_F_EXCL, so an address that is already there is never taken over. renew true:
// NLM_F_REPLACE, which only refreshes the lifetime of an existing address (the caller
// checks first that it is its own).
Request BuildAddAddress(const OwnAddress& own, int ifIndex, bool renew, std::uint32_t seq,
                        std::uint32_t validSeconds);
// RTM_NEWADDR that puts record back on ifIndex as it was: NLM_F_CREATE | NLM_F_EXCL, or
// NLM_F_REPLACE to restore the lifetime, protocol and metric of an address that is there.
Request BuildRestoreAddress(int ifIndex, const AddressRecord& record, bool replace, std::uint32_t seq);
// RTM_DELADDR for own on ifIndex.
Request BuildDeleteAddress(const OwnAddress& own, int ifIndex, std::uint32_t seq);
// RTM_GETLINK for one interface; RTM_GETADDR dump of the IPv4 addresses.
Request BuildGetLink(int ifIndex, std::uint32_t seq);
Request BuildDumpAddresses(std::uint32_t seq);

// Reads one RTM_NEWADDR or RTM_DELADDR message about an IPv4 address on ifIndex into
// record; false when it is not a whole one or about another interface. Reads only within
// len bytes.
bool ReadAddressRecord(const nlmsghdr* msg, std::size_t len, int ifIndex, AddressRecord& record);
// Whether record is own's address and prefix.
bool IsOwnAddress(const OwnAddress& own, const AddressRecord& record);

// Folds one RTM_NEWADDR message into facts when it is own's address on ifIndex. Returns
// true when the message is about that address. Reads only within len bytes.
bool ReadAddressMessage(const OwnAddress& own, const nlmsghdr* msg, std::size_t len, int ifIndex,
                        AddressFacts& facts);

struct LinkFacts {
    bool exists = false;
    bool loopback = false;
    bool up = false;
    bool carrier = false;   // IFF_LOWER_UP, counted only while up
};
// Reads one RTM_NEWLINK message about ifIndex; false when it is about another interface.
bool ReadLinkMessage(const nlmsghdr* msg, std::size_t len, int ifIndex, LinkFacts& facts);

// What a multicast message (RTM_NEWADDR, RTM_DELADDR, RTM_NEWLINK, RTM_DELLINK) means
// to the keeper of ifIndex: nothing, or a reason to look at the interface again (any
// IPv4 address on it, or the link itself).
bool ConcernsKeeper(const nlmsghdr* msg, std::size_t len, int ifIndex);

// What one request of this socket changed, as the kernel's own notification of it says
// (it carries the request's port id and sequence number), and what the event stream
// showed of the own address just before it.
struct Change {
    bool seen = false;        // the kernel reported a change of the own address
    bool deleted = false;     // RTM_DELADDR (else RTM_NEWADDR)
    AddressRecord record;     // the address as the notification shows it
    AddressFacts before;      // the address as the stream showed it before the change
};

// A NETLINK_ROUTE socket about the address own. groups 0: requests only. Otherwise also
// the multicast groups to listen to; the socket then follows the own address on the
// interface given to Follow through every message it reads, in the kernel's order, and
// a request's own notification tells what the request changed.
class Socket {
public:
    explicit Socket(const OwnAddress& own) : m_own(own) {}
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool Open(std::uint32_t groups);
    int Fd() const;
    void Follow(int ifIndex) { m_follow = ifIndex; }

    // Sends a request that asks for an ACK and returns 0 or the kernel's -errno. change,
    // when given, receives what the request changed of the followed address.
    int Transact(const Request& request, Change* change = nullptr);
    // The interface and the own address on it; 0 or -errno.
    int QueryLink(int ifIndex, LinkFacts& facts);
    int QueryAddress(int ifIndex, AddressFacts& facts);

    // Multicast socket: reads what has arrived. Returns 1 when something concerned
    // the followed interface (or messages were lost, so everything must be looked at
    // again), 0 when nothing did, -errno on a failure of the socket.
    int DrainEvents();
    // Whether events that concern the followed interface were read on the way while
    // waiting for replies: DrainEvents then returns 1 without anything new arriving.
    bool Pending() const { return m_concerned; }

    // For the reply readers: one message read from the socket.
    int OnMessage(const nlmsghdr* m, std::size_t rest);

private:
    int Send(const Request& request);
    int ReadReplies(std::uint32_t seq, bool blocking);
    std::uint32_t NextSeq() { return ++m_seq; }

    OwnAddress m_own;
    mnl_socket* m_nl = nullptr;
    std::uint32_t m_seq = 0;
    std::uint32_t m_portId = 0;
    int m_follow = 0;

    // What the message reader is after: the request's sequence number, what it gathers,
    // and what the stream says of the followed address.
    enum class Want { Ack, Link, Dump, Events };
    Want m_want = Want::Events;
    std::uint32_t m_wantSeq = 0;
    int m_wantIndex = 0;
    LinkFacts* m_link = nullptr;
    AddressFacts* m_dump = nullptr;
    Change* m_change = nullptr;
    AddressFacts m_seen;
    bool m_concerned = false;
};

}  // namespace netlink
