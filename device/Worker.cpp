#include "device/Worker.h"

namespace device {

int StartWorker(platform::WorkerProc, void*, platform::WorkerThread*&) { return 0; }
int StopWorker(platform::WorkerThread* thread, platform::EventHandle, unsigned) { return thread ? 1 : 0; }
bool IsStopRequested(platform::EventHandle hCancelEvent) { return !platform::IsRunSignalSet(hCancelEvent); }
void StepProgress(platform::WindowHandle hProgress) { if (hProgress) platform::PostStepIt(hProgress); }
void PostCompletion(platform::WindowHandle hPage, unsigned code) { platform::PostTimer(hPage, code); }

}  // namespace device
