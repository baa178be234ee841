// The few operations of the worker frame and run signals that the CGI request code links
// against, for fuzz_http_reply, which drives only the request and reply code and must not
// pull in the thread and window layers (and with them Qt).
#include "device/Worker.h"
#include "platform/Thread.h"

namespace device {
int StartWorker(platform::WorkerProc, void*, platform::WorkerThread*&) { return 0; }
bool IsStopRequested(platform::EventHandle) { return true; }
void StepProgress(platform::WindowHandle) {}
void StepProgress(platform::WindowHandle, unsigned) {}
void PostCompletion(platform::WindowHandle, unsigned) {}
}  // namespace device

namespace platform {
EventHandle CreateRunSignal() { return nullptr; }
bool IsRunSignalSet(EventHandle) { return false; }
int RunSignalFd(EventHandle) { return -1; }
bool SleepUnlessStopped(EventHandle, unsigned) { return false; }
bool BeginCommit() { return false; }
void EndCommit() {}
}  // namespace platform
