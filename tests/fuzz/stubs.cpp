// The few operations of the worker frame and run signals that device/TftpUpload.cpp
// links against, for the fuzz target, which drives only the protocol core and must not
// pull in the thread and window layers (and with them Qt).
#include "device/Worker.h"
#include "platform/Thread.h"

#include <cstdlib>

namespace device {
int StartWorker(platform::WorkerProc, void*, platform::WorkerThread*&) { return 0; }
bool IsStopRequested(platform::EventHandle) { return true; }
void StepProgress(platform::WindowHandle) {}
void StepProgress(platform::WindowHandle, unsigned) {}
void SetProgressRange32(platform::WindowHandle, int, int) {}
void PostCompletion(platform::WindowHandle, unsigned) {}
}  // namespace device

namespace platform {
EventHandle CreateRunSignal() { return nullptr; }
bool IsRunSignalSet(EventHandle) { return false; }
int RunSignalFd(EventHandle) { return -1; }
bool SleepUnlessStopped(EventHandle, unsigned) { return false; }
bool BeginCommit() { return false; }
void EndCommit() {}
unsigned AbandonedWorkerCount() { return 0; }
}  // namespace platform
