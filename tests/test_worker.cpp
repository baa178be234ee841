// The worker frame: StartWorker/StopWorker, the run signal's waits, abandonment of a
// worker that outlives its stop, and the order of posted steps and completions.
#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <poll.h>
#include <thread>
#include <vector>

#include "device/Worker.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "support/MessageRecorder.h"

using namespace device;
using platform::EventHandle;
using platform::WindowHandle;
using platform::WorkerThread;

namespace {

// A page and its progress bar, recording into one log to show the order of posts.
struct Window {
    std::vector<QString> log;
    testsupport::MessageRecorder page{log, "page"};
    testsupport::MessageRecorder progress{log, "progress"};
};

// A job record as the workers have one: the common fields plus what the test watches.
struct TestJob {
    WindowHandle hPage = 0;
    WindowHandle hProgress = 0;
    EventHandle hCancelEvent = nullptr;
    unsigned steps = 0;
    unsigned exitCode = 0;
    std::atomic<bool> release{false};      // lets a stubborn worker go on
    std::atomic<int> commitResult{-1};     // 1 written, 0 refused
    std::atomic<bool> finished{false};
    std::atomic<bool> waiting{false};      // set just before a worker's long wait
    int output = 0;                        // written only inside CommitOutputs
};

// Polls fd as a socket wait does (HTTP, TFTP): true when it is readable within ms.
bool PollReadable(int fd, int ms)
{
    pollfd pfd{fd, POLLIN, 0};
    return poll(&pfd, 1, ms) == 1 && (pfd.revents & POLLIN) != 0;
}

unsigned PostAndReturn(void* p)
{
    auto* job = static_cast<TestJob*>(p);
    for (unsigned i = 0; i < job->steps; ++i) {
        StepProgress(job->hProgress);
        StepProgress(0);   // no bar: nothing is posted
    }
    platform::CommitOutputs([&] {
        job->output = 1;
        PostCompletion(job->hPage, DONE_TFTP);
    });
    return job->exitCode;
}

// Waits for work that would take 10 s unless stopped, and posts its completion once.
unsigned StoppableWorker(void* p)
{
    auto* job = static_cast<TestJob*>(p);
    if (!IsStopRequested(job->hCancelEvent)) {
        job->waiting.store(true);
        platform::SleepUnlessStopped(job->hCancelEvent, 10000);
    }
    platform::CommitOutputs([&] {
        job->output = IsStopRequested(job->hCancelEvent) ? 1 : 2;
        PostCompletion(job->hPage, DONE_CGI);
    });
    return 0;
}

// Ignores its run signal until the test releases it, then behaves like a worker that
// finishes late: touches its run signal, steps, commits, posts.
unsigned StubbornWorker(void* p)
{
    auto* job = static_cast<TestJob*>(p);
    while (!job->release.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    (void)platform::IsRunSignalSet(job->hCancelEvent);
    platform::SleepUnlessStopped(job->hCancelEvent, 5);
    if (job->hCancelEvent)
        (void)PollReadable(platform::RunSignalFd(job->hCancelEvent), 5);
    StepProgress(job->hProgress);
    bool written = platform::CommitOutputs([&] {
        job->output = 1;
        PostCompletion(job->hPage, DONE_ADDRESS);
    });
    job->commitResult.store(written ? 1 : 0);
    job->finished.store(true);
    return 5;
}

unsigned SetFlag(void* p)
{
    static_cast<std::atomic<bool>*>(p)->store(true);
    return 0;
}

// Records of abandoned workers: kept for the whole run, as nothing an abandoned worker may
// still reach is freed while it runs.
std::vector<std::unique_ptr<TestJob>> g_keptJobs;

TestJob* KeptJob()
{
    g_keptJobs.push_back(std::make_unique<TestJob>());
    return g_keptJobs.back().get();
}

WorkerThread* const kSentinel = reinterpret_cast<WorkerThread*>(0x1234);

}  // namespace

class TestWorker : public QObject {
    Q_OBJECT

private slots:
    void stopWorkerWithoutThread();
    void stopAfterCompletion();
    void stubbornWorkerIsAbandonedAfterTheWait();
    void abandonedThreadReadsMinusOne();
    void stoppedBeforeWorkPostsOnce_data();
    void stoppedBeforeWorkPostsOnce();
    void startWithoutProcedureOrJob_data();
    void startWithoutProcedureOrJob();
    void failedCreationClearsReference();
    void stepsArriveBeforeCompletion();
    void waitsEndSoonAfterReset_data();
    void waitsEndSoonAfterReset();
    void runSignalOutcomes();
    void suspendedThreadNeverRunsWhenReleased();
    void commitOutsideWorkerRuns();
};

void TestWorker::stopWorkerWithoutThread()
{
    EventHandle event = platform::CreateRunSignal();
    QVERIFY(event);
    QCOMPARE(StopWorker(nullptr, event, 4), 0);
    QVERIFY(platform::IsRunSignalSet(event));
    QCOMPARE(StopWorker(nullptr, nullptr, 4), 0);
    platform::CloseRunSignal(event);
}

void TestWorker::stopAfterCompletion()
{
    Window w;
    TestJob job;
    job.hPage = w.page.handle;
    job.exitCode = 42;
    job.hCancelEvent = platform::CreateRunSignal();
    WorkerThread* thread = nullptr;
    const unsigned abandonedBefore = platform::AbandonedWorkerCount();

    QCOMPARE(StartWorker(PostAndReturn, &job, thread), 1);
    QVERIFY(thread);
    QTRY_COMPARE_WITH_TIMEOUT(w.page.timers.size(), std::size_t(1), 5000);
    QCOMPARE(w.log.back(), QString("page:timer 15"));
    QCOMPARE(job.output, 1);
    // It ends right after posting: the exit code is readable before the stop.
    QVERIFY(platform::JoinWorkerThread(thread, 5000));
    QCOMPARE(platform::GetWorkerExitCode(thread), 42u);

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(StopWorker(thread, job.hCancelEvent, 4), 1);
    QVERIFY(clock.elapsed() < 3000);
    QCOMPARE(platform::AbandonedWorkerCount(), abandonedBefore);
    platform::CloseRunSignal(job.hCancelEvent);
}

// The worker neither ends nor looks at its signal: StopWorker gives up after the 4 s, and
// what the worker does after that reaches nothing. The job and the run signal live on as
// the page would leave them (the signal closed, as the completion convention does).
void TestWorker::stubbornWorkerIsAbandonedAfterTheWait()
{
    Window w;
    TestJob* job = KeptJob();
    job->hPage = w.page.handle;
    job->hProgress = w.progress.handle;
    job->hCancelEvent = platform::CreateRunSignal();
    WorkerThread* thread = nullptr;
    const unsigned abandonedBefore = platform::AbandonedWorkerCount();

    QCOMPARE(StartWorker(StubbornWorker, job, thread), 1);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(StopWorker(thread, job->hCancelEvent, 4), 1);
    const qint64 waited = clock.elapsed();
    QVERIFY2(waited >= 3900, qPrintable(QString::number(waited)));
    QVERIFY2(waited < 8000, qPrintable(QString::number(waited)));
    QCOMPARE(platform::AbandonedWorkerCount(), abandonedBefore + 1);
    platform::CloseRunSignal(job->hCancelEvent);   // must not pull the signal from under the worker

    job->release.store(true);
    QTRY_VERIFY_WITH_TIMEOUT(job->finished.load(), 5000);
    QCOMPARE(job->commitResult.load(), 0);
    QCOMPARE(job->output, 0);
    // It has made all its posts by now: deliver whatever is queued, then look.
    QCoreApplication::sendPostedEvents();
    QVERIFY(w.page.timers.empty());
    QCOMPARE(w.progress.steps, 0);
}

void TestWorker::abandonedThreadReadsMinusOne()
{
    TestJob* job = KeptJob();
    WorkerThread* thread = platform::CreateSuspendedThread(StubbornWorker, job);
    QVERIFY(thread);
    platform::ResumeWorkerThread(thread);
    QCOMPARE(platform::GetWorkerExitCode(thread), platform::kStillActive);
    QVERIFY(!platform::JoinWorkerThread(thread, 50));
    platform::AbandonWorkerThread(thread);
    QCOMPARE(platform::GetWorkerExitCode(thread), 0xFFFFFFFFu);
    job->release.store(true);
    QTRY_VERIFY_WITH_TIMEOUT(job->finished.load(), 5000);
    QVERIFY(platform::JoinWorkerThread(thread, 5000));
    QCOMPARE(platform::GetWorkerExitCode(thread), 0xFFFFFFFFu);   // stays -1 once abandoned
    QCOMPARE(job->commitResult.load(), 0);
    platform::DeleteWorkerThread(thread);
}

void TestWorker::stoppedBeforeWorkPostsOnce_data()
{
    QTest::addColumn<bool>("resetBeforeStart");
    QTest::newRow("stop while it waits") << false;
    QTest::newRow("signal reset before the start") << true;
}

void TestWorker::stoppedBeforeWorkPostsOnce()
{
    QFETCH(bool, resetBeforeStart);
    Window w;
    TestJob job;
    job.hPage = w.page.handle;
    job.hCancelEvent = platform::CreateRunSignal();
    if (resetBeforeStart)
        platform::ResetRunSignal(job.hCancelEvent);
    WorkerThread* thread = nullptr;
    QCOMPARE(StartWorker(StoppableWorker, &job, thread), 1);
    if (!resetBeforeStart)
        QTRY_VERIFY_WITH_TIMEOUT(job.waiting.load(), 5000);

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(StopWorker(thread, job.hCancelEvent, 4), 1);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(job.output, 1);
    // StopWorker has joined it: all it posted is queued.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(w.page.timers.size(), std::size_t(1));
    QCOMPARE(w.log.back(), QString("page:timer 0"));
    platform::CloseRunSignal(job.hCancelEvent);
}

void TestWorker::startWithoutProcedureOrJob_data()
{
    QTest::addColumn<bool>("withProcedure");
    QTest::addColumn<bool>("withJob");
    QTest::newRow("no procedure") << false << true;
    QTest::newRow("no job") << true << false;
    QTest::newRow("neither") << false << false;
}

void TestWorker::startWithoutProcedureOrJob()
{
    QFETCH(bool, withProcedure);
    QFETCH(bool, withJob);
    std::atomic<bool> ran{false};
    WorkerThread* reference = kSentinel;
    QCOMPARE(StartWorker(withProcedure ? SetFlag : nullptr, withJob ? &ran : nullptr, reference), 0);
    QCOMPARE(reference, kSentinel);
    QTest::qWait(50);   // shows that nothing runs within that time
    QVERIFY(!ran.load());
}

void TestWorker::failedCreationClearsReference()
{
    std::atomic<bool> ran{false};
    WorkerThread* reference = kSentinel;
    platform::FailNextThreadCreations(1);
    QCOMPARE(StartWorker(SetFlag, &ran, reference), 0);
    QCOMPARE(reference, nullptr);
    QTest::qWait(50);   // shows that nothing runs within that time
    QVERIFY(!ran.load());

    // Only the next creation fails.
    QCOMPARE(StartWorker(SetFlag, &ran, reference), 1);
    QVERIFY(reference);
    QTRY_VERIFY_WITH_TIMEOUT(ran.load(), 5000);
    QCOMPARE(StopWorker(reference, nullptr, 4), 1);
}

void TestWorker::stepsArriveBeforeCompletion()
{
    Window w;
    TestJob job;
    job.hPage = w.page.handle;
    job.hProgress = w.progress.handle;
    job.steps = 5;
    job.hCancelEvent = platform::CreateRunSignal();
    WorkerThread* thread = nullptr;
    QCOMPARE(StartWorker(PostAndReturn, &job, thread), 1);
    QTRY_COMPARE_WITH_TIMEOUT(w.page.timers.size(), std::size_t(1), 5000);
    QCOMPARE(StopWorker(thread, job.hCancelEvent, 4), 1);
    // Joined: all it posted is queued; deliver it before comparing the whole log.
    QCoreApplication::sendPostedEvents();
    std::vector<QString> expected(5, "progress:step");
    expected.push_back("page:timer 15");
    QCOMPARE(w.log, expected);
    platform::CloseRunSignal(job.hCancelEvent);
}

void TestWorker::waitsEndSoonAfterReset_data()
{
    QTest::addColumn<bool>("socketWait");
    QTest::newRow("SleepUnlessStopped") << false;
    QTest::newRow("poll on RunSignalFd") << true;
}

void TestWorker::waitsEndSoonAfterReset()
{
    QFETCH(bool, socketWait);
    EventHandle event = platform::CreateRunSignal();
    std::thread stopper([event] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        platform::ResetRunSignal(event);
    });
    QElapsedTimer clock;
    clock.start();
    if (socketWait)
        QVERIFY(PollReadable(platform::RunSignalFd(event), 10000));
    else
        QCOMPARE(platform::SleepUnlessStopped(event, 10000), false);
    const qint64 took = clock.elapsed();
    stopper.join();
    QVERIFY2(took < 1000, qPrintable(QString::number(took)));
    // Reset for good: every later wait ends at once.
    QCOMPARE(platform::SleepUnlessStopped(event, 10000), false);
    QVERIFY(PollReadable(platform::RunSignalFd(event), 0));
    QVERIFY(PollReadable(platform::RunSignalFd(event), 0));
    QVERIFY(!platform::IsRunSignalSet(event));
    platform::CloseRunSignal(event);
}

void TestWorker::runSignalOutcomes()
{
    EventHandle event = platform::CreateRunSignal();
    QVERIFY(platform::RunSignalFd(event) >= 0);
    QVERIFY(!PollReadable(platform::RunSignalFd(event), 20));   // set: nothing to read
    QVERIFY(platform::SleepUnlessStopped(event, 20));
    QVERIFY(platform::SleepUnlessStopped(nullptr, 5));
    QCOMPARE(platform::RunSignalFd(nullptr), -1);
    platform::ResetRunSignal(event);
    platform::ResetRunSignal(event);   // a second reset changes nothing
    QVERIFY(PollReadable(platform::RunSignalFd(event), 1000));
    QVERIFY(!platform::SleepUnlessStopped(event, 1000));
    platform::CloseRunSignal(event);
}

void TestWorker::suspendedThreadNeverRunsWhenReleased()
{
    std::atomic<bool> ran{false};
    WorkerThread* thread = platform::CreateSuspendedThread(SetFlag, &ran);
    QVERIFY(thread);
    QTest::qWait(50);   // shows that it does not run unless resumed
    QVERIFY(!ran.load());
    QCOMPARE(platform::GetWorkerExitCode(thread), platform::kStillActive);
    platform::DeleteWorkerThread(thread);
    QVERIFY(!ran.load());
}

void TestWorker::commitOutsideWorkerRuns()
{
    int written = 0;
    QVERIFY(platform::CommitOutputs([&] { written = 1; }));
    QCOMPARE(written, 1);
    QVERIFY(!platform::CurrentWorkerAbandoned());
}

QTEST_MAIN(TestWorker)
#include "test_worker.moc"
