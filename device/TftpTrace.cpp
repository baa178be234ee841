/*
 * Writes the transfer's timeline to the run's trace, wording the lines from the protocol machine's
 * state without changing it. RunTransfer calls Progress on each pass, then Sending before a packet
 * goes out, SendLost when that send failed for a moment, or Waiting when there is nothing to send.
 */
#include "device/TftpTrace.h"

#include "platform/Trace.h"
#include "platform/Udp.h"

namespace device {

void TftpTraceLine(const std::string& text)
{
    platform::Trace("tftp: " + text);
}

std::string TftpMilliseconds(TftpMicros micros)
{
    return std::to_string(micros / 1000) + " ms";
}

void TftpTransferTrace::Sending(const TftpUploadMachine& machine)
{
    if (!platform::TraceEnabled())
        return;
    using Event = TftpUploadMachine::Event;
    const std::string block = std::to_string(machine.BlockNumber());
    switch (machine.LastEvent()) {
    case Event::Timeout:
        TftpTraceLine("timeout waiting for the ACK of block " + block + ", timeout now " +
                      TftpMilliseconds(machine.CurrentRto()) + "; resending");
        break;
    case Event::RepeatAck:
        TftpTraceLine("duplicate ACK " + std::to_string(machine.LastAckBlock()) + "; resending block " + block);
        break;
    default:
        // Sending runs before machine.Sent, so Transmissions() is still 0 on a first send.
        // Ordinary data blocks get no line.
        if (machine.BlockNumber() == 0 && machine.Transmissions() == 0)
            TftpTraceLine("write request sent");
        else if (machine.IsFinalBlock() && machine.Transmissions() == 0)
            TftpTraceLine("last block " + block + " sent; waiting up to " +
                          TftpMilliseconds(kTftpGiveUpFinal) + " for its ACK");
        break;
    }
}

void TftpTransferTrace::Waiting(const TftpUploadMachine& machine)
{
    if (!platform::TraceEnabled())
        return;
    using Event = TftpUploadMachine::Event;
    if (machine.LastEvent() == Event::StaleAck)
        TftpTraceLine("stale ACK " + std::to_string(machine.LastAckBlock()) + " dropped (block " +
                      std::to_string(machine.BlockNumber()) + " in flight)");
}

void TftpTransferTrace::Progress(std::int32_t acked)
{
    if (!platform::TraceEnabled())
        return;
    // The product is 64-bit because acked * 10 could overflow 32 bits. With 250 packets, 74
    // acknowledged give 2 and 75 give 3, logged as 30 %.
    const int tenth = int(std::int64_t(acked) * 10 / m_packets);
    // Repeated calls within a tenth stay silent; a jump over several tenths gives one line, for
    // the newest.
    if (tenth <= m_tenth)
        return;
    m_tenth = tenth;
    TftpTraceLine(std::to_string(tenth * 10) + " % (" + std::to_string(acked) + " of " +
                  std::to_string(m_packets) + " packets acknowledged)");
}

void TftpTransferTrace::SendLost(const TftpUploadMachine& machine, int error)
{
    // Counts over the whole transfer, not per block.
    ++m_lostSends;
    if (platform::TraceEnabled())
        TftpTraceLine("send of block " + std::to_string(machine.BlockNumber()) + " failed (" +
                      platform::ErrorText(error) + "): counted as lost, " + std::to_string(m_lostSends) +
                      " so far");
}

}  // namespace device
