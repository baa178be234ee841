// The test build of zembrik-netaddr (zembrik-netaddr-hooks): short lifetimes, so that
// renewals are seen within seconds, firewall tables as on a kernel before 5.12 (the
// owner flag refused), and a pause between look and act driven through
// descriptor 3 when the test hands the helper a socket there. Before each act the helper
// writes "WHAT\n" to it and waits for one byte back; at the socket's end it goes on
// without pausing.
#include "netaddr/Hooks.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace netaddr {

namespace {

constexpr int kHookFd = 3;

bool HookOpen()
{
    static const bool open = [] {
        struct stat st {};
        return fstat(kHookFd, &st) == 0 && S_ISSOCK(st.st_mode);
    }();
    return open;
}

bool g_hookEnded = false;

}  // namespace

unsigned LifetimeSeconds()
{
    return 6;
}

unsigned RenewSeconds()
{
    return 2;
}

unsigned TableOwnerFlag()
{
    return 0x40000000;   // no kernel knows it: the refusal of one without NFT_TABLE_F_OWNER
}

void BeforeAct(const char* what)
{
    if (!HookOpen() || g_hookEnded)
        return;
    char line[32];
    const std::size_t n = std::strlen(what);
    if (n + 1 > sizeof line)
        return;
    std::memcpy(line, what, n);
    line[n] = '\n';
    if (write(kHookFd, line, n + 1) != static_cast<ssize_t>(n + 1)) {
        g_hookEnded = true;
        return;
    }
    char go = 0;
    ssize_t r;
    while ((r = read(kHookFd, &go, 1)) < 0 && errno == EINTR) {
    }
    if (r != 1)
        g_hookEnded = true;
}

}  // namespace netaddr
