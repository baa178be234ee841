/*
 * Turns the running count of acknowledged packets into progress-bar steps, posted in batches.
 */
#include "device/TftpProgress.h"

#include "device/Worker.h"

namespace device {

void TftpProgressSteps::Update(std::int32_t acked, TftpMicros now)
{
    m_acked = acked;
    if (now - m_lastFlush >= kStepInterval)
        Flush(now);
}

void TftpProgressSteps::Flush(TftpMicros now)
{
    // Only the difference goes out: 50 posted and 58 acknowledged give 8 steps.
    if (m_acked > m_posted)
        StepProgress(m_progress, static_cast<unsigned>(m_acked - m_posted));
    m_posted = m_acked;
    m_lastFlush = now;
}

}  // namespace device
