#include "device/TftpUpload.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "device/TftpFileError.h"
#include "device/TftpProgress.h"
#include "device/TftpTrace.h"
#include "device/Worker.h"
#include "platform/File.h"
#include "platform/Link.h"
#include "platform/Trace.h"
#include "platform/Udp.h"

namespace device {

namespace {

constexpr int kSocketAttempts = 5;
constexpr unsigned kSocketPauseMs = 2000;
constexpr unsigned kCarrierPollMs = 100;

// The worker's clock: the monotonic clock, run speed times faster for tests.
struct WorkerClock {
    unsigned speed = 1;
    TftpMicros Now() const { return platform::MonotonicMicros() * speed; }
    // A wait of micros on this clock in real microseconds, rounded up.
    std::int64_t RealMicros(TftpMicros micros) const { return (micros + speed - 1) / speed; }
    // A pause of ms on this clock in real milliseconds, at least 1.
    unsigned RealMs(unsigned ms) const { return std::max(1u, ms / speed); }
};

// The worker's inputs, taken from the job once at its start: after a stop that outlasts
// StopWorker's wait the page may release the run signal or be gone, and from then on the
// worker must not read the record.
struct UploadInputs {
    std::string filePath;
    std::string deviceAddress;
    std::string remoteName;
    platform::WindowHandle page = platform::kNoWindow;
    platform::WindowHandle progress = platform::kNoWindow;
    platform::EventHandle cancelEvent = nullptr;
    std::uint32_t ifIndex = 0;
    platform::FileIdentity checkedFile;
    WorkerClock clock;
};

// What the transfer saw of the device, for the page to say why an upload failed.
struct TransferFacts {
    bool deviceAnswered = false;
    int sendError = 0;
    std::string deviceErrorText;
};

// The message of a TFTP ERROR packet: the bytes after opcode and code up to the NUL,
// control bytes dropped, at most kTftpDeviceTextMax bytes. Plain text; never a format.
std::string ErrorPacketText(const unsigned char* packet, std::size_t length)
{
    std::string text;
    for (std::size_t i = 4; i < length && packet[i] != 0 && text.size() < kTftpDeviceTextMax; ++i) {
        if (packet[i] >= 0x20 && packet[i] != 0x7f)
            text += static_cast<char>(packet[i]);
    }
    return text;
}

std::string Text(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

// Why the upload ended; with a socket error, the system's error number.
struct UploadEnd {
    UploadEnd(TftpEndReason why = TftpEndReason::Ok, int error = 0) : reason(why), systemError(error) {}
    bool IsOk() const { return reason == TftpEndReason::Ok; }
    TftpEndReason reason;
    int systemError;
};

UploadEnd SocketError(int error)
{
    return UploadEnd(TftpEndReason::SocketError, error);
}

// The image: the next multiple of 1024 above the file's length.
std::size_t ImageSize(std::int64_t length)
{
    return std::size_t(length + 1024 - length % 1024);
}

// The file, read whole into a new image. On success image and length are set and Ok
// returned; otherwise the reason to end with and no image. Beyond the limit the image
// would not be a sensible update file, and the block counter and the ring's byte count
// must stay within 32 bits.
TftpEndReason ReadImage(const UploadInputs& in, unsigned char*& image, std::int32_t& length, bool& changed)
{
    std::int64_t fileLength = 0;
    platform::FileIdentity opened;
    const platform::FileFault fault = platform::ReadFileImage(
        in.filePath.c_str(), kTftpMaxFileLength, ImageSize, in.cancelEvent, image, fileLength, &opened);
    // The file that was checked is the file that is sent: a file put in its place, or
    // the same one written since, is refused before a byte goes out.
    if (fault == platform::FileFault::None && in.checkedFile.size >= 0 && !(opened == in.checkedFile)) {
        std::free(image);
        image = nullptr;
        changed = true;
        TftpTraceLine(in.filePath + " is not the file that was checked (changed or replaced since)");
        return TftpEndReason::FileReadFailed;
    }
    if (fault != platform::FileFault::None)
        return TftpFileEndReason(fault);
    length = std::int32_t(fileLength);
    return TftpEndReason::Ok;
}

// Before anything goes out: the link to the device must have carrier. Right after the
// device was switched on, or while it restarts into upgrade mode, the cable is dead for a
// while, and a network manager may take addresses away meanwhile; the temporary address
// comes back with the carrier. Waits at most the give-up budget; Ok when there is carrier
// (or the interface is unknown), else the reason to end with.
TftpEndReason WaitForCarrier(const UploadInputs& in)
{
    if (in.ifIndex == 0)
        return TftpEndReason::Ok;
    const TftpMicros started = in.clock.Now();
    bool waited = false;
    while (!platform::HasCarrier(in.ifIndex)) {
        if (!waited && platform::TraceEnabled())
            TftpTraceLine("no carrier on interface " + std::to_string(in.ifIndex) + ", waiting");
        waited = true;
        if (in.clock.Now() - started >= kTftpGiveUp) {
            TftpTraceLine("no carrier within " + TftpMilliseconds(kTftpGiveUp));
            return TftpEndReason::NoCarrier;
        }
        if (!platform::SleepUnlessStopped(in.cancelEvent, in.clock.RealMs(kCarrierPollMs)))
            return TftpEndReason::Stopped;
    }
    if (platform::TraceEnabled())
        TftpTraceLine("carrier on interface " + std::to_string(in.ifIndex) +
                      (waited ? ", after " + TftpMilliseconds(in.clock.Now() - started) : std::string()));
    return TftpEndReason::Ok;
}

// A socket bound to the temporary address, or an unbound one after five failed
// attempts. The address may be missing for a moment (a network manager took it away on a
// carrier loss and it is being put back), which the pauses between attempts cover.
// Returns Ok with an open socket, or the reason to end with.
UploadEnd OpenSocket(const UploadInputs& in, platform::UdpSocket& socket)
{
    std::uint32_t bindAddress = 0;
    platform::ParseIPv4(platform::kTemporaryAddress, bindAddress);
    int error = 0;
    for (int attempt = 0; attempt < kSocketAttempts; ++attempt) {
        if (IsStopRequested(in.cancelEvent))
            return TftpEndReason::Stopped;
        if (socket.Open(error) && socket.Bind(bindAddress, 0, error))
            return TftpEndReason::Ok;
        socket.Close();
        if (platform::TraceEnabled())
            TftpTraceLine("bind to " + std::string(platform::kTemporaryAddress) +
                          " failed: " + platform::ErrorText(error));
        if (!platform::SleepUnlessStopped(in.cancelEvent, kSocketPauseMs))
            return TftpEndReason::Stopped;
    }
    const int noted = error;
    if (!socket.Open(error))
        return SocketError(noted);
    TftpTraceLine("sending from an unbound socket");
    return TftpEndReason::Ok;
}

UploadEnd RunTransfer(const UploadInputs& in, platform::UdpSocket& socket, TftpBlockRing& ring,
                      TftpUploadMachine& machine, TftpProgressSteps& steps, TftpTransferTrace& trace,
                      std::uint32_t device, TransferFacts& facts)
{
    TftpUploadMachine::Action action = machine.Start(in.clock.Now());
    int error = 0;
    std::size_t lastLength = 0;   // of the last datagram from the device
    for (;;) {
        steps.Update(machine.BlockNumber(), in.clock.Now());
        trace.Progress(machine.BlockNumber());
        switch (action) {
        case TftpUploadMachine::Action::Finished:
            if (machine.Reason() == TftpEndReason::DeviceError) {
                facts.deviceErrorText = ErrorPacketText(ring.recvPacket, lastLength);
                TftpTraceLine("the device refused the upload: \"" + facts.deviceErrorText + "\"");
            }
            return machine.Reason();
        case TftpUploadMachine::Action::Send: {
            if (IsStopRequested(in.cancelEvent))
                return TftpEndReason::Stopped;
            trace.Sending(machine);
            const TftpEndpoint peer = machine.Peer();
            const long sent = socket.SendTo(machine.Packet(), machine.PacketLength(), peer.address, peer.port, error);
            if (sent < 0) {
                // The address or the route is gone for a moment (a carrier loss, a network
                // manager, a firewall rule): as if the packet had been lost on the way, so
                // the timer sends it again.
                facts.sendError = error;
                if (!platform::IsTransientSendError(error))
                    return SocketError(error);
                trace.SendLost(machine, error);
            } else if (std::size_t(sent) != machine.PacketLength()) {
                return TftpEndReason::ShortSend;
            }
            machine.Sent(in.clock.Now());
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
        const TftpMicros left = std::max<TftpMicros>(machine.Deadline() - in.clock.Now(), 0);
        switch (socket.WaitReadable(in.cancelEvent, in.clock.RealMicros(left), error)) {
        case platform::UdpSocket::Wait::Stopped:
            return TftpEndReason::Stopped;
        case platform::UdpSocket::Wait::Failed:
            return SocketError(error);
        case platform::UdpSocket::Wait::TimedOut:
            action = machine.OnTimeout(in.clock.Now());
            break;
        case platform::UdpSocket::Wait::Ready: {
            std::size_t length = 0;
            std::uint32_t address = 0;
            std::uint16_t port = 0;
            switch (socket.ReceiveFrom(ring.recvPacket, sizeof ring.recvPacket, length, address, port, error)) {
            case platform::UdpSocket::Receive::Failed:
                return SocketError(error);
            case platform::UdpSocket::Receive::NothingPending:
                action = TftpUploadMachine::Action::Wait;
                break;
            case platform::UdpSocket::Receive::Datagram:
                if (address == device) {
                    facts.deviceAnswered = true;
                    lastLength = length;
                }
                action = machine.OnDatagram(in.clock.Now(), ring.recvPacket, length, TftpEndpoint{address, port});
                break;
            }
            break;
        }
        }
    }
}

// The transfer, driven by the protocol core.
UploadEnd Transfer(const UploadInputs& in, platform::UdpSocket& socket, TftpBlockRing& ring,
                   const unsigned char* image, std::int32_t length, std::uint32_t device, TransferFacts& facts)
{
    TftpUploadMachine machine(ring, image, length, in.remoteName.c_str(), TftpEndpoint{device, kTftpServerPort});
    TftpProgressSteps steps(in.progress);
    TftpTransferTrace trace(length / kTftpBlockSize + 2);
    const UploadEnd end = RunTransfer(in, socket, ring, machine, steps, trace, device, facts);
    steps.Flush(0);
    return end;
}

std::string ResultText(unsigned result)
{
    switch (result) {
    case kTftpResultOk: return "done";
    case kTftpResultStopped: return "stopped";
    case kTftpResultTimedOut: return "timed out";
    case kTftpResultProtocol: return "protocol error";
    case kTftpResultMessageSize: return "datagram too long";
    case kTftpResultBadAddress: return "bad device address";
    default: break;
    }
    return "failed";
}

}  // namespace

unsigned TftpUploadWorker(void* param)
{
    auto& job = *static_cast<TftpUploadJob*>(param);
    UploadInputs in;
    in.filePath = Text(job.pszFilePath);
    in.deviceAddress = Text(job.pszDeviceAddress);
    in.remoteName = Text(job.pszRemoteName);
    in.page = job.hPage;
    in.progress = job.hProgress;
    in.cancelEvent = job.hCancelEvent;
    in.ifIndex = job.dwIfIndex;
    in.checkedFile = job.checkedFile;
    in.clock.speed = job.clockSpeed > 0 ? job.clockSpeed : 1;
    // The ring lives with the worker, so that a worker abandoned by a stop can never
    // share it with a later one.
    TftpBlockRing ring;
    InitBlockRing(ring);
    platform::CommitOutputs([&] { job.bStarted = 1; });
    if (platform::TraceEnabled())
        TftpTraceLine("upload of " + in.filePath + " as \"" + in.remoteName + "\" to " + in.deviceAddress);

    platform::UdpSocket socket;
    UploadEnd end = IsStopRequested(in.cancelEvent) ? TftpEndReason::Stopped : WaitForCarrier(in);
    if (end.IsOk())
        end = OpenSocket(in, socket);
    std::uint32_t device = 0;
    if (end.IsOk() && !platform::ParseIPv4(in.deviceAddress.c_str(), device))
        end = TftpEndReason::BadAddress;

    unsigned char* image = nullptr;
    std::int32_t length = 0;
    bool fileChanged = false;
    TransferFacts facts;
    if (end.IsOk())
        end = ReadImage(in, image, length, fileChanged);
    if (image != nullptr) {
        platform::CommitOutputs([&] { job.pImage = image; });
        end = Transfer(in, socket, ring, image, length, device, facts);
    }
    socket.Close();
    const unsigned result = TftpExitCode(end.reason, end.systemError);
    if (platform::TraceEnabled())
        TftpTraceLine("result " + std::to_string(result) + " (" + ResultText(result) + ")");
    // Outputs and completion together: an abandoned worker writes and posts nothing. The
    // page reads pImage only from the completion on, so the image may go after it.
    platform::CommitOutputs([&] {
        job.pImage = nullptr;
        job.endReason = end.reason;
        job.fileChanged = fileChanged;
        job.deviceAnswered = facts.deviceAnswered;
        job.sendError = end.reason == TftpEndReason::SocketError ? end.systemError : facts.sendError;
        job.deviceErrorText = std::move(facts.deviceErrorText);
        // A finished upload fills the bar: its range becomes 0 to 32 at any position.
        if (end.IsOk())
            SetProgressRange32(in.progress, 0, 32);
        PostCompletion(in.page, DONE_TFTP);
    });
    std::free(image);
    return result;
}

int StartTftpUpload(TftpUploadJob& job, platform::WorkerThread*& reference, platform::WindowHandle page,
                    platform::WindowHandle progress, std::int32_t addressAdded, const char* filePath,
                    const char* deviceAddress, const char* remoteName, std::uint32_t ifIndex,
                    const platform::FileIdentity* checkedFile)
{
    job.pszFilePath = filePath;
    job.pszDeviceAddress = deviceAddress;
    job.pszRemoteName = remoteName;
    job.hPage = page;
    job.bAddressAdded = addressAdded;
    job.hProgress = progress;
    job.dwIfIndex = ifIndex;
    job.checkedFile = checkedFile ? *checkedFile : platform::FileIdentity{};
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
