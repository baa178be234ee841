// The few operations of the worker frame, run signals and links that the device
// sources link against, for the fuzz targets, which drive only the protocol code and
// must not pull in the thread, window and netlink layers (and with them Qt).
#include "device/Worker.h"
#include "platform/Link.h"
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
bool HasCarrier(std::uint32_t) { return true; }
}  // namespace platform
