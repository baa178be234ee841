/*
 * Wraps an IPv4 datagram socket and the error and clock helpers its users need. Open must succeed
 * before the other socket calls, Bind is optional, and a caller then combines SendTo, WaitReadable
 * and the non-blocking ReceiveFrom. Sends, waits and receives interrupted by a signal are repeated
 * here, and addresses change between host and network byte order only at the system calls.
 */
#include "platform/Udp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {
int LastError()
{
    return errno != 0 ? errno : EIO;
}
}  // namespace

bool IsFirewallSendError(int error)
{
    return error == EPERM;
}

bool IsTransientSendError(int error)
{
    switch (error) {
    case EADDRNOTAVAIL:   // the bound source address is gone
    case ENETUNREACH:     // no route: the interface or its address went away
    case ENETDOWN:
    case EHOSTUNREACH:
    case EPERM:           // refused by a firewall rule on the way out
        return true;
    default:
        return false;
    }
}

std::string ErrorText(int error)
{
    char buffer[128];
    const char* text = strerror_r(error, buffer, sizeof buffer);   // GNU: may not use buffer
    return std::string(text) + " (" + std::to_string(error) + ")";
}

std::int64_t MonotonicMicros()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened before multiplying so the product is computed in 64 bits; 12 s and 345678900 ns give
    // 12345678.
    return std::int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool UdpSocket::Open(int& error)
{
    // Reopening drops the old descriptor and its binding, so Bind has to be called again.
    Close();
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        error = LastError();
        return false;
    }
    return true;
}

bool UdpSocket::Bind(std::uint32_t address, std::uint16_t port, int& error)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(port);
    if (bind(m_fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        error = LastError();
        return false;
    }
    return true;
}

void UdpSocket::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    // Marks the object closed, so the destructor after an explicit Close does not close a number
    // that may by then belong to another descriptor.
    m_fd = -1;
}

long UdpSocket::SendTo(const void* data, std::size_t length, std::uint32_t address, std::uint16_t port,
                       int& error)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(port);
    ssize_t n;
    do
        n = sendto(m_fd, data, length, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        error = LastError();
    return long(n);
}

UdpSocket::Wait UdpSocket::WaitReadable(EventHandle signal, std::int64_t timeoutMicros, int& error)
{
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {-1, POLLIN, 0}};
    nfds_t count = 1;
    if (signal != nullptr) {
        fds[1].fd = RunSignalFd(signal);
        count = 2;
    }
    timespec ts{};
    timespec* limit = nullptr;
    // Splits the time for ppoll: 1500000 becomes 1 s and 500000000 ns. A negative value leaves
    // limit null, which waits without end.
    if (timeoutMicros >= 0) {
        ts.tv_sec = time_t(timeoutMicros / 1000000);
        ts.tv_nsec = long(timeoutMicros % 1000000) * 1000;
        limit = &ts;
    }
    int r;
    do
        r = ppoll(fds, count, limit, nullptr);
    while (r < 0 && errno == EINTR);
    if (r < 0) {
        error = LastError();
        return Wait::Failed;
    }
    // Tested before the timeout and the socket so that a stop takes precedence over both. Reading
    // the flag as well catches a reset that came after ppoll returned.
    if (count == 2 && (fds[1].revents != 0 || !IsRunSignalSet(signal)))
        return Wait::Stopped;
    if (r == 0)
        return Wait::TimedOut;
    return Wait::Ready;   // readable, or an error condition that the receive will report
}

UdpSocket::Receive UdpSocket::ReceiveFrom(void* buffer, std::size_t capacity, std::size_t& length,
                                          std::uint32_t& address, std::uint16_t& port, int& error)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ssize_t n;
    do
        n = recvfrom(m_fd, buffer, capacity, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&sa), &len);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return Receive::NothingPending;
        error = LastError();
        return Receive::Failed;
    }
    length = static_cast<std::size_t>(n);
    address = ntohl(sa.sin_addr.s_addr);
    port = ntohs(sa.sin_port);
    return Receive::Datagram;
}

}  // namespace platform
