#include "tftp/TftpProtocol.h"

#include <algorithm>
#include <cstring>

namespace device {

// ---- block ring -------------------------------------------------------------------------------

unsigned char* InitBlockRing(TftpBlockRing& ring)
{
    ring.aSlot[0].nState = SLOT_REQUEST;
    ring.nTakeSlot = 0;
    ring.aSlot[1].nState = SLOT_EMPTY;
    ring.nFillSlot = 1;
    return ring.aSlot[0].packet;
}

int BuildRequestPacket(std::uint16_t opcode, const char* name, unsigned char* packet)
{
    if (name == nullptr)
        return -1;
    const std::size_t nameLength = std::strlen(name);
    if (nameLength > kTftpMaxRemoteName)
        return -1;
    packet[0] = static_cast<unsigned char>(opcode >> 8);
    packet[1] = static_cast<unsigned char>(opcode & 0xFF);
    std::memcpy(packet + 2, name, nameLength);
    packet[2 + nameLength] = 0;
    std::memcpy(packet + 3 + nameLength, "octet", 5);
    packet[8 + nameLength] = 0;
    return int(nameLength) + 9;
}

void FillNextBlock(TftpBlockRing& ring, const unsigned char** cursor)
{
    TftpSlot& slot = ring.aSlot[ring.nFillSlot];
    if (slot.nState != SLOT_EMPTY)
        return;
    const std::int32_t k = std::min<std::int32_t>(ring.nRemaining, kTftpBlockSize);
    slot.nState = k;
    if (k > 0)
        std::memcpy(slot.packet + 4, *cursor, std::size_t(k));
    *cursor += k;
    ring.nRemaining -= k;
    ring.nFillSlot = 1 - ring.nFillSlot;
}

std::int32_t TakeNextBlock(TftpBlockRing& ring, const unsigned char** cursor, unsigned char** packet)
{
    ring.aSlot[ring.nTakeSlot].nState = SLOT_EMPTY;
    ring.nTakeSlot = 1 - ring.nTakeSlot;
    if (ring.aSlot[ring.nTakeSlot].nState == SLOT_EMPTY)
        FillNextBlock(ring, cursor);
    *packet = ring.aSlot[ring.nTakeSlot].packet;
    return ring.aSlot[ring.nTakeSlot].nState;
}

// ---- protocol core ----------------------------------------------------------------------------

namespace {

// RFC 1350 error 5, sent to whoever sends us a datagram from outside the transfer.
constexpr unsigned char kUnknownTransferId[] = {0, 5, 0, 5, 'U', 'n', 'k', 'n', 'o', 'w', 'n', ' ', 't', 'r',
                                                'a', 'n', 's', 'f', 'e', 'r', ' ', 'I', 'D', 0};

// TFTP's 16-bit fields are big-endian.
std::uint16_t ReadWord(const unsigned char* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

void WriteWord(unsigned char* p, std::uint16_t value)
{
    p[0] = static_cast<unsigned char>(value >> 8);
    p[1] = static_cast<unsigned char>(value & 0xFF);
}

}  // namespace

TftpUploadMachine::TftpUploadMachine(TftpBlockRing& ring, const unsigned char* image, std::int32_t length,
                                     const char* remoteName, TftpEndpoint device)
    : m_ring(ring), m_cursor(image), m_remoteName(remoteName), m_device(device),
      m_peer{device.address, kTftpServerPort}
{
    m_packet = InitBlockRing(m_ring);
    m_ring.nRemaining = std::max<std::int32_t>(length, 0);
}

TftpUploadMachine::Action TftpUploadMachine::Start(TftpMicros now)
{
    m_lastProgress = now;
    m_deadline = now;
    const int length = BuildRequestPacket(kTftpOpWrq, m_remoteName, m_packet);
    if (length < 0)
        return Finish(TftpEndReason::NameTooLong);
    m_dataLength = length - 4;   // so that m_dataLength + 4 is the request's length
    m_block = 0;
    m_transmissions = 0;
    return Action::Send;
}

void TftpUploadMachine::Sent(TftpMicros now)
{
    m_sentAt = now;
    ++m_transmissions;
    m_deadline = std::min(now + m_rto, m_lastProgress + GiveUpBudget());
    // The next block is copied while the device works on this one. After a resend the
    // other slot is already full and nothing moves.
    FillNextBlock(m_ring, &m_cursor);
}

TftpUploadMachine::Action TftpUploadMachine::Finish(TftpEndReason reason)
{
    m_finished = true;
    m_reason = reason;
    return Action::Finished;
}

void TftpUploadMachine::Sample(TftpMicros rtt)
{
    // RFC 6298, section 2.
    if (!m_haveRtt) {
        m_srtt = rtt;
        m_rttvar = rtt / 2;
        m_haveRtt = true;
    } else {
        const TftpMicros delta = m_srtt > rtt ? m_srtt - rtt : rtt - m_srtt;
        m_rttvar = (3 * m_rttvar + delta) / 4;
        m_srtt = (7 * m_srtt + rtt) / 8;
    }
    m_rto = std::clamp(m_srtt + std::max<TftpMicros>(1, 4 * m_rttvar), kTftpRtoMin, kTftpRtoMax);
}

TftpUploadMachine::Action TftpUploadMachine::OnTimeout(TftpMicros now)
{
    if (m_finished)
        return Action::Finished;
    m_event = Event::None;
    if (now < m_deadline)
        return Action::Wait;
    if (now - m_lastProgress >= GiveUpBudget())
        return Finish(TftpEndReason::TimedOut);
    m_event = Event::Timeout;
    // RFC 6298 5.5: back off; the backed-off value stays until a packet sent only once
    // is acknowledged and gives a fresh sample.
    m_rto = std::min(m_rto * 2, kTftpRtoMax);
    return Action::Send;
}

TftpUploadMachine::Action TftpUploadMachine::OnDatagram(TftpMicros now, const unsigned char* data,
                                                        std::size_t length, TftpEndpoint source)
{
    if (m_finished)
        return Action::Finished;
    m_event = Event::None;

    // Only the device counts, and once it has answered, only from the port it answered
    // from (its transfer identifier). Anyone else is told so and otherwise ignored; the
    // deadline stays where it was. An ERROR is never answered, so two clients cannot
    // keep each other busy.
    const bool fromDevice = source.address == m_device.address && (!m_peerFixed || source.port == m_peer.port);
    if (!fromDevice) {
        m_event = Event::Stranger;
        if (length >= 2 && ReadWord(data) == kTftpOpError)
            return Action::Wait;
        m_stranger = source;
        return Action::ReplyStranger;
    }
    if (!m_peerFixed) {
        m_peer = source;
        m_peerFixed = true;
    }

    if (length > std::size_t(kTftpPacketSize))
        return Finish(TftpEndReason::MessageTooLong);
    if (length < 4)
        return Finish(TftpEndReason::ShortDatagram);
    const std::uint16_t opcode = ReadWord(data);
    const std::uint16_t block = ReadWord(data + 2);
    if (opcode == kTftpOpError)
        return Finish(TftpEndReason::DeviceError);
    if (opcode != kTftpOpAck)
        return Finish(TftpEndReason::WrongOpcode);
    m_lastAckBlock = block;

    // How far the acknowledged block lies behind n, in the 16 bits of the wire; a block
    // ahead of n shows as more than half the number space behind.
    const std::uint16_t behind = static_cast<std::uint16_t>(std::uint16_t(m_block) - block);

    if (behind == 0) {
        m_event = Event::Acked;
        // Karn's rule: only a packet that went out once gives a round trip.
        if (m_transmissions == 1)
            Sample(now - m_sentAt);
        const bool wasRequest = m_block == 0;
        ++m_block;
        m_lastProgress = now;
        if (!wasRequest && m_dataLength < kTftpBlockSize)
            return Finish(TftpEndReason::Ok);
        m_dataLength = TakeNextBlock(m_ring, &m_cursor, &m_packet);
        WriteWord(m_packet, kTftpOpData);
        WriteWord(m_packet + 2, std::uint16_t(m_block));
        // Each extra copy of the packet just acknowledged will draw one more ACK of it.
        m_echoesLeft = m_transmissions - 1;
        m_transmissions = 0;
        m_repeatResent = false;
        return Action::Send;
    }

    if (behind == 1 && m_block >= 1) {
        // The device has not taken block n and says so by acknowledging n - 1 again
        // (tftpd-hpa on its own timeout, U-Boot every few seconds). Send it again, but
        // not for the ACKs that merely answer our own resends of block n - 1, and at
        // most once per timeout period: otherwise one delayed packet would have every
        // later block sent twice (Sorcerer's Apprentice, RFC 1123 4.2.3.1).
        m_event = Event::EchoAck;
        if (m_echoesLeft > 0) {
            --m_echoesLeft;
            return Action::Wait;
        }
        if (m_repeatResent && now - m_lastRepeatResend < m_rto)
            return Action::Wait;
        m_event = Event::RepeatAck;
        m_repeatResent = true;
        m_lastRepeatResend = now;
        return Action::Send;
    }

    // An older block, acknowledged again: a copy delayed on the way, or a device that
    // repeats old ACKs. It says nothing about block n and is dropped like a duplicate.
    // Only blocks that were sent can be behind, and at most half the number space.
    if (behind >= 2 && behind <= 32768 && behind <= m_block) {
        m_event = Event::StaleAck;
        return Action::Wait;
    }
    // A block not yet sent.
    return Finish(TftpEndReason::WrongBlock);
}

const unsigned char* TftpUploadMachine::StrangerReply() const
{
    return kUnknownTransferId;
}

std::size_t TftpUploadMachine::StrangerReplyLength() const
{
    return sizeof kUnknownTransferId;
}

}  // namespace device
