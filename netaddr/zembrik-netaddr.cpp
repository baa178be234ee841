// zembrik-netaddr: adds, keeps and removes Zembrik's temporary address 192.168.253.10/24
// on one interface, and while it keeps it, holds a small nftables table of its own that
// lets the device's TFTP answers through a stateful firewall. It is the only part of
// Zembrik that needs CAP_NET_ADMIN, so it does as little as it can: four command lines,
// one fixed address, one fixed table, an empty environment. Netlink goes through libmnl
// and libnftnl, which read neither the environment nor any file (their imported symbols
// were checked: no getenv, secure_getenv, fopen or open; see Rtnl.h and Firewall.h);
// libnl, whose load-time code reads both, is not linked. The command lines and the
// keeper's line protocol are in platform/Net.h.
//
// Check, act, check again: requests and the kernel's address events share one socket,
// and the kernel's notification of each change carries the request's port id and
// sequence number, so the helper reads, in the kernel's order, what each delete or
// renewal really changed. When that was not ours (root put its own 192.168.253.10/24 in
// its place between the helper's look and its request), the helper puts it back as it was
// (prefix, label, flags, broadcast, metric, protocol, remaining lifetime) and treats it as
// not ours. An add never replaces anything: NLM_F_CREATE | NLM_F_EXCL.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "netaddr/Arguments.h"
#include "netaddr/Firewall.h"
#include "netaddr/Hooks.h"
#include "netaddr/Rtnl.h"
#include "platform/AddressHelper.h"
#include "platform/Addresses.h"

namespace {

using namespace platform;

// After carrier returns: how long the keeper waits for the addresses that a network
// manager took away to come back before it puts its own back, and how long it lets the
// link settle when the interface had none.
constexpr long long kManagerWaitMs = 5000;
constexpr long long kSettleMs = 1000;

int Fail(unsigned code, const char* what)
{
    std::fprintf(stderr, "%s: %s\n", kAddressHelperName, what);
    return static_cast<int>(code);
}

// With descriptors 0 to 2 closed by the caller, the netlink socket would take one of
// them and a message would go into it.
bool KeepStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
            return false;
    }
    return true;
}

unsigned CodeOfErrno(int error, bool adding)
{
    switch (error) {
    case EEXIST: return adding ? kNetAddressExists : kNetFailed;
    case EADDRNOTAVAIL:
    case ESRCH: return adding ? kNetFailed : kNetAddressMissing;
    case EPERM:
    case EACCES: return kNetNotPermitted;
    case ENODEV: return kNetNoInterface;
    default: return kNetFailed;
    }
}

bool HasNetAdmin()
{
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[CAP_NET_ADMIN / 32].effective & (1u << (CAP_NET_ADMIN % 32))) != 0;
}

// The interface must exist and not be loopback; to take the address it must be up too.
unsigned CheckInterface(netaddr::Socket& nl, int ifIndex, bool mustBeUp, const char*& why)
{
    netaddr::LinkFacts link;
    const int rc = nl.QueryLink(ifIndex, link);
    why = rc ? std::strerror(-rc) : nullptr;
    if (rc)
        return CodeOfErrno(-rc, true);
    why = !link.exists ? "no interface with that index" : link.loopback ? "the interface is loopback"
        : mustBeUp && !link.up ? "the interface is down" : nullptr;
    return why ? kNetNoInterface : kNetOk;
}

// Renews the lifetime of the address, which a look has just shown to be ours. When the
// event stream shows that what the renewal replaced was not ours (somebody put their own
// address there between the look and the renewal), its lifetime, protocol and metric are
// put back as they were and kNetAddressExists is returned.
unsigned RenewOurs(netaddr::Socket& nl, int ifIndex, const char*& why)
{
    netaddr::BeforeAct("renew");
    netaddr::Change change;
    const int rc = nl.Transact(netaddr::BuildAddAddress(ifIndex, true, 0, netaddr::LifetimeSeconds()), &change);
    why = rc ? std::strerror(-rc) : nullptr;
    if (rc)
        return CodeOfErrno(-rc, true);
    if (change.seen && change.before.present && !change.before.ours) {
        nl.Transact(netaddr::BuildRestoreAddress(ifIndex, change.before.record, true, 0));
        why = "the interface already holds the address";
        return kNetAddressExists;
    }
    return kNetOk;
}

// Adds the marked address. An address of ours that is already there (left by a run that
// ended without removing it) is taken over and renewed; anybody else's fails with
// kNetAddressExists.
unsigned AddOurs(netaddr::Socket& nl, int ifIndex, const char*& why)
{
    int rc = nl.Transact(netaddr::BuildAddAddress(ifIndex, false, 0, netaddr::LifetimeSeconds()));
    if (rc == -EEXIST) {
        netaddr::AddressFacts facts;
        if (nl.QueryAddress(ifIndex, facts) == 0 && facts.present && facts.ours)
            return RenewOurs(nl, ifIndex, why);
    }
    why = rc ? (rc == -EEXIST ? "the interface already holds the address" : std::strerror(-rc)) : nullptr;
    return rc ? CodeOfErrno(-rc, true) : kNetOk;
}

// Removes the address if it is there and ours. When the kernel's notification shows that
// what the request deleted was not ours (it took our place between the look and the
// request), it is put back as it was and kNetAddressMissing is returned.
unsigned RemoveOurs(netaddr::Socket& nl, int ifIndex, const char*& why)
{
    netaddr::AddressFacts facts;
    int rc = nl.QueryAddress(ifIndex, facts);
    if (rc == 0 && (!facts.present || !facts.ours)) {
        why = facts.present ? "the address on the interface is not Zembrik's" : "the interface does not hold the address";
        return kNetAddressMissing;
    }
    netaddr::Change change;
    if (rc == 0) {
        netaddr::BeforeAct("remove");
        rc = nl.Transact(netaddr::BuildDeleteAddress(ifIndex, 0), &change);
    }
    if (rc == 0 && change.seen && change.deleted && !netaddr::IsMarked(change.record)) {
        const int back = nl.Transact(netaddr::BuildRestoreAddress(ifIndex, change.record, false, 0));
        why = back ? "deleted an address that is not Zembrik's and could not put it back"
                   : "the address on the interface is not Zembrik's";
        return back ? kNetFailed : kNetAddressMissing;
    }
    why = rc ? std::strerror(-rc) : nullptr;
    return rc ? CodeOfErrno(-rc, false) : kNetOk;
}

void Say(const char* line)
{
    // A wizard that is gone cannot read it (EPIPE, SIGPIPE ignored); its end of stdin
    // closes too, and that ends the keeper.
    std::size_t len = std::strlen(line);
    while (len > 0) {
        ssize_t n = write(STDOUT_FILENO, line, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        line += n;
        len -= static_cast<std::size_t>(n);
    }
}

void SayCode(const char* what, unsigned code)
{
    char line[40];
    std::snprintf(line, sizeof line, "%s %u\n", what, code);
    Say(line);
}

long long NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// The keeper: the address stays on the interface, and the firewall table in the kernel,
// for as long as the wizard needs them.
class Keeper {
public:
    explicit Keeper(int ifIndex) : m_ifIndex(ifIndex) {}

    int Run()
    {
        const char* why = nullptr;
        // SIGTERM is read from a descriptor from here on, so it can never cut in between
        // the add and the keeping.
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigprocmask(SIG_BLOCK, &term, nullptr);
        const int sigFd = signalfd(-1, &term, SFD_CLOEXEC | SFD_NONBLOCK);
        // Events on the same socket as the requests, so that they are read in the
        // kernel's order and nothing between the add and the watch is missed.
        if (!m_nl.Open(RTMGRP_IPV4_IFADDR | RTMGRP_LINK))
            return Refuse(kNetFailed, "cannot open a netlink socket");
        m_nl.Follow(m_ifIndex);
        unsigned code = CheckInterface(m_nl, m_ifIndex, true, why);
        if (code != kNetOk)
            return Refuse(code, why);
        // The table first: when the wizard reads "added" it may send at once.
        const char* firewallWhy = nullptr;
        const unsigned firewall = m_firewall.Hold(m_ifIndex, firewallWhy);
        code = AddOurs(m_nl, m_ifIndex, why);
        if (code == kNetAddressExists) {
            m_ours = false;   // the person's: keep only the table
            Say("present\n");
        } else if (code == kNetOk) {
            Say("added\n");
        } else {
            m_firewall.Release();
            return Refuse(code, why);
        }
        if (firewall != kNetOk) {
            SayCode("firewall-failed", firewall);
            Fail(firewall, firewallWhy ? firewallWhy : "cannot make the firewall table");
        }
        Tend(false);

        long long renewAt = NowMs() + netaddr::RenewSeconds() * 1000LL;
        for (;;) {
            pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {m_nl.Fd(), POLLIN, 0}, {sigFd, POLLIN, 0}};
            long long wakeAt = m_putBackAt ? std::min(renewAt, m_putBackAt) : renewAt;
            const long long wait = m_nl.Pending() ? 0 : wakeAt - NowMs();
            const int n = poll(fds, sigFd >= 0 ? 3 : 2, wait > 0 ? static_cast<int>(wait) : 0);
            if (n < 0 && errno != EINTR)
                return Finish();
            if (n > 0 && (fds[2].revents & POLLIN))
                return Finish();
            if (n > 0 && fds[0].revents) {
                const int r = ReadCommands();
                if (r != 0)
                    return r > 0 ? r - 1 : Finish();
            }
            bool look = m_nl.DrainEvents() != 0;
            const bool renew = NowMs() >= renewAt;
            if (renew)
                renewAt = NowMs() + netaddr::RenewSeconds() * 1000LL;
            if (m_putBackAt && NowMs() >= m_putBackAt)
                look = true;
            if (look || renew)
                Tend(renew);
        }
    }

private:
    int Refuse(unsigned code, const char* why)
    {
        SayCode("error", code);
        return Fail(code, why ? why : "failed");
    }

    // Removal at the end: the result is the exit code.
    int Finish()
    {
        const char* why = nullptr;
        const unsigned code = m_ours ? RemoveOurs(m_nl, m_ifIndex, why) : kNetAddressMissing;
        m_firewall.Release();
        return code == kNetOk || code == kNetAddressMissing ? 0 : Fail(code, why);
    }

    // Reads what the wizard wrote. 0: go on; -1: stdin ended; code + 1: exit with code.
    int ReadCommands()
    {
        char buf[64];
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return 0;
        if (n <= 0)
            return -1;
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != '\n') {
                // A line longer than any command is thrown away whole.
                if (m_lineLength < sizeof m_line)
                    m_line[m_lineLength] = buf[i];
                ++m_lineLength;
                continue;
            }
            const bool remove = m_lineLength == 6 && std::memcmp(m_line, "remove", 6) == 0;
            m_lineLength = 0;
            if (!remove)
                continue;
            const char* why = nullptr;
            const unsigned code = m_ours ? RemoveOurs(m_nl, m_ifIndex, why) : kNetAddressMissing;
            if (code == kNetOk || code == kNetAddressMissing)
                m_firewall.Release();
            if (code == kNetOk) {
                Say("removed\n");
                return 1;
            }
            SayCode("error", code);
            if (code == kNetAddressMissing)
                return static_cast<int>(code) + 1;
            // A failed removal keeps the address kept until the next "remove".
        }
        return 0;
    }

    // Puts the address back when it is gone and the link has carrier again, renews it
    // when it is due. Never touches an address that is not ours.
    void Tend(bool renew)
    {
        if (!m_ours)
            return;
        m_putBackAt = 0;
        netaddr::AddressFacts facts;
        netaddr::LinkFacts link;
        if (m_nl.QueryAddress(m_ifIndex, facts) != 0 || m_nl.QueryLink(m_ifIndex, link) != 0)
            return;
        const long long now = NowMs();
        if (!link.carrier && m_carrier) {
            // A network manager takes every address away some time after this: what was
            // there tells what to wait for when the carrier is back.
            m_carrier = false;
            m_othersAtLoss = std::max(facts.others, m_othersWithCarrier);
        } else if (link.carrier && !m_carrier) {
            m_carrier = true;
            m_carrierBackAt = now;
            m_carrierReturned = true;
        }
        if (link.carrier)
            m_othersWithCarrier = facts.others;

        if (facts.present && !facts.ours) {
            if (!m_taken)
                Say("taken\n");
            m_taken = true;
            return;
        }
        m_taken = false;
        if (facts.present) {
            m_carrierReturned = false;
            if (renew) {
                const char* why = nullptr;
                const unsigned code = RenewOurs(m_nl, m_ifIndex, why);
                if (code == kNetAddressExists) {
                    Say("taken\n");
                    m_taken = true;
                } else if (code != kNetOk) {
                    SayCode("renew-failed", code);
                }
            }
            return;
        }
        if (!link.carrier)
            return;   // the link event of its return brings us back here
        if (m_carrierReturned) {
            // A network manager puts its own addresses back shortly after the carrier
            // returns; one that finds an address of ours first takes the device for
            // configured by somebody else and leaves it so.
            const long long due = m_carrierBackAt + (m_othersAtLoss > 0 ? kManagerWaitMs : kSettleMs);
            const bool managerBack = m_othersAtLoss > 0 && facts.others > 0;
            if (!managerBack && now < due) {
                m_putBackAt = due;
                return;
            }
        }
        const int rc = m_nl.Transact(netaddr::BuildAddAddress(m_ifIndex, false, 0, netaddr::LifetimeSeconds()));
        if (rc == 0) {
            m_carrierReturned = false;
            Say("restored\n");
        }
    }

    int m_ifIndex;
    netaddr::Socket m_nl;
    netaddr::Firewall m_firewall;
    char m_line[16] = {};
    std::size_t m_lineLength = 0;
    bool m_ours = true;
    bool m_taken = false;
    bool m_carrier = true;
    bool m_carrierReturned = false;
    long long m_carrierBackAt = 0;
    long long m_putBackAt = 0;
    int m_othersAtLoss = 0;
    int m_othersWithCarrier = 0;
};

// "check": whether this helper could add the address on ifIndex; changes nothing.
int Check(int ifIndex)
{
    if (!HasNetAdmin())
        return Fail(kNetNotPermitted, "CAP_NET_ADMIN is not effective");
    netaddr::Socket nl;
    if (!nl.Open(0))
        return Fail(kNetFailed, "cannot open a netlink socket");
    const char* why = nullptr;
    const unsigned code = CheckInterface(nl, ifIndex, false, why);
    return code == kNetOk ? 0 : Fail(code, why ? why : "failed");
}

}  // namespace

int main(int argc, char** argv)
{
    // Nothing here reads the environment; it is emptied so that nothing can.
    clearenv();
    if (!KeepStandardDescriptors())
        return static_cast<int>(kNetFailed);
    // The wizard's terminal signals are for the wizard; the keeper ends with its pipe.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGQUIT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);

    netaddr::Command command;
    if (const char* error = netaddr::ParseArguments(argc, argv, command))
        return Fail(kNetUsage, error);
    if (command.operation == netaddr::Operation::Keep)
        return Keeper(command.ifIndex).Run();
    if (command.operation == netaddr::Operation::Check)
        return Check(command.ifIndex);

    netaddr::Socket nl;
    if (!nl.Open(RTMGRP_IPV4_IFADDR))
        return Fail(kNetFailed, "cannot open a netlink socket");
    nl.Follow(command.ifIndex);
    const char* why = nullptr;
    unsigned code = kNetOk;
    if (command.operation == netaddr::Operation::Add) {
        code = CheckInterface(nl, command.ifIndex, true, why);
        if (code == kNetOk)
            code = AddOurs(nl, command.ifIndex, why);
    } else {
        netaddr::LinkFacts link;
        if (nl.QueryLink(command.ifIndex, link) == 0 && !link.exists) {
            code = kNetNoInterface;
            why = "no interface with that index";
        } else {
            code = RemoveOurs(nl, command.ifIndex, why);
        }
        // The wizard runs this when its keeper is lost: on a kernel before 5.12 that
        // keeper's table has no owner and outlives it.
        netaddr::Firewall().DeleteLeftover();
    }
    return code == kNetOk ? 0 : Fail(code, why ? why : "failed");
}
