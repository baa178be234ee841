// zembrik-netaddr: adds or removes Zembrik's temporary address 192.168.253.10/24 on one
// interface. It is the only part of Zembrik that needs CAP_NET_ADMIN, so it does as
// little as it can: two command lines, one fixed address, one netlink request.
//
//   zembrik-netaddr add IFINDEX
//   zembrik-netaddr remove IFINDEX
//
// Prints nothing on success and exits 0; otherwise a one-line message on stderr and one
// of the small exit codes of platform/Net.h.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netlink/addr.h>
#include <netlink/errno.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>

#include "platform/Net.h"

namespace {

using namespace platform;

int Fail(unsigned code, const char* what)
{
    std::fprintf(stderr, "%s: %s\n", kAddressHelperName, what);
    return static_cast<int>(code);
}

// Decimal, 1 to 2^31-1: digits only, no sign, no spaces, no leading zero.
bool ParseIfIndex(const char* text, int& index)
{
    const std::size_t len = std::strlen(text);
    if (len == 0 || len > 10 || text[0] == '0')
        return false;
    std::int64_t value = 0;
    for (std::size_t i = 0; i < len; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    if (value < 1 || value > INT32_MAX)
        return false;
    index = static_cast<int>(value);
    return true;
}

// With descriptors 0 to 2 closed by the caller, the netlink socket would take one of
// them and an error message would go into it.
bool KeepStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd)
            return false;
    }
    return true;
}

nl_addr* MakeAddress(const char* text, int prefixLength)
{
    in_addr a{};
    if (inet_pton(AF_INET, text, &a) != 1)
        return nullptr;
    nl_addr* addr = nl_addr_build(AF_INET, &a, sizeof a);
    if (addr)
        nl_addr_set_prefixlen(addr, prefixLength);
    return addr;
}

unsigned ErrorCode(int nlError, bool adding)
{
    switch (-nlError) {
    case NLE_EXIST:
        return adding ? kNetAddressExists : kNetFailed;
    case NLE_NOADDR:
    case NLE_OBJ_NOTFOUND:
        return adding ? kNetFailed : kNetAddressMissing;
    case NLE_PERM:
    case NLE_NOACCESS:
        return kNetNotPermitted;
    case NLE_NODEV:
        return kNetNoInterface;
    default:
        return kNetFailed;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (!KeepStandardDescriptors())
        return static_cast<int>(kNetFailed);
    if (argc != 3)
        return Fail(kNetUsage, "usage: zembrik-netaddr add|remove IFINDEX");
    const bool adding = std::strcmp(argv[1], "add") == 0;
    if (!adding && std::strcmp(argv[1], "remove") != 0)
        return Fail(kNetUsage, "usage: zembrik-netaddr add|remove IFINDEX");
    int ifIndex = 0;
    if (!ParseIfIndex(argv[2], ifIndex))
        return Fail(kNetUsage, "IFINDEX must be a decimal number from 1 to 2147483647");
    char name[IF_NAMESIZE] = {};
    if (!if_indextoname(static_cast<unsigned>(ifIndex), name))
        return Fail(kNetNoInterface, "no interface with that index");

    nl_sock* sock = nl_socket_alloc();
    if (!sock)
        return Fail(kNetFailed, "out of memory");
    int err = nl_connect(sock, NETLINK_ROUTE);
    if (err < 0) {
        nl_socket_free(sock);
        return Fail(kNetFailed, nl_geterror(err));
    }
    rtnl_addr* addr = rtnl_addr_alloc();
    nl_addr* local = MakeAddress(kHelperAddress, kHelperPrefixLength);
    nl_addr* broadcast = MakeAddress(kHelperBroadcast, 32);
    if (!addr || !local || !broadcast) {
        err = -NLE_NOMEM;
    } else {
        rtnl_addr_set_family(addr, AF_INET);
        rtnl_addr_set_ifindex(addr, ifIndex);
        err = rtnl_addr_set_local(addr, local);
        if (err >= 0)
            rtnl_addr_set_prefixlen(addr, kHelperPrefixLength);
        if (err >= 0 && adding)
            err = rtnl_addr_set_broadcast(addr, broadcast);
        // Never takes over an address that is already there: that one is not ours.
        if (err >= 0)
            err = adding ? rtnl_addr_add(sock, addr, NLM_F_EXCL) : rtnl_addr_delete(sock, addr, 0);
    }
    if (broadcast)
        nl_addr_put(broadcast);
    if (local)
        nl_addr_put(local);
    if (addr)
        rtnl_addr_put(addr);
    nl_socket_free(sock);
    if (err < 0)
        return Fail(ErrorCode(err, adding), nl_geterror(err));
    return 0;
}
