// The keeper's nftables table, on libnftnl: while the temporary address is kept, the
// flow from 192.168.253.10 to the device's TFTP port gets the kernel's TFTP conntrack
// helper, so the device's answers (from a port of their own) are RELATED and pass a
// stateful firewall of the PC's. Nothing of the PC's own rule sets is read or changed.
//
//   table ip zembrik {                       owned by the keeper's netlink socket
//     ct helper tftp { type "tftp" protocol udp; l3proto ip }
//     chain out {
//       type filter hook output priority filter; policy accept;
//       oif IFINDEX ip saddr 192.168.253.10 ip daddr 192.168.253.1 udp dport 69 ct helper set "tftp"
//     }
//   }
//
// libnftnl 1.2.4 (Debian libnftnl11) imports from libc only malloc/free, string and
// number formatting, strtoll/strtoull, time, sysconf, exit (its assertion and ABI-
// breakage paths) and printing to stderr, besides libmnl: no getenv, secure_getenv, fopen or
// open, and no constructor of its own (checked with nm -D and readelf on
// libnftnl.so.11.6.0; tests/support/netaddr-imports.sh keeps checking the imports).
#pragma once

struct mnl_socket;

namespace netaddr {

inline constexpr char kFirewallTable[] = "zembrik";

class Firewall {
public:
    Firewall() = default;
    ~Firewall();   // releases the table
    Firewall(const Firewall&) = delete;
    Firewall& operator=(const Firewall&) = delete;

    // Makes the table for interface ifIndex, owned by this object's socket (Linux 5.12+)
    // so that the kernel deletes it when the process ends in any way; where the kernel
    // refuses the owner flag, without it. A table of that name left without an owner
    // (by a keeper killed on an older kernel) is deleted first. Returns a NetResult and,
    // on a failure, why.
    unsigned Hold(int ifIndex, const char*& why);
    // Deletes the table when it is held and closes the socket.
    void Release();
    // Deletes a table of that name that has no owner (what a keeper killed on a kernel
    // before 5.12 leaves); an owned one belongs to a live keeper and stays. 0 or -errno.
    int DeleteLeftover();
    bool Held() const { return m_held; }
    bool Owned() const { return m_owned; }

private:
    bool OpenSocket();
    int Batch(bool owner, bool deleteFirst, int ifIndex, bool& tableRefused);
    int DeleteTable();
    int QueryTable(bool& exists, bool& owned);
    int ReadAcks(unsigned firstSeq, unsigned lastSeq, unsigned tableSeq, bool& tableRefused);

    mnl_socket* m_nl = nullptr;
    unsigned m_seq = 0;
    unsigned m_portId = 0;
    bool m_held = false;
    bool m_owned = false;
};

}  // namespace netaddr
