// The TFTP protocol core of the upload: the wire format, the two-slot block ring and the
// machine that judges every datagram.
//
// The upload is a TFTP write (RFC 1350) in "octet" mode of 512-byte blocks, one block in
// flight; the next block is copied into the other slot of the ring while the device is
// acknowledging the current one. The machine (TftpUploadMachine) does no I/O: the worker
// feeds it datagrams and timeouts and carries out what it asks, so tests and the fuzz
// target drive it directly with scripted packets and an injected clock. Standard C++ only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tftp/TftpResult.h"

namespace device {

// ---- wire -----------------------------------------------------------------------------------
// The longest remote name sent in the write request.
constexpr std::size_t kTftpMaxRemoteName = 255;
constexpr std::uint16_t kTftpOpWrq = 2;
constexpr std::uint16_t kTftpOpData = 3;
constexpr std::uint16_t kTftpOpAck = 4;
constexpr std::uint16_t kTftpOpError = 5;
constexpr int kTftpBlockSize = 512;
constexpr int kTftpPacketSize = 516;
constexpr std::uint16_t kTftpServerPort = 69;

// ---- block ring -----------------------------------------------------------------------------
constexpr std::int32_t SLOT_REQUEST = -3;   // the slot holds the write request
constexpr std::int32_t SLOT_EMPTY = -2;     // free; 0..512: a DATA block with that many bytes

struct TftpSlot {
    std::int32_t nState = SLOT_EMPTY;
    unsigned char packet[kTftpPacketSize] = {};
};

struct TftpBlockRing {
    std::int32_t nTakeSlot = 0;
    std::int32_t nFillSlot = 1;
    TftpSlot aSlot[2];
    unsigned char recvPacket[kTftpPacketSize] = {};
    std::int32_t nRemaining = 0;
};

// Slot 0 holds the request and is taken, slot 1 is empty and filled next. Returns slot
// 0's packet.
unsigned char* InitBlockRing(TftpBlockRing& ring);
// Writes opcode, name, 0, "octet", 0 into packet; returns name length + 9, or -1 when
// the name is null or longer than kTftpMaxRemoteName (nothing is written then).
int BuildRequestPacket(std::uint16_t opcode, const char* name, unsigned char* packet);
// Fills the fill slot from *cursor when it is empty; nothing otherwise.
void FillNextBlock(TftpBlockRing& ring, const unsigned char** cursor);
// Frees the taken slot and moves to the other one (filling it first if empty); hands out
// its packet and returns its data length.
std::int32_t TakeNextBlock(TftpBlockRing& ring, const unsigned char** cursor, unsigned char** packet);

// ---- protocol core --------------------------------------------------------------------------
// Times are microseconds of a monotonic clock, supplied by the caller.
using TftpMicros = std::int64_t;

// Retransmission timer: RFC 6298 estimate from round trips of packets sent once
// (Karn's rule), doubled on each further timeout of the same packet.
constexpr TftpMicros kTftpRtoInitial = 1000000;   // before the first round trip
constexpr TftpMicros kTftpRtoMin = 5000;
constexpr TftpMicros kTftpRtoMax = 5000000;
// The upload gives up when no block has been acknowledged for this long.
constexpr TftpMicros kTftpGiveUp = 60000000;
// The last DATA block waits longer: a bootloader may write its flash before it
// acknowledges the last block, and a device given up on then would be powered off
// mid-flash.
constexpr TftpMicros kTftpGiveUpFinal = 600000000;

struct TftpEndpoint {
    std::uint32_t address = 0;   // IPv4, host byte order
    std::uint16_t port = 0;      // host byte order
    bool operator==(const TftpEndpoint&) const = default;
};

class TftpUploadMachine {
public:
    enum class Action {
        Wait,          // nothing to send: wait until a datagram or Deadline()
        Send,          // send Packet() to Peer(), then wait
        ReplyStranger, // send StrangerReply() to the datagram's source, then wait
        Finished,      // the upload has ended, for Reason()
    };

    // What the last call made of its event, for the run's timeline.
    enum class Event {
        None,
        Acked,          // the packet in flight was acknowledged; the next one is due
        Timeout,        // the deadline passed: the packet in flight goes out again
        RepeatAck,      // the device acknowledged n - 1 again: block n goes out again
        EchoAck,        // a repeated ACK of n - 1 that answers our own resend: dropped
        StaleAck,       // an ACK of a block before n - 1: dropped
        Stranger,       // a datagram from outside the transfer
    };

    // image holds length bytes (up to 1 GiB); the ring is set up afresh. The name must
    // stay valid until Start() has returned, the image until the machine is done.
    TftpUploadMachine(TftpBlockRing& ring, const unsigned char* image, std::int32_t length,
                      const char* remoteName, TftpEndpoint device);

    // The write request: Send, or Finished when the name does not fit.
    Action Start(TftpMicros now);
    // A datagram of length bytes (its true length, which may exceed what data holds:
    // at most kTftpPacketSize bytes are read) arrived from source.
    Action OnDatagram(TftpMicros now, const unsigned char* data, std::size_t length, TftpEndpoint source);
    // Deadline() has passed without a datagram that counted.
    Action OnTimeout(TftpMicros now);

    TftpMicros Deadline() const { return m_deadline; }
    Event LastEvent() const { return m_event; }
    // The block number of the last ACK received (host order).
    std::uint16_t LastAckBlock() const { return m_lastAckBlock; }
    // True while the packet in flight is the last DATA block (fewer than 512 bytes).
    bool IsFinalBlock() const { return m_block >= 1 && m_dataLength < kTftpBlockSize; }
    // How long the packet in flight may go unacknowledged before the upload gives up.
    TftpMicros GiveUpBudget() const { return IsFinalBlock() ? kTftpGiveUpFinal : kTftpGiveUp; }
    const unsigned char* Packet() const { return m_packet; }
    std::size_t PacketLength() const { return std::size_t(m_dataLength) + 4; }
    TftpEndpoint Peer() const { return m_peer; }
    // ERROR 5 "Unknown transfer ID", and where to send it.
    const unsigned char* StrangerReply() const;
    std::size_t StrangerReplyLength() const;
    TftpEndpoint Stranger() const { return m_stranger; }
    // Why the upload ended, once it has (Ok before).
    TftpEndReason Reason() const { return m_reason; }
    bool IsFinished() const { return m_finished; }
    // The block counter n: 0 for the request, then the DATA block in flight. It is also
    // the count of packets acknowledged so far (the request included): one progress step
    // each, and all of them once the upload has succeeded.
    std::int32_t BlockNumber() const { return m_block; }
    TftpMicros CurrentRto() const { return m_rto; }
    // How often the packet in flight has gone out.
    int Transmissions() const { return m_transmissions; }

    // Called after each Send or resend has gone out (the time it went).
    void Sent(TftpMicros now);

private:
    Action Finish(TftpEndReason reason);
    Action Resend(TftpMicros now);
    void Sample(TftpMicros rtt);
    TftpMicros BaseRto() const;

    TftpBlockRing& m_ring;
    const unsigned char* m_cursor;
    const char* m_remoteName;
    TftpEndpoint m_device;
    TftpEndpoint m_peer;
    TftpEndpoint m_stranger;
    bool m_peerFixed = false;
    bool m_finished = false;
    TftpEndReason m_reason = TftpEndReason::Ok;
    unsigned char* m_packet = nullptr;
    std::int32_t m_dataLength = 0;
    std::int32_t m_block = 0;
    int m_transmissions = 0;
    TftpMicros m_sentAt = 0;         // last transmission of the packet in flight
    TftpMicros m_lastProgress = 0;
    TftpMicros m_lastRepeatResend = 0;
    bool m_repeatResent = false;
    int m_echoesLeft = 0;           // repeated ACKs still due to resends of the previous packet
    TftpMicros m_deadline = 0;
    Event m_event = Event::None;
    std::uint16_t m_lastAckBlock = 0;
    TftpMicros m_srtt = 0;
    TftpMicros m_rttvar = 0;
    bool m_haveRtt = false;
    TftpMicros m_rto = kTftpRtoInitial;
};

}  // namespace device
