// Fuzz target for the upload's handling of received datagrams and timeouts.
//
// The input is a script: two bytes choose the image length, then each event is one kind
// byte, a two-byte clock advance and, for datagrams, a length byte and that many bytes.
// Kinds: a datagram from the device's transfer port, from its port 69, from a stranger,
// the right ACK (so that scripts get deep into the transfer), or a timeout. After every
// event the protocol core's invariants are checked: what it sends is the right block of
// the image with the right number, strangers change nothing, the timer stays bounded,
// success comes only after every block was acknowledged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "device/TftpUpload.h"

using namespace device;
using Action = TftpUploadMachine::Action;

namespace {

constexpr std::uint32_t kDevice = 0xC0A8FD01;
constexpr std::uint16_t kDevicePort = 40000;

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

struct Reader {
    const std::uint8_t* p;
    std::size_t left;
    bool Take(std::uint8_t& b)
    {
        if (left == 0)
            return false;
        b = *p++;
        --left;
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader in{data, size};
    std::uint8_t hi = 0, lo = 0;
    if (!in.Take(hi) || !in.Take(lo))
        return 0;
    const std::int32_t length = (hi << 8 | lo) % 6000;
    std::vector<unsigned char> image(std::size_t(length) + 1024);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<unsigned char>(i * 31 + i / 512);
    const std::int32_t blocks = length / 512 + 1;

    static TftpBlockRing ring;   // as in the program: one ring, used again and again
    TftpUploadMachine machine(ring, image.data(), length, "NRVA.bin", {kDevice, TFTP_SERVER_PORT});
    TftpMicros now = 1000000;
    TftpMicros lastProgress = now;
    Action action = machine.Start(now);
    Check(action == Action::Send);

    auto checkSend = [&] {
        Check(machine.PacketLength() >= 4 && machine.PacketLength() <= std::size_t(TFTP_PACKET_SIZE));
        const unsigned char* p = machine.Packet();
        Check(p == ring.aSlot[0].packet || p == ring.aSlot[1].packet);
        const std::int32_t n = machine.BlockNumber();
        if (n == 0) {
            Check(p[0] == 0 && p[1] == TFTP_OP_WRQ);
            return;
        }
        Check(p[0] == 0 && p[1] == TFTP_OP_DATA);
        Check((p[2] << 8 | p[3]) == (n & 0xFFFF));
        const std::size_t offset = std::size_t(n - 1) * 512;
        const std::size_t expected = std::min<std::size_t>(512, std::size_t(length) - offset);
        Check(machine.PacketLength() == expected + 4);
        Check(std::memcmp(p + 4, image.data() + offset, expected) == 0);
    };
    checkSend();
    machine.Sent(now);

    std::uint8_t kind = 0;
    while (in.Take(kind)) {
        std::uint8_t a = 0, b = 0;
        in.Take(a);
        in.Take(b);
        now += (a << 8 | b) * TftpMicros(1000);
        const std::int32_t blockBefore = machine.BlockNumber();
        const TftpMicros deadlineBefore = machine.Deadline();
        const bool finishedBefore = machine.IsFinished();

        unsigned char packet[600];
        std::size_t n = 0;
        TftpEndpoint from{kDevice, kDevicePort};
        switch (kind % 5) {
        case 0:
        case 1:
        case 2: {
            std::uint8_t len = 0;
            in.Take(len);
            n = std::size_t(len) * 3 % sizeof packet;
            for (std::size_t i = 0; i < n; ++i) {
                std::uint8_t c = 0;
                in.Take(c);
                packet[i] = c;
            }
            if (kind % 5 == 1)
                from.port = TFTP_SERVER_PORT;
            if (kind % 5 == 2)
                from.address = kDevice + 1;
            action = machine.OnDatagram(now, packet, n, from);
            break;
        }
        case 3: {
            const std::uint16_t block = std::uint16_t(machine.BlockNumber());
            const unsigned char ack[4] = {0, TFTP_OP_ACK, static_cast<unsigned char>(block >> 8),
                                          static_cast<unsigned char>(block)};
            action = machine.OnDatagram(now, ack, 4, from);
            break;
        }
        default:
            action = machine.OnTimeout(now);
            break;
        }

        if (finishedBefore) {
            Check(action == Action::Finished);
            continue;
        }
        if (action == Action::ReplyStranger) {
            Check(machine.BlockNumber() == blockBefore && machine.Deadline() == deadlineBefore);
            Check(machine.StrangerReplyLength() > 4);
            continue;
        }
        if (machine.BlockNumber() != blockBefore) {
            Check(machine.BlockNumber() == blockBefore + 1);
            lastProgress = now;
        }
        if (action == Action::Finished) {
            Check(machine.IsFinished());
            if (machine.Result() == TFTP_RESULT_OK)
                Check(machine.AckedCount() == blocks + 1);
            if (machine.Result() == TFTP_RESULT_TIMED_OUT)
                Check(now - lastProgress >= TFTP_GIVE_UP);
            continue;
        }
        Check(machine.BlockNumber() <= blocks);
        if (action == Action::Send) {
            checkSend();
            machine.Sent(now);
            Check(machine.Deadline() > now || machine.Deadline() == lastProgress + TFTP_GIVE_UP);
            Check(machine.Deadline() <= now + TFTP_RTO_MAX);
            Check(machine.CurrentRto() >= TFTP_RTO_MIN && machine.CurrentRto() <= TFTP_RTO_MAX);
        }
        Check(machine.Deadline() <= lastProgress + TFTP_GIVE_UP);
    }
    return 0;
}
