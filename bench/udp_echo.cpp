// zembrik-bench-echo: the lock-step floor of a TFTP upload, measured as a user-space
// program sees it. A ping is answered by the kernel without waking any program, so it
// leaves out the two wake-ups per round trip that every TFTP client and server pays; this
// pair of programs pays them and nothing else.
//
//   zembrik-bench-echo serve ADDRESS PORT
//   zembrik-bench-echo trips ADDRESS PORT COUNT
//
// serve answers every datagram with its first 4 bytes (the size of a TFTP ACK). trips
// sends COUNT datagrams of 516 bytes (the size of a full TFTP DATA), each after the answer
// to the one before, from the temporary address (platform/Addresses.h); it refuses to run
// where that address is not local. A datagram or its answer that is lost is sent again
// after 200 ms; an answer to an earlier one (a duplicate) is ignored. It prints
//
//   trips N seconds WALL floor SUM median_us M resends R
//
// WALL from the first send to the last answer; SUM the round trips that got through
// (from the last send of each to its answer) added up: the lock-step time of COUNT round
// trips with no cost for a loss; M their median in microseconds.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/Addresses.h"

namespace {

constexpr std::size_t kRequestBytes = 516;
constexpr std::size_t kReplyBytes = 4;
constexpr int kResendMs = 200;
constexpr int kMaxResends = 50;
constexpr long kMaxTrips = 10'000'000;

long long NowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

bool Address(const char* text, const char* port, sockaddr_in& sa)
{
    char* end = nullptr;
    const long p = std::strtol(port, &end, 10);
    sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(std::uint16_t(p));
    return *port && !*end && p > 0 && p < 65536 && inet_pton(AF_INET, text, &sa.sin_addr) == 1;
}

int Serve(const sockaddr_in& at)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        std::perror("zembrik-bench-echo: bind");
        return 1;
    }
    unsigned char buffer[2048];
    for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::perror("zembrik-bench-echo: recvfrom");
            return 1;
        }
        if (std::size_t(n) >= kReplyBytes)
            sendto(fd, buffer, kReplyBytes, 0, reinterpret_cast<const sockaddr*>(&from), length);
    }
}

int Trips(const sockaddr_in& server, long count)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    inet_pton(AF_INET, platform::kTemporaryAddress, &self.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
        std::fprintf(stderr, "zembrik-bench-echo: %s is not an address of this network namespace: not sending\n",
                     platform::kTemporaryAddress);
        return 2;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        std::perror("zembrik-bench-echo: connect");
        return 1;
    }
    unsigned char request[kRequestBytes] = {};
    unsigned char reply[64];
    std::vector<long long> trips;
    trips.reserve(std::size_t(count));
    long resends = 0;
    long long sum = 0;
    const long long start = NowNs();
    for (long i = 0; i < count; ++i) {
        const std::uint32_t seq = htonl(std::uint32_t(i));
        std::memcpy(request, &seq, sizeof seq);
        int tries = 0;
        long long sent = NowNs();
        if (send(fd, request, sizeof request, 0) < 0) {
            std::perror("zembrik-bench-echo: send");
            return 1;
        }
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, kResendMs);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0) {
                if (++tries > kMaxResends) {
                    std::fprintf(stderr, "zembrik-bench-echo: no answer to datagram %ld\n", i);
                    return 1;
                }
                ++resends;
                sent = NowNs();
                send(fd, request, sizeof request, 0);
                continue;
            }
            const ssize_t n = recv(fd, reply, sizeof reply, 0);
            if (n == ssize_t(kReplyBytes) && std::memcmp(reply, &seq, sizeof seq) == 0)
                break;
        }
        const long long trip = NowNs() - sent;
        trips.push_back(trip);
        sum += trip;
    }
    const long long wall = NowNs() - start;
    std::nth_element(trips.begin(), trips.begin() + long(trips.size() / 2), trips.end());
    const double median = trips.empty() ? 0 : double(trips[trips.size() / 2]) / 1e3;
    std::printf("trips %ld seconds %.6f floor %.6f median_us %.2f resends %ld\n", count, double(wall) / 1e9,
                double(sum) / 1e9, median, resends);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    sockaddr_in at{};
    if (argc == 4 && std::strcmp(argv[1], "serve") == 0 && Address(argv[2], argv[3], at))
        return Serve(at);
    if (argc == 5 && std::strcmp(argv[1], "trips") == 0 && Address(argv[2], argv[3], at)) {
        char* end = nullptr;
        const long count = std::strtol(argv[4], &end, 10);
        if (*argv[4] && !*end && count > 0 && count <= kMaxTrips)
            return Trips(at, count);
    }
    std::fprintf(stderr, "usage: %s serve ADDRESS PORT | trips ADDRESS PORT COUNT\n", argv[0]);
    return 2;
}
