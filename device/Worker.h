// The frame every worker runs in: start a worker on its job record, stop it with its
// run signal, and the three things a worker procedure does towards its page (check the
// run signal, step the progress bar, post the completion).
#pragma once

#include "platform/Thread.h"
#include "platform/Window.h"

namespace device {

// The page timer's id, and the completion codes the workers post to their page.
constexpr unsigned TIMER_PAGE = 1, DONE_CGI = 0, DONE_TFTP = 15, DONE_ADDRESS = 16;

// Starts procedure(job) on a new thread and stores the thread in reference.
// Returns 1 when the worker runs; 0 when procedure or job is null (reference untouched)
// or the thread cannot be created (reference then null).
int StartWorker(platform::WorkerProc procedure, void* job, platform::WorkerThread*& reference);

// Stops a worker: resets its run signal, waits up to seconds for it to return, ends it
// by force (abandons it) when it does not, and releases the thread object.
// Returns 0 for a null thread (event untouched), otherwise 1.
int StopWorker(platform::WorkerThread* thread, platform::EventHandle event, unsigned seconds);

// ---- worker side, used by every worker procedure ----------------------------------------
bool IsStopRequested(platform::EventHandle hCancelEvent);     // zero-length check of the run signal
void StepProgress(platform::WindowHandle hProgress);          // posts a step; nothing for 0
void StepProgress(platform::WindowHandle hProgress, unsigned count);   // count steps, one post
void SetProgressRange32(platform::WindowHandle hProgress, int lower, int upper);   // posted
void PostCompletion(platform::WindowHandle hPage, unsigned code);

}  // namespace device
