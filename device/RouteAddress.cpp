#include "device/RouteAddress.h"

#include "device/Worker.h"
#include "platform/Net.h"

namespace device {

int FindDefaultRoute(std::string& address, std::uint32_t& ifIndex)
{
    std::string nextHop;
    std::uint32_t index = 0;
    if (platform::GetDefaultRoute(nextHop, index) != 0)
        return 1;
    ifIndex = index;
    address = nextHop;
    return 0;
}

unsigned AddressWorker(void* param)
{
    auto* job = static_cast<AddressJob*>(param);
    // The inputs, taken once: after a stop that outlasts StopWorker's wait the page may be
    // gone, and from then on the worker must not read the record.
    const platform::WindowHandle hPage = job->hPage;
    const platform::WindowHandle hProgress = job->hProgress;
    const platform::EventHandle hCancelEvent = job->hCancelEvent;
    const std::uint32_t platformId = job->pOsvi ? job->pOsvi->dwPlatformId : 0;
    const std::int32_t bRescue = job->bRescue;
    const std::uint32_t dwIfIndex = job->dwIfIndex;
    std::uint32_t* const pNteContext = job->pNteContext;
    std::uint32_t* const pNteInstance = job->pNteInstance;

    enum class Added { Untouched, No, Yes };
    Added added = Added::Untouched;
    unsigned exitCode = 0;
    bool stopped = false;

    // Wait for the device to enter upgrade mode.
    for (unsigned pass = 0; pass < kWaitPasses; ++pass) {
        if (IsStopRequested(hCancelEvent) || !platform::SleepUnlessStopped(hCancelEvent, kWaitPassMs)) {
            stopped = true;
            break;
        }
        StepProgress(hProgress);
    }

    if (!stopped && (platformId == platform::VER_PLATFORM_WIN32_WINDOWS || bRescue == 1)) {
        added = Added::No;
    } else if (!stopped) {
        unsigned attempts = 0;
        while (attempts < kAddAttempts) {
            if (IsStopRequested(hCancelEvent)) {
                stopped = true;
                break;
            }
            std::uint32_t context = 0, instance = 0;
            exitCode = platform::AddIPAddress(kTemporaryAddress, kTemporaryMask, dwIfIndex, context, instance);
            if (exitCode == 0) {
                const bool kept = platform::CommitOutputs([&] {
                    if (pNteContext)
                        *pNteContext = context;
                    if (pNteInstance)
                        *pNteInstance = instance;
                });
                // A stop that came while the address went on is the exit path, which has
                // already removed what the context held then, or an abandonment, after
                // which nobody reads the context. Either way nobody else takes this
                // address off again, so it goes now.
                if (!kept || IsStopRequested(hCancelEvent)) {
                    platform::DeleteIPAddress(context);
                    stopped = true;
                } else {
                    added = Added::Yes;
                }
                break;
            }
            StepProgress(hProgress);
            platform::SleepUnlessStopped(hCancelEvent, kAttemptPauseMs);
            ++attempts;
        }
        if (attempts == kAddAttempts) {
            added = Added::No;
            exitCode = kAddFailedExitCode;
        }
    }

    // Outputs and completion together: an abandoned worker writes and posts nothing.
    platform::CommitOutputs([&] {
        if (added == Added::Yes)
            job->bAdded = 1;
        else if (added == Added::No)
            job->bAdded = 0;
        job->bDone = 1;
        PostCompletion(hPage, DONE_ADDRESS);
    });
    return exitCode;
}

void RemoveTemporaryAddress(std::uint32_t nteContext)
{
    if (nteContext == 0)
        return;
    // The result is of no use: a context whose address is gone is simply left alone.
    platform::DeleteIPAddress(nteContext);
}

}  // namespace device
