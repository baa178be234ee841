#include "device/Worker.h"

namespace device {

int StartWorker(platform::WorkerProc procedure, void* job, platform::WorkerThread*& reference)
{
    if (!procedure || !job)
        return 0;
    reference = platform::CreateSuspendedThread(procedure, job);
    if (!reference)
        return 0;
    // The thread object outlives the procedure's return until StopWorker deletes it.
    platform::ResumeWorkerThread(reference);
    return 1;
}

int StopWorker(platform::WorkerThread* thread, platform::EventHandle event, unsigned seconds)
{
    if (!thread)
        return 0;
    if (event)
        platform::ResetRunSignal(event);
    if (!platform::JoinWorkerThread(thread, seconds * 1000u)) {
        // No safe forced end exists: the worker is abandoned. It keeps everything it may
        // still touch, writes nothing the page reads and posts nothing from now on.
        platform::AbandonWorkerThread(thread);
    }
    platform::DeleteWorkerThread(thread);
    return 1;
}

bool IsStopRequested(platform::EventHandle hCancelEvent)
{
    return !platform::IsRunSignalSet(hCancelEvent);
}

void StepProgress(platform::WindowHandle hProgress)
{
    if (hProgress != platform::kNoWindow)
        platform::PostStepIt(hProgress);
}

void StepProgress(platform::WindowHandle hProgress, unsigned count)
{
    if (hProgress != platform::kNoWindow && count != 0)
        platform::PostStepIt(hProgress, count);
}

void SetProgressRange32(platform::WindowHandle hProgress, int lower, int upper)
{
    if (hProgress != platform::kNoWindow)
        platform::PostSetRange32(hProgress, lower, upper);
}

void PostCompletion(platform::WindowHandle hPage, unsigned code)
{
    platform::PostTimer(hPage, code);
}

}  // namespace device
