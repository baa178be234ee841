// The PC's routing table and the one address the wizard puts on an interface.
//
// Reading the routing table needs no privilege. Adding and removing an address needs
// CAP_NET_ADMIN, which the wizard itself never holds: both run in the small helper
// program zembrik-netaddr, which knows exactly one address (192.168.253.10/24) and two
// operations. This header is also the contract between the wizard and that helper.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Addresses.h"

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

// ---- routes ---------------------------------------------------------------------------
// The IPv4 default route of the main routing table that has an IPv4 next hop; of several,
// the one with the lowest metric. 0: found, nextHop holds the gateway as dotted text and
// ifIndex its interface. Nonzero: none (or the table could not be read); nothing written.
int GetDefaultRoute(std::string& nextHop, std::uint32_t& ifIndex);
// The same with onlyIfIndex nonzero: only default routes of the main table whose next
// hop leads out of interface onlyIfIndex count (--interface NAME), never one through
// another interface; of several, again the lowest metric. onlyIfIndex 0: as above.
int GetDefaultRoute(std::string& nextHop, std::uint32_t& ifIndex, std::uint32_t onlyIfIndex);

// ---- the temporary address ------------------------------------------------------------
// Adds address/mask to interface ifIndex and keeps it there: starts "zembrik-netaddr keep
// ifIndex" and holds its stdin and stdout (one socket, close-on-exec), so the helper lives
// exactly as long as this process unless told otherwise. Only the helper's address and
// mask are accepted. 0: added; context is a nonzero value that names exactly this
// address on this interface (its keeper), and instance the keeper's pid. Otherwise the
// NetResult of the failure; context and instance are not written, and nothing of ours
// stays on the interface: a keeper that does not answer within its time limit is killed
// and a one-shot removal follows. An address the interface already holds and that is not
// ours is never taken over: the add fails with kNetAddressExists.
//
// kNetAddressExists comes in two kinds. When the helper answered "present", it keeps
// running with only its firewall table (so the upload from the address that stands
// there still passes the PC's firewall): context and instance ARE written then, naming
// that keeper, and DeleteIPAddress(context) ends it (returning kNetAddressMissing, the
// address stays untouched), as do DeleteAllIPAddresses and the end of this process.
// When it answered "error 3" nothing keeps running and context is not written. So a
// caller that gets kNetAddressExists with a context other than the one it passed in
// must hand that context to DeleteIPAddress in time, as for a success.
//
// A keeper that ends while its address is still needed (killed, crashed; not after a
// DeleteIPAddress of its context) is replaced by a new "zembrik-netaddr keep" on the same
// interface, up to three tries a second apart (and at most five replacements per
// context); the new one takes over our address or puts it back. The context stays valid;
// instance keeps the first keeper's pid. The timeline says "address keeper ended
// unexpectedly (signal 9); starting a new one".
unsigned AddIPAddress(const std::string& address, const std::string& mask, std::uint32_t ifIndex,
                      std::uint32_t& context, std::uint32_t& instance);

// Removes the address that context names: tells its keeper, or, when the keeper is gone
// (killed, crashed, hung), runs "zembrik-netaddr remove". Either way only an address with
// our mark is removed. After a removal, or when nothing of ours is left, every later call
// with the same context changes nothing (kNetAddressMissing); after a failed removal the
// next call tries again. Context 0 is not a context. Any thread; calls are serialised.
// SIGPIPE and SIGCHLD may be ignored or not: neither changes the outcome.
unsigned DeleteIPAddress(std::uint32_t context);

// The helper's absolute path: beside the running executable, else in the installed
// libexec folder; empty when neither holds an executable helper.
std::string AddressHelperPath();

// For tests: run this helper in place of the one found by AddressHelperPath (empty: back
// to the search).
void SetAddressHelperPath(const std::string& path);

// The helper this process runs: the one set for tests, else AddressHelperPath().
std::string AddressHelperInUse();

// For tests: removes every address this process still keeps, as DeleteIPAddress would.
void DeleteAllIPAddresses();

// For tests: how many times this process has run the helper.
unsigned AddressHelperRuns();

}  // namespace platform
