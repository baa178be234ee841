// IPv4 UDP sockets for the TFTP upload, and the wait on a socket and a run signal.
//
// Addresses and ports are in host byte order. Failed calls return false (or -1) and set
// error to the system's error number, never 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Addresses.h"
#include "platform/Thread.h"

namespace platform {

// True for a send error that means the way to the peer is gone for a moment: the source
// address was removed, the interface or its route went away, or a firewall rule refused
// the packet. Such a packet is as good as lost on the way.
bool IsTransientSendError(int error);
// True for the error of a send that a firewall rule of this PC refused (EPERM).
bool IsFirewallSendError(int error);
// The system's text for an error number.
std::string ErrorText(int error);

// Microseconds of the monotonic clock.
std::int64_t MonotonicMicros();

class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket() { Close(); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Creates the socket (unbound: the system picks address and port at the first send).
    bool Open(int& error);
    // Binds an open socket to address and port (0: any free port).
    bool Bind(std::uint32_t address, std::uint16_t port, int& error);
    // Closes the socket; harmless when it is not open.
    void Close();

    // Sends one datagram; returns the bytes sent, or -1.
    long SendTo(const void* data, std::size_t length, std::uint32_t address, std::uint16_t port,
                int& error);

    enum class Wait { Ready, TimedOut, Stopped, Failed };
    // Waits until a datagram can be read, the run signal is reset (a reset wins) or
    // timeoutMicros pass (negative: no limit). A null signal is never reset.
    Wait WaitReadable(EventHandle signal, std::int64_t timeoutMicros, int& error);

    enum class Receive { Datagram, NothingPending, Failed };
    // Takes one pending datagram without blocking. With Datagram, length is its true
    // length, which may be more than capacity (then only capacity bytes were stored).
    // NothingPending: no datagram was waiting. Failed sets error; errors reported for
    // earlier sends (ICMP port unreachable and the like) come back here too.
    Receive ReceiveFrom(void* buffer, std::size_t capacity, std::size_t& length, std::uint32_t& address,
                        std::uint16_t& port, int& error);

private:
    int m_fd = -1;
};

}  // namespace platform
