#include "device/TftpUpload.h"

namespace device {

unsigned TftpUploadWorker(void*)
{
    return TFTP_RESULT_STOPPED;
}

int StartTftpUpload(TftpUploadJob&, platform::WorkerThread*&, platform::WindowHandle, platform::WindowHandle,
                    std::int32_t, const char*, const char*, const char*)
{
    return 0;
}

void ReleaseTftpImage(TftpUploadJob&) {}

unsigned char* InitBlockRing(TftpBlockRing& ring)
{
    return ring.aSlot[0].packet;
}

int BuildRequestPacket(std::uint16_t, const char*, unsigned char*)
{
    return -1;
}

void FillNextBlock(TftpBlockRing&, const unsigned char**) {}

std::int32_t TakeNextBlock(TftpBlockRing&, const unsigned char**, unsigned char**)
{
    return 0;
}

TftpUploadMachine::TftpUploadMachine(TftpBlockRing& ring, const unsigned char* image, std::int32_t,
                                     const char* remoteName, TftpEndpoint device)
    : m_ring(ring), m_cursor(image), m_pszRemoteName(remoteName), m_device(device)
{
}

TftpUploadMachine::Action TftpUploadMachine::Start(TftpMicros)
{
    return Action::Finished;
}
TftpUploadMachine::Action TftpUploadMachine::OnDatagram(TftpMicros, const unsigned char*, std::size_t, TftpEndpoint)
{
    return Action::Finished;
}
TftpUploadMachine::Action TftpUploadMachine::OnTimeout(TftpMicros)
{
    return Action::Finished;
}
const unsigned char* TftpUploadMachine::StrangerReply() const
{
    return nullptr;
}
std::size_t TftpUploadMachine::StrangerReplyLength() const
{
    return 0;
}
void TftpUploadMachine::Sent(TftpMicros) {}

}  // namespace device
