/*
 * Runs one rtnetlink request over a short-lived socket and passes each answer message to a
 * callback, with helpers that pick attributes out of such a message. The parsers store pointers
 * into the message rather than copies. Inside the callback these point into the receive buffer,
 * which the next datagram overwrites, so whatever must outlive the callback has to be copied out,
 * for instance with AttributeU32 or AttributeBytes.
 */
#include "netlink/Netlink.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <libmnl/libmnl.h>
#include <linux/netlink.h>
#include <memory>
#include <sys/socket.h>
#include <sys/time.h>
#include <vector>

namespace netlink {

namespace {

struct SocketCloser {
    void operator()(mnl_socket* nl) const { mnl_socket_close(nl); }
};

struct Walk {
    const std::function<void(const nlmsghdr*)>* each;
};

int EachMessage(const nlmsghdr* msg, void* data)
{
    (*static_cast<Walk*>(data)->each)(msg);
    // The callback cannot end the exchange: only the kernel's closing message or an error does.
    return MNL_CB_OK;
}

struct Table {
    const nlattr** table;
    unsigned count;
};

int EachAttribute(const nlattr* attr, void* data)
{
    auto* t = static_cast<Table*>(data);
    const unsigned type = mnl_attr_get_type(attr);
    // Types the table has no slot for are skipped: with a count of 4 the slots are 0 to 3, and an
    // attribute of type 4 is dropped.
    if (type < t->count)
        t->table[type] = attr;
    return MNL_CB_OK;
}

}  // namespace

void ParseAttributes(const nlmsghdr* msg, std::size_t headerSize, const nlattr** table, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        table[i] = nullptr;
    // With a 12-byte header a message needs at least 16 + 12 = 28 bytes; a shorter one leaves the
    // whole table null.
    if (msg->nlmsg_len < mnl_nlmsg_size(headerSize))
        return;
    Table t{table, count};
    mnl_attr_parse(msg, static_cast<unsigned>(headerSize), EachAttribute, &t);
}

void ParseNested(const nlattr* attr, const nlattr** table, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        table[i] = nullptr;
    Table t{table, count};
    mnl_attr_parse_nested(attr, EachAttribute, &t);
}

bool AttributeU32(const nlattr* attr, std::uint32_t& value)
{
    if (!attr || mnl_attr_get_payload_len(attr) != sizeof value)
        return false;
    value = mnl_attr_get_u32(attr);
    return true;
}

bool AttributeBytes(const nlattr* attr, void* out, std::size_t size)
{
    if (!attr || mnl_attr_get_payload_len(attr) != size)
        return false;
    std::memcpy(out, mnl_attr_get_payload(attr), size);
    return true;
}

const void* Payload(const nlattr* attr)
{
    return mnl_attr_get_payload(attr);
}

std::size_t PayloadLength(const nlattr* attr)
{
    return mnl_attr_get_payload_len(attr);
}

bool NetlinkRequest(std::uint16_t type, const void* header, std::size_t headerSize, bool dump,
                    const std::function<void(const nlmsghdr*)>& each)
{
    std::unique_ptr<mnl_socket, SocketCloser> nl(mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC));
    if (!nl || mnl_socket_bind(nl.get(), 0, MNL_SOCKET_AUTOPID) < 0)
        return false;
    // The kernel answers at once; a lookup must never hang the caller.
    const timeval limit{1, 0};
    if (setsockopt(mnl_socket_get_fd(nl.get()), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0)
        return false;

    // The netlink header takes 16 of these bytes, so the caller's fixed header must fit in the
    // remaining 240.
    alignas(nlmsghdr) char request[256];
    nlmsghdr* msg = mnl_nlmsg_put_header(request);
    msg->nlmsg_type = type;
    // A dump closes with NLMSG_DONE by itself. A single request needs the ACK as its end mark, or
    // the loop below would wait on until the receive timeout.
    msg->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | (dump ? NLM_F_DUMP : NLM_F_ACK));
    const auto seq = static_cast<std::uint32_t>(time(nullptr));
    msg->nlmsg_seq = seq;
    std::memcpy(mnl_nlmsg_put_extra_header(msg, headerSize), header, headerSize);
    if (mnl_socket_sendto(nl.get(), msg, msg->nlmsg_len) < 0)
        return false;

    const unsigned portId = mnl_socket_get_portid(nl.get());
    // Large enough for any one datagram of a dump (the kernel fills up to 32 KiB).
    std::vector<char> buffer(32768);
    Walk walk{&each};
    for (;;) {
        const ssize_t n = mnl_socket_recvfrom(nl.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        // The receive timeout also ends here, as -1 with EAGAIN.
        if (n <= 0)
            return false;
        // libmnl treats a message with a foreign sequence number or port as an error, not as
        // something to skip. Any result other than stop or error means that more datagrams follow.
        const int rc = mnl_cb_run(buffer.data(), static_cast<std::size_t>(n), seq, portId, EachMessage, &walk);
        if (rc == MNL_CB_STOP)
            return true;
        if (rc == MNL_CB_ERROR)
            return false;
    }
}

}  // namespace netlink
