// The upload's lines in the run's trace ("tftp: ..."), and the timeline of the transfer:
// what the protocol core made of each event.
#pragma once

#include <cstdint>
#include <string>

#include "tftp/TftpProtocol.h"

namespace device {

// One trace line, led by "tftp: ".
void TftpTraceLine(const std::string& text);
// "<n> ms".
std::string TftpMilliseconds(TftpMicros micros);

class TftpTransferTrace {
public:
    // packets: how many packets the transfer has, the request included.
    explicit TftpTransferTrace(std::int32_t packets) : m_packets(packets) {}

    // Before a packet goes out: a resend and why, the request, the last block.
    void Sending(const TftpUploadMachine& machine);
    // The machine dropped a datagram.
    void Waiting(const TftpUploadMachine& machine);
    // Each tenth of the packets acknowledged.
    void Progress(std::int32_t acked);
    // A send that failed for a moment and counts as lost.
    void SendLost(const TftpUploadMachine& machine, int error);

private:
    std::int32_t m_packets;
    int m_tenth = 0;
    int m_lostSends = 0;
};

}  // namespace device
