// rtnetlink for the temporary address, with libc alone: the helper's requests as bytes,
// the kernel's answers read back, and a socket that sends one request and reads its ACK.
// No library that reads the caller's environment or files is involved, so the helper can
// hold CAP_NET_ADMIN safely. The wizard uses the read-only parts to see what the kernel
// holds.
#pragma once

#include <cstddef>
#include <cstdint>

struct nlmsghdr;

namespace netaddr {

// One request, built in place. 128 bytes hold the largest (an add with five attributes).
struct Request {
    alignas(4) unsigned char bytes[128] = {};
    std::size_t size = 0;
};

// RTM_NEWADDR for 192.168.253.10/24 on ifIndex, marked as ours (IFA_PROTO) and with the
// helper's finite lifetime. renew false: NLM_F_CREATE | NLM_F_EXCL, so an address that is
// already there is never taken over. renew true: NLM_F_REPLACE, which only refreshes the
// lifetime of an existing address (the caller checks first that it is ours).
Request BuildAddAddress(int ifIndex, bool renew, std::uint32_t seq);
// RTM_DELADDR for 192.168.253.10/24 on ifIndex.
Request BuildDeleteAddress(int ifIndex, std::uint32_t seq);
// RTM_GETLINK for one interface; RTM_GETADDR dump of the IPv4 addresses.
Request BuildGetLink(int ifIndex, std::uint32_t seq);
Request BuildDumpAddresses(std::uint32_t seq);

// The helper's address on one interface, as a dump shows it.
struct AddressFacts {
    bool present = false;   // 192.168.253.10/24 is on the interface
    bool ours = false;      // and carries our mark
};
// Folds one RTM_NEWADDR message into facts when it is the helper's address on ifIndex.
// Returns true when the message is about that address. Reads only within len bytes.
bool ReadAddressMessage(const nlmsghdr* msg, std::size_t len, int ifIndex, AddressFacts& facts);

struct LinkFacts {
    bool exists = false;
    bool loopback = false;
    bool up = false;
    bool carrier = false;   // IFF_LOWER_UP, counted only while up
};
// Reads one RTM_NEWLINK message about ifIndex; false when it is about another interface.
bool ReadLinkMessage(const nlmsghdr* msg, std::size_t len, int ifIndex, LinkFacts& facts);

// What a multicast message (RTM_NEWADDR, RTM_DELADDR, RTM_NEWLINK, RTM_DELLINK) means
// to the keeper of ifIndex: nothing, or a reason to look at the address again.
bool ConcernsKeeper(const nlmsghdr* msg, std::size_t len, int ifIndex);

// A NETLINK_ROUTE socket. groups 0: requests only; otherwise the multicast groups to
// listen to, non-blocking.
class Socket {
public:
    Socket() = default;
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool Open(std::uint32_t groups);
    int Fd() const { return m_fd; }

    // Sends a request that asks for an ACK and returns 0 or the kernel's -errno.
    int Transact(const Request& request);
    // The interface and the helper's address on it; 0 or -errno.
    int QueryLink(int ifIndex, LinkFacts& facts);
    int QueryAddress(int ifIndex, AddressFacts& facts);

    // Multicast socket: reads what has arrived. Returns 1 when something concerned
    // ifIndex (or messages were lost, so everything must be looked at again), 0 when
    // nothing did, -errno on a failure of the socket.
    int DrainEvents(int ifIndex);

private:
    int Send(const Request& request);
    std::uint32_t NextSeq() { return ++m_seq; }
    int m_fd = -1;
    std::uint32_t m_seq = 0;
    std::uint32_t m_portId = 0;
};

}  // namespace netaddr
