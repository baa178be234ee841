// A key held down with the X server's own auto-repeat, on a PC whose every CPU is busy:
//   zembrik-held-key [RUNS] [SECONDS]
// Runs under X11 (tests/ui/held-key starts an Xvfb for it). Each run shows a chain of
// pages as the wizard has them: the first ends on Enter (the agreement), the second
// offers its OK only after a moment (the status page, whose OK appears when the device
// answers), and every later one ends on Enter. xdotool presses Return on the first page,
// holds it SECONDS, and releases it, while one spinning process per CPU keeps the machine
// busy. The press ends the first page; nothing else may: the chain must be on the second
// page when the key comes up. Exit 0 when every run holds, 1 on a failure, 77 when it
// cannot run here.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Dialog.h"
#include "res/Resources.h"

namespace {

// Counts what reaches the application of the held key, before the key gate sees it.
class KeyCounter final : public QObject {
public:
    int presses = 0;
    int releases = 0;
    int marked = 0;          // marked as auto-repeated
    int unmarkedPairs = 0;   // a release and a press with the same time, neither marked
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        // Each key from the window system comes to its window once, then to the widgets.
        if ((e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) || !watched->isWindowType())
            return false;
        auto* key = static_cast<QKeyEvent*>(e);
        if (key->key() != Qt::Key_Return)
            return false;
        if (key->isAutoRepeat())
            ++marked;
        if (e->type() == QEvent::KeyRelease) {
            ++releases;
            m_releaseTime = key->isAutoRepeat() ? 0 : key->timestamp();
        } else {
            ++presses;
            if (!key->isAutoRepeat() && m_releaseTime != 0 && key->timestamp() == m_releaseTime)
                ++unmarkedPairs;
        }
        return false;
    }

private:
    ulong m_releaseTime = 0;
};

// One spinning process per CPU this process may run on; each dies with us.
class Load {
public:
    Load()
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        const int cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        const pid_t parent = ::getpid();
        for (int i = 0; i < cpus; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent)
                    ::_exit(0);
                for (;;)
                    __asm__ volatile("");
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }
    ~Load()
    {
        for (pid_t pid : m_pids) {
            if (pid <= 0)   // never 0 or -1: those would reach a whole group
                continue;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    std::size_t Count() const { return m_pids.size(); }

private:
    std::vector<pid_t> m_pids;
};

// A page of the chain: Enter (its OK) ends it, unless the test ends it first.
class ChainPage : public platform::Dialog {
public:
    ChainPage(unsigned templateId, int index, std::vector<int>& steps, bool offerOkLater)
        : Dialog(templateId), m_index(index), m_steps(steps), m_offerOkLater(offerOkLater)
    {
    }
    std::function<void(ChainPage&)> shown;
    void End() { EndDialog(platform::IDCANCEL); }

protected:
    bool OnInitDialog() override
    {
        Dialog::OnInitDialog();
        SetTimer(1, 0);
        return true;
    }
    void OnTimer(unsigned id) override
    {
        KillTimer(id);
        if (id == 1) {
            if (m_offerOkLater)
                SetTimer(2, 300);
            if (shown)
                shown(*this);
        } else if (platform::Control* ok = GetDlgItem(platform::IDOK)) {
            ok->ShowWindow(platform::SW_SHOW);
            ok->EnableWindow(true);
            ok->SetFocus();
        }
    }
    void OnOK() override
    {
        m_steps.push_back(m_index);
        EndDialog(platform::IDOK);
    }
    void OnCancel() override {}

private:
    int m_index;
    std::vector<int>& m_steps;
    bool m_offerOkLater;
};

struct RunResult {
    std::vector<int> steps;   // the pages that took an OK, in order
    int endedOn = -1;         // the page up when the key came up
    bool holderOk = false;
};

RunResult Run(double seconds, KeyCounter*& counter)
{
    RunResult result;
    // 105 has no buttons: Enter is its OK. 103 hides OK until it is offered.
    const unsigned chain[] = {res::IDD_TRANSFER, res::IDD_STATUS, res::IDD_TRANSFER, res::IDD_TRANSFER,
                              res::IDD_TRANSFER, res::IDD_TRANSFER};
    constexpr int kPages = int(sizeof chain / sizeof chain[0]);
    QProcess holder;
    bool released = false;
    ChainPage* current = nullptr;
    QObject::connect(&holder, &QProcess::finished, [&](int code, QProcess::ExitStatus status) {
        result.holderOk = status == QProcess::NormalExit && code == 0;
        // Whatever the server sent before the release is delivered by now.
        QTimer::singleShot(700, qApp, [&] {
            released = true;
            if (current)
                current->End();
        });
    });

    for (int i = 0; i < kPages && !released; ++i) {
        ChainPage page(chain[i], i, result.steps, chain[i] == res::IDD_STATUS);
        current = &page;
        if (i == 0) {
            page.shown = [&](ChainPage& p) {
                if (!counter) {   // after the page installed the key gate: sees keys first
                    counter = new KeyCounter;
                    counter->setParent(qApp);   // goes with the application
                    qApp->installEventFilter(counter);
                }
                // The key goes to the window with the X input focus: wait for it.
                auto* w = static_cast<QWidget*>(p.NativeWidget());
                QElapsedTimer waited;
                waited.start();
                while (QApplication::activeWindow() != w && waited.elapsed() < 5000)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                char script[128];
                std::snprintf(script, sizeof script, "xdotool keydown Return; sleep %g; xdotool keyup Return",
                              seconds);
                holder.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromLatin1(script)});
            };
        }
        page.DoModal();
        current = nullptr;
        if (released)
            result.endedOn = i;
        else
            result.endedOn = i + 1;
    }
    // Every page ended (the fault): wait for the release all the same, bounded.
    QElapsedTimer waited;
    waited.start();
    while (!released && waited.elapsed() < qint64(seconds * 1000) + 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    if (holder.state() != QProcess::NotRunning) {
        holder.kill();
        holder.waitForFinished(2000);
        result.holderOk = false;
    }
    // The key must not stay down for the next run, whatever happened.
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("Return")});
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 6;
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        std::puts("SKIP: no xdotool");
        return 77;
    }
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::puts("SKIP: needs X11 (the X server's own auto-repeat)");
        return 77;
    }
    KeyCounter* counter = nullptr;
    int failures = 0;
    int repeatsTotal = 0, unmarkedTotal = 0;
    for (int run = 1; run <= runs; ++run) {
        RunResult result;
        std::size_t spinners = 0;
        int marked0 = counter ? counter->marked : 0, pairs0 = counter ? counter->unmarkedPairs : 0;
        int presses0 = counter ? counter->presses : 0;
        {
            Load load;
            spinners = load.Count();
            result = Run(seconds, counter);
        }
        const int presses = counter ? counter->presses - presses0 : 0;
        const int marked = counter ? counter->marked - marked0 : 0;
        const int pairs = counter ? counter->unmarkedPairs - pairs0 : 0;
        repeatsTotal += presses > 0 ? presses - 1 : 0;
        unmarkedTotal += pairs;
        std::string steps;
        for (int s : result.steps)
            steps += (steps.empty() ? "" : ",") + std::to_string(s);
        const bool ok = result.holderOk && presses >= 10 && result.steps.size() == 1 && result.steps[0] == 0
            && result.endedOn == 1;
        std::printf("run %d: %zu spinning, %d presses of Return (%d marked events, %d unmarked same-time pairs), "
                    "OK on pages [%s], up at the release: page %d%s\n",
                    run, spinners, presses, marked, pairs, steps.c_str(), result.endedOn,
                    ok ? "" : (result.holderOk ? (presses < 10 ? "  FAIL: the key did not repeat" : "  FAIL")
                                               : "  FAIL: xdotool failed"));
        std::fflush(stdout);
        if (!ok)
            ++failures;
    }
    std::printf("%d of %d runs held; %d repeats in all, %d of them as unmarked same-time pairs\n",
                runs - failures, runs, repeatsTotal, unmarkedTotal);
    if (unmarkedTotal == 0)
        std::puts("warning: Qt marked every repeat here; the runs did not meet the unmarked kind");
    return failures == 0 ? 0 : 1;
}
