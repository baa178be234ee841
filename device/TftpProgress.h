// The upload's progress steps, one per acknowledged packet, handed to the progress bar
// in batches.
#pragma once

#include <cstdint>

#include "tftp/TftpProtocol.h"
#include "platform/Window.h"

namespace device {

// Every step posted on its own would wake the UI thread once per block, which costs
// more than the block itself on a fast link. The steps of a batch go out in a row, at
// most kStepInterval apart and always before the completion.
class TftpProgressSteps {
public:
    explicit TftpProgressSteps(platform::WindowHandle progress) : m_progress(progress) {}
    // acked packets so far, at the time now.
    void Update(std::int32_t acked, TftpMicros now);
    // Posts the steps not yet posted.
    void Flush(TftpMicros now);

private:
    static constexpr TftpMicros kStepInterval = 20000;
    platform::WindowHandle m_progress;
    std::int32_t m_acked = 0;
    std::int32_t m_posted = 0;
    TftpMicros m_lastFlush = 0;
};

}  // namespace device
