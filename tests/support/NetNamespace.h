// Puts the calling test process into a network namespace of its own, with only loopback
// up, so that nothing it sends can leave this machine. Call it first in main() or
// initTestCase(), before any thread is started. Returns false with a reason (not root,
// no user namespaces...) when that is not possible; the caller then skips its network
// cases with that reason.
#pragma once

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

inline bool EnterPrivateNetNamespace(std::string& reason)
{
    if (unshare(CLONE_NEWNET) != 0) {
        reason = std::string("cannot make a network namespace (needs root): ") + std::strerror(errno);
        return false;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        reason = std::string("no socket in the new namespace: ") + std::strerror(errno);
        return false;
    }
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    if (!ok)
        reason = std::string("cannot bring loopback up: ") + std::strerror(errno);
    close(fd);
    return ok;
}

}  // namespace testsupport

// First in every network case: skips it with the reason unless the namespace was entered.
// QSKIP returns only from the function it is written in, so this must be a macro (a helper
// function that skips would let the case go on, outside any namespace of its own).
#define REQUIRE_NET_NAMESPACE(entered, reason)                          \
    do {                                                                \
        if (!(entered))                                                 \
            QSKIP(qPrintable(QString::fromStdString(reason)));          \
    } while (false)
