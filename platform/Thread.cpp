// Run signals on eventfd, worker threads on std::thread.
//
// A run signal is an atomic flag plus an eventfd. Resetting it clears the flag and makes
// the eventfd readable; nobody ever reads the counter back, so the descriptor polls
// readable for as long as the signal lives, which is what "reset for good" needs.
//
// A worker thread's state is shared between the creator's WorkerThread object and the
// running thread. When the creator abandons the worker, DeleteWorkerThread detaches the
// thread and drops the creator's share; the thread keeps its own until it returns.
#include "platform/Thread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {

struct RunSignal {
    int fd = -1;
    std::atomic<bool> set{true};
    std::once_flag resetOnce;
};

namespace {

using Clock = std::chrono::steady_clock;

// Abandoned workers that have not returned yet, and the run signals closed meanwhile.
// An abandoned worker may still poll the descriptor of its run signal, and nobody knows
// which signal is its own, so closes wait until no abandoned worker is left running.
std::mutex g_abandonMutex;
unsigned g_liveAbandoned = 0;
// Never destroyed: a detached worker may still reach it while the process exits.
std::vector<RunSignal*>& g_deferredSignals = *new std::vector<RunSignal*>;
std::atomic<unsigned> g_abandonedTotal{0};
std::atomic<unsigned> g_failCreations{0};

void DestroySignal(RunSignal* signal)
{
    close(signal->fd);
    delete signal;
}

// Remaining milliseconds until deadline for poll(), at least 0.
int RemainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

EventHandle CreateRunSignal()
{
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        return nullptr;
    auto* signal = new RunSignal;
    signal->fd = fd;
    return signal;
}

void ResetRunSignal(EventHandle signal)
{
    if (!signal)
        return;
    signal->set.store(false, std::memory_order_release);
    std::call_once(signal->resetOnce, [signal] {
        const std::uint64_t one = 1;
        ssize_t n;
        do
            n = write(signal->fd, &one, sizeof one);
        while (n < 0 && errno == EINTR);
    });
}

bool IsRunSignalSet(EventHandle signal)
{
    return !signal || signal->set.load(std::memory_order_acquire);
}

void CloseRunSignal(EventHandle signal)
{
    if (!signal)
        return;
    {
        std::lock_guard lock(g_abandonMutex);
        if (g_liveAbandoned > 0) {
            g_deferredSignals.push_back(signal);
            return;
        }
    }
    DestroySignal(signal);
}

int RunSignalFd(EventHandle signal)
{
    return signal ? signal->fd : -1;
}

bool SleepUnlessStopped(EventHandle signal, unsigned ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (!IsRunSignalSet(signal))
            return false;
        int left = RemainingMs(deadline);
        if (left == 0)
            return true;
        pollfd pfd{RunSignalFd(signal), POLLIN, 0};   // fd -1 is ignored by poll
        int n = poll(&pfd, 1, left);
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            // poll cannot fail on a valid descriptor; sleep out the time in small steps.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 10)));
        }
    }
}

// ---- worker threads ------------------------------------------------------------------

namespace {

struct ThreadState {
    WorkerProc proc = nullptr;
    void* job = nullptr;

    std::mutex mutex;               // guards the flags below
    std::condition_variable changed;
    bool resumed = false;
    bool discarded = false;         // released without ever being resumed
    bool returned = false;
    unsigned exitCode = kStillActive;

    // Held while a worker writes its outputs; AbandonWorkerThread takes it, so a commit in
    // progress finishes first and none starts afterwards.
    std::mutex commitMutex;
    std::atomic<bool> abandoned{false};
};

thread_local ThreadState* t_current = nullptr;

void ThreadMain(std::shared_ptr<ThreadState> state)
{
    {
        std::unique_lock lock(state->mutex);
        state->changed.wait(lock, [&] { return state->resumed || state->discarded; });
        if (!state->resumed)
            return;
    }
    t_current = state.get();
    unsigned code = state->proc(state->job);
    t_current = nullptr;

    std::vector<RunSignal*> release;
    {
        // Decide "abandoned before it returned" and "returned" under the commit mutex, the
        // one that AbandonWorkerThread holds while it marks the thread.
        std::lock_guard commit(state->commitMutex);
        {
            std::lock_guard lock(state->mutex);
            state->returned = true;
            state->exitCode = code;
        }
        if (state->abandoned.load()) {
            std::lock_guard lock(g_abandonMutex);
            if (--g_liveAbandoned == 0)
                release.swap(g_deferredSignals);
        }
    }
    state->changed.notify_all();
    for (RunSignal* signal : release)
        DestroySignal(signal);
}

}  // namespace

class WorkerThread {
public:
    std::shared_ptr<ThreadState> state;
    std::thread thread;
};

WorkerThread* CreateSuspendedThread(WorkerProc proc, void* job)
{
    if (!proc)
        return nullptr;
    for (unsigned n = g_failCreations.load(); n > 0;) {
        if (g_failCreations.compare_exchange_weak(n, n - 1))
            return nullptr;
    }
    auto object = std::make_unique<WorkerThread>();
    object->state = std::make_shared<ThreadState>();
    object->state->proc = proc;
    object->state->job = job;
    try {
        object->thread = std::thread(ThreadMain, object->state);
    } catch (const std::system_error&) {
        return nullptr;
    }
    return object.release();
}

void ResumeWorkerThread(WorkerThread* thread)
{
    if (!thread)
        return;
    {
        std::lock_guard lock(thread->state->mutex);
        thread->state->resumed = true;
    }
    thread->state->changed.notify_all();
}

bool JoinWorkerThread(WorkerThread* thread, unsigned ms)
{
    if (!thread)
        return true;
    ThreadState& s = *thread->state;
    std::unique_lock lock(s.mutex);
    return s.changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return s.returned; });
}

unsigned GetWorkerExitCode(WorkerThread* thread)
{
    if (!thread)
        return kExitAbandoned;
    ThreadState& s = *thread->state;
    if (s.abandoned.load())
        return kExitAbandoned;
    std::lock_guard lock(s.mutex);
    return s.returned ? s.exitCode : kStillActive;
}

void AbandonWorkerThread(WorkerThread* thread)
{
    if (!thread)
        return;
    ThreadState& s = *thread->state;
    std::lock_guard commit(s.commitMutex);
    if (s.abandoned.exchange(true))
        return;
    g_abandonedTotal.fetch_add(1);
    bool running;
    {
        std::lock_guard lock(s.mutex);
        running = !s.returned;
    }
    if (running) {
        std::lock_guard lock(g_abandonMutex);
        ++g_liveAbandoned;
    }
}

void DeleteWorkerThread(WorkerThread* thread)
{
    if (!thread)
        return;
    ThreadState& s = *thread->state;
    bool finished;
    {
        std::lock_guard lock(s.mutex);
        if (!s.resumed)
            s.discarded = true;
        finished = s.returned || s.discarded;
    }
    s.changed.notify_all();
    if (!finished && !s.abandoned.load()) {
        // Released while it runs: it may still touch what it was given, so treat it as
        // abandoned rather than wait for it here.
        AbandonWorkerThread(thread);
        std::lock_guard lock(s.mutex);
        finished = s.returned;
    }
    if (thread->thread.joinable()) {
        if (finished)
            thread->thread.join();    // it has returned, or never ran: ends at once
        else
            thread->thread.detach();  // keeps its own share of the state until it returns
    }
    delete thread;
}

unsigned AbandonedWorkerCount()
{
    return g_abandonedTotal.load();
}

bool BeginCommit()
{
    ThreadState* s = t_current;
    if (!s)
        return true;
    s->commitMutex.lock();
    if (s->abandoned.load()) {
        s->commitMutex.unlock();
        return false;
    }
    return true;
}

void EndCommit()
{
    if (ThreadState* s = t_current)
        s->commitMutex.unlock();
}

bool CurrentWorkerAbandoned()
{
    ThreadState* s = t_current;
    return s && s->abandoned.load();
}

void FailNextThreadCreations(unsigned n)
{
    g_failCreations.store(n);
}

}  // namespace platform
