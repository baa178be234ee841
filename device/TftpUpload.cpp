#include "device/TftpUpload.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "device/Worker.h"
#include "platform/File.h"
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
    m_deadline = std::min(now + m_rto, m_lastProgress + TFTP_GIVE_UP);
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
    if (now < m_deadline)
        return Action::Wait;
    if (now - m_lastProgress >= TFTP_GIVE_UP)
        return Finish(TFTP_RESULT_TIMED_OUT);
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

    // Only the device counts, and once it has answered, only from the port it answered
    // from (its transfer identifier). Anyone else is told so and otherwise ignored; the
    // deadline stays where it was. An ERROR is never answered, so two clients cannot
    // keep each other busy.
    const bool fromDevice = source.address == m_device.address && (!m_bPeerFixed || source.port == m_peer.port);
    if (!fromDevice) {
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

    if (block == std::uint16_t(m_nBlock)) {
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

    if (m_nBlock >= 1 && block == std::uint16_t(m_nBlock - 1)) {
        // The device has not taken block n and says so by acknowledging n - 1 again
        // (tftpd-hpa on its own timeout, U-Boot every few seconds). Send it again, but
        // not for the ACKs that merely answer our own resends of block n - 1, and at
        // most once per timeout period: otherwise one delayed packet would have every
        // later block sent twice (Sorcerer's Apprentice, RFC 1123 4.2.3.1).
        if (m_nEchoesLeft > 0) {
            --m_nEchoesLeft;
            return Action::Wait;
        }
        if (m_bRepeatResent && now - m_lastRepeatResend < m_rto)
            return Action::Wait;
        m_bRepeatResent = true;
        m_lastRepeatResend = now;
        return Action::Send;
    }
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

constexpr char kTemporaryAddress[] = "192.168.253.10";
constexpr int kSocketAttempts = 5;
constexpr unsigned kSocketPauseMs = 2000;

unsigned g_nClockSpeed = 1;

TftpMicros Now()
{
    return platform::MonotonicMicros() * g_nClockSpeed;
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

// The image: the next multiple of 1024 above the file's length.
std::size_t ImageSize(std::int64_t length)
{
    return std::size_t(length + 1024 - length % 1024);
}

// Steps 4 and 5: the file read whole into a new image. On success image and length are
// set and 0 returned; otherwise a nonzero result and no image. Beyond the limit the image
// would not be a sensible update file, and the block counter and the ring's byte count
// must stay within 32 bits.
unsigned ReadImage(const TftpUploadJob& job, unsigned char*& image, std::int32_t& length)
{
    std::int64_t fileLength = 0;
    const platform::FileFault fault = platform::ReadFileImage(
        job.pszFilePath, TFTP_MAX_FILE_LENGTH, ImageSize, job.hCancelEvent, image, fileLength);
    if (fault != platform::FileFault::None)
        return FileErrorCause(fault);
    length = std::int32_t(fileLength);
    return TFTP_RESULT_OK;
}

// Step 2: a socket bound to the temporary address, or an unbound one after five failed
// attempts. Returns 0 with an open socket, or the result to end with.
unsigned OpenSocket(const TftpUploadJob& job, platform::UdpSocket& socket)
{
    std::uint32_t bindAddress = 0;
    platform::ParseIPv4(kTemporaryAddress, bindAddress);
    int error = 0;
    for (int attempt = 0; attempt < kSocketAttempts; ++attempt) {
        if (IsStopRequested(job.hCancelEvent))
            return TFTP_RESULT_STOPPED;
        if (socket.Open(error) && socket.Bind(bindAddress, 0, error))
            return TFTP_RESULT_OK;
        socket.Close();
        if (!platform::SleepUnlessStopped(job.hCancelEvent, kSocketPauseMs))
            return TFTP_RESULT_STOPPED;
    }
    const int noted = error;
    if (!socket.Open(error))
        return SocketError(noted);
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

unsigned RunTransfer(const TftpUploadJob& job, platform::UdpSocket& socket, TftpBlockRing& ring,
                     TftpUploadMachine& machine, ProgressSteps& steps)
{
    TftpUploadMachine::Action action = machine.Start(Now());
    int error = 0;
    for (;;) {
        steps.Update(machine.AckedCount(), Now());
        switch (action) {
        case TftpUploadMachine::Action::Finished:
            return machine.Result();
        case TftpUploadMachine::Action::Send: {
            if (IsStopRequested(job.hCancelEvent))
                return TFTP_RESULT_STOPPED;
            const TftpEndpoint peer = machine.Peer();
            const long sent = socket.SendTo(machine.Packet(), machine.PacketLength(), peer.address, peer.port, error);
            if (sent < 0)
                return SocketError(error);
            if (std::size_t(sent) != machine.PacketLength())
                return TFTP_RESULT_PROTOCOL;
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
            break;
        }

        // Wait for the next datagram, at most until the machine's deadline.
        const TftpMicros left = std::max<TftpMicros>(machine.Deadline() - Now(), 0);
        switch (socket.WaitReadable(job.hCancelEvent, (left + g_nClockSpeed - 1) / g_nClockSpeed, error)) {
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
                if (error == EAGAIN || error == EWOULDBLOCK) {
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
unsigned Transfer(const TftpUploadJob& job, platform::UdpSocket& socket, TftpBlockRing& ring,
                  const unsigned char* image, std::int32_t length, std::uint32_t device)
{
    TftpUploadMachine machine(ring, image, length, job.pszRemoteName, TftpEndpoint{device, TFTP_SERVER_PORT});
    ProgressSteps steps(job.hProgress);
    const unsigned result = RunTransfer(job, socket, ring, machine, steps);
    steps.Flush(0);
    return result;
}

}  // namespace

void SetTftpClockSpeedForTests(unsigned speed)
{
    g_nClockSpeed = speed > 0 ? speed : 1;
}

unsigned TftpUploadWorker(void* param)
{
    auto& job = *static_cast<TftpUploadJob*>(param);
    // The ring lives with the worker, so that a worker abandoned by a stop can never
    // share it with a later one.
    TftpBlockRing ring;
    InitBlockRing(ring);
    platform::CommitOutputs([&] { job.bStarted = 1; });

    platform::UdpSocket socket;
    unsigned result = OpenSocket(job, socket);
    std::uint32_t device = 0;
    if (result == TFTP_RESULT_OK && !platform::ParseIPv4(job.pszDeviceAddress, device))
        result = TFTP_RESULT_BAD_ADDRESS;

    unsigned char* image = nullptr;
    std::int32_t length = 0;
    if (result == TFTP_RESULT_OK)
        result = ReadImage(job, image, length);
    if (image != nullptr) {
        platform::CommitOutputs([&] { job.pImage = image; });
        result = Transfer(job, socket, ring, image, length, device);
        // The page reads pImage; clear it before the image goes. An abandoned worker's
        // commit is refused, and it still frees its own image.
        platform::CommitOutputs([&] { job.pImage = nullptr; });
        std::free(image);
    }
    socket.Close();
    // A finished upload fills the bar: its range becomes 0 to 32 at any position.
    if (result == TFTP_RESULT_OK)
        SetProgressRange32(job.hProgress, 0, 32);
    PostCompletion(job.hPage, DONE_TFTP);
    return result;
}

int StartTftpUpload(TftpUploadJob& job, platform::WorkerThread*& reference, platform::WindowHandle hPage,
                    platform::WindowHandle hProgress, std::int32_t bAddressAdded, const char* filePath,
                    const char* deviceAddress, const char* remoteName)
{
    job.pszFilePath = filePath;
    job.pszDeviceAddress = deviceAddress;
    job.pszRemoteName = remoteName;
    job.hPage = hPage;
    job.bAddressAdded = bAddressAdded;
    job.hProgress = hProgress;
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
