// The contract between the wizard and its address helper zembrik-netaddr: the command
// lines, the line protocol of a keeper, the address's mark and lifetimes, and the result
// codes. Reading the routing table needs no privilege; adding and removing an address
// needs CAP_NET_ADMIN, which the wizard itself never holds: both run in the small helper,
// which knows exactly one address (192.168.253.10/24, platform/Addresses.h) and these
// operations. The standard library only: the helper, on libc, shares this header.
#pragma once

namespace platform {

// ---- the helper's contract ------------------------------------------------------------
// Command lines, IFINDEX in decimal, 1 to 2^31-1, without sign, spaces or leading zeros:
//
//   zembrik-netaddr add IFINDEX      adds the address once and exits
//   zembrik-netaddr remove IFINDEX   removes it, when it is ours, and a firewall table
//                                    left without owner, and exits
//   zembrik-netaddr keep IFINDEX     adds it and keeps it for as long as stdin is open,
//                                    and holds the firewall table meanwhile
//   zembrik-netaddr check IFINDEX    changes nothing: exits 0 when it could add the
//                                    address there (CAP_NET_ADMIN effective, the
//                                    interface exists and is not loopback), else 5 or 2
//
// add, remove and check print nothing on success and exit 0; otherwise they exit with one
// of the codes below and say why on stderr. keep talks over stdin and stdout in lines:
//   stdout "added"            the address is on the interface (first line on success)
//   stdout "present"          first line instead of "added": a 192.168.253.10/24 that is
//                             not ours is already there (the person's). The keeper holds
//                             only the firewall table and never touches that address
//   stdout "error N"          the first add failed with code N; the helper exits N
//   stdout "firewall-failed N"  right after "added" or "present": the table could not be
//                             made (code N); the keeper goes on with the address
//   stdin  "remove"           remove it now; answered "removed" (then exit 0),
//                             "error 4" (nothing of ours was there, "present" included;
//                             exit 4) or "error N" (the removal failed; the helper keeps
//                             the address and waits for the next "remove"). The table
//                             goes before "removed" or "error 4" is written
//   stdout "restored"         someone removed it and the helper put it back
//   stdout "renew-failed N"   a renewal of its lifetime failed with code N
//   stdout "taken"            another 192.168.253.10/24, not ours, stands in its place
// End of stdin (the wizard ended or died) and SIGTERM: remove the address (when ours) and
// the table, then exit 0.
//
// The firewall table: "table ip zembrik" with a ct helper "tftp" (udp, l3proto ip) and an
// output chain whose one rule gives the flow oif IFINDEX, 192.168.253.10 ->
// 192.168.253.1, udp dport 69 that helper, so that the device's answers from a new port
// are RELATED and pass a stateful firewall of the PC's. It is made before the first line
// is written, owned by the keeper's netlink socket (Linux 5.12+), so the kernel deletes it
// when the keeper ends in any way, kill -9 included; where the kernel refuses the owner
// flag it is made without and deleted at the end, and a keeper deletes at its start a
// table of that name that has no owner. No other table or rule is read or changed.
//
// The mark: every address the helper adds carries the address protocol kHelperAddressProto
// (IFA_PROTO, kept by the kernel with the address and shown by "ip -d addr"), and a
// lifetime of kHelperLifetimeSeconds, renewed every kHelperRenewSeconds while kept, so
// that the kernel removes it by itself when nobody keeps it any more (kill -9, a crash,
// a hang; "ip addr" shows it "dynamic"). The helper renews and removes only an address
// with that mark: a 192.168.253.10/24 configured by a person or a network manager has
// another protocol (0 unless its tool sets one) and is never changed or removed.
//
// Kernels before 5.18 keep and report no IFA_PROTO (nor does a newer one for protocol
// 0), so the lifetimes carry a second mark: the helper's preferred lifetime is exactly
// one second shorter than its valid one. The kernel counts both down from the same moment,
// so the gap lasts as long as the address. An address without IFA_PROTO counts as ours
// only with a finite valid lifetime of at most kHelperLifetimeSeconds and preferred ==
// valid - 1: a hand-set address is forever, and DHCP clients and network managers give
// theirs equal valid and preferred lifetimes (the lease), so neither matches. An address
// that reports another protocol is never ours.
//
// Network managers: NetworkManager drops every IPv4 address some seconds after the
// carrier goes and puts its own back 20-40 ms after it returns; an address of ours that
// is there before its own makes it adopt the device as configured from outside, and it
// then never re-activates its profile. So after the carrier returns, when the interface
// held other IPv4 addresses before they went, the keeper puts its address back only once
// one of them is back (or after 5 s); when it held none, 1 s after the carrier returned.
// A put-back while the carrier stayed up (a person's "ip addr del") is at once.
inline constexpr char kAddressHelperName[] = "zembrik-netaddr";
inline constexpr unsigned char kHelperAddressProto = 0x5a;   // 'Z'
inline constexpr unsigned kHelperLifetimeSeconds = 120;
inline constexpr unsigned kHelperRenewSeconds = 30;

// Results of the address operations; 1 to 6 are also the helper's exit codes.
enum NetResult : unsigned {
    kNetOk = 0,
    kNetUsage = 1,             // not one of the three command lines
    kNetNoInterface = 2,       // no interface with that index, or loopback, or down
    kNetAddressExists = 3,     // add: the interface already holds the address
    kNetAddressMissing = 4,    // remove: the interface does not hold it
    kNetNotPermitted = 5,      // the helper lacks CAP_NET_ADMIN
    kNetFailed = 6,            // any other netlink failure
    kNetHelperMissing = 7,     // no executable helper found
    kNetHelperAborted = 8,     // the helper could not be run, was killed or overran its time
    kNetUnsupported = 9,       // an address or mask other than the helper's one
    kNetUnknownContext = 10,   // a context that names no address added by this process
};

}  // namespace platform
