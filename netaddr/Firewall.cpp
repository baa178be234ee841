/*
 * Talks to nf_tables over one netfilter netlink socket to install, look up and delete a small
 * table that attaches a conntrack helper to one UDP flow. Hold opens the socket, asks whether the
 * table exists, then sends the whole rule set as a single batch, which the kernel applies
 * completely or not at all. Results come back as acknowledgements, matched to requests by the port
 * id and the running sequence number that the methods share. Release deletes the table only while
 * it is marked held, then closes the socket, so it also serves as the cleanup of failed calls.
 */
#include "netaddr/Firewall.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <libmnl/libmnl.h>
#include <libnftnl/chain.h>
#include <libnftnl/expr.h>
#include <libnftnl/object.h>
#include <libnftnl/rule.h>
#include <libnftnl/table.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "netaddr/Hooks.h"
#include "platform/AddressHelper.h"
#include "platform/Addresses.h"

namespace netaddr {

namespace {

constexpr char kChain[] = "out";
constexpr char kHelperObject[] = "tftp";
constexpr std::uint16_t kTftpPort = 69;
constexpr int kReplyTimeoutSeconds = 5;
constexpr std::size_t kBufferSize = 16384;

std::uint32_t Address(const char* text)
{
    std::uint32_t a = 0;
    platform::ParseIPv4(text, a);
    return htonl(a);
}

// An nfnetlink message type carries the subsystem in its high byte and the message in its low
// byte; QueryTable needs this form to recognise a table in a reply.
std::uint16_t NftType(int message)
{
    return static_cast<std::uint16_t>((NFNL_SUBSYS_NFTABLES << 8) | message);
}

// Owns one libnftnl object for the length of a block.
template <class T, void (*Free)(const T*)>
struct Owned {
    T* p;
    explicit Owned(T* object) : p(object) {}
    ~Owned()
    {
        if (p)
            Free(p);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
};
using Table = Owned<nftnl_table, nftnl_table_free>;
using Chain = Owned<nftnl_chain, nftnl_chain_free>;
using Rule = Owned<nftnl_rule, nftnl_rule_free>;
using Object = Owned<nftnl_obj, nftnl_obj_free>;

nftnl_table* NewTable(std::uint32_t flags)
{
    nftnl_table* t = nftnl_table_alloc();
    if (!t)
        return nullptr;
    nftnl_table_set_u32(t, NFTNL_TABLE_FAMILY, NFPROTO_IPV4);
    nftnl_table_set_str(t, NFTNL_TABLE_NAME, kFirewallTable);
    if (flags)
        nftnl_table_set_u32(t, NFTNL_TABLE_FLAGS, flags);
    return t;
}

void AddExpr(nftnl_rule* r, nftnl_expr* e)
{
    if (e)
        nftnl_rule_add_expr(r, e);
}

// Loads packet metadata into register 1, which the Equal added right after it tests; each load
// must therefore be followed by its own comparison before the next load overwrites the register.
nftnl_expr* Meta(std::uint32_t key)
{
    nftnl_expr* e = nftnl_expr_alloc("meta");
    if (e) {
        nftnl_expr_set_u32(e, NFTNL_EXPR_META_KEY, key);
        nftnl_expr_set_u32(e, NFTNL_EXPR_META_DREG, NFT_REG_1);
    }
    return e;
}

nftnl_expr* Payload(std::uint32_t base, std::uint32_t offset, std::uint32_t len)
{
    nftnl_expr* e = nftnl_expr_alloc("payload");
    if (e) {
        nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_BASE, base);
        nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_OFFSET, offset);
        nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_LEN, len);
        nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_DREG, NFT_REG_1);
    }
    return e;
}

// Ends the rule's evaluation for a packet when register 1 differs from data, so the expressions
// behind it run only for packets that matched so far. The bytes are compared as they lie in
// memory.
nftnl_expr* Equal(const void* data, std::uint32_t len)
{
    nftnl_expr* e = nftnl_expr_alloc("cmp");
    if (e) {
        nftnl_expr_set_u32(e, NFTNL_EXPR_CMP_SREG, NFT_REG_1);
        nftnl_expr_set_u32(e, NFTNL_EXPR_CMP_OP, NFT_CMP_EQ);
        nftnl_expr_set(e, NFTNL_EXPR_CMP_DATA, data, len);
    }
    return e;
}

// oif IFINDEX ip saddr 192.168.253.10 ip daddr 192.168.253.1 udp dport 69 ct helper set "tftp"
nftnl_rule* NewRule(int ifIndex)
{
    nftnl_rule* r = nftnl_rule_alloc();
    if (!r)
        return nullptr;
    nftnl_rule_set_u32(r, NFTNL_RULE_FAMILY, NFPROTO_IPV4);
    nftnl_rule_set_str(r, NFTNL_RULE_TABLE, kFirewallTable);
    nftnl_rule_set_str(r, NFTNL_RULE_CHAIN, kChain);
    // The kernel loads the interface index as a host-order integer, so unlike the addresses and
    // the port it is not byte-swapped.
    const auto oif = static_cast<std::uint32_t>(ifIndex);
    const std::uint32_t source = Address(platform::kTemporaryAddress);
    const std::uint32_t device = Address(platform::kFactoryDeviceAddress);
    const std::uint8_t udp = IPPROTO_UDP;
    const std::uint16_t port = htons(kTftpPort);
    AddExpr(r, Meta(NFT_META_OIF));
    AddExpr(r, Equal(&oif, sizeof oif));
    AddExpr(r, Payload(NFT_PAYLOAD_NETWORK_HEADER, 12, 4));   // iphdr.saddr
    AddExpr(r, Equal(&source, sizeof source));
    AddExpr(r, Payload(NFT_PAYLOAD_NETWORK_HEADER, 16, 4));   // iphdr.daddr
    AddExpr(r, Equal(&device, sizeof device));
    // The protocol test comes before the port load, since bytes 2 and 3 of the transport header
    // are the UDP destination port only once the protocol is known.
    AddExpr(r, Meta(NFT_META_L4PROTO));
    AddExpr(r, Equal(&udp, sizeof udp));
    AddExpr(r, Payload(NFT_PAYLOAD_TRANSPORT_HEADER, 2, 2));  // udphdr.dest
    AddExpr(r, Equal(&port, sizeof port));
    nftnl_expr* helper = nftnl_expr_alloc("objref");
    if (helper) {
        nftnl_expr_set_u32(helper, NFTNL_EXPR_OBJREF_IMM_TYPE, NFT_OBJECT_CT_HELPER);
        nftnl_expr_set_str(helper, NFTNL_EXPR_OBJREF_IMM_NAME, kHelperObject);
    }
    AddExpr(r, helper);
    return r;
}

unsigned CodeOf(int error)
{
    return error == -EPERM || error == -EACCES ? platform::kNetNotPermitted : platform::kNetFailed;
}

}  // namespace

Firewall::~Firewall()
{
    Release();
}

// Collects acknowledgements until the one for lastSeq arrives and returns the first error seen,
// since once one message has failed, later ones often fail merely as a consequence. tableRefused
// is only ever set here, not cleared, so the caller must initialise it.
int Firewall::ReadAcks(unsigned firstSeq, unsigned lastSeq, unsigned tableSeq, bool& tableRefused)
{
    alignas(nlmsghdr) static unsigned char buf[kBufferSize];
    int first = 0;
    for (;;) {
        const ssize_t n = mnl_socket_recvfrom(m_nl, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (first)
                return first;
            return errno == EAGAIN || errno == EWOULDBLOCK ? -ETIMEDOUT : -errno;
        }
        int rest = static_cast<int>(n);
        for (auto* m = reinterpret_cast<const nlmsghdr*>(buf); mnl_nlmsg_ok(m, rest); m = mnl_nlmsg_next(m, &rest)) {
            if (m->nlmsg_pid != m_portId || m->nlmsg_type != NLMSG_ERROR)
                continue;
            // An acknowledgement is an error message with code 0; one too short to carry a code
            // counts as -EIO.
            const int error = m->nlmsg_len >= mnl_nlmsg_size(sizeof(nlmsgerr))
                ? static_cast<const nlmsgerr*>(mnl_nlmsg_get_payload(m))->error : -EIO;
            if (error && m->nlmsg_seq == tableSeq)
                tableRefused = true;
            if (error && !first)
                first = error;
            // Every message of the batch is answered in order, the last one last; an
            // error about the batch itself (no permission) is the only answer.
            if (m->nlmsg_seq == lastSeq || (error && (m->nlmsg_seq < firstSeq || m->nlmsg_seq > lastSeq)))
                return first;
        }
    }
}

// Builds and sends one transaction: optional deletion of the old table, then table, helper object,
// chain and rule, in that order because each later part refers to something before it. On a
// failure nothing of it takes effect, including the deletion.
int Firewall::Batch(bool owner, bool deleteFirst, int ifIndex, bool& tableRefused)
{
    alignas(nlmsghdr) static char buf[kBufferSize];
    mnl_nlmsg_batch* batch = mnl_nlmsg_batch_start(buf, sizeof buf);
    if (!batch)
        return -ENOMEM;
    const auto next = [&] { mnl_nlmsg_batch_next(batch); };
    const auto at = [&] { return static_cast<char*>(mnl_nlmsg_batch_current(batch)); };
    nftnl_batch_begin(at(), ++m_seq);
    next();
    // On a new object QueryTable used number 1 and the batch start took 2, so firstSeq is 3.
    // Without a deletion, table, object, chain and rule get 3 to 6; with one they get 4 to 7
    // behind it, so tableSeq is not always firstSeq.
    const unsigned firstSeq = m_seq + 1;

    Table old(NewTable(0));
    Table table(NewTable(owner ? TableOwnerFlag() : 0));
    Object helper(nftnl_obj_alloc());
    Chain chain(nftnl_chain_alloc());
    Rule rule(NewRule(ifIndex));
    if (!old.p || !table.p || !helper.p || !chain.p || !rule.p) {
        mnl_nlmsg_batch_stop(batch);
        return -ENOMEM;
    }
    if (deleteFirst) {
        nlmsghdr* h = nftnl_nlmsg_build_hdr(at(), NFT_MSG_DELTABLE, NFPROTO_IPV4, NLM_F_ACK, ++m_seq);
        nftnl_table_nlmsg_build_payload(h, old.p);
        next();
    }
    const unsigned tableSeq = ++m_seq;
    nlmsghdr* h = nftnl_nlmsg_build_hdr(at(), NFT_MSG_NEWTABLE, NFPROTO_IPV4, NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK,
                                        tableSeq);
    nftnl_table_nlmsg_build_payload(h, table.p);
    next();

    nftnl_obj_set_str(helper.p, NFTNL_OBJ_TABLE, kFirewallTable);
    nftnl_obj_set_str(helper.p, NFTNL_OBJ_NAME, kHelperObject);
    nftnl_obj_set_u32(helper.p, NFTNL_OBJ_TYPE, NFT_OBJECT_CT_HELPER);
    nftnl_obj_set_str(helper.p, NFTNL_OBJ_CT_HELPER_NAME, "tftp");
    nftnl_obj_set_u16(helper.p, NFTNL_OBJ_CT_HELPER_L3PROTO, NFPROTO_IPV4);
    nftnl_obj_set_u8(helper.p, NFTNL_OBJ_CT_HELPER_L4PROTO, IPPROTO_UDP);
    h = nftnl_nlmsg_build_hdr(at(), NFT_MSG_NEWOBJ, NFPROTO_IPV4, NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK, ++m_seq);
    nftnl_obj_nlmsg_build_payload(h, helper.p);
    next();

    nftnl_chain_set_str(chain.p, NFTNL_CHAIN_TABLE, kFirewallTable);
    nftnl_chain_set_str(chain.p, NFTNL_CHAIN_NAME, kChain);
    nftnl_chain_set_u32(chain.p, NFTNL_CHAIN_HOOKNUM, NF_INET_LOCAL_OUT);
    nftnl_chain_set_s32(chain.p, NFTNL_CHAIN_PRIO, 0);   // priority filter
    nftnl_chain_set_str(chain.p, NFTNL_CHAIN_TYPE, "filter");
    nftnl_chain_set_u32(chain.p, NFTNL_CHAIN_POLICY, NF_ACCEPT);
    h = nftnl_nlmsg_build_hdr(at(), NFT_MSG_NEWCHAIN, NFPROTO_IPV4, NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK, ++m_seq);
    nftnl_chain_nlmsg_build_payload(h, chain.p);
    next();

    h = nftnl_nlmsg_build_hdr(at(), NFT_MSG_NEWRULE, NFPROTO_IPV4, NLM_F_CREATE | NLM_F_APPEND | NLM_F_ACK, ++m_seq);
    nftnl_rule_nlmsg_build_payload(h, rule.p);
    next();
    // Taken before the batch end gets its number: the end message asks for no acknowledgement, so
    // waiting for it would run into the timeout.
    const unsigned lastSeq = m_seq;

    nftnl_batch_end(at(), ++m_seq);
    next();
    const ssize_t sent = mnl_socket_sendto(m_nl, mnl_nlmsg_batch_head(batch), mnl_nlmsg_batch_size(batch));
    mnl_nlmsg_batch_stop(batch);
    if (sent < 0)
        return -errno;
    return ReadAcks(firstSeq, lastSeq, tableSeq, tableRefused);
}

// Sends the deletion as a batch of its own because nf_tables accepts changes only between a batch
// begin and end. Deleting the table also removes its chain, rule and helper object.
int Firewall::DeleteTable()
{
    alignas(nlmsghdr) static char buf[1024];
    mnl_nlmsg_batch* batch = mnl_nlmsg_batch_start(buf, sizeof buf);
    Table table(NewTable(0));
    if (!batch || !table.p) {
        if (batch)
            mnl_nlmsg_batch_stop(batch);
        return -ENOMEM;
    }
    nftnl_batch_begin(static_cast<char*>(mnl_nlmsg_batch_current(batch)), ++m_seq);
    mnl_nlmsg_batch_next(batch);
    const unsigned seq = ++m_seq;
    nlmsghdr* h = nftnl_nlmsg_build_hdr(static_cast<char*>(mnl_nlmsg_batch_current(batch)), NFT_MSG_DELTABLE,
                                        NFPROTO_IPV4, NLM_F_ACK, seq);
    nftnl_table_nlmsg_build_payload(h, table.p);
    mnl_nlmsg_batch_next(batch);
    nftnl_batch_end(static_cast<char*>(mnl_nlmsg_batch_current(batch)), ++m_seq);
    mnl_nlmsg_batch_next(batch);
    const ssize_t sent = mnl_socket_sendto(m_nl, mnl_nlmsg_batch_head(batch), mnl_nlmsg_batch_size(batch));
    mnl_nlmsg_batch_stop(batch);
    if (sent < 0)
        return -errno;
    bool refused = false;
    return ReadAcks(seq, seq, seq, refused);
}

int Firewall::QueryTable(bool& exists, bool& owned)
{
    exists = owned = false;
    Table table(NewTable(0));
    if (!table.p)
        return -ENOMEM;
    alignas(nlmsghdr) static char buf[kBufferSize];
    const unsigned seq = ++m_seq;
    // For an existing table the kernel sends the table and then an acknowledgement with code 0.
    // Asking for that acknowledgement gives the loop below one way to end, whether the table was
    // found or not.
    nlmsghdr* h = nftnl_nlmsg_build_hdr(buf, NFT_MSG_GETTABLE, NFPROTO_IPV4, NLM_F_ACK, seq);
    nftnl_table_nlmsg_build_payload(h, table.p);
    if (mnl_socket_sendto(m_nl, h, h->nlmsg_len) < 0)
        return -errno;
    for (;;) {
        const ssize_t n = mnl_socket_recvfrom(m_nl, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? -ETIMEDOUT : -errno;
        }
        int rest = static_cast<int>(n);
        for (auto* m = reinterpret_cast<const nlmsghdr*>(buf); mnl_nlmsg_ok(m, rest); m = mnl_nlmsg_next(m, &rest)) {
            if (m->nlmsg_seq != seq || m->nlmsg_pid != m_portId)
                continue;
            if (m->nlmsg_type == NLMSG_ERROR) {
                const int error = m->nlmsg_len >= mnl_nlmsg_size(sizeof(nlmsgerr))
                    ? static_cast<const nlmsgerr*>(mnl_nlmsg_get_payload(m))->error : -EIO;
                return error == -ENOENT ? 0 : error;
            }
            if (m->nlmsg_type == NftType(NFT_MSG_NEWTABLE)) {
                Table found(nftnl_table_alloc());
                if (found.p && nftnl_table_nlmsg_parse(m, found.p) == 0) {
                    exists = true;
                    owned = nftnl_table_is_set(found.p, NFTNL_TABLE_FLAGS)
                        && (nftnl_table_get_u32(found.p, NFTNL_TABLE_FLAGS) & NFT_TABLE_F_OWNER) != 0;
                }
            }
        }
    }
}

bool Firewall::OpenSocket()
{
    // Releasing first lets an object be reused: a table still held is deleted through the old
    // socket before that is replaced.
    Release();
    m_nl = mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC);
    timeval timeout{kReplyTimeoutSeconds, 0};
    if (!m_nl || mnl_socket_bind(m_nl, 0, MNL_SOCKET_AUTOPID) != 0
        || setsockopt(mnl_socket_get_fd(m_nl), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        Release();
        return false;
    }
    m_portId = mnl_socket_get_portid(m_nl);
    return true;
}

// m_held is false after OpenSocket, so the Release at the end only closes the socket. An owned
// table is left alone and still gives 0.
int Firewall::DeleteLeftover()
{
    if (!OpenSocket())
        return -EIO;
    bool exists = false, owned = false;
    int rc = QueryTable(exists, owned);
    if (rc == 0 && exists && !owned)
        rc = DeleteTable();
    Release();
    return rc;
}

unsigned Firewall::Hold(int ifIndex, const char*& why)
{
    if (!OpenSocket()) {
        why = "cannot open a netfilter netlink socket";
        return platform::kNetFailed;
    }
    bool exists = false, owned = false;
    int rc = QueryTable(exists, owned);
    if (rc == 0 && exists && owned) {
        why = "another keeper holds the firewall table";
        Release();
        return platform::kNetFailed;
    }
    bool tableRefused = false;
    if (rc == 0)
        rc = Batch(true, exists, ifIndex, tableRefused);
    // A kernel before 5.12 knows no owner flag: the table is then deleted at the end, and
    // by the next keeper when this one is killed.
    if (tableRefused && (rc == -EINVAL || rc == -EOPNOTSUPP)) {
        tableRefused = false;
        // The refused batch changed nothing, so exists still holds and the deletion of a leftover
        // table must again be part of the retry.
        rc = Batch(false, exists, ifIndex, tableRefused);
        m_owned = false;
    } else {
        m_owned = rc == 0;
    }
    if (rc != 0) {
        why = std::strerror(-rc);
        Release();
        return CodeOf(rc);
    }
    // Set only once the kernel has accepted the batch: the failure paths above call Release with
    // m_held false and so never delete a table this object did not make.
    m_held = true;
    return platform::kNetOk;
}

void Firewall::Release()
{
    // Deletion comes before the close because it needs this socket, and an owned table can be
    // deleted only through the socket that owns it. A second call finds no socket and changes
    // nothing.
    if (m_held && m_nl)
        DeleteTable();
    m_held = false;
    m_owned = false;
    if (m_nl)
        mnl_socket_close(m_nl);
    m_nl = nullptr;
}

}  // namespace netaddr
