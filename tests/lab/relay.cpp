// zembrik-lab-relay: the impaired wire between the lab's PC and its device. It runs in a
// network namespace of its own that holds two interfaces, the peer of the PC's end and the
// peer of the device's end, and copies Ethernet frames between them (AF_PACKET), with
// delay, jitter, loss, duplication, reordering and replayed old datagrams as SPEC asks.
// The PC's side has carrier exactly while the device's interface is up, as on a cable.
//
//   zembrik-lab-relay --pc IF --dev IF --spec SPEC [--while PATH] [--stop-if PATH]
//                     [--ready PATH] [--stats PATH]
//   zembrik-lab-relay --check SPEC          parse SPEC only
//
// SPEC is a comma-separated list, every key optional, each direction impaired alike:
//   delay=T    one-way delay (T: a number with ms or us; plain numbers are ms)
//   jitter=T   each frame's delay varies uniformly by up to T either way; frames keep
//              their order (only reorder= reorders)
//   loss=P     P % of frames dropped
//   dup=P      P % of frames sent twice
//   reorder=P  P % of frames held back until the next frame in the same direction has
//              passed, or for at most hold= (default 10ms), whichever is first
//   hold=T     see reorder=
//   oldack=P   device to PC only: after P % of the UDP datagrams from a port other
//              than 69, a copy of one of the (up to) 8 before it is sent again
//   limit=N    frames queued per direction (default 256); more are dropped and counted
//   seed=N     random seed (default: from the clock)
//   none       no impairment
//
// It ends by itself when the --while path is gone, the --stop-if path appears, either
// interface disappears (its namespace went), or on SIGTERM/SIGINT. Memory is fixed at
// start: limit slots per direction.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <linux/rtnetlink.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Nanos = std::int64_t;

Nanos Now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return Nanos(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Spec {
    Nanos delay = 0;
    Nanos jitter = 0;
    Nanos hold = 10000000;
    double loss = 0;
    double dup = 0;
    double reorder = 0;
    double oldack = 0;
    unsigned limit = 256;
    std::uint64_t seed = 0;
    bool seeded = false;
};

bool ParseTime(const std::string& text, Nanos& out)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || value < 0 || value > 10000)
        return false;
    const std::string unit(end);
    if (unit.empty() || unit == "ms")
        out = Nanos(value * 1e6);
    else if (unit == "us")
        out = Nanos(value * 1e3);
    else
        return false;
    return true;
}

bool ParsePercent(const std::string& text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && out >= 0 && out <= 100;
}

bool ParseSpec(const std::string& text, Spec& spec, std::string& error)
{
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string item = text.substr(start, comma - start);
        start = comma + 1;
        if (item.empty() || item == "none")
            continue;
        const std::size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        bool ok = false;
        if (key == "delay")
            ok = ParseTime(value, spec.delay);
        else if (key == "jitter")
            ok = ParseTime(value, spec.jitter);
        else if (key == "hold")
            ok = ParseTime(value, spec.hold);
        else if (key == "loss")
            ok = ParsePercent(value, spec.loss);
        else if (key == "dup")
            ok = ParsePercent(value, spec.dup);
        else if (key == "reorder")
            ok = ParsePercent(value, spec.reorder);
        else if (key == "oldack")
            ok = ParsePercent(value, spec.oldack);
        else if (key == "limit") {
            char* end = nullptr;
            const unsigned long n = std::strtoul(value.c_str(), &end, 10);
            ok = end != value.c_str() && *end == '\0' && n >= 2 && n <= 4096;
            spec.limit = unsigned(n);
        } else if (key == "seed") {
            char* end = nullptr;
            spec.seed = std::strtoull(value.c_str(), &end, 10);
            ok = end != value.c_str() && *end == '\0';
            spec.seeded = true;
        }
        if (!ok) {
            error = "bad item '" + item + "'";
            return false;
        }
    }
    if (spec.jitter > spec.delay) {
        error = "jitter is larger than delay";
        return false;
    }
    return true;
}

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// A frame as the packet socket gives it: the virtio-net header (GSO and checksum state,
// passed on unchanged so that the kernel finishes large or unchecksummed frames), then
// the Ethernet frame.
// struct virtio_net_hdr: flags, gso_type, hdr_len, gso_size, csum_start, csum_offset.
constexpr std::size_t kVnetHeader = 10;
constexpr unsigned kLowerUp = 1u << 16;  // IFF_LOWER_UP of <linux/if.h>
constexpr std::size_t kSlotBytes = kVnetHeader + 65536;
constexpr std::size_t kHeldMax = 32;
constexpr std::size_t kOldMax = 8;
constexpr std::size_t kOldBytes = 2048;

struct Slot {
    Nanos release = 0;
    Nanos deadline = 0;
    std::uint32_t length = 0;
    unsigned char* data = nullptr;
};

struct Counters {
    unsigned long long received = 0, sent = 0, lost = 0, dups = 0, reordered = 0, replayed = 0, full = 0,
                       failed = 0;
};

// One direction of the wire: a fixed pool of slots, a queue in release order and the
// frames held back for reordering.
struct Direction {
    const char* name = "";
    int in = -1;
    int out = -1;
    bool replayOld = false;
    std::vector<Slot> slots;
    std::vector<unsigned> freeSlots;
    std::vector<unsigned> queue;  // ring of slot indexes, release times non-decreasing
    std::size_t head = 0, count = 0;
    std::vector<unsigned> held;   // in arrival order
    Nanos lastRelease = 0;
    unsigned char old[kOldMax][kOldBytes];
    std::uint32_t oldLength[kOldMax] = {};
    std::size_t oldNext = 0, oldCount = 0;
    Counters c;
};

bool Chance(std::mt19937_64& rng, double percent)
{
    if (percent <= 0)
        return false;
    return std::uniform_real_distribution<double>(0, 100)(rng) < percent;
}

int OpenPacketSocket(const char* ifname, int& ifindex)
{
    ifindex = int(if_nametoindex(ifname));
    if (ifindex == 0) {
        std::fprintf(stderr, "relay: no interface %s\n", ifname);
        return -1;
    }
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0) {
        std::perror("relay: packet socket");
        return -1;
    }
    const int one = 1;
    if (setsockopt(fd, SOL_PACKET, PACKET_VNET_HDR, &one, sizeof one) != 0
        || setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one) != 0) {
        std::perror("relay: packet socket options");
        close(fd);
        return -1;
    }
    const int buffer = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer);
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = ifindex;
    if (bind(fd, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0) {
        std::perror("relay: bind");
        close(fd);
        return -1;
    }
    packet_mreq mr{};
    mr.mr_ifindex = ifindex;
    mr.mr_type = PACKET_MR_PROMISC;
    setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr);
    return fd;
}

// Link state through rtnetlink: -1 when the interface is gone, else whether it has carrier.
int LowerUp(int ifindex)
{
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return 1;
    struct {
        nlmsghdr nh;
        ifinfomsg ifi;
    } req{};
    req.nh.nlmsg_len = sizeof req;
    req.nh.nlmsg_type = RTM_GETLINK;
    req.nh.nlmsg_flags = NLM_F_REQUEST;
    req.ifi.ifi_family = AF_UNSPEC;
    req.ifi.ifi_index = ifindex;
    int result = 1;
    if (send(fd, &req, sizeof req, 0) == ssize_t(sizeof req)) {
        alignas(nlmsghdr) char buf[8192];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        const auto* nh = reinterpret_cast<const nlmsghdr*>(buf);
        const char* payload = buf + NLMSG_ALIGN(sizeof(nlmsghdr));   // NLMSG_DATA(nh)
        if (n >= ssize_t(sizeof(nlmsghdr)) && NLMSG_OK(nh, std::size_t(n))) {
            if (nh->nlmsg_type == NLMSG_ERROR) {
                const auto* err = reinterpret_cast<const nlmsgerr*>(payload);
                if (err->error == -ENODEV)
                    result = -1;
            } else if (nh->nlmsg_type == RTM_NEWLINK) {
                const auto* ifi = reinterpret_cast<const ifinfomsg*>(payload);
                result = (ifi->ifi_flags & kLowerUp) ? 1 : 0;
            }
        }
    }
    close(fd);
    return result;
}

bool SetUp(int fd, const char* ifname, bool up)
{
    ifreq ifr{};
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifname);
    if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0)
        return false;
    const bool isUp = ifr.ifr_flags & IFF_UP;
    if (isUp == up)
        return true;
    if (up)
        ifr.ifr_flags |= IFF_UP;
    else
        ifr.ifr_flags &= ~IFF_UP;
    return ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
}

bool Exists(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

// The UDP source port of an IPv4 frame without VLAN tag, or -1.
int UdpSourcePort(const unsigned char* frame, std::size_t length)
{
    if (length < 14 + 20 + 8 || frame[12] != 0x08 || frame[13] != 0x00)
        return -1;
    const unsigned char* ip = frame + 14;
    const std::size_t ihl = std::size_t(ip[0] & 0x0f) * 4;
    if ((ip[0] >> 4) != 4 || ihl < 20 || ip[9] != 17 || length < 14 + ihl + 8)
        return -1;
    if ((ip[6] & 0x1f) != 0 || ip[7] != 0)  // a later fragment has no UDP header
        return -1;
    return (ip[ihl] << 8) | ip[ihl + 1];
}

class Relay {
public:
    Relay(const Spec& spec) : m_spec(spec), m_rng(spec.seeded ? spec.seed : std::uint64_t(Now())) {}

    bool Init(Direction& d, int in, int out, bool replayOld, const char* name)
    {
        d.name = name;
        d.in = in;
        d.out = out;
        d.replayOld = replayOld;
        d.slots.resize(m_spec.limit);
        d.queue.assign(m_spec.limit, 0);
        d.held.reserve(kHeldMax);
        // Untouched until used, so the pool costs memory only as far as frames fill it.
        const std::size_t bytes = kSlotBytes * m_spec.limit;
        void* pool = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pool == MAP_FAILED)
            return false;
        for (unsigned i = 0; i < m_spec.limit; ++i) {
            d.slots[i].data = static_cast<unsigned char*>(pool) + std::size_t(i) * kSlotBytes;
            d.freeSlots.push_back(m_spec.limit - 1 - i);
        }
        return true;
    }

    // Reads what has arrived on d.in (a bounded batch) and schedules it.
    void Receive(Direction& d, Nanos now)
    {
        static unsigned char scratch[kSlotBytes];
        for (int batch = 0; batch < 64; ++batch) {
            unsigned index = 0;
            unsigned char* buf = scratch;
            const bool haveSlot = !d.freeSlots.empty();
            if (haveSlot) {
                index = d.freeSlots.back();
                buf = d.slots[index].data;
            }
            const ssize_t n = recv(d.in, buf, kSlotBytes, MSG_DONTWAIT | MSG_TRUNC);
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    ClearError(d.in);
                return;
            }
            ++d.c.received;
            if (!haveSlot) {
                ++d.c.full;
                continue;
            }
            if (std::size_t(n) > kSlotBytes || std::size_t(n) <= kVnetHeader)
                continue;
            if (Chance(m_rng, m_spec.loss)) {
                ++d.c.lost;
                continue;
            }
            d.freeSlots.pop_back();
            Slot& s = d.slots[index];
            s.length = std::uint32_t(n);
            s.release = Release(d, now);
            const bool hold = d.held.size() < kHeldMax && Chance(m_rng, m_spec.reorder);
            if (hold) {
                s.deadline = s.release + m_spec.hold;
                d.held.push_back(index);
                ++d.c.reordered;
            } else {
                Enqueue(d, index);
            }
            if (Chance(m_rng, m_spec.dup) && Copy(d, s.data, s.length, s.release))
                ++d.c.dups;
            if (d.replayOld)
                ReplayOld(d, s, now);
        }
    }

    // Sends what is due; returns the time of the next frame due, or 0 for none.
    Nanos Send(Direction& d, Nanos now)
    {
        while (d.count > 0) {
            const unsigned index = d.queue[d.head];
            if (d.slots[index].release > now)
                break;
            d.head = (d.head + 1) % d.queue.size();
            --d.count;
            Transmit(d, index);
            // A frame held back follows the next one that passes.
            for (unsigned h : d.held)
                Transmit(d, h);
            d.held.clear();
        }
        Nanos next = 0;
        for (std::size_t i = 0; i < d.held.size();) {
            const unsigned h = d.held[i];
            if (d.slots[h].deadline <= now) {
                Transmit(d, h);
                d.held.erase(d.held.begin() + long(i));
                continue;
            }
            if (next == 0 || d.slots[h].deadline < next)
                next = d.slots[h].deadline;
            ++i;
        }
        if (d.count > 0) {
            const Nanos head = d.slots[d.queue[d.head]].release;
            if (next == 0 || head < next)
                next = head;
        }
        return next;
    }

    static void ClearError(int fd)
    {
        int error = 0;
        socklen_t len = sizeof error;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
    }

    static void WriteStats(const std::string& path, const Direction& a, const Direction& b)
    {
        if (path.empty())
            return;
        const std::string tmp = path + ".tmp";
        FILE* f = std::fopen(tmp.c_str(), "w");
        if (!f)
            return;
        for (const Direction* d : {&a, &b}) {
            std::fprintf(f,
                         "%s_received=%llu\n%s_sent=%llu\n%s_lost=%llu\n%s_dups=%llu\n%s_reordered=%llu\n"
                         "%s_replayed=%llu\n%s_full=%llu\n%s_failed=%llu\n",
                         d->name, d->c.received, d->name, d->c.sent, d->name, d->c.lost, d->name, d->c.dups,
                         d->name, d->c.reordered, d->name, d->c.replayed, d->name, d->c.full, d->name,
                         d->c.failed);
        }
        std::fclose(f);
        std::rename(tmp.c_str(), path.c_str());
    }

private:
    Nanos Release(Direction& d, Nanos now)
    {
        Nanos delay = m_spec.delay;
        if (m_spec.jitter > 0)
            delay += std::uniform_int_distribution<Nanos>(-m_spec.jitter, m_spec.jitter)(m_rng);
        Nanos release = now + delay;
        if (release < d.lastRelease)
            release = d.lastRelease;
        d.lastRelease = release;
        return release;
    }

    void Enqueue(Direction& d, unsigned index)
    {
        d.queue[(d.head + d.count) % d.queue.size()] = index;
        ++d.count;
    }

    bool Copy(Direction& d, const unsigned char* data, std::uint32_t length, Nanos release)
    {
        if (d.freeSlots.empty()) {
            ++d.c.full;
            return false;
        }
        const unsigned index = d.freeSlots.back();
        d.freeSlots.pop_back();
        Slot& s = d.slots[index];
        std::memcpy(s.data, data, length);
        s.length = length;
        s.release = release;
        Enqueue(d, index);
        return true;
    }

    // A boot loader that now and then sends one of its earlier answers again.
    void ReplayOld(Direction& d, const Slot& s, Nanos)
    {
        const unsigned char* frame = s.data + kVnetHeader;
        const std::size_t frameLength = s.length - kVnetHeader;
        const int port = UdpSourcePort(frame, frameLength);
        if (port < 0 || port == 69 || s.length > kOldBytes)
            return;
        if (d.oldCount > 0 && Chance(m_rng, m_spec.oldack)) {
            const std::size_t back = 1 + std::uniform_int_distribution<std::size_t>(0, d.oldCount - 1)(m_rng);
            const std::size_t i = (d.oldNext + kOldMax - back) % kOldMax;
            if (Copy(d, d.old[i], d.oldLength[i], s.release))
                ++d.c.replayed;
        }
        std::memcpy(d.old[d.oldNext], s.data, s.length);
        d.oldLength[d.oldNext] = s.length;
        d.oldNext = (d.oldNext + 1) % kOldMax;
        if (d.oldCount < kOldMax)
            ++d.oldCount;
    }

    void Transmit(Direction& d, unsigned index)
    {
        Slot& s = d.slots[index];
        if (send(d.out, s.data, s.length, MSG_DONTWAIT) == ssize_t(s.length)) {
            ++d.c.sent;
        } else {
            ++d.c.failed;
            ClearError(d.out);
        }
        d.freeSlots.push_back(index);
    }

    Spec m_spec;
    std::mt19937_64 m_rng;
};

}  // namespace

int main(int argc, char** argv)
{
    std::string pcIf, devIf, specText, whilePath, stopPath, readyPath, statsPath;
    bool checkOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "relay: %s needs a value\n", a.c_str());
            return 2;
        }
        const std::string v = argv[++i];
        if (a == "--pc")
            pcIf = v;
        else if (a == "--dev")
            devIf = v;
        else if (a == "--spec")
            specText = v;
        else if (a == "--check") {
            specText = v;
            checkOnly = true;
        } else if (a == "--while")
            whilePath = v;
        else if (a == "--stop-if")
            stopPath = v;
        else if (a == "--ready")
            readyPath = v;
        else if (a == "--stats")
            statsPath = v;
        else {
            std::fprintf(stderr, "relay: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    Spec spec;
    std::string error;
    if (!ParseSpec(specText, spec, error)) {
        std::fprintf(stderr, "relay: %s in '%s'\n", error.c_str(), specText.c_str());
        return 2;
    }
    if (checkOnly)
        return 0;
    if (pcIf.empty() || devIf.empty()) {
        std::fprintf(stderr, "usage: %s --pc IF --dev IF --spec SPEC [--while PATH] [--stop-if PATH] "
                             "[--ready PATH] [--stats PATH]\n", argv[0]);
        return 2;
    }
    prctl(PR_SET_TIMERSLACK, 1UL);
    struct sigaction sa{};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sigset_t blocked, waitMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGHUP);
    sigprocmask(SIG_BLOCK, &blocked, &waitMask);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGHUP);

    int pcIndex = 0, devIndex = 0;
    const int pcFd = OpenPacketSocket(pcIf.c_str(), pcIndex);
    const int devFd = OpenPacketSocket(devIf.c_str(), devIndex);
    if (pcFd < 0 || devFd < 0)
        return 1;
    const int monitor = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    sockaddr_nl snl{};
    snl.nl_family = AF_NETLINK;
    snl.nl_groups = RTMGRP_LINK;
    if (monitor < 0 || bind(monitor, reinterpret_cast<sockaddr*>(&snl), sizeof snl) != 0) {
        std::perror("relay: netlink");
        return 1;
    }

    Relay relay(spec);
    static Direction toDev, toPc;
    if (!relay.Init(toDev, pcFd, devFd, false, "to_dev") || !relay.Init(toPc, devFd, pcFd, true, "to_pc")) {
        std::fprintf(stderr, "relay: no memory for %u slots\n", spec.limit);
        return 1;
    }

    // The PC's side has carrier while the device's interface is up.
    auto followCarrier = [&]() -> bool {
        const int dev = LowerUp(devIndex);
        if (dev < 0 || LowerUp(pcIndex) < 0)
            return false;
        SetUp(pcFd, pcIf.c_str(), dev == 1);
        return true;
    };
    if (!followCarrier())
        return 1;
    std::printf("relay: %s <-> %s, spec '%s', seed %llu\n", pcIf.c_str(), devIf.c_str(), specText.c_str(),
                static_cast<unsigned long long>(spec.seeded ? spec.seed : 0));
    std::fflush(stdout);
    if (!readyPath.empty()) {
        FILE* f = std::fopen(readyPath.c_str(), "w");
        if (f)
            std::fclose(f);
    }

    Nanos nextCheck = Now();
    int status = 0;
    while (!g_stop) {
        Nanos now = Now();
        if (now >= nextCheck) {
            nextCheck = now + 200000000;
            Relay::WriteStats(statsPath, toDev, toPc);
            if ((!whilePath.empty() && !Exists(whilePath)) || (!stopPath.empty() && Exists(stopPath)))
                break;
            if (!followCarrier()) {
                std::printf("relay: an interface is gone\n");
                break;
            }
        }
        Nanos next = nextCheck;
        for (Direction* d : {&toDev, &toPc}) {
            const Nanos due = relay.Send(*d, now);
            if (due != 0 && due < next)
                next = due;
        }
        pollfd fds[3] = {{pcFd, POLLIN, 0}, {devFd, POLLIN, 0}, {monitor, POLLIN, 0}};
        now = Now();
        const Nanos wait = next > now ? next - now : 0;
        const timespec ts{time_t(wait / 1000000000), long(wait % 1000000000)};
        const int n = ppoll(fds, 3, &ts, &waitMask);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::perror("relay: ppoll");
            status = 1;
            break;
        }
        now = Now();
        if (fds[0].revents & POLLERR)
            Relay::ClearError(pcFd);
        if (fds[1].revents & POLLERR)
            Relay::ClearError(devFd);
        if (fds[0].revents & POLLIN)
            relay.Receive(toDev, now);
        if (fds[1].revents & POLLIN)
            relay.Receive(toPc, now);
        if (fds[2].revents & POLLIN) {
            char buf[16384];
            while (recv(monitor, buf, sizeof buf, MSG_DONTWAIT) > 0) {
            }
            if (!followCarrier()) {
                std::printf("relay: an interface is gone\n");
                break;
            }
        }
    }
    Relay::WriteStats(statsPath, toDev, toPc);
    // A wire that no longer carries anything shows no carrier on the PC.
    SetUp(pcFd, pcIf.c_str(), false);
    std::printf("relay: stopped\n");
    return status;
}
