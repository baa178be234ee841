#include "device/TftpProgress.h"

#include "device/Worker.h"

namespace device {

void TftpProgressSteps::Update(std::int32_t acked, TftpMicros now)
{
    m_nAcked = acked;
    if (now - m_lastFlush >= kStepInterval)
        Flush(now);
}

void TftpProgressSteps::Flush(TftpMicros now)
{
    if (m_nAcked > m_nPosted)
        StepProgress(m_hProgress, static_cast<unsigned>(m_nAcked - m_nPosted));
    m_nPosted = m_nAcked;
    m_lastFlush = now;
}

}  // namespace device
