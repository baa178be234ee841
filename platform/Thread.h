// Threads for the workers and their run signals.
//
// A run signal is a manual-reset event: created signalled ("keep running"), reset once
// to ask the worker to stop, and from then on reset for good. Every place where a
// worker may block waits on its run signal as well, so a stop ends it in milliseconds.
//
// POSIX has no safe forced end of a thread. A worker that does not end within the join
// time is abandoned instead: its exit code reads kExitAbandoned, its thread object lives
// on until the thread returns, and from then on the worker's posts and progress steps
// are dropped and its CommitOutputs() refuses, so it writes nothing the page reads.
#pragma once

#include <cstdint>

namespace platform {

// ---- run signal ----------------------------------------------------------------------
struct RunSignal;                  // opaque
using EventHandle = RunSignal*;

EventHandle CreateRunSignal();     // signalled; nullptr when no descriptor can be had
void ResetRunSignal(EventHandle signal);
bool IsRunSignalSet(EventHandle signal);   // true: keep running
void CloseRunSignal(EventHandle signal);   // null is ignored
// A descriptor that polls readable once the signal is reset (for poll() and curl).
int RunSignalFd(EventHandle signal);

// Waits up to ms milliseconds; returns early when the signal is reset.
// Returns true when the full time passed, false when stopped. A null signal only sleeps.
bool SleepUnlessStopped(EventHandle signal, unsigned ms);

// ---- worker threads ------------------------------------------------------------------
class WorkerThread;                // opaque thread object
using WorkerProc = unsigned (*)(void* job);
constexpr unsigned kExitAbandoned = 0xFFFFFFFFu;
constexpr unsigned kStillActive = 259;

// Creates a thread that runs proc(job) only after ResumeWorkerThread. nullptr on failure.
WorkerThread* CreateSuspendedThread(WorkerProc proc, void* job);
void ResumeWorkerThread(WorkerThread* thread);
// Waits up to ms milliseconds for the procedure to return; true when it has.
bool JoinWorkerThread(WorkerThread* thread, unsigned ms);
// The procedure's result once it has returned; kStillActive while it runs;
// kExitAbandoned after AbandonWorkerThread.
unsigned GetWorkerExitCode(WorkerThread* thread);
// Stand-in for a forced end: see the header comment.
void AbandonWorkerThread(WorkerThread* thread);
// Releases the object; an abandoned thread's object is released when the thread returns.
void DeleteWorkerThread(WorkerThread* thread);

// The number of workers abandoned so far in this process. While it is nonzero nothing
// a worker may still reach (job records, their texts) may be freed.
unsigned AbandonedWorkerCount();

// On a worker thread: runs while the worker's outputs may be written, and returns false
// without running write() when the worker has been abandoned. Outside a worker thread it
// just runs write(). Keep write() short: StopWorker waits for it.
template <typename F> bool CommitOutputs(F&& write);

// Implementation detail of CommitOutputs.
bool BeginCommit();
void EndCommit();
// True on a worker thread whose worker has been abandoned.
bool CurrentWorkerAbandoned();

// For tests: the next n thread creations fail.
void FailNextThreadCreations(unsigned n);

template <typename F> bool CommitOutputs(F&& write)
{
    if (!BeginCommit())
        return false;
    struct End {
        ~End() { EndCommit(); }
    } end;
    write();
    return true;
}

}  // namespace platform
