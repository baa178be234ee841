#include "device/TftpUpload.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/Worker.h"
#include "platform/File.h"
#include "platform/Link.h"
#include "platform/Trace.h"
#include "platform/Udp.h"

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
    if (nameLength > TFTP_MAX_REMOTE_NAME)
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
    const std::int32_t k = std::min<std::int32_t>(ring.nRemaining, TFTP_BLOCK_SIZE);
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
    : m_ring(ring), m_cursor(image), m_pszRemoteName(remoteName), m_device(device),
      m_peer{device.address, TFTP_SERVER_PORT}
{
    m_packet = InitBlockRing(m_ring);
    m_ring.nRemaining = std::max<std::int32_t>(length, 0);
}

TftpUploadMachine::Action TftpUploadMachine::Start(TftpMicros now)
{
    m_lastProgress = now;
    m_deadline = now;
    const int length = BuildRequestPacket(TFTP_OP_WRQ, m_pszRemoteName, m_packet);
    if (length < 0)
        return Finish(TFTP_FILE_BAD_PATH);
    m_nData = length - 4;   // so that m_nData + 4 is the request's length
    m_nBlock = 0;
    m_nTransmissions = 0;
    return Action::Send;
}

void TftpUploadMachine::Sent(TftpMicros now)
{
    m_sentAt = now;
    ++m_nTransmissions;
    m_deadline = std::min(now + m_rto, m_lastProgress + GiveUpBudget());
    // The next block is copied while the device works on this one. After a resend the
    // other slot is already full and nothing moves.
    FillNextBlock(m_ring, &m_cursor);
}

TftpUploadMachine::Action TftpUploadMachine::Finish(unsigned result)
{
    m_bFinished = true;
    m_result = result;
    return Action::Finished;
}

void TftpUploadMachine::Sample(TftpMicros rtt)
{
    // RFC 6298, section 2.
    if (!m_bHaveRtt) {
        m_srtt = rtt;
        m_rttvar = rtt / 2;
        m_bHaveRtt = true;
    } else {
        const TftpMicros delta = m_srtt > rtt ? m_srtt - rtt : rtt - m_srtt;
        m_rttvar = (3 * m_rttvar + delta) / 4;
        m_srtt = (7 * m_srtt + rtt) / 8;
    }
    m_rto = std::clamp(m_srtt + std::max<TftpMicros>(1, 4 * m_rttvar), TFTP_RTO_MIN, TFTP_RTO_MAX);
}

TftpUploadMachine::Action TftpUploadMachine::OnTimeout(TftpMicros now)
{
    if (m_bFinished)
        return Action::Finished;
    m_event = Event::None;
    if (now < m_deadline)
        return Action::Wait;
    if (now - m_lastProgress >= GiveUpBudget())
        return Finish(TFTP_RESULT_TIMED_OUT);
    m_event = Event::Timeout;
    // RFC 6298 5.5: back off; the backed-off value stays until a packet sent only once
    // is acknowledged and gives a fresh sample.
    m_rto = std::min(m_rto * 2, TFTP_RTO_MAX);
    return Action::Send;
}

TftpUploadMachine::Action TftpUploadMachine::OnDatagram(TftpMicros now, const unsigned char* data,
                                                        std::size_t length, TftpEndpoint source)
{
    if (m_bFinished)
        return Action::Finished;
    m_event = Event::None;

    // Only the device counts, and once it has answered, only from the port it answered
    // from (its transfer identifier). Anyone else is told so and otherwise ignored; the
    // deadline stays where it was. An ERROR is never answered, so two clients cannot
    // keep each other busy.
    const bool fromDevice = source.address == m_device.address && (!m_bPeerFixed || source.port == m_peer.port);
    if (!fromDevice) {
        m_event = Event::Stranger;
        if (length >= 2 && ReadWord(data) == TFTP_OP_ERROR)
            return Action::Wait;
        m_stranger = source;
        return Action::ReplyStranger;
    }
    if (!m_bPeerFixed) {
        m_peer = source;
        m_bPeerFixed = true;
    }

    if (length > std::size_t(TFTP_PACKET_SIZE))
        return Finish(TFTP_RESULT_MESSAGE_SIZE);
    if (length < 4)
        return Finish(TFTP_RESULT_PROTOCOL);
    const std::uint16_t opcode = ReadWord(data);
    const std::uint16_t block = ReadWord(data + 2);
    if (opcode == TFTP_OP_ERROR)
        return Finish(TFTP_RESULT_DEVICE_ERROR);
    if (opcode != TFTP_OP_ACK)
        return Finish(TFTP_RESULT_PROTOCOL);
    m_lastAckBlock = block;

    // How far the acknowledged block lies behind n, in the 16 bits of the wire; a block
    // ahead of n shows as more than half the number space behind.
    const std::uint16_t behind = static_cast<std::uint16_t>(std::uint16_t(m_nBlock) - block);

    if (behind == 0) {
        m_event = Event::Acked;
        // Karn's rule: only a packet that went out once gives a round trip.
        if (m_nTransmissions == 1)
            Sample(now - m_sentAt);
        const bool wasRequest = m_nBlock == 0;
        ++m_nBlock;
        m_lastProgress = now;
        if (!wasRequest && m_nData < TFTP_BLOCK_SIZE)
            return Finish(TFTP_RESULT_OK);
        m_nData = TakeNextBlock(m_ring, &m_cursor, &m_packet);
        WriteWord(m_packet, TFTP_OP_DATA);
        WriteWord(m_packet + 2, std::uint16_t(m_nBlock));
        // Each extra copy of the packet just acknowledged will draw one more ACK of it.
        m_nEchoesLeft = m_nTransmissions - 1;
        m_nTransmissions = 0;
        m_bRepeatResent = false;
        return Action::Send;
    }

    if (behind == 1 && m_nBlock >= 1) {
        // The device has not taken block n and says so by acknowledging n - 1 again
        // (tftpd-hpa on its own timeout, U-Boot every few seconds). Send it again, but
        // not for the ACKs that merely answer our own resends of block n - 1, and at
        // most once per timeout period: otherwise one delayed packet would have every
        // later block sent twice (Sorcerer's Apprentice, RFC 1123 4.2.3.1).
        m_event = Event::EchoAck;
        if (m_nEchoesLeft > 0) {
            --m_nEchoesLeft;
            return Action::Wait;
        }
        if (m_bRepeatResent && now - m_lastRepeatResend < m_rto)
            return Action::Wait;
        m_event = Event::RepeatAck;
        m_bRepeatResent = true;
        m_lastRepeatResend = now;
        return Action::Send;
    }

    // An older block, acknowledged again: a copy delayed on the way, or a device that
    // repeats old ACKs. It says nothing about block n and is dropped like a duplicate.
    // Only blocks that were sent can be behind, and at most half the number space.
    if (behind >= 2 && behind <= 32768 && behind <= m_nBlock) {
        m_event = Event::StaleAck;
        return Action::Wait;
    }
    // A block not yet sent.
    return Finish(TFTP_RESULT_PROTOCOL);
}

const unsigned char* TftpUploadMachine::StrangerReply() const
{
    return kUnknownTransferId;
}

std::size_t TftpUploadMachine::StrangerReplyLength() const
{
    return sizeof kUnknownTransferId;
}

// ---- worker -----------------------------------------------------------------------------------

namespace {

constexpr int kSocketAttempts = 5;
constexpr unsigned kSocketPauseMs = 2000;
constexpr unsigned kCarrierPollMs = 100;

unsigned g_nClockSpeed = 1;

TftpMicros Now()
{
    return platform::MonotonicMicros() * g_nClockSpeed;
}

// The worker's inputs, taken from the job once at its start: after a stop that outlasts
// StopWorker's wait the page may release the run signal or be gone, and from then on the
// worker must not read the record.
struct UploadInputs {
    std::string filePath;
    std::string deviceAddress;
    std::string remoteName;
    platform::WindowHandle hPage = platform::kNoWindow;
    platform::WindowHandle hProgress = platform::kNoWindow;
    platform::EventHandle hCancelEvent = nullptr;
    std::uint32_t dwIfIndex = 0;
};

std::string Text(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

unsigned FileErrorCause(platform::FileFault fault)
{
    using platform::FileFault;
    switch (fault) {
    case FileFault::None: return TFTP_RESULT_OK;
    case FileFault::NotFound: return TFTP_FILE_NOT_FOUND;
    case FileFault::BadPath: return TFTP_FILE_BAD_PATH;
    case FileFault::TooManyOpen: return TFTP_FILE_TOO_MANY_OPEN;
    case FileFault::AccessDenied: return TFTP_FILE_ACCESS_DENIED;
    case FileFault::SharingViolation: return TFTP_FILE_SHARING_VIOLATION;
    case FileFault::TooLarge:
    case FileFault::NoMemory: return TFTP_RESULT_NO_MEMORY;
    case FileFault::ReadFailed: return TFTP_FILE_HARD_IO;
    case FileFault::Stopped: return TFTP_RESULT_STOPPED;
    case FileFault::NotAFile:
    case FileFault::Other: break;
    }
    return TFTP_FILE_GENERIC;
}

unsigned SocketError(int error)
{
    return error != 0 ? unsigned(error) : TFTP_RESULT_PROTOCOL;
}

void TraceLine(const std::string& text)
{
    platform::Trace("tftp: " + text);
}

std::string Milliseconds(TftpMicros micros)
{
    return std::to_string(micros / 1000) + " ms";
}

// The image: the next multiple of 1024 above the file's length.
std::size_t ImageSize(std::int64_t length)
{
    return std::size_t(length + 1024 - length % 1024);
}

// Steps 4 and 5: the file read whole into a new image. On success image and length are
// set and 0 returned; otherwise a nonzero result and no image. Beyond the limit the image
// would not be a sensible update file, and the block counter and the ring's byte count
// must stay within 32 bits.
unsigned ReadImage(const UploadInputs& in, unsigned char*& image, std::int32_t& length)
{
    std::int64_t fileLength = 0;
    const platform::FileFault fault = platform::ReadFileImage(
        in.filePath.c_str(), TFTP_MAX_FILE_LENGTH, ImageSize, in.hCancelEvent, image, fileLength);
    if (fault != platform::FileFault::None)
        return FileErrorCause(fault);
    length = std::int32_t(fileLength);
    return TFTP_RESULT_OK;
}

// Before anything goes out: the link to the device must have carrier. Right after the
// device was switched on, or while it restarts into upgrade mode, the cable is dead for a
// while, and a network manager may take addresses away meanwhile; the temporary address
// comes back with the carrier. Waits at most the give-up budget; 0 when there is carrier
// (or the interface is unknown), else the result to end with.
unsigned WaitForCarrier(const UploadInputs& in)
{
    if (in.dwIfIndex == 0)
        return TFTP_RESULT_OK;
    const TftpMicros started = Now();
    bool waited = false;
    while (!platform::HasCarrier(in.dwIfIndex)) {
        if (!waited && platform::TraceEnabled())
            TraceLine("no carrier on interface " + std::to_string(in.dwIfIndex) + ", waiting");
        waited = true;
        if (Now() - started >= TFTP_GIVE_UP) {
            TraceLine("no carrier within " + Milliseconds(TFTP_GIVE_UP));
            return TFTP_RESULT_TIMED_OUT;
        }
        if (!platform::SleepUnlessStopped(in.hCancelEvent, std::max(1u, kCarrierPollMs / g_nClockSpeed)))
            return TFTP_RESULT_STOPPED;
    }
    if (platform::TraceEnabled())
        TraceLine("carrier on interface " + std::to_string(in.dwIfIndex) +
                  (waited ? ", after " + Milliseconds(Now() - started) : std::string()));
    return TFTP_RESULT_OK;
}

// Step 2: a socket bound to the temporary address, or an unbound one after five failed
// attempts. The address may be missing for a moment (a network manager took it away on a
// carrier loss and it is being put back), which the pauses between attempts cover.
// Returns 0 with an open socket, or the result to end with.
unsigned OpenSocket(const UploadInputs& in, platform::UdpSocket& socket)
{
    std::uint32_t bindAddress = 0;
    platform::ParseIPv4(platform::kTemporaryAddress, bindAddress);
    int error = 0;
    for (int attempt = 0; attempt < kSocketAttempts; ++attempt) {
        if (IsStopRequested(in.hCancelEvent))
            return TFTP_RESULT_STOPPED;
        if (socket.Open(error) && socket.Bind(bindAddress, 0, error))
            return TFTP_RESULT_OK;
        socket.Close();
        if (platform::TraceEnabled())
            TraceLine("bind to " + std::string(platform::kTemporaryAddress) + " failed: " + platform::ErrorText(error));
        if (!platform::SleepUnlessStopped(in.hCancelEvent, kSocketPauseMs))
            return TFTP_RESULT_STOPPED;
    }
    const int noted = error;
    if (!socket.Open(error))
        return SocketError(noted);
    TraceLine("sending from an unbound socket");
    return TFTP_RESULT_OK;
}

// One progress step per acknowledged packet, handed to the page in batches: every
// step posted on its own would wake the UI thread once per block, which costs more
// than the block itself on a fast link. The steps of a batch go out in a row, at most
// kStepInterval apart and always before the completion.
class ProgressSteps {
public:
    explicit ProgressSteps(platform::WindowHandle progress) : m_hProgress(progress) {}
    void Update(std::int32_t acked, TftpMicros now)
    {
        m_nAcked = acked;
        if (now - m_lastFlush >= kStepInterval)
            Flush(now);
    }
    void Flush(TftpMicros now)
    {
        if (m_nAcked > m_nPosted)
            StepProgress(m_hProgress, static_cast<unsigned>(m_nAcked - m_nPosted));
        m_nPosted = m_nAcked;
        m_lastFlush = now;
    }

private:
    static constexpr TftpMicros kStepInterval = 20000;
    platform::WindowHandle m_hProgress;
    std::int32_t m_nAcked = 0;
    std::int32_t m_nPosted = 0;
    TftpMicros m_lastFlush = 0;
};

// The run's timeline of the transfer: what the protocol core made of each event.
class TransferTrace {
public:
    explicit TransferTrace(std::int32_t packets) : m_nPackets(packets) {}

    void Sending(const TftpUploadMachine& machine)
    {
        if (!platform::TraceEnabled())
            return;
        using Event = TftpUploadMachine::Event;
        const std::string block = std::to_string(machine.BlockNumber());
        switch (machine.LastEvent()) {
        case Event::Timeout:
            TraceLine("timeout waiting for the ACK of block " + block + ", timeout now " +
                      Milliseconds(machine.CurrentRto()) + "; resending");
            break;
        case Event::RepeatAck:
            TraceLine("duplicate ACK " + std::to_string(machine.LastAckBlock()) + "; resending block " + block);
            break;
        default:
            if (machine.BlockNumber() == 0 && machine.Transmissions() == 0)
                TraceLine("write request sent");
            else if (machine.IsFinalBlock() && machine.Transmissions() == 0)
                TraceLine("last block " + block + " sent; waiting up to " +
                          Milliseconds(TFTP_GIVE_UP_FINAL) + " for its ACK");
            break;
        }
    }
    void Waiting(const TftpUploadMachine& machine)
    {
        if (!platform::TraceEnabled())
            return;
        using Event = TftpUploadMachine::Event;
        if (machine.LastEvent() == Event::StaleAck)
            TraceLine("stale ACK " + std::to_string(machine.LastAckBlock()) + " dropped (block " +
                      std::to_string(machine.BlockNumber()) + " in flight)");
    }
    void Progress(std::int32_t acked)
    {
        if (!platform::TraceEnabled())
            return;
        const int tenth = int(std::int64_t(acked) * 10 / m_nPackets);
        if (tenth <= m_nTenth)
            return;
        m_nTenth = tenth;
        TraceLine(std::to_string(tenth * 10) + " % (" + std::to_string(acked) + " of " +
                  std::to_string(m_nPackets) + " packets acknowledged)");
    }
    void SendLost(const TftpUploadMachine& machine, int error)
    {
        ++m_nLostSends;
        if (platform::TraceEnabled())
            TraceLine("send of block " + std::to_string(machine.BlockNumber()) + " failed (" +
                      platform::ErrorText(error) + "): counted as lost, " + std::to_string(m_nLostSends) +
                      " so far");
    }

private:
    std::int32_t m_nPackets;
    int m_nTenth = 0;
    int m_nLostSends = 0;
};

unsigned RunTransfer(const UploadInputs& in, platform::UdpSocket& socket, TftpBlockRing& ring,
                     TftpUploadMachine& machine, ProgressSteps& steps, TransferTrace& trace)
{
    TftpUploadMachine::Action action = machine.Start(Now());
    int error = 0;
    for (;;) {
        steps.Update(machine.AckedCount(), Now());
        trace.Progress(machine.AckedCount());
        switch (action) {
        case TftpUploadMachine::Action::Finished:
            return machine.Result();
        case TftpUploadMachine::Action::Send: {
            if (IsStopRequested(in.hCancelEvent))
                return TFTP_RESULT_STOPPED;
            trace.Sending(machine);
            const TftpEndpoint peer = machine.Peer();
            const long sent = socket.SendTo(machine.Packet(), machine.PacketLength(), peer.address, peer.port, error);
            if (sent < 0) {
                // The address or the route is gone for a moment (a carrier loss, a network
                // manager, a firewall rule): as if the packet had been lost on the way, so
                // the timer sends it again.
                if (!platform::IsTransientSendError(error))
                    return SocketError(error);
                trace.SendLost(machine, error);
            } else if (std::size_t(sent) != machine.PacketLength()) {
                return TFTP_RESULT_PROTOCOL;
            }
            machine.Sent(Now());
            break;
        }
        case TftpUploadMachine::Action::ReplyStranger: {
            const TftpEndpoint stranger = machine.Stranger();
            socket.SendTo(machine.StrangerReply(), machine.StrangerReplyLength(), stranger.address, stranger.port,
                          error);
            break;
        }
        case TftpUploadMachine::Action::Wait:
            trace.Waiting(machine);
            break;
        }

        // Wait for the next datagram, at most until the machine's deadline.
        const TftpMicros left = std::max<TftpMicros>(machine.Deadline() - Now(), 0);
        switch (socket.WaitReadable(in.hCancelEvent, (left + g_nClockSpeed - 1) / g_nClockSpeed, error)) {
        case platform::UdpSocket::Wait::Stopped:
            return TFTP_RESULT_STOPPED;
        case platform::UdpSocket::Wait::Failed:
            return SocketError(error);
        case platform::UdpSocket::Wait::TimedOut:
            action = machine.OnTimeout(Now());
            break;
        case platform::UdpSocket::Wait::Ready: {
            std::uint32_t address = 0;
            std::uint16_t port = 0;
            const long n = socket.ReceiveFrom(ring.recvPacket, sizeof ring.recvPacket, address, port, error);
            if (n < 0) {
                if (platform::IsNothingPending(error)) {
                    action = TftpUploadMachine::Action::Wait;
                    break;
                }
                return SocketError(error);
            }
            action = machine.OnDatagram(Now(), ring.recvPacket, std::size_t(n), TftpEndpoint{address, port});
            break;
        }
        }
    }
}

// Step 6: the transfer, driven by the protocol core.
unsigned Transfer(const UploadInputs& in, platform::UdpSocket& socket, TftpBlockRing& ring,
                  const unsigned char* image, std::int32_t length, std::uint32_t device)
{
    TftpUploadMachine machine(ring, image, length, in.remoteName.c_str(), TftpEndpoint{device, TFTP_SERVER_PORT});
    ProgressSteps steps(in.hProgress);
    TransferTrace trace(length / TFTP_BLOCK_SIZE + 2);
    const unsigned result = RunTransfer(in, socket, ring, machine, steps, trace);
    steps.Flush(0);
    return result;
}

std::string ResultText(unsigned result)
{
    switch (result) {
    case TFTP_RESULT_OK: return "done";
    case TFTP_RESULT_STOPPED: return "stopped";
    case TFTP_RESULT_TIMED_OUT: return "timed out";
    case TFTP_RESULT_PROTOCOL: return "protocol error";
    case TFTP_RESULT_MESSAGE_SIZE: return "datagram too long";
    case TFTP_RESULT_BAD_ADDRESS: return "bad device address";
    default: break;
    }
    return "failed";
}

}  // namespace

void SetTftpClockSpeedForTests(unsigned speed)
{
    g_nClockSpeed = speed > 0 ? speed : 1;
}

unsigned TftpUploadWorker(void* param)
{
    auto& job = *static_cast<TftpUploadJob*>(param);
    UploadInputs in;
    in.filePath = Text(job.pszFilePath);
    in.deviceAddress = Text(job.pszDeviceAddress);
    in.remoteName = Text(job.pszRemoteName);
    in.hPage = job.hPage;
    in.hProgress = job.hProgress;
    in.hCancelEvent = job.hCancelEvent;
    in.dwIfIndex = job.dwIfIndex;
    // The ring lives with the worker, so that a worker abandoned by a stop can never
    // share it with a later one.
    TftpBlockRing ring;
    InitBlockRing(ring);
    platform::CommitOutputs([&] { job.bStarted = 1; });
    if (platform::TraceEnabled())
        TraceLine("upload of " + in.filePath + " as \"" + in.remoteName + "\" to " + in.deviceAddress);

    platform::UdpSocket socket;
    unsigned result = IsStopRequested(in.hCancelEvent) ? TFTP_RESULT_STOPPED : WaitForCarrier(in);
    if (result == TFTP_RESULT_OK)
        result = OpenSocket(in, socket);
    std::uint32_t device = 0;
    if (result == TFTP_RESULT_OK && !platform::ParseIPv4(in.deviceAddress.c_str(), device))
        result = TFTP_RESULT_BAD_ADDRESS;

    unsigned char* image = nullptr;
    std::int32_t length = 0;
    if (result == TFTP_RESULT_OK)
        result = ReadImage(in, image, length);
    if (image != nullptr) {
        platform::CommitOutputs([&] { job.pImage = image; });
        result = Transfer(in, socket, ring, image, length, device);
    }
    socket.Close();
    if (platform::TraceEnabled())
        TraceLine("result " + std::to_string(result) + " (" + ResultText(result) + ")");
    // Outputs and completion together: an abandoned worker writes and posts nothing. The
    // page reads pImage only from the completion on, so the image may go after it.
    platform::CommitOutputs([&] {
        job.pImage = nullptr;
        // A finished upload fills the bar: its range becomes 0 to 32 at any position.
        if (result == TFTP_RESULT_OK)
            SetProgressRange32(in.hProgress, 0, 32);
        PostCompletion(in.hPage, DONE_TFTP);
    });
    std::free(image);
    return result;
}

int StartTftpUpload(TftpUploadJob& job, platform::WorkerThread*& reference, platform::WindowHandle hPage,
                    platform::WindowHandle hProgress, std::int32_t bAddressAdded, const char* filePath,
                    const char* deviceAddress, const char* remoteName, std::uint32_t dwIfIndex)
{
    job.pszFilePath = filePath;
    job.pszDeviceAddress = deviceAddress;
    job.pszRemoteName = remoteName;
    job.hPage = hPage;
    job.bAddressAdded = bAddressAdded;
    job.hProgress = hProgress;
    job.dwIfIndex = dwIfIndex;
    job.hCancelEvent = platform::CreateRunSignal();
    // Without a run signal the worker could not be stopped: start nothing.
    if (job.hCancelEvent == nullptr)
        return 0;
    if (StartWorker(&TftpUploadWorker, &job, reference) != 1)
        return 0;
    job.bStarted = 1;
    return 1;
}

void ReleaseTftpImage(TftpUploadJob& job)
{
    // A worker that ended by itself has already cleared pImage. One that was abandoned
    // may still be sending from its image and frees it when it ends; so does any worker
    // while an abandoned one exists, since we cannot tell them apart here.
    if (job.pImage == nullptr || platform::AbandonedWorkerCount() != 0)
        return;
    std::free(job.pImage);
    job.pImage = nullptr;
}

}  // namespace device
