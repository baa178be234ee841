#include "platform/Net.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <linux/rtnetlink.h>
#include <mutex>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>

#ifndef ZEMBRIK_LIBEXECDIR
#define ZEMBRIK_LIBEXECDIR "/usr/local/libexec/zembrik"
#endif

namespace platform {

namespace {

// The helper does one netlink request; anything beyond this is a hung helper.
constexpr int kHelperTimeLimitMs = 10000;

// An rtnetlink socket of our own for one lookup.
class RouteSocket {
public:
    RouteSocket()
    {
        m_sock = nl_socket_alloc();
        if (m_sock && nl_connect(m_sock, NETLINK_ROUTE) != 0) {
            nl_socket_free(m_sock);
            m_sock = nullptr;
        }
    }
    ~RouteSocket()
    {
        if (m_sock)
            nl_socket_free(m_sock);   // also closes it
    }
    RouteSocket(const RouteSocket&) = delete;
    RouteSocket& operator=(const RouteSocket&) = delete;
    nl_sock* get() const { return m_sock; }

private:
    nl_sock* m_sock = nullptr;
};

struct CacheDeleter {
    void operator()(nl_cache* cache) const { nl_cache_free(cache); }
};

bool ParseIPv4(const std::string& text, in_addr& out)
{
    return inet_pton(AF_INET, text.c_str(), &out) == 1;
}

// The creation stamp (hundredths of a second since boot) of the helper's address on
// ifIndex, which tells that address apart from one put there later.
bool ReadAddressStamp(std::uint32_t ifIndex, std::uint32_t& stamp)
{
    RouteSocket sock;
    if (!sock.get())
        return false;
    nl_cache* raw = nullptr;
    if (rtnl_addr_alloc_cache(sock.get(), &raw) < 0)
        return false;
    std::unique_ptr<nl_cache, CacheDeleter> cache(raw);
    in_addr wanted{};
    ParseIPv4(kHelperAddress, wanted);
    for (nl_object* obj = nl_cache_get_first(raw); obj; obj = nl_cache_get_next(obj)) {
        auto* addr = reinterpret_cast<rtnl_addr*>(obj);
        if (rtnl_addr_get_family(addr) != AF_INET || rtnl_addr_get_ifindex(addr) != static_cast<int>(ifIndex)
            || rtnl_addr_get_prefixlen(addr) != kHelperPrefixLength)
            continue;
        nl_addr* local = rtnl_addr_get_local(addr);
        if (!local || nl_addr_get_len(local) != sizeof(in_addr)
            || std::memcmp(nl_addr_get_binary_addr(local), &wanted, sizeof wanted) != 0)
            continue;
        stamp = rtnl_addr_get_create_time(addr);
        return true;
    }
    return false;
}

// What this process added, by context. The address is added at most once per run of
// the wizard; the table only needs room for a test's worth of additions.
struct AddedAddress {
    std::uint32_t context = 0;
    std::uint32_t ifIndex = 0;
    std::uint32_t stamp = 0;
    bool onInterface = false;
};
constexpr std::size_t kAddedSlots = 32;

std::mutex g_mutex;   // serialises the operations and guards everything below
AddedAddress g_added[kAddedSlots];
std::uint32_t g_lastContext = 0;
std::string g_helperOverride;
std::atomic<unsigned> g_helperRuns{0};

std::string ExecutableDir()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    std::string path(buf, static_cast<std::size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsExecutableFile(const std::string& path)
{
    struct stat st {};
    return !path.empty() && path[0] == '/' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
        && access(path.c_str(), X_OK) == 0;
}

std::string FindHelperLocked()
{
    if (!g_helperOverride.empty())
        return g_helperOverride;
    return AddressHelperPath();
}

void SleepMs(int ms)
{
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Runs "helper operation ifIndex" without a shell, with a minimal environment, no
// descriptors but /dev/null and our stderr, and a time limit. Returns the helper's exit
// code, or kNetHelperMissing / kNetHelperAborted.
unsigned RunHelperLocked(const char* operation, std::uint32_t ifIndex)
{
    std::string path = FindHelperLocked();
    if (!IsExecutableFile(path))
        return kNetHelperMissing;
    std::string index = std::to_string(ifIndex);
    std::string op = operation;
    char* argv[] = {path.data(), op.data(), index.data(), nullptr};
    char envPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char envLocale[] = "LC_ALL=C";
    char* envp[] = {envPath, envLocale, nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return kNetHelperAborted;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return kNetHelperAborted;
    }
    bool ready = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0
        && posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0
        && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, sig);
    ready = ready && posix_spawnattr_setsigmask(&attr, &none) == 0
        && posix_spawnattr_setsigdefault(&attr, &defaults) == 0
        && posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;

    pid_t pid = -1;
    int rc = ready ? posix_spawn(&pid, path.c_str(), &actions, &attr, argv, envp) : -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return kNetHelperAborted;
    ++g_helperRuns;

    int status = 0;
    int waited = 0;
    int pause = 1;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0 && errno != EINTR)
            return kNetHelperAborted;   // not our child any more (SIGCHLD ignored): no status
        if (waited >= kHelperTimeLimitMs) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return kNetHelperAborted;
        }
        SleepMs(pause);
        waited += pause;
        pause = pause < 20 ? pause * 2 : 20;
    }
    if (!WIFEXITED(status))
        return kNetHelperAborted;
    return static_cast<unsigned>(WEXITSTATUS(status));
}

}  // namespace

int GetDefaultRoute(std::string& nextHop, std::uint32_t& ifIndex)
{
    RouteSocket sock;
    if (!sock.get())
        return 1;
    nl_cache* raw = nullptr;
    if (rtnl_route_alloc_cache(sock.get(), AF_INET, 0, &raw) < 0)
        return 1;
    std::unique_ptr<nl_cache, CacheDeleter> cache(raw);

    bool found = false;
    std::uint32_t bestMetric = 0;
    in_addr bestGateway{};
    int bestIndex = 0;
    for (nl_object* obj = nl_cache_get_first(raw); obj; obj = nl_cache_get_next(obj)) {
        auto* route = reinterpret_cast<rtnl_route*>(obj);
        if (rtnl_route_get_family(route) != AF_INET || rtnl_route_get_table(route) != RT_TABLE_MAIN
            || rtnl_route_get_type(route) != RTN_UNICAST)
            continue;
        nl_addr* dst = rtnl_route_get_dst(route);
        if (dst && nl_addr_get_prefixlen(dst) != 0)
            continue;
        // A default route without a gateway (a point-to-point link) names no device; a
        // multipath route counts by its first usable next hop.
        const int hops = rtnl_route_get_nnexthops(route);
        for (int n = 0; n < hops; ++n) {
            rtnl_nexthop* hop = rtnl_route_nexthop_n(route, n);
            nl_addr* gw = hop ? rtnl_route_nh_get_gateway(hop) : nullptr;
            if (!gw || nl_addr_get_family(gw) != AF_INET || nl_addr_get_len(gw) != sizeof(in_addr)
                || (rtnl_route_nh_get_flags(hop) & RTNH_F_DEAD) || rtnl_route_nh_get_ifindex(hop) <= 0)
                continue;
            in_addr gateway{};
            std::memcpy(&gateway, nl_addr_get_binary_addr(gw), sizeof gateway);
            if (gateway.s_addr == 0)
                continue;
            const std::uint32_t metric = rtnl_route_get_priority(route);
            if (!found || metric < bestMetric) {
                found = true;
                bestMetric = metric;
                bestGateway = gateway;
                bestIndex = rtnl_route_nh_get_ifindex(hop);
            }
            break;
        }
    }
    if (!found)
        return 1;
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &bestGateway, text, sizeof text))
        return 1;
    ifIndex = static_cast<std::uint32_t>(bestIndex);
    nextHop = text;
    return 0;
}

unsigned AddIPAddress(const std::string& address, const std::string& mask, std::uint32_t ifIndex,
                      std::uint32_t& context, std::uint32_t& instance)
{
    in_addr a{}, m{}, ha{}, hm{};
    if (!ParseIPv4(address, a) || !ParseIPv4(mask, m) || !ParseIPv4(kHelperAddress, ha)
        || !ParseIPv4(kHelperMask, hm) || a.s_addr != ha.s_addr || m.s_addr != hm.s_addr)
        return kNetUnsupported;
    if (ifIndex == 0 || ifIndex > static_cast<std::uint32_t>(INT32_MAX))
        return kNetNoInterface;

    std::lock_guard lock(g_mutex);
    unsigned result = RunHelperLocked("add", ifIndex);
    if (result != kNetOk)
        return result;
    std::uint32_t stamp = 0;
    if (!ReadAddressStamp(ifIndex, stamp)) {
        // Added, and gone again before we could look at it: nothing of ours is there.
        return kNetFailed;
    }
    if (++g_lastContext == 0)
        ++g_lastContext;
    AddedAddress& slot = g_added[g_lastContext % kAddedSlots];
    slot = AddedAddress{g_lastContext, ifIndex, stamp, true};
    context = slot.context;
    instance = stamp;
    return kNetOk;
}

unsigned DeleteIPAddress(std::uint32_t context)
{
    if (context == 0)
        return kNetUnknownContext;
    std::lock_guard lock(g_mutex);
    AddedAddress& slot = g_added[context % kAddedSlots];
    if (slot.context != context)
        return kNetUnknownContext;
    if (!slot.onInterface)
        return kNetAddressMissing;   // removed before: nothing to do
    // From here on the context names nothing on the interface, whatever the helper says.
    slot.onInterface = false;
    std::uint32_t stamp = 0;
    if (!ReadAddressStamp(slot.ifIndex, stamp) || stamp != slot.stamp)
        return kNetAddressMissing;   // gone, or someone else's address in its place
    return RunHelperLocked("remove", slot.ifIndex);
}

std::string AddressHelperPath()
{
    const std::string dir = ExecutableDir();
    if (!dir.empty()) {
        // Beside the program (a build tree), then in the libexec folder of the prefix the
        // program itself was installed under (bin/../libexec/zembrik).
        for (const std::string& candidate :
             {dir + '/' + kAddressHelperName, dir + "/../libexec/zembrik/" + kAddressHelperName}) {
            if (IsExecutableFile(candidate))
                return candidate;
        }
    }
    std::string installed = std::string(ZEMBRIK_LIBEXECDIR) + '/' + kAddressHelperName;
    if (IsExecutableFile(installed))
        return installed;
    return {};
}

void SetAddressHelperPath(const std::string& path)
{
    std::lock_guard lock(g_mutex);
    g_helperOverride = path;
}

unsigned AddressHelperRuns()
{
    return g_helperRuns.load();
}

}  // namespace platform
