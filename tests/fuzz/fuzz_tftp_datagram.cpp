// Fuzz target for the upload's handling of received datagrams and timeouts.
//
// The input is a script: two bytes choose the image length, then each event is one kind
// byte, a two-byte clock advance and, for datagrams, a length byte and that many bytes.
// When the first byte's top four bits are set the image is one of about 65535 blocks and
// the script starts a few blocks before the end, where the block numbers on the wire roll
// over; such an image is one static region, filled once.
// Kinds: a datagram from the device's transfer port, from its port 69, from a stranger,
// the right ACK (so that scripts get deep into the transfer), or a timeout. After every
// event the protocol core's invariants are checked: what it sends is the right block of
// the image with the right number, strangers change nothing, the timer stays bounded,
// success comes only after every block was acknowledged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <sys/mman.h>
#include <vector>

#include "platform/Addresses.h"
#include "tftp/TftpProtocol.h"
#include "tests/support/TftpPackets.h"

using namespace device;
using Action = TftpUploadMachine::Action;

namespace {

// The factory device, host byte order.
std::uint32_t DeviceAddress()
{
    std::uint32_t address = 0;
    if (!platform::ParseIPv4(platform::kFactoryDeviceAddress, address))
        std::abort();
    return address;
}
const std::uint32_t kDevice = DeviceAddress();
constexpr std::uint16_t kDevicePort = 40000;

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// The first bytes of every block name the block, the rest follow a pattern: a block sent
// from a wrong offset shows.
unsigned char ImageByte(std::size_t i)
{
    const std::size_t block = i / 512;
    switch (i % 512) {
    case 0: return static_cast<unsigned char>(block >> 16);
    case 1: return static_cast<unsigned char>(block >> 8);
    case 2: return static_cast<unsigned char>(block);
    default: return static_cast<unsigned char>(i * 31 + block);
    }
}

constexpr std::size_t kLargeRegion = std::size_t(65541) * 512 + 1024;

const unsigned char* LargeImage()
{
    static const unsigned char* image = [] {
        void* p = mmap(nullptr, kLargeRegion, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            std::abort();
        auto* bytes = static_cast<unsigned char*>(p);
        for (std::size_t i = 0; i < kLargeRegion; ++i)
            bytes[i] = ImageByte(i);
        return bytes;
    }();
    return image;
}

// Large transfers a few blocks before their end, each reached once through the clean part
// of the transfer and then copied for every input: images of 65535 blocks (the last one
// 65535, no rollover), 65536 (the closing empty block goes out as 0) and more.
struct Snapshot {
    std::int32_t length = 0;
    TftpBlockRing ring;    // the machine's ring, set back to saved before each input
    TftpBlockRing saved;
    std::optional<TftpUploadMachine> machine;
    TftpMicros now = 1000000;
};

Snapshot& LargeSnapshot(std::uint8_t choice)
{
    static const std::int32_t lengths[] = {65534 * 512 + 300, 65535 * 512, 65535 * 512 + 100, 65536 * 512 + 511,
                                           65540 * 512};
    static Snapshot* snaps = new Snapshot[std::size(lengths)];
    Snapshot& snap = snaps[choice % std::size(lengths)];
    if (!snap.machine) {
        snap.length = lengths[choice % std::size(lengths)];
        snap.machine.emplace(snap.ring, LargeImage(), snap.length, "NRVA.bin", TftpEndpoint{kDevice, kTftpServerPort});
        TftpUploadMachine& m = *snap.machine;
        Check(m.Start(snap.now) == Action::Send);
        m.Sent(snap.now);
        const std::int32_t blocks = snap.length / 512 + 1;
        while (m.BlockNumber() < blocks - 3) {
            snap.now += 10;
            const std::uint16_t block = std::uint16_t(m.BlockNumber());
            const auto ack = testsupport::TftpHeader(kTftpOpAck, block);
            Check(m.OnDatagram(snap.now, ack.data(), ack.size(), {kDevice, kDevicePort}) == Action::Send);
            m.Sent(snap.now);
        }
        snap.saved = snap.ring;
    }
    snap.ring = snap.saved;
    return snap;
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
    const bool large = (hi & 0xF0) == 0xF0;
    std::int32_t length = 0;
    std::vector<unsigned char> small;
    static TftpBlockRing smallRing;   // as in the program: one ring, used again and again
    TftpBlockRing* used = &smallRing;
    std::optional<TftpUploadMachine> held;
    TftpMicros now = 1000000;
    if (large) {
        Snapshot& snap = LargeSnapshot(lo);
        length = snap.length;
        used = &snap.ring;
        held.emplace(*snap.machine);   // the copy works on snap.ring, set back above
        now = snap.now;
    } else {
        length = (hi << 8 | lo) % 6000;
        small.resize(std::size_t(length) + 1024);
        for (std::size_t i = 0; i < small.size(); ++i)
            small[i] = ImageByte(i);
        held.emplace(smallRing, small.data(), length, "NRVA.bin", TftpEndpoint{kDevice, kTftpServerPort});
        Check(held->Start(now) == Action::Send);
        held->Sent(now);
    }
    TftpUploadMachine& machine = *held;
    const TftpBlockRing& ring = *used;
    const unsigned char* image = large ? LargeImage() : small.data();
    const std::int32_t blocks = length / 512 + 1;
    TftpMicros lastProgress = now;
    Action action = Action::Send;

    auto checkSend = [&] {
        Check(machine.PacketLength() >= 4 && machine.PacketLength() <= std::size_t(kTftpPacketSize));
        const unsigned char* p = machine.Packet();
        Check(p == ring.aSlot[0].packet || p == ring.aSlot[1].packet);
        const std::int32_t n = machine.BlockNumber();
        if (n == 0) {
            Check(p[0] == 0 && p[1] == kTftpOpWrq);
            return;
        }
        Check(p[0] == 0 && p[1] == kTftpOpData);
        Check((p[2] << 8 | p[3]) == (n & 0xFFFF));
        const std::size_t offset = std::size_t(n - 1) * 512;
        const std::size_t expected = std::min<std::size_t>(512, std::size_t(length) - offset);
        Check(machine.PacketLength() == expected + 4);
        Check(std::memcmp(p + 4, image + offset, expected) == 0);
    };
    checkSend();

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
                from.port = kTftpServerPort;
            if (kind % 5 == 2)
                from.address = kDevice + 1;
            action = machine.OnDatagram(now, packet, n, from);
            break;
        }
        case 3: {
            const std::uint16_t block = std::uint16_t(machine.BlockNumber());
            const auto ack = testsupport::TftpHeader(kTftpOpAck, block);
            action = machine.OnDatagram(now, ack.data(), ack.size(), from);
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
            // Each way to end has its own reason: the datagram's length first, then its
            // opcode, then its block number.
            const unsigned char* got = kind % 5 == 3 ? nullptr : packet;
            const std::size_t gotLength = kind % 5 == 3 ? 4 : n;
            const int opcode = got == nullptr ? kTftpOpAck : gotLength >= 2 ? (got[0] << 8 | got[1]) : -1;
            const TftpEndReason reason = machine.Reason();
            if (kind % 5 == 4)
                Check(reason == TftpEndReason::TimedOut);
            else if (gotLength > std::size_t(kTftpPacketSize))
                Check(reason == TftpEndReason::MessageTooLong);
            else if (gotLength < 4)
                Check(reason == TftpEndReason::ShortDatagram);
            else if (opcode == kTftpOpError)
                Check(reason == TftpEndReason::DeviceError);
            else if (opcode != kTftpOpAck)
                Check(reason == TftpEndReason::WrongOpcode);
            else
                Check(reason == TftpEndReason::Ok || reason == TftpEndReason::WrongBlock);
            if (machine.Reason() == TftpEndReason::Ok)
                Check(machine.BlockNumber() == blocks + 1);
            if (machine.Reason() == TftpEndReason::TimedOut)
                Check(now - lastProgress >= machine.GiveUpBudget());
            continue;
        }
        Check(machine.BlockNumber() <= blocks);
        if (action == Action::Send) {
            checkSend();
            machine.Sent(now);
            Check(machine.Deadline() > now || machine.Deadline() == lastProgress + machine.GiveUpBudget());
            Check(machine.Deadline() <= now + kTftpRtoMax);
            Check(machine.CurrentRto() >= kTftpRtoMin && machine.CurrentRto() <= kTftpRtoMax);
        }
        if (action == Action::Wait && kind % 5 != 4) {
            // A datagram that is dropped (a duplicate, a stale ACK) changes nothing.
            Check(machine.BlockNumber() == blockBefore && machine.Deadline() == deadlineBefore);
        }
        Check(machine.Deadline() <= lastProgress + machine.GiveUpBudget());
        Check(machine.GiveUpBudget() == (machine.IsFinalBlock() ? kTftpGiveUpFinal : kTftpGiveUp));
    }
    return 0;
}
