// zembrik-netaddr: adds, keeps and removes Zembrik's temporary address 192.168.253.10/24
// on one interface. It is the only part of Zembrik that needs CAP_NET_ADMIN, so it does
// as little as it can: three command lines, one fixed address, rtnetlink spoken directly
// with libc (no library that reads the caller's environment or files), an empty
// environment. The command lines and the keeper's line protocol are in platform/Net.h.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "netaddr/Arguments.h"
#include "netaddr/Rtnl.h"
#include "platform/Net.h"

namespace {

using namespace platform;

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

// The interface must exist, be up and not be loopback.
unsigned CheckInterface(netaddr::Socket& nl, int ifIndex, const char*& why)
{
    netaddr::LinkFacts link;
    const int rc = nl.QueryLink(ifIndex, link);
    why = rc ? std::strerror(-rc) : nullptr;
    if (rc)
        return CodeOfErrno(-rc, true);
    why = !link.exists ? "no interface with that index" : link.loopback ? "the interface is loopback"
        : !link.up ? "the interface is down" : nullptr;
    return why ? kNetNoInterface : kNetOk;
}

// Adds the marked address. An address of ours that is already there (left by a run that
// ended without removing it) is taken over and renewed; anybody else's fails with
// kNetAddressExists.
unsigned AddOurs(netaddr::Socket& nl, int ifIndex, const char*& why)
{
    int rc = nl.Transact(netaddr::BuildAddAddress(ifIndex, false, 0));
    if (rc == -EEXIST) {
        netaddr::AddressFacts facts;
        if (nl.QueryAddress(ifIndex, facts) == 0 && facts.present && facts.ours)
            rc = nl.Transact(netaddr::BuildAddAddress(ifIndex, true, 0));
    }
    why = rc ? (rc == -EEXIST ? "the interface already holds the address" : std::strerror(-rc)) : nullptr;
    return rc ? CodeOfErrno(-rc, true) : kNetOk;
}

// Removes the address if it is there and ours.
unsigned RemoveOurs(netaddr::Socket& nl, int ifIndex, const char*& why)
{
    netaddr::AddressFacts facts;
    int rc = nl.QueryAddress(ifIndex, facts);
    if (rc == 0 && (!facts.present || !facts.ours)) {
        why = facts.present ? "the address on the interface is not Zembrik's" : "the interface does not hold the address";
        return kNetAddressMissing;
    }
    if (rc == 0)
        rc = nl.Transact(netaddr::BuildDeleteAddress(ifIndex, 0));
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
    char line[32];
    std::snprintf(line, sizeof line, "%s %u\n", what, code);
    Say(line);
}

long long NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// The keeper: the address stays on the interface for as long as the wizard needs it.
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
        // Events first, so that nothing between the add and the watch is missed.
        if (!m_nl.Open(0) || !m_events.Open(RTMGRP_IPV4_IFADDR | RTMGRP_LINK))
            return Refuse(kNetFailed, "cannot open a netlink socket");
        unsigned code = CheckInterface(m_nl, m_ifIndex, why);
        if (code == kNetOk)
            code = AddOurs(m_nl, m_ifIndex, why);
        if (code != kNetOk)
            return Refuse(code, why);
        Say("added\n");

        long long renewAt = NowMs() + kHelperRenewSeconds * 1000LL;
        for (;;) {
            pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {m_events.Fd(), POLLIN, 0}, {sigFd, POLLIN, 0}};
            const long long wait = renewAt - NowMs();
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
            bool look = false;
            if (n > 0 && fds[1].revents)
                look = m_events.DrainEvents(m_ifIndex) != 0;
            const bool renew = NowMs() >= renewAt;
            if (renew)
                renewAt = NowMs() + kHelperRenewSeconds * 1000LL;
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
        const unsigned code = RemoveOurs(m_nl, m_ifIndex, why);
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
            const unsigned code = RemoveOurs(m_nl, m_ifIndex, why);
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
        netaddr::AddressFacts facts;
        if (m_nl.QueryAddress(m_ifIndex, facts) != 0)
            return;
        if (facts.present && !facts.ours) {
            if (!m_taken)
                Say("taken\n");
            m_taken = true;
            return;
        }
        m_taken = false;
        if (facts.present) {
            if (renew) {
                const int rc = m_nl.Transact(netaddr::BuildAddAddress(m_ifIndex, true, 0));
                if (rc)
                    SayCode("renew-failed", CodeOfErrno(-rc, true));
            }
            return;
        }
        netaddr::LinkFacts link;
        if (m_nl.QueryLink(m_ifIndex, link) != 0 || !link.carrier)
            return;   // the link event of its return brings us back here
        if (m_nl.Transact(netaddr::BuildAddAddress(m_ifIndex, false, 0)) == 0)
            Say("restored\n");
    }

    int m_ifIndex;
    netaddr::Socket m_nl, m_events;
    char m_line[16] = {};
    std::size_t m_lineLength = 0;
    bool m_taken = false;
};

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

    netaddr::Socket nl;
    if (!nl.Open(0))
        return Fail(kNetFailed, "cannot open a netlink socket");
    const char* why = nullptr;
    unsigned code = kNetOk;
    if (command.operation == netaddr::Operation::Add) {
        code = CheckInterface(nl, command.ifIndex, why);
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
    }
    return code == kNetOk ? 0 : Fail(code, why ? why : "failed");
}
