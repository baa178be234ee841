// The page frame on real Qt widgets (offscreen): event order, timers, posted messages,
// nested modal pages, keys, the progress bar, plain texts, the radio exchange, the file
// search, the file dialog and the message box.
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/TftpUpload.h"
#include "platform/Controls.h"
#include "platform/Dialog.h"
#include "platform/File.h"
#include "platform/FileDialog.h"
#include "platform/MessageBox.h"
#include "platform/System.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "res/Resources.h"

using namespace platform;

namespace {

// The guard turns a page that hangs into a failed comparison: DoModal then returns kGuardResult,
// -99, which no test expects, since they wait for IDOK, IDCANCEL or -1. It needs the page's event
// loop to run, so it does not cut short a handler that blocks.
constexpr int kGuardMs = 10000;   // no page of a test runs longer
constexpr int kGuardResult = -99;

// A page that records its events and runs the handlers a test gives it.
class Page : public Dialog {
public:
    explicit Page(unsigned id) : Dialog(id) {}

    // Events and the tests' own markers share this one list, so a joined log also proves order. An
    // event entered before "end" or "released" happened before that step. Entries for timers and
    // commands carry the id, as in "timer1" or "command1002".
    std::vector<std::string> log;
    // An ok or cancel handler replaces the default that would end the page, so an empty one keeps
    // the page open while still logging the event. The init handler, by contrast, runs in addition
    // to Dialog::OnInitDialog, and paint in addition to Dialog::OnPaint.
    std::function<void(Page&)> init, ok, cancel, paint;
    std::function<void(Page&, unsigned)> timer;
    std::function<void(Page&, int)> command;
    std::function<void(Page&, DataExchange&)> exchange;
    // Sampled once, at the first timer event, and left alone at later ones.
    bool visibleAtFirstTimer = false;
    bool initDone = false;
    // Set when a timer event comes in before the init handler has returned. OnTimer compares
    // against initDone for this, so initDone must stay the last thing that OnInitDialog sets.
    bool timerBeforeInit = false;

    QWidget* Widget() const { return static_cast<QWidget*>(NativeWidget()); }
    template <typename W> W* Child(int id) const
    {
        // The Qt widget is found by its object name, built from the control id: 1002 gives
        // "zembrik-ctl-1002". findChild returns null when no such child exists or when it is of
        // another class than W.
        return Widget()->findChild<W*>(QStringLiteral("zembrik-ctl-%1").arg(id));
    }
    // Goes straight to the base class, past the override below, so a test can end its page the
    // normal way without an "OK" in the log and without running its own ok handler.
    void Ok() { Dialog::OnOK(); }
    void Cancel() { Dialog::OnCancel(); }

protected:
    bool OnInitDialog() override
    {
        // Logged before the base class starts the page, so "init" comes first even if that start
        // itself caused further events. An unknown template leaves the log empty because this line
        // is never reached.
        log.push_back("init");
        const bool result = Dialog::OnInitDialog();
        // Every page of a test ends by itself at the latest after the guard time.
        m_guard = std::make_unique<QTimer>();
        m_guard->setSingleShot(true);
        // Capturing this is sound because the page owns the timer through m_guard: it is destroyed
        // together with the page and cannot fire for one that is gone. The "guard" entry in the
        // log tells a timeout from an ordinary wrong result.
        QObject::connect(m_guard.get(), &QTimer::timeout, [this] {
            log.push_back("guard");
            EndDialog(kGuardResult);
        });
        m_guard->start(kGuardMs);
        // A QVERIFY or QCOMPARE that fails in a handler returns from that lambda alone, not from
        // the test function. The page then keeps running until something else ends it, at the
        // latest the guard started just above.
        if (init)
            init(*this);
        initDone = true;
        return result;
    }
    void OnOK() override
    {
        // The entry goes in before the handler runs, so whatever the handler logs comes after it:
        // "OK,ok-handled".
        log.push_back("OK");
        if (ok)
            ok(*this);
        else
            Dialog::OnOK();
    }
    void OnCancel() override
    {
        log.push_back("Cancel");
        if (cancel)
            cancel(*this);
        else
            Dialog::OnCancel();
    }
    void OnTimer(unsigned id) override
    {
        if (!initDone)
            timerBeforeInit = true;
        // Looks for an entry that starts with "timer"; rfind with position 0 is a prefix test. It
        // must come before the push_back below, or the present tick would be found and the
        // visibility would not be recorded.
        if (std::none_of(log.begin(), log.end(), [](const std::string& s) { return s.rfind("timer", 0) == 0; }))
            visibleAtFirstTimer = Widget() && Widget()->isVisible();
        log.push_back("timer" + std::to_string(id));
        if (timer)
            timer(*this, id);
    }
    void OnCommand(int id) override
    {
        log.push_back("command" + std::to_string(id));
        if (command)
            command(*this, id);
    }
    void DoDataExchange(DataExchange& dx) override
    {
        if (exchange)
            exchange(*this, dx);
    }
    void OnPaint() override
    {
        // The test's drawing comes first, the base class's painting after it.
        if (paint)
            paint(*this);
        Dialog::OnPaint();
    }

private:
    std::unique_ptr<QTimer> m_guard;
};

// With qApp as its context the callback runs on the UI thread and is not cancelled when a page
// ends. A callback that captures a page by reference must therefore come due while that page
// object still exists.
void Later(int ms, std::function<void()> f)
{
    QTimer::singleShot(ms, qApp, std::move(f));
}

using Log = std::vector<std::string>;

// One string per log makes a failed QCOMPARE print both sequences in full. An empty log gives an
// empty string.
QString Joined(const Log& log)
{
    QStringList parts;
    for (const auto& s : log)
        parts << QString::fromStdString(s);
    return parts.join(QLatin1Char(','));
}

// Runs fn while a modal widget with that object name is up (polling, bounded).
void WhenModal(const QString& name, std::function<void(QWidget*)> fn, int waitedMs = 0)
{
    // Call this before the call that opens the modal widget, as that call blocks. The polls run as
    // timers inside the modal widget's own event loop. The name is compared too, because a page
    // beneath may itself be the active modal widget while the box is not up yet.
    QWidget* w = QApplication::activeModalWidget();
    if (w && w->objectName() == name && w->isVisible()) {
        // fn usually closes the widget, which may also destroy it. QPointer turns null in that
        // case, so the check after fn does not touch a dead object.
        QPointer<QWidget> guard(w);
        fn(w);
        // A failed check inside fn returns early: close the window so the test ends.
        if (QTest::currentTestFailed() && guard && guard->isVisible()) {
            if (auto* dialog = qobject_cast<QDialog*>(guard.data()))
                dialog->reject();
            else
                guard->close();
        }
        return;
    }
    // waitedMs adds up the requested delays, not real time: it goes 0, 10, 20 and so on, still
    // polls at 5000 and gives up at 5010. Giving up leaves a warning and fn is not called, which
    // is why several tests set a flag named driven inside fn and check it afterwards.
    if (waitedMs > 5000) {
        qWarning("no modal widget %s came up", qPrintable(name));
        return;
    }
    // Name and function are captured by value, since this call's parameters are gone when the
    // timer fires.
    Later(10, [name, fn, waitedMs] { WhenModal(name, fn, waitedMs + 10); });
}

// Changes the process's working folder for one scope and puts it back in the destructor, also when
// a failed check leaves the test early. Declared after the temporary folder it enters, it is
// destroyed first, so the process has left that folder before it is removed.
class CurrentDir {
public:
    explicit CurrentDir(const QString& dir) : m_old(QDir::currentPath()) { QDir::setCurrent(dir); }
    ~CurrentDir() { QDir::setCurrent(m_old); }

private:
    QString m_old;
};

}  // namespace

// Qt Test runs the private slots in the order of their declaration, and a slot named like another
// with "_data" added supplies its rows. The order matters for the last one, which quits the
// application. The class is declared in a .cpp file, so the moc output is included at the end.
class TestPlatformUi : public QObject {
    Q_OBJECT

private slots:
    // ---- start, timers ----
    void pageStartsBeforeAnyTimer();
    void zeroTimerTicksOnceShownAndIdle();
    void timerRepeatsUntilKilled_data();
    void timerRepeatsUntilKilled();
    void killTimerIsHarmless();
    void unknownTemplateRunsNoHandler();
    void firstTabStopGetsFocus_data();
    void firstTabStopGetsFocus();

    // ---- posted messages ----
    void postsArriveInOrderOnUiThread();
    void postsFromSeveralThreadsKeepTheirOrder();
    void postsToGoneWindowsAreDropped();
    void postedStepBatchesAndRangeReachTheBar();
    void postsOfAbandonedWorkerAreDropped();
    void handlesAreNeverReused();

    // ---- nested pages ----
    void nestedPageKeepsPageBeneathUntilItReturns_data();
    void nestedPageKeepsPageBeneathUntilItReturns();
    void nestedPageIsCentredOverPageBeneath();

    // ---- keys and buttons ----
    void keys_data();
    void keys();
    void keyRepeatsNeverAct_data();
    void keyRepeatsNeverAct();
    void keyHeldFromPageBeforeDoesNothing_data();
    void keyHeldFromPageBeforeDoesNothing();
    void secondPressWithoutReleaseDoesNothing();
    void unmarkedRepeatsNeverAct_data();
    void unmarkedRepeatsNeverAct();
    void unmarkedRepeatsLeaveMessageBoxUp();
    void enterGuardWaits();
    void enterGuardWaitsAgainAfterMessageBox();
    void keyRepeatsLeaveMessageBoxUp();
    void pressAfterMessageBoxActs();
    void closeBoxIsCancel();
    void buttonsReachTheirHandlers();

    // ---- controls ----
    void progressSteps_data();
    void progressSteps();
    void progressRanges();
    void progressStepsPostedFromWorkers();
    void textsArePlain_data();
    void textsArePlain();
    void placementInClientCoordinates();
    void radioExchange_data();
    void radioExchange();
    void paintAndIconic();
    void listBox_data();
    void listBox();

    // ---- outside the pages ----
    void findFirstEntry_data();
    void findFirstEntry();
    void findFirstRegularFile_data();
    void findFirstRegularFile();
    void checkUpdateFile_data();
    void checkUpdateFile();
    void updateFileFromDownloads_data();
    void updateFileFromDownloads();
    void fileDialogStartsWhereTheFileIs_data();
    void fileDialogStartsWhereTheFileIs();
    void fileDialogShowsFilesWithoutExtension();
    void fileDialogCancelKeepsPath();
    void fileDialogWritesNothingToHome();
    void messageBox_data();
    void messageBox();
    void systemQueries();

    // Last: once the application has quit, Qt's event loops return at once for good.
    void applicationQuitDoesNotEndPage();
};

// ---- start, timers ---------------------------------------------------------------------

void TestPlatformUi::pageStartsBeforeAnyTimer()
{
    // The expected log has four entries: "init", "init-end" and then the two timer events, the set
    // timer and the posted one. Their order between each other is left open; what counts is that
    // both come after "init-end".
    Page page(res::IDD_TRANSFER);
    WindowHandle handle = kNoWindow;
    page.init = [&](Page& p) {
        handle = p.Handle();
        QVERIFY(handle != kNoWindow);
        // A timer and a posted completion, both due at once, and events handled while
        // the page still starts: neither reaches the page before its start returns.
        p.SetTimer(1, 0);
        PostTimer(handle, 16);
        QCoreApplication::processEvents();
        ProcessPendingEvents();
        p.log.push_back("init-end");
    };
    page.timer = [](Page& p, unsigned id) {
        // A timer that was set repeats until killed, so without this its second tick could be
        // counted in place of the posted message. Id 16 was posted once and needs no kill.
        if (id == 1)
            p.KillTimer(1);
        // OnTimer logs before it calls this handler, so the present event is already counted: the
        // first one gives 1 and the page stays, the second gives 2 and ends it.
        if (std::count_if(p.log.begin(), p.log.end(), [](auto& s) { return s.rfind("timer", 0) == 0; }) == 2)
            p.EndDialog(IDOK);
    };
    QCOMPARE(page.DoModal(), IDOK);
    QVERIFY(!page.timerBeforeInit);
    QCOMPARE(page.log.at(0), std::string("init"));
    QCOMPARE(page.log.at(1), std::string("init-end"));
    QCOMPARE(page.log.size(), std::size_t(4));
    // The handle is valid only during the run; afterwards the page answers kNoWindow again.
    QCOMPARE(page.Handle(), kNoWindow);
}

void TestPlatformUi::zeroTimerTicksOnceShownAndIdle()
{
    Page page(res::IDD_AGREEMENT);
    // A timer that was accepted returns its own id. A refused one returns 0, as
    // killTimerIsHarmless checks on a page that is not running.
    page.init = [](Page& p) { QCOMPARE(p.SetTimer(1, 0), 1u); };
    page.timer = [](Page& p, unsigned) {
        // The kill happens during the first tick. An interval of 0 would otherwise tick on and on
        // and fill the log within the 100 ms that follow.
        p.KillTimer(1);
        // Leave after a while, so that any further tick would be seen.
        Later(100, [&p] { p.EndDialog(IDOK); });
    };
    QCOMPARE(page.DoModal(), IDOK);
    QCOMPARE(Joined(page.log), QStringLiteral("init,timer1"));
    QVERIFY(page.visibleAtFirstTimer);
}

void TestPlatformUi::timerRepeatsUntilKilled_data()
{
    QTest::addColumn<bool>("killEachTick");
    QTest::addColumn<int>("ms");
    // Killing a timer in its own tick must stop it at any interval, 0 included. The third row
    // shows the opposite case: without a kill the same timer goes on.
    QTest::newRow("killed at its first tick, 5 ms") << true << 5;
    QTest::newRow("killed at its first tick, 0 ms") << true << 0;
    QTest::newRow("not killed, 5 ms") << false << 5;
}

void TestPlatformUi::timerRepeatsUntilKilled()
{
    QFETCH(bool, killEachTick);
    QFETCH(int, ms);
    Page page(res::IDD_TRANSFER);
    int ticks = 0;
    page.init = [&](Page& p) {
        p.SetTimer(1, static_cast<unsigned>(ms));
        // At 5 ms there is room for about 60 ticks in 300 ms. The test asks for three, so a slow
        // or busy machine still passes while a timer that fires once does not.
        Later(300, [&p] { p.EndDialog(IDOK); });
    };
    page.timer = [&](Page& p, unsigned id) {
        QCOMPARE(id, 1u);
        ++ticks;
        if (killEachTick)
            p.KillTimer(1);
    };
    QCOMPARE(page.DoModal(), IDOK);
    if (killEachTick)
        QCOMPARE(ticks, 1);
    else
        QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
}

void TestPlatformUi::killTimerIsHarmless()
{
    Page page(res::IDD_TRANSFER);
    int ticks = 0;
    page.init = [&](Page& p) {
        p.KillTimer(1);   // never set
        p.SetTimer(1, 0);
        p.KillTimer(1);   // killed before it could tick
        p.KillTimer(1);
        p.SetTimer(2, 0);
        Later(150, [&p] { p.EndDialog(IDOK); });
    };
    // Timer 1 was killed before it could tick, so an event with id 1 fails the comparison here.
    // Killing timer 2 twice, and timer 1 once more, inside a handler must change nothing.
    page.timer = [&](Page& p, unsigned id) {
        QCOMPARE(id, 2u);
        ++ticks;
        p.KillTimer(2);
        p.KillTimer(2);
        p.KillTimer(1);
    };
    QCOMPARE(page.DoModal(), IDOK);
    QCOMPARE(ticks, 1);
    // Outside its run a page has no window: timers are refused, kills do nothing.
    QCOMPARE(page.SetTimer(1, 0), 0u);
    page.KillTimer(1);
}

void TestPlatformUi::unknownTemplateRunsNoHandler()
{
    // No template has the id 999. DoModal then reports -1, which differs from both IDOK and
    // IDCANCEL, and no window is made, so there is neither a handle nor a control to ask for.
    Page page(999);
    page.init = [](Page&) { QFAIL("no handler may run"); };
    QCOMPARE(page.DoModal(), -1);
    QVERIFY(page.log.empty());
    QCOMPARE(page.Handle(), kNoWindow);
    QVERIFY(page.GetDlgItem(1) == nullptr);
}

void TestPlatformUi::firstTabStopGetsFocus_data()
{
    QTest::addColumn<unsigned>("templateId");
    QTest::addColumn<int>("focusId");
    QTest::addColumn<bool>("wholeTextSelected");
    // An edit that gets the focus first comes up with its whole text selected, as in a Windows
    // dialog. The other rows have buttons there, for which no selection is checked.
    QTest::newRow("102: the agreement edit, its text selected") << res::IDD_AGREEMENT << int(res::IDC_EDIT_TEXT) << true;
    QTest::newRow("103: Cancel, as Upgrade is hidden and disabled") << res::IDD_STATUS << int(res::IDC_CANCEL) << false;
    QTest::newRow("108: Continue") << res::IDD_CONFIRM_EXIT << int(res::IDC_OK) << false;
}

void TestPlatformUi::firstTabStopGetsFocus()
{
    QFETCH(unsigned, templateId);
    QFETCH(int, focusId);
    QFETCH(bool, wholeTextSelected);
    Page page(templateId);
    // The positions of GetSel count the line end as the two characters \r\n: 10 + 2 + 11 gives 23,
    // the size of this string. Qt's own edit holds a line end as one position and would give 22,
    // so the control has to convert.
    const std::string text = "First line\r\nsecond line";
    page.init = [&](Page& p) {
        // Templates without this edit return null here; the same handler serves every row.
        if (Control* edit = p.GetDlgItem(res::IDC_EDIT_TEXT))
            edit->SetWindowText(text);
        p.SetTimer(1, 0);
    };
    page.timer = [&](Page& p, unsigned) {
        p.KillTimer(1);
        QWidget* focus = p.Widget()->focusWidget();
        QVERIFY(focus);
        // The focused widget is identified by its "controlId" property, which holds the id of the
        // control it belongs to.
        QCOMPARE(focus->property("controlId").toInt(), focusId);
        if (wholeTextSelected) {
            // Starting from -1 shows whether GetSel wrote its results, as neither expected value
            // is negative.
            int start = -1, end = -1;
            p.GetDlgItem(focusId)->GetSel(start, end);
            QCOMPARE(start, 0);
            QCOMPARE(end, int(text.size()));
            // The agreement page then puts the caret before the first character.
            p.GetDlgItem(focusId)->SetSel(0, 0);
            p.GetDlgItem(focusId)->ScrollCaret();
            p.GetDlgItem(focusId)->GetSel(start, end);
            QCOMPARE(start, 0);
            QCOMPARE(end, 0);
        }
        p.EndDialog(IDOK);
    };
    QCOMPARE(page.DoModal(), IDOK);
}

// ---- posted messages -------------------------------------------------------------------

void TestPlatformUi::postsArriveInOrderOnUiThread()
{
    // Timer messages for the page and steps for its bar, posted alternately from one
    // worker: at each timer message the bar shows exactly the steps posted before it.
    Page page(res::IDD_TRANSFER);
    // In each round the timer message goes out before the step, so message 100 + i finds exactly i
    // steps done. Message 100 sees position 0 and message 299 sees 199. A step that overtook a
    // message, or fell behind one, would shift a value.
    constexpr int kRounds = 200;
    std::vector<int> posAtTimer;
    bool offThread = false;
    std::thread worker;
    page.init = [&](Page& p) {
        ProgressCtrl* bar = p.GetProgressItem(res::IDC_PROGRESS);
        QVERIFY(bar);
        // The upper end lies far above 200 steps of 1. A smaller range could make the bar start
        // again from its minimum and hide a wrong count.
        bar->SetRange32(0, 1 << 30);
        bar->SetStep(1);
        // The worker is given handles and no pointers, so it touches neither the page nor the bar;
        // posting by handle is its only way to reach them.
        const WindowHandle hPage = p.Handle();
        const WindowHandle hBar = bar->Handle();
        worker = std::thread([hPage, hBar] {
            for (int i = 0; i < kRounds; ++i) {
                PostTimer(hPage, static_cast<unsigned>(100 + i));
                PostStepIt(hBar);
            }
        });
    };
    page.timer = [&](Page& p, unsigned id) {
        // Noted in a flag and checked after the run, so that the page still collects every message
        // and ends normally.
        if (QThread::currentThread() != qApp->thread())
            offThread = true;
        // The position is stored first, so the id expected for this message is 100 plus the new
        // size minus 1.
        posAtTimer.push_back(p.GetProgressItem(res::IDC_PROGRESS)->GetPos());
        QCOMPARE(id, static_cast<unsigned>(100 + posAtTimer.size() - 1));
        if (posAtTimer.size() == kRounds)
            p.EndDialog(IDOK);
    };
    const int result = page.DoModal();
    // Join before the first comparison: a failed QCOMPARE leaves the function, and destroying a
    // std::thread that is still joinable ends the whole process.
    worker.join();
    QCOMPARE(result, IDOK);
    QVERIFY(!offThread);
    for (int i = 0; i < kRounds; ++i)
        QCOMPARE(posAtTimer[static_cast<std::size_t>(i)], i);
}

void TestPlatformUi::postsFromSeveralThreadsKeepTheirOrder()
{
    Page page(res::IDD_TRANSFER);
    // Each id carries its thread and its place in that thread's sequence: post 37 of thread 2 is
    // 200037, which splits back into 2 and 37. This works as long as kEach stays below 100000.
    // Only the order within one thread is checked, as threads may mix freely.
    constexpr unsigned kThreads = 4, kEach = 500;
    std::vector<unsigned> next(kThreads, 0);
    unsigned received = 0;
    bool outOfOrder = false;
    std::vector<std::thread> workers;
    page.init = [&](Page& p) {
        const WindowHandle h = p.Handle();
        for (unsigned t = 0; t < kThreads; ++t)
            workers.emplace_back([h, t] {
                for (unsigned i = 0; i < kEach; ++i)
                    PostTimer(h, t * 100000 + i);
            });
    };
    page.timer = [&](Page& p, unsigned id) {
        const unsigned t = id / 100000, i = id % 100000;
        // The range test comes first because t is used as an index into next right after it; an id
        // that nobody posted would otherwise read past the vector.
        if (t >= kThreads || next[t] != i)
            outOfOrder = true;
        else
            ++next[t];
        // Wrong ids are counted too, so the page ends once 2000 messages are in and the test
        // reports the order instead of running into the guard.
        if (++received == kThreads * kEach)
            p.EndDialog(IDOK);
    };
    // The workers are joined before any comparison, for the same reason as with a single worker:
    // leaving the function with a joinable thread would end the process.
    const int result = page.DoModal();
    for (auto& w : workers)
        w.join();
    QCOMPARE(result, IDOK);
    QVERIFY(!outOfOrder);
    QCOMPARE(received, kThreads * kEach);
}

// A worker's batch of steps counts as that many single steps, and a posted range comes
// after the steps posted before it: a finished upload's 0 to 32 shows the bar full.
void TestPlatformUi::postedStepBatchesAndRangeReachTheBar()
{
    // None of these can be -1 after a good run, so a marker message that never came shows at once.
    int posAfterSteps = -1, lower = -1, upper = -1, posAtEnd = -1;
    Page page(res::IDD_TRANSFER);
    page.init = [&](Page& p) {
        ProgressCtrl* bar = p.GetProgressItem(res::IDC_PROGRESS);
        // Range and step are set so that 701 single steps fit without a wrap: the upper end is
        // 5000.
        bar->SetRange32(0, 5000);
        bar->SetStep(1);
        const WindowHandle hBar = bar->Handle();
        const WindowHandle hPage = p.Handle();
        // The batches add up as 700 + 0 + 1 = 701. Message 15 is posted between the steps and the
        // new range and message 16 after it, so the two reads see the bar before and after the
        // change.
        std::thread worker([=] {
            PostStepIt(hBar, 700);
            PostStepIt(hBar, 0);   // nothing
            PostStepIt(hBar);
            PostTimer(hPage, 15);
            PostSetRange32(hBar, 0, 32);
            PostTimer(hPage, 16);
        });
        // Joined while the page is still starting, so all six posts are queued before the page
        // handles the first of them.
        worker.join();
    };
    page.timer = [&](Page& p, unsigned id) {
        ProgressCtrl* bar = p.GetProgressItem(res::IDC_PROGRESS);
        if (id == 15) {
            posAfterSteps = bar->GetPos();
            return;
        }
        // The range 0 to 32 arrives while the position is 701. The position is pulled down to the
        // new upper end, which is why the bar ends at 32 and looks full.
        bar->GetRange(lower, upper);
        posAtEnd = bar->GetPos();
        p.EndDialog(IDOK);
    };
    QCOMPARE(page.DoModal(), IDOK);
    QCOMPARE(posAfterSteps, 701);
    QCOMPARE(lower, 0);
    QCOMPARE(upper, 32);
    QCOMPARE(posAtEnd, 32);
}

void TestPlatformUi::postsToGoneWindowsAreDropped()
{
    // Both handles outlive the page on purpose, to be used again once nothing stands behind them.
    WindowHandle hPage = kNoWindow, hBar = kNoWindow;
    {
        Page page(res::IDD_TRANSFER);
        page.init = [&](Page& p) {
            hPage = p.Handle();
            hBar = p.GetProgressItem(res::IDC_PROGRESS)->Handle();
            // Queued for the page and its bar, then the page ends before they come due.
            PostTimer(hPage, 5);
            PostStepIt(hBar);
            p.EndDialog(IDOK);
        };
        QCOMPARE(page.DoModal(), IDOK);
        QCOMPARE(Joined(page.log), QStringLiteral("init"));
        // After the run the handles lead to no target, although messages for them may still be
        // waiting in the queue.
        QVERIFY(!FindWindowTarget(hPage));
        QVERIFY(!FindWindowTarget(hBar));
        // The page object is destroyed with messages still queued for it.
    }
    // Posting to a handle that is gone, or to kNoWindow, must be harmless from a worker thread
    // too, because a worker may learn late that its page has ended.
    std::thread late([&] {
        PostTimer(hPage, 6);
        PostStepIt(hBar);
        PostTimer(kNoWindow, 7);
        PostStepIt(kNoWindow);
    });
    late.join();
    // Hands out whatever is still queued, so a message kept for the destroyed page would do its
    // damage here and not in some later test.
    ProcessPendingEvents();

    // A later page gets none of them.
    Page next(res::IDD_TRANSFER);
    // The old handles are used while a new page of the same template is up. If handles were given
    // out again, timer 8 could land on this page; the log must hold timer 9 and nothing else.
    next.init = [&](Page& p) {
        PostTimer(hPage, 8);
        PostStepIt(hBar);
        PostTimer(p.Handle(), 9);
    };
    next.timer = [](Page& p, unsigned) { p.EndDialog(IDOK); };
    QCOMPARE(next.DoModal(), IDOK);
    QCOMPARE(Joined(next.log), QStringLiteral("init,timer9"));
}

namespace {

// Shared by the test and the worker. The page handle is written before the worker is resumed and
// not changed afterwards, so it needs no protection; posted is read and written while both run and
// is therefore atomic.
struct AbandonProbe {
    WindowHandle page = kNoWindow;
    std::atomic<bool> posted{false};
};

unsigned PostWhenAbandoned(void* job)
{
    auto* probe = static_cast<AbandonProbe*>(job);
    // Waits in steps of 1 ms until the test has abandoned this worker, 5000 steps at the most, so
    // that the post below is made by a worker known to be abandoned.
    for (int i = 0; i < 5000 && !CurrentWorkerAbandoned(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    PostTimer(probe->page, 15);
    // Set after PostTimer has returned. Once the test sees true, the post has been made, whatever
    // became of it.
    probe->posted = true;
    return 0;
}

}  // namespace

void TestPlatformUi::postsOfAbandonedWorkerAreDropped()
{
    Page page(res::IDD_TRANSFER);
    AbandonProbe probe;
    WorkerThread* thread = nullptr;
    page.init = [&](Page& p) {
        // Must be set before the worker is resumed further down, as the worker reads it without
        // waiting for anything.
        probe.page = p.Handle();
        thread = CreateSuspendedThread(PostWhenAbandoned, &probe);
        QVERIFY(thread);
        ResumeWorkerThread(thread);
        // The worker is still waiting to be abandoned, so a join limited to 20 ms has to fail.
        // This shows that it really is running when it is abandoned.
        QVERIFY(!JoinWorkerThread(thread, 20));
        AbandonWorkerThread(thread);
        // The UI thread waits here on purpose, inside the page's start. The page and its handle
        // are alive when the worker posts, so a missing timer 15 can come from the abandoning
        // alone and not from a window that is gone.
        for (int i = 0; i < 5000 && !probe.posted; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QVERIFY(probe.posted);
        // Anything the worker had posted is in the queue by now; a later post of the
        // page's own arrives, the worker's does not.
        PostTimer(p.Handle(), 1);
    };
    // Stays up for another 50 ms, so that a late message from the worker would still enter the
    // log.
    page.timer = [](Page& p, unsigned) { Later(50, [&p] { p.EndDialog(IDOK); }); };
    QCOMPARE(page.DoModal(), IDOK);
    QCOMPARE(Joined(page.log), QStringLiteral("init,timer1"));
    if (thread) {
        // Either outcome is accepted: the worker has returned by now, or its exit code says that
        // it was abandoned. The thread object is deleted after that, once the test has no more use
        // for it.
        QVERIFY(JoinWorkerThread(thread, 5000) || GetWorkerExitCode(thread) == kExitAbandoned);
        DeleteWorkerThread(thread);
    }
}

void TestPlatformUi::handlesAreNeverReused()
{
    // Three rounds with one page and four controls each collect 15 handles. After sorting, equal
    // handles would lie side by side, where adjacent_find sees them.
    std::vector<WindowHandle> seen;
    for (int round = 0; round < 3; ++round) {
        Page page(res::IDD_STATUS);
        page.init = [&](Page& p) {
            seen.push_back(p.Handle());
            for (int id : {1, 2, 1001, 1005})
                seen.push_back(p.GetDlgItem(id)->Handle());
            p.EndDialog(IDOK);
        };
        QCOMPARE(page.DoModal(), IDOK);
    }
    std::vector<WindowHandle> sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    QVERIFY(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
    QVERIFY(std::find(sorted.begin(), sorted.end(), kNoWindow) == sorted.end());
}

// ---- nested pages ----------------------------------------------------------------------

void TestPlatformUi::nestedPageKeepsPageBeneathUntilItReturns_data()
{
    QTest::addColumn<int>("confirmation");
    QTest::addColumn<int>("expected");
    // In this row the confirmation adds no end value of its own, so the IDOK that the page gave
    // itself meanwhile stays. In the next row EndDialog runs again later, and its IDCANCEL
    // replaces that IDOK.
    QTest::newRow("Continue: the page's own end value stands") << int(IDOK) << int(IDOK);
    QTest::newRow("Exit: the later end value wins") << int(IDCANCEL) << int(IDCANCEL);
}

void TestPlatformUi::nestedPageKeepsPageBeneathUntilItReturns()
{
    QFETCH(int, confirmation);
    QFETCH(int, expected);
    Log order;
    Page beneath(res::IDD_TRANSFER);
    Page confirm(res::IDD_CONFIRM_EXIT);
    beneath.init = [](Page& p) { p.SetTimer(1, 0); };
    beneath.timer = [&](Page& p, unsigned id) {
        // This handler runs for both ids. For the posted 15 the timer is already killed, and
        // killing it again does nothing.
        p.KillTimer(1);
        if (id == 1) {
            // As the exit confirmation would: a completion arrives meanwhile and the page
            // beneath ends itself with it.
            PostTimer(p.Handle(), 15);
            // A second modal loop runs inside this timer handler. Message 15 is delivered in that
            // loop, so the handler is entered again while its first call still waits here. The
            // page beneath is then ended but must not return from DoModal before the confirmation
            // and this call are through.
            const int r = confirm.DoModal();
            order.push_back("confirmation returned " + std::to_string(r));
            if (r == IDCANCEL)
                p.EndDialog(IDCANCEL);
            order.push_back("handler returns");
        } else {
            order.push_back("beneath ends");
            p.EndDialog(IDOK);
            // Ending a page twice with the same value must be as good as ending it once.
            p.EndDialog(IDOK);
        }
    };
    confirm.init = [&](Page& c) {
        // The confirmation stays up until the page beneath has ended itself.
        c.SetTimer(3, 20);
    };
    confirm.timer = [&](Page& c, unsigned) {
        // Looked up every 20 ms. The confirmation leaves only when the last entry is "beneath
        // ends", which fixes the order that is checked below.
        if (!order.empty() && order.back() == "beneath ends") {
            c.KillTimer(3);
            c.EndDialog(confirmation);
        }
    };
    const int result = beneath.DoModal();
    order.push_back("beneath returned");
    // The full order is "beneath ends", "confirmation returned" with its value, "handler returns",
    // "beneath returned". If ending the page beneath broke off the nested loop, the later entries
    // would be swapped or missing.
    QCOMPARE(result, expected);
    QCOMPARE(QString::fromStdString(order.at(0)), QStringLiteral("beneath ends"));
    QCOMPARE(QString::fromStdString(order.at(1)),
             QStringLiteral("confirmation returned %1").arg(confirmation));
    QCOMPARE(QString::fromStdString(order.at(2)), QStringLiteral("handler returns"));
    QCOMPARE(QString::fromStdString(order.at(3)), QStringLiteral("beneath returned"));
}

void TestPlatformUi::nestedPageIsCentredOverPageBeneath()
{
    Page beneath(res::IDD_AGREEMENT);
    Page confirm(res::IDD_CONFIRM_EXIT);
    QPoint beneathCentre, confirmCentre;
    beneath.init = [](Page& p) { p.SetTimer(1, 0); };
    beneath.timer = [&](Page& p, unsigned) {
        p.KillTimer(1);
        // Measured from a timer, when the page is up, rather than during its start, when it may
        // not have its final place yet.
        beneathCentre = p.Widget()->frameGeometry().center();
        confirm.DoModal();
        p.EndDialog(IDOK);
    };
    confirm.init = [&](Page& c) { c.SetTimer(1, 0); };
    confirm.timer = [&](Page& c, unsigned) {
        c.KillTimer(1);
        confirmCentre = c.Widget()->frameGeometry().center();
        // While the nested page runs, it and not the page beneath takes the input.
        QVERIFY(QApplication::activeModalWidget() == c.Widget());
        c.EndDialog(IDOK);
    };
    QCOMPARE(beneath.DoModal(), IDOK);
    // The distances in x and y are added and may come to 4 pixels, which leaves room for halving
    // odd sizes.
    QVERIFY((beneathCentre - confirmCentre).manhattanLength() <= 4);
}

// ---- keys and buttons ----------------------------------------------------------------

void TestPlatformUi::keys_data()
{
    QTest::addColumn<unsigned>("templateId");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("focusId");    // 0: the page itself
    QTest::addColumn<bool>("offerOk");    // show and enable the OK button first
    // The log entries expected between "timer1" and "end". An empty string means that the key must
    // have no effect at all.
    QTest::addColumn<QString>("events");

    QTest::newRow("105 without buttons: Enter is OK") << res::IDD_TRANSFER << int(Qt::Key_Return) << 0 << false << "OK";
    QTest::newRow("105: keypad Enter is OK") << res::IDD_TRANSFER << int(Qt::Key_Enter) << 0 << false << "OK";
    QTest::newRow("105: Esc is Cancel") << res::IDD_TRANSFER << int(Qt::Key_Escape) << 0 << false << "Cancel";
    // Enter stands for the OK button, so it does nothing while that button can't be used. The next
    // row shows and enables the button, and the same key then works.
    QTest::newRow("103: Enter with Upgrade hidden and disabled does nothing")
        << res::IDD_STATUS << int(Qt::Key_Return) << 0 << false << "";
    QTest::newRow("103: Enter once Upgrade is offered is OK")
        << res::IDD_STATUS << int(Qt::Key_Return) << 0 << true << "OK";
    QTest::newRow("103: Enter on the focused Upgrade is OK")
        << res::IDD_STATUS << int(Qt::Key_Return) << int(IDOK) << true << "OK";
    QTest::newRow("103: Enter on the focused Cancel clicks it")
        << res::IDD_STATUS << int(Qt::Key_Return) << int(IDCANCEL) << false << "Cancel";
    QTest::newRow("102: Enter in the agreement edit is OK")
        << res::IDD_AGREEMENT << int(Qt::Key_Return) << int(res::IDC_EDIT_TEXT) << false << "OK";
    QTest::newRow("102: Esc in the agreement edit is Cancel")
        << res::IDD_AGREEMENT << int(Qt::Key_Escape) << int(res::IDC_EDIT_TEXT) << false << "Cancel";
    // An ordinary button reports its id through OnCommand; 1002 is the id of Browse. OK and Cancel
    // have handlers of their own and leave no "command" entry.
    QTest::newRow("104: Enter on the focused Browse clicks it")
        << res::IDD_UPDATE_FILE << int(Qt::Key_Return) << int(res::IDC_BROWSE) << false << "command1002";
    QTest::newRow("108: Esc is Cancel") << res::IDD_CONFIRM_EXIT << int(Qt::Key_Escape) << 0 << false << "Cancel";
}

void TestPlatformUi::keys()
{
    QFETCH(unsigned, templateId);
    QFETCH(int, key);
    QFETCH(int, focusId);
    QFETCH(bool, offerOk);
    QFETCH(QString, events);
    Page page(templateId);
    // The empty handlers keep the page open after the key, so that "end" can be logged and a
    // second event from the same key would show before it.
    page.ok = [](Page&) {};
    page.cancel = [](Page&) {};
    page.init = [](Page& p) { p.SetTimer(1, 0); };
    page.timer = [&](Page& p, unsigned) {
        p.KillTimer(1);
        if (offerOk) {
            // Showing and enabling are separate states, and the button needs both before Enter or
            // the focus can reach it.
            p.GetDlgItem(IDOK)->ShowWindow(SW_SHOW);
            p.GetDlgItem(IDOK)->EnableWindow(true);
        }
        QWidget* target = p.Widget();
        if (focusId) {
            p.GetDlgItem(focusId)->SetFocus();
            // Looked up as a plain QWidget, as the target is an edit in some rows and a button in
            // others.
            target = p.Widget()->findChild<QWidget*>(QStringLiteral("zembrik-ctl-%1").arg(focusId));
        }
        QTest::keyClick(target, static_cast<Qt::Key>(key));
        p.log.push_back("end");
        p.EndDialog(IDOK);
    };
    QCOMPARE(page.DoModal(), IDOK);
    // For "105: Esc is Cancel" this builds "init,timer1,Cancel,end", and for a row without events
    // "init,timer1,end".
    QString expected = QStringLiteral("init,timer1");
    if (!events.isEmpty())
        expected += QLatin1Char(',') + events;
    expected += QStringLiteral(",end");
    QCOMPARE(Joined(page.log), expected);
}

namespace {

// A key event as the window system delivers it: to the page's window, which hands it to
// the focused control. X11 sends each repeat of a held key as a release and a press,
// both marked as auto-repeated. Qt stamps these events with the milliseconds since it
// started; a press of its own comes in a later millisecond than the release before it,
// as from a person (a press stamped with the time of that release is a repeat).
void WindowKey(QWidget* window, QEvent::Type type, Qt::Key key, bool autoRepeat)
{
    // The stamps count whole milliseconds, so two of them guarantee a later stamp than that of the
    // release before. Repeats skip the wait because they are marked and need no difference in
    // time.
    if (type == QEvent::KeyPress && !autoRepeat)
        QThread::msleep(2);
    // Qt Test's entry to the window system's event path. It takes a QWindow, so the widget passed
    // in must be a top-level one that has its native window. The control with the focus receives
    // the key, not necessarily the widget named here.
    qt_handleKeyEvent(window->windowHandle(), type, key, Qt::NoModifier, QString(), autoRepeat);
}

// Sends the middle of a held key alone: no first press and no last release. A test that needs
// those sends them itself.
void WindowRepeats(QWidget* window, Qt::Key key, int count)
{
    for (int i = 0; i < count; ++i) {
        WindowKey(window, QEvent::KeyRelease, key, true);
        WindowKey(window, QEvent::KeyPress, key, true);
    }
}

// The same, sent straight to a widget (no window in between).
void WidgetRepeats(QWidget* target, Qt::Key key, int count)
{
    // sendEvent delivers at once and does not take over the event, so both may live on the stack.
    // Since the window is passed by, this checks that the widgets themselves ignore marked
    // repeats.
    for (int i = 0; i < count; ++i) {
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(target, &release);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(target, &press);
    }
}

// Puts the focus on control focusId (0: the page), showing and enabling OK first if asked;
// returns the widget a key should go to.
QWidget* Prepare(Page& p, int focusId, bool offerOk)
{
    // Comes before SetFocus because Qt gives the focus to no widget that is hidden or disabled.
    if (offerOk) {
        p.GetDlgItem(IDOK)->ShowWindow(SW_SHOW);
        p.GetDlgItem(IDOK)->EnableWindow(true);
    }
    if (!focusId)
        return p.Widget();
    p.GetDlgItem(focusId)->SetFocus();
    return p.Widget()->findChild<QWidget*>(QStringLiteral("zembrik-ctl-%1").arg(focusId));
}

}  // namespace

// Repeats of a held Enter or Esc act on no page, whatever has the focus; a press of its
// own afterwards does (so the page was listening all along).
void TestPlatformUi::keyRepeatsNeverAct_data()
{
    QTest::addColumn<unsigned>("templateId");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("focusId");
    QTest::addColumn<bool>("offerOk");
    QTest::addColumn<QString>("pressEvent");   // what the press of its own gives

    // Plain rows in an array, so that the loop below can add each of them twice without writing it
    // twice.
    struct Row { const char* name; unsigned id; Qt::Key key; int focus; bool offer; const char* event; };
    const Row rows[] = {
        {"105 Enter", res::IDD_TRANSFER, Qt::Key_Return, 0, false, "OK"},
        {"105 keypad Enter", res::IDD_TRANSFER, Qt::Key_Enter, 0, false, "OK"},
        {"105 Esc", res::IDD_TRANSFER, Qt::Key_Escape, 0, false, "Cancel"},
        {"102 Enter in the agreement edit", res::IDD_AGREEMENT, Qt::Key_Return, res::IDC_EDIT_TEXT, false, "OK"},
        {"102 Enter on the focused Agree", res::IDD_AGREEMENT, Qt::Key_Return, IDOK, false, "OK"},
        {"103 Enter on the focused Upgrade", res::IDD_STATUS, Qt::Key_Return, IDOK, true, "OK"},
        {"104 Enter on the focused Browse", res::IDD_UPDATE_FILE, Qt::Key_Return, res::IDC_BROWSE, false,
         "command1002"},
        {"104 Esc on the focused Browse", res::IDD_UPDATE_FILE, Qt::Key_Escape, res::IDC_BROWSE, false, "Cancel"},
        {"108 Esc", res::IDD_CONFIRM_EXIT, Qt::Key_Escape, 0, false, "Cancel"},
    };
    for (const Row& r : rows) {
        // Gives tags such as "105 Enter, window" and "105 Enter, widget". The test reads the end
        // of its tag to choose the way the keys are sent, so these two words must stay as they
        // are.
        for (const char* path : {"window", "widget"})
            QTest::addRow("%s, %s", r.name, path) << r.id << int(r.key) << r.focus << r.offer << QString(r.event);
    }
}

void TestPlatformUi::keyRepeatsNeverAct()
{
    QFETCH(unsigned, templateId);
    QFETCH(int, key);
    QFETCH(int, focusId);
    QFETCH(bool, offerOk);
    QFETCH(QString, pressEvent);
    // The path is no column of its own; it is taken from the end of the row's tag.
    const bool viaWindow = QByteArray(QTest::currentDataTag()).endsWith("window");
    Page page(templateId);
    page.ok = [](Page&) {};
    page.cancel = [](Page&) {};
    page.init = [](Page& p) { p.SetTimer(1, 0); };
    page.timer = [&](Page& p, unsigned) {
        p.KillTimer(1);
        QWidget* target = Prepare(p, focusId, offerOk);
        if (viaWindow)
            WindowRepeats(p.Widget(), static_cast<Qt::Key>(key), 20);
        else
            WidgetRepeats(target, static_cast<Qt::Key>(key), 20);
        // The expected log has this marker directly after "timer1". One repeat out of the twenty
        // that acted would put its event in between.
        p.log.push_back("repeated");
        QTest::keyClick(target, static_cast<Qt::Key>(key));
        p.log.push_back("end");
        p.EndDialog(IDOK);
    };
    QCOMPARE(page.DoModal(), IDOK);
    QCOMPARE(Joined(page.log), QStringLiteral("init,timer1,repeated,") + pressEvent + QStringLiteral(",end"));
}

// Enter (or Esc) goes down on one page, which ends on that press; the key is still held
// when the next page comes up, and its repeats and its release go to that page.
void TestPlatformUi::keyHeldFromPageBeforeDoesNothing_data()
{
    QTest::addColumn<unsigned>("firstId");
    QTest::addColumn<int>("key");
    QTest::addColumn<unsigned>("secondId");
    QTest::addColumn<int>("focusId");
    QTest::addColumn<bool>("offerOk");
    QTest::addColumn<QString>("pressEvent");

    QTest::newRow("102 Agree, then 103 Upgrade")
        << res::IDD_AGREEMENT << int(Qt::Key_Return) << res::IDD_STATUS << int(IDOK) << true << "OK";
    QTest::newRow("103 Upgrade, then 104 Browse") << res::IDD_STATUS << int(Qt::Key_Return) << res::IDD_UPDATE_FILE
                                                  << int(res::IDC_BROWSE) << false << "command1002";
    QTest::newRow("104 Update Now, then 105") << res::IDD_UPDATE_FILE << int(Qt::Key_Return) << res::IDD_TRANSFER
                                              << 0 << false << "OK";
    QTest::newRow("108 Esc, then 105") << res::IDD_CONFIRM_EXIT << int(Qt::Key_Escape) << res::IDD_TRANSFER << 0
                                       << false << "Cancel";
}

void TestPlatformUi::keyHeldFromPageBeforeDoesNothing()
{
    QFETCH(unsigned, firstId);
    QFETCH(int, key);
    QFETCH(unsigned, secondId);
    QFETCH(int, focusId);
    QFETCH(bool, offerOk);
    QFETCH(QString, pressEvent);
    const auto k = static_cast<Qt::Key>(key);

    Page first(firstId);
    first.init = [](Page& p) { p.SetTimer(1, 0); };
    first.timer = [&](Page& p, unsigned) {
        p.KillTimer(1);
        // Of the pages that come first here, 103 alone starts with its OK button hidden, so it
        // gets the button shown, enabled and focused. The others take the key on the page itself.
        Prepare(p, firstId == res::IDD_STATUS ? IDOK : 0, firstId == res::IDD_STATUS);
        // No release follows, so the key still counts as held when this page is gone.
        WindowKey(p.Widget(), QEvent::KeyPress, k, false);   // ends the page: its OK or Cancel
    };
    // This page has no ok or cancel handler, so the defaults end it: Esc gives IDCANCEL, Enter
    // gives IDOK.
    QCOMPARE(first.DoModal(), k == Qt::Key_Escape ? IDCANCEL : IDOK);

    Page second(secondId);
    second.ok = [](Page&) {};
    second.cancel = [](Page&) {};
    second.command = [](Page&, int) {};
    second.init = [](Page& p) { p.SetTimer(1, 0); };
    second.timer = [&](Page& p, unsigned) {
        p.KillTimer(1);
        QWidget* target = Prepare(p, focusId, offerOk);
        // The second page sees repeats of a key whose press it never got. Neither they nor the
        // real release that follows may act, which is why "released" has to come directly after
        // "timer1".
        WindowRepeats(p.Widget(), k, 20);
        WindowKey(p.Widget(), QEvent::KeyRelease, k, false);
        p.log.push_back("released");
        // A full press and release of its own. It shows that the page ignored the held key and was
        // not simply deaf.
        QTest::keyClick(target, k);
        p.log.push_back("end");
        p.EndDialog(IDOK);
    };
    QCOMPARE(second.DoModal(), IDOK);
    QCOMPARE(Joined(second.log), QStringLiteral("init,timer1,released,") + pressEvent + QStringLiteral(",end"));
}

// A press that comes again without its release in between is a repeat that lost its
// mark: it does not act again. After the release, the next press does.
void TestPlatformUi::secondPressWithoutReleaseDoesNothing()
{
    Page page(res::IDD_TRANSFER);
    // Besides "OK" from the override, this shows that the handler really ran, once per accepted
    // press.
    page.ok = [](Page& p) { p.log.push_back("ok-handled"); };
    page.init = [](Page& p) { p.SetTimer(1, 0); };
    page.timer = [&](Page& p, unsigned) {
        p.KillTimer(1);
        QWidget* w = p.Widget();
        // Trace: the first press acts; the second, with no release in between, does not; after the
        // release the third acts. That gives one "OK,ok-handled" before "pressed twice" and one
        // after it. WindowKey waits before each of these presses, so the second is refused for the
        // missing release and not for its time.
        WindowKey(w, QEvent::KeyPress, Qt::Key_Return, false);
        WindowKey(w, QEvent::KeyPress, Qt::Key_Return, false);
        p.log.push_back("pressed twice");
        WindowKey(w, QEvent::KeyRelease, Qt::Key_Return, false);
        WindowKey(w, QEvent::KeyPress, Qt::Key_Return, false);
        WindowKey(w, QEvent::KeyRelease, Qt::Key_Return, false);
        p.log.push_back("end");
        p.EndDialog(IDOK);
    };
    QCOMPARE(page.DoModal(), IDOK);
    QCOMPARE(Joined(page.log), QStringLiteral("init,timer1,OK,ok-handled,pressed twice,OK,ok-handled,end"));
}

namespace {

// A key event as Qt on X11 delivers a repeat of a held key on a busy PC: a release and a
// press stamped with the same time by the X server, neither marked as auto-repeated.
void StampedKey(QWidget* target, QEvent::Type type, Qt::Key key, ulong time)
{
    // Space carries its text as on a real keyboard; Enter and Esc are sent with none.
    QKeyEvent e(type, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
    // The time is written into the event, so a test can play through seconds of key repeats
    // without waiting for them.
    e.setTimestamp(time);
    QApplication::sendEvent(target, &e);
}

// The key went down at time start; count repeats follow, 40 ms apart.
void StampedRepeats(QWidget* target, Qt::Key key, ulong start, int count)
{
    for (int i = 1; i <= count; ++i) {
        // Release and press get the same time, which is the sole sign of a repeat here. With start
        // at 100000 the first pair is stamped 100540 and the thirtieth 101700, as 500 + 40 * 30 is
        // 1700.
        StampedKey(target, QEvent::KeyRelease, key, start + 500 + 40 * ulong(i));
        StampedKey(target, QEvent::KeyPress, key, start + 500 + 40 * ulong(i));
    }
}

}  // namespace

// The fault: Enter held on the agreement ran through the pages into an upgrade, because
// each unmarked repeat's press counted as new. The key goes down on the page and acts
// once; its unmarked repeats act nowhere (a held Space clicks its button once); after
// the release a new press acts, also one a millisecond after the release.
void TestPlatformUi::unmarkedRepeatsNeverAct_data()
{
    QTest::addColumn<unsigned>("templateId");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("focusId");
    QTest::addColumn<bool>("offerOk");
    QTest::addColumn<QString>("event");   // what one press gives

    QTest::newRow("105 Enter") << res::IDD_TRANSFER << int(Qt::Key_Return) << 0 << false << "OK";
    QTest::newRow("105 keypad Enter") << res::IDD_TRANSFER << int(Qt::Key_Enter) << 0 << false << "OK";
    QTest::newRow("105 Esc") << res::IDD_TRANSFER << int(Qt::Key_Escape) << 0 << false << "Cancel";
    QTest::newRow("102 Enter in the agreement edit")
        << res::IDD_AGREEMENT << int(Qt::Key_Return) << int(res::IDC_EDIT_TEXT) << false << "OK";
    QTest::newRow("103 Enter on the focused Upgrade")
        << res::IDD_STATUS << int(Qt::Key_Return) << int(IDOK) << true << "OK";
    // Space differs from Enter: a Qt button clicks on its release. Each repeat's release could
    // therefore click again, where for Enter the press is the danger.
    QTest::newRow("103 Space on the focused Upgrade")
        << res::IDD_STATUS << int(Qt::Key_Space) << int(IDOK) << true << "OK";
    QTest::newRow("104 Enter on the focused Browse")
        << res::IDD_UPDATE_FILE << int(Qt::Key_Return) << int(res::IDC_BROWSE) << false << "command1002";
    QTest::newRow("104 Space on the focused Browse")
        << res::IDD_UPDATE_FILE << int(Qt::Key_Space) << int(res::IDC_BROWSE) << false << "command1002";
}

void TestPlatformUi::unmarkedRepeatsNeverAct()
{
    QFETCH(unsigned, templateId);
    QFETCH(int, key);
    QFETCH(int, focusId);
    QFETCH(bool, offerOk);
    QFETCH(QString, event);
    const auto k = static_cast<Qt::Key>(key);
    Page page(templateId);
    page.ok = [](Page&) {};
    page.cancel = [](Page&) {};
    page.command = [](Page&, int) {};
    page.init = [](Page& p) { p.SetTimer(1, 0); };
    page.timer = [&](Page& p, unsigned) {
        p.KillTimer(1);
        QWidget* target = Prepare(p, focusId, offerOk);
        // The times run on: press at 100000, repeats from 100540 to 101700, the real release at
        // 102000. The event must be logged once up to here, before "held".
        StampedKey(target, QEvent::KeyPress, k, 100000);
        StampedRepeats(target, k, 100000, 30);
        StampedKey(target, QEvent::KeyRelease, k, 102000);
        p.log.push_back("held");
        // One millisecond after the release is enough to count as a new press; an equal time would
        // have made it a repeat.
        StampedKey(target, QEvent::KeyPress, k, 102001);
        StampedKey(target, QEvent::KeyRelease, k, 102080);
        p.log.push_back("end");
        p.EndDialog(IDOK);
    };
    QCOMPARE(page.DoModal(), IDOK);
    // arg puts the event in at both places, so Enter on page 105 expects
    // "init,timer1,OK,held,OK,end".
    QCOMPARE(Joined(page.log), QStringLiteral("init,timer1,%1,held,%1,end").arg(event));
}

// The same key held over a message box: its unmarked repeats leave it up.
void TestPlatformUi::unmarkedRepeatsLeaveMessageBoxUp()
{
    bool upAfterRepeats = false;
    bool driven = false;
    WhenModal(QStringLiteral("zembrik-messagebox"), [&](QWidget* box) {
        driven = true;
        // Keys go to the focused button as from a keyboard. The box itself stands in when nothing
        // in it has the focus.
        QWidget* button = box->focusWidget() ? box->focusWidget() : box;
        // The repeats come without a first press: for the box, the key was already down when it
        // opened.
        StampedRepeats(button, Qt::Key_Return, 200000, 20);
        StampedRepeats(button, Qt::Key_Escape, 201000, 20);
        // Lets a close that was merely queued take effect before the visibility is read, so the
        // flag does not come out true too early.
        QCoreApplication::processEvents();
        upAfterRepeats = box->isVisible();
        StampedKey(button, QEvent::KeyRelease, Qt::Key_Return, 202000);
        // Stamped 100 ms after the release, so it is a press of its own and closes the box.
        // MessageBoxText returns IDOK because of it.
        StampedKey(button, QEvent::KeyPress, Qt::Key_Return, 202100);
        StampedKey(button, QEvent::KeyRelease, Qt::Key_Return, 202150);
    });
    QCOMPARE(MessageBoxText("text", MB_OK, 0), IDOK);
    QVERIFY(driven);
    QVERIFY(upAfterRepeats);
}

// A page whose OK starts something makes Enter wait after it appears or changes: a press
// then is spent (also when held past the wait); a new press after the wait acts. Esc and
// the mouse never wait; a control that changes re-arms the wait; 0 turns it off.
void TestPlatformUi::enterGuardWaits()
{
    // Short enough to wait out in the test, yet long enough that a press sent right after a change
    // still falls within it.
    constexpr unsigned kShortMs = 300;
    Page page(res::IDD_UPDATE_FILE);
    page.ok = [](Page&) {};
    page.cancel = [](Page&) {};
    page.command = [](Page&, int) {};
    page.init = [](Page& p) {
        // A whole minute, so that none of the presses in the first part can come after the wait,
        // however slow the machine.
        p.SetEnterGuard(60000);
        p.SetTimer(1, 0);
    };
    page.timer = [&](Page& p, unsigned) {
        p.KillTimer(1);
        QWidget* w = p.Widget();
        // Sends a complete press with its release. Without the release the next press would be
        // refused as still held and would tell nothing about the wait.
        auto press = [&](QWidget* target) {
            WindowKey(target, QEvent::KeyPress, Qt::Key_Return, false);
            WindowKey(target, QEvent::KeyRelease, Qt::Key_Return, false);
        };
        auto mark = [&](const char* what) { p.log.push_back(what); };
        press(w);
        p.GetDlgItem(res::IDC_BROWSE)->SetFocus();
        press(w);   // to the focused Browse
        mark("waiting");
        // Esc and the mouse click act although the minute is still running, which gives
        // "Cancel,OK" after "waiting".
        WindowKey(w, QEvent::KeyPress, Qt::Key_Escape, false);
        WindowKey(w, QEvent::KeyRelease, Qt::Key_Escape, false);
        QTest::mouseClick(p.Child<QPushButton>(IDOK), Qt::LeftButton);
        // Takes the focus from the buttons, so that Enter means OK again from here on and not a
        // click on Browse.
        p.Widget()->setFocus();

        // Re-armed short: a press held past the wait stays spent.
        p.SetEnterGuard(kShortMs);
        // The key goes down within the 300 ms. It is still held 500 ms later, but the press was
        // spent when it came, so its repeats give nothing before "held".
        WindowKey(w, QEvent::KeyPress, Qt::Key_Return, false);
        QTest::qWait(int(kShortMs) + 200);
        WindowRepeats(w, Qt::Key_Return, 5);
        WindowKey(w, QEvent::KeyRelease, Qt::Key_Return, false);
        mark("held");
        // The wait has run out during the sleep above and nothing has changed since, so this press
        // acts and logs "OK" before "after".
        press(w);
        mark("after");

        // A change re-arms it; a change to the same text does not.
        p.GetDlgItem(res::IDC_EDIT_TEXT)->SetWindowText("/elsewhere/NRVA.bin");
        // The new text has just started the wait again, so this press is spent and "changed"
        // follows "after" directly.
        press(w);
        mark("changed");
        QTest::qWait(int(kShortMs) + 200);
        p.GetDlgItem(res::IDC_EDIT_TEXT)->SetWindowText("/elsewhere/NRVA.bin");
        // The button is enabled already. Setting a state it has, like setting the text it shows,
        // must not start the wait anew, so the next press acts.
        p.GetDlgItem(IDOK)->EnableWindow(true);
        press(w);
        mark("unchanged");
        // Hiding and showing are two real changes even though the button ends up as before. The
        // wait starts again and the press after them is spent.
        p.GetDlgItem(IDOK)->ShowWindow(SW_HIDE);
        p.GetDlgItem(IDOK)->ShowWindow(SW_SHOW);
        press(w);
        mark("shown again");
        // With the guard off, Enter acts at once although the button appeared just now.
        p.SetEnterGuard(0);
        press(w);
        p.log.push_back("end");
        p.EndDialog(IDOK);
    };
    QCOMPARE(page.DoModal(), IDOK);
    QCOMPARE(Joined(page.log), QStringLiteral("init,timer1,waiting,Cancel,OK,held,OK,after,changed,OK,unchanged,"
                                              "shown again,OK,end"));
}

// The transfer page's file error: once the box is gone the page has the keyboard back,
// and Enter (which tries the file again) waits anew.
void TestPlatformUi::enterGuardWaitsAgainAfterMessageBox()
{
    constexpr int kShortMs = 300;
    Page page(res::IDD_TRANSFER);
    page.ok = [](Page&) {};
    page.init = [](Page& p) {
        p.SetEnterGuard(kShortMs);
        p.SetTimer(1, 0);
    };
    page.timer = [&](Page& p, unsigned) {
        p.KillTimer(1);
        QWidget* w = p.Widget();
        auto press = [&] {
            WindowKey(w, QEvent::KeyPress, Qt::Key_Return, false);
            WindowKey(w, QEvent::KeyRelease, Qt::Key_Return, false);
        };
        // Outlasts the wait from the page's start, so the first press acts and its "OK" comes
        // before "box".
        QTest::qWait(kShortMs + 200);
        press();
        p.log.push_back("box");
        // Set up before the box opens, as the next call blocks until the box is closed. Esc closes
        // it, so no Enter is involved that the page could take for its own.
        WhenModal(QStringLiteral("zembrik-messagebox"), [](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); });
        MessageBoxText("file error", MB_OK | kIconStop, 0);
        w->activateWindow();   // as the window manager gives it back (offscreen has none)
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == w, 5000);
        // The wait began again when the page got the keyboard back, so this press is spent and
        // "back" follows "box" with nothing in between.
        press();
        p.log.push_back("back");
        QTest::qWait(kShortMs + 200);
        // After another 500 ms the same press works again, which gives the second "OK".
        press();
        p.log.push_back("end");
        p.EndDialog(IDOK);
    };
    QCOMPARE(page.DoModal(), IDOK);
    QCOMPARE(Joined(page.log), QStringLiteral("init,timer1,OK,box,back,OK,end"));
}

// A held Enter must not dismiss a message box it did not open: only a press does.
void TestPlatformUi::keyRepeatsLeaveMessageBoxUp()
{
    bool upAfterRepeats = false;
    bool driven = false;
    WhenModal(QStringLiteral("zembrik-messagebox"), [&](QWidget* box) {
        driven = true;
        // The box gets repeats of both keys that could close it, and no press of either. It has to
        // be visible still when they are through.
        WindowRepeats(box, Qt::Key_Return, 20);
        WindowRepeats(box, Qt::Key_Escape, 20);
        QCoreApplication::processEvents();
        upAfterRepeats = box->isVisible();
        // A real press is what closes the box, so MessageBoxText returns and the test goes on.
        WindowKey(box, QEvent::KeyPress, Qt::Key_Return, false);
        WindowKey(box, QEvent::KeyRelease, Qt::Key_Return, false);
    });
    QCOMPARE(MessageBoxText("text", MB_OK, 0), IDOK);
    QVERIFY(driven);
    QVERIFY(upAfterRepeats);
}

// Enter on the page opens a message box (as the transfer page's file error does); the
// key's release goes to the box, which a second press closes. Back on the page, the
// next press acts again: the page does not take the key for still held.
void TestPlatformUi::pressAfterMessageBoxActs()
{
    Page page(res::IDD_TRANSFER);
    int boxes = 0;
    page.ok = [&](Page& p) {
        ++boxes;
        // The first release belongs to the press that the page acted on; it arrives at the box
        // because the box has the keyboard now. The press and release after it are new and close
        // the box.
        WhenModal(QStringLiteral("zembrik-messagebox"), [](QWidget* box) {
            WindowKey(box, QEvent::KeyRelease, Qt::Key_Return, false);   // the page's press
            WindowKey(box, QEvent::KeyPress, Qt::Key_Return, false);
            WindowKey(box, QEvent::KeyRelease, Qt::Key_Return, false);
        });
        MessageBoxText("file error", MB_OK | kIconStop, 0);
        // Trace: the timer sends the first press, boxes becomes 1 and the first box opens and
        // closes. Then a new press is queued; it acts, boxes becomes 2, and after the second box
        // the page ends. Were the key taken for still held, boxes would stay at 1 until the guard.
        if (boxes == 1)   // the box is gone: Enter on the page again
            Later(0, [&p] { WindowKey(p.Widget(), QEvent::KeyPress, Qt::Key_Return, false); });
        else
            p.EndDialog(IDOK);
    };
    page.init = [](Page& p) { p.SetTimer(1, 0); };
    page.timer = [](Page& p, unsigned) {
        p.KillTimer(1);
        // Queued with a delay of 0, so that the press arrives after this timer handler has
        // returned.
        Later(0, [&p] { WindowKey(p.Widget(), QEvent::KeyPress, Qt::Key_Return, false); });
    };
    QCOMPARE(page.DoModal(), IDOK);
    QCOMPARE(boxes, 2);
}

void TestPlatformUi::closeBoxIsCancel()
{
    Page page(res::IDD_AGREEMENT);
    page.init = [](Page& p) { p.SetTimer(1, 0); };
    page.timer = [](Page& p, unsigned) {
        p.KillTimer(1);
        // The close request is refused; Cancel ends the page through its handler.
        QVERIFY(!p.Widget()->close());
    };
    // The default Cancel ends this page, as it has no cancel handler. The log shows that closing
    // the window took the same way as the button.
    QCOMPARE(page.DoModal(), IDCANCEL);
    QCOMPARE(Joined(page.log), QStringLiteral("init,timer1,Cancel"));

    // With a handler that does not end the page, the close box leaves it open.
    Page stays(res::IDD_CONFIRM_EXIT);
    stays.cancel = [](Page&) {};
    stays.init = [](Page& p) { p.SetTimer(1, 0); };
    stays.timer = [](Page& p, unsigned) {
        p.KillTimer(1);
        p.Widget()->close();
        // close() was called and Cancel logged, yet the window must still be there, because the
        // handler did not end the page.
        QVERIFY(p.Widget()->isVisible());
        p.EndDialog(IDOK);
    };
    QCOMPARE(stays.DoModal(), IDOK);
    QCOMPARE(Joined(stays.log), QStringLiteral("init,timer1,Cancel"));
}

void TestPlatformUi::buttonsReachTheirHandlers()
{
    Page page(res::IDD_UPDATE_FILE);
    page.ok = [](Page&) {};
    page.cancel = [](Page&) {};
    page.init = [](Page& p) { p.SetTimer(1, 0); };
    page.timer = [](Page& p, unsigned) {
        p.KillTimer(1);
        // Three clicks make five entries together with "init" and "timer1". The access key below
        // has to add the sixth, a second "command1002".
        for (int id : {int(IDOK), int(IDCANCEL), int(res::IDC_BROWSE)})
            QTest::mouseClick(p.Child<QPushButton>(id), Qt::LeftButton);
        // "&" marks the access key and is not shown.
        QCOMPARE(p.Child<QPushButton>(res::IDC_BROWSE)->text(), QStringLiteral("B&rowse..."));
        // The access key works once the page is the active window.
        QVERIFY(QTest::qWaitForWindowActive(p.Widget()));
        // The key goes to the window, where Qt looks up access keys: the "&" before the "r" in the
        // button's text makes it Alt+R.
        QTest::keyClick(p.Widget()->windowHandle(), Qt::Key_R, Qt::AltModifier);
        // An access key clicks its button after a short animation.
        QTRY_COMPARE(p.log.size(), std::size_t(6));
        p.EndDialog(IDOK);
    };
    QCOMPARE(page.DoModal(), IDOK);
    QCOMPARE(Joined(page.log), QStringLiteral("init,timer1,OK,Cancel,command1002,command1002"));
}

// ---- controls ----------------------------------------------------------------------

void TestPlatformUi::progressSteps_data()
{
    QTest::addColumn<int>("lower");
    QTest::addColumn<int>("upper");
    QTest::addColumn<int>("step");   // 0: leave the default
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("previous");   // returned by the last StepIt

    QTest::newRow("default range and step 10") << -1 << -1 << 0 << 3 << 30 << 20;
    QTest::newRow("reaches the maximum") << -1 << -1 << 0 << 10 << 100 << 90;
    QTest::newRow("past the maximum starts again from the minimum") << -1 << -1 << 0 << 11 << 0 << 100;
    QTest::newRow("and goes on from there") << -1 << -1 << 0 << 13 << 20 << 10;
    // The steps go from 20 to 50 to 80. The third would reach 110, past 100, so the bar returns to
    // 20. It starts again at the minimum itself; the 10 that went over are not carried on.
    QTest::newRow("from a minimum above 0") << 20 << 100 << 30 << 3 << 20 << 80;
    QTest::newRow("range 0 to 4 with step 1 fills exactly") << 0 << 4 << 1 << 4 << 4 << 3;
    QTest::newRow("range 0 to 512, step 10, 51 steps") << 0 << 512 << 0 << 51 << 510 << 500;
    QTest::newRow("range 0 to 512, the 52nd step wraps") << 0 << 512 << 0 << 52 << 0 << 510;
}

void TestPlatformUi::progressSteps()
{
    QFETCH(int, lower);
    QFETCH(int, upper);
    QFETCH(int, step);
    QFETCH(int, steps);
    QFETCH(int, position);
    QFETCH(int, previous);
    Page page(res::IDD_RESTART_WAIT);
    page.init = [&](Page& p) {
        ProgressCtrl* bar = p.GetProgressItem(res::IDC_PROGRESS);
        QVERIFY(bar);
        // A lower end of -1 in a row means that the range is left as the page starts with it, 0 to
        // 100.
        if (lower >= 0)
            bar->SetRange32(lower, upper);
        // SetStep returns the step it replaces, here the default of 10.
        if (step)
            QCOMPARE(bar->SetStep(step), 10);
        int last = -1;
        // StepIt returns the position before the step, so last holds the value from which the
        // final step started.
        for (int i = 0; i < steps; ++i)
            last = bar->StepIt();
        QCOMPARE(bar->GetPos(), position);
        QCOMPARE(last, previous);
        p.EndDialog(IDOK);
    };
    QCOMPARE(page.DoModal(), IDOK);
}

void TestPlatformUi::progressRanges()
{
    Page page(res::IDD_STATUS);
    page.init = [&](Page& p) {
        ProgressCtrl* bar = p.GetProgressItem(res::IDC_PROGRESS);
        auto* widget = p.Child<QProgressBar>(res::IDC_PROGRESS);
        QVERIFY(bar && widget);
        int lo = -1, hi = -1;
        bar->GetRange(lo, hi);
        QCOMPARE(lo, 0);
        QCOMPARE(hi, 100);
        // 16-bit values are unsigned.
        bar->SetRange(0, 65535);
        // 65535 has to come back as it was set. Read as a signed 16-bit number it would be -1.
        bar->GetRange(lo, hi);
        QCOMPARE(lo, 0);
        QCOMPARE(hi, 65535);
        bar->SetRange(0, 4);
        bar->GetRange(lo, hi);
        QCOMPARE(hi, 4);
        // 32-bit range.
        bar->SetRange32(-100000, 3000000);
        bar->GetRange(lo, hi);
        QCOMPARE(lo, -100000);
        QCOMPARE(hi, 3000000);
        // The distance between these ends is 4294967295, too large for an int. The widget is
        // therefore compared with its own minimum and maximum and not with these numbers.
        bar->SetRange32(INT_MIN, INT_MAX);
        bar->SetPos(INT_MAX);
        QCOMPARE(widget->value(), widget->maximum());
        bar->SetStep(INT_MAX);
        // INT_MAX + INT_MAX does not fit an int either, so the step has to be worked out in a
        // wider type or checked beforehand to land on INT_MIN.
        bar->StepIt();   // no overflow: past the maximum, back to the minimum
        QCOMPARE(bar->GetPos(), INT_MIN);
        QCOMPARE(widget->value(), widget->minimum());
        // A range that the position lies above shows the bar full.
        bar->SetRange32(0, 16384);
        // 1000 of 16384 lies strictly inside, so the bar must show neither empty nor full.
        bar->SetPos(1000);
        QVERIFY(widget->value() > widget->minimum() && widget->value() < widget->maximum());
        // The position is still 1000. The new range pulls it down to 32, its upper end.
        bar->SetRange32(0, 32);
        QCOMPARE(bar->GetPos(), 32);
        QCOMPARE(widget->value(), widget->maximum());
        // SetPos returns the previous position and keeps the new one in the range.
        QCOMPARE(bar->SetPos(10), 32);
        // Returns the 10 from the line above; the 99 is outside the range and is stored as 32.
        QCOMPARE(bar->SetPos(99), 10);
        QCOMPARE(bar->GetPos(), 32);
        // The template text is never shown.
        QVERIFY(!widget->isTextVisible());
        QCOMPARE(p.GetDlgItem(res::IDC_PROGRESS)->GetWindowText(), std::string("Progress1"));
        // Only progress bars are progress controls.
        QVERIFY(p.GetProgressItem(res::IDC_MESSAGE) == nullptr);
        p.EndDialog(IDOK);
    };
    QCOMPARE(page.DoModal(), IDOK);
}

void TestPlatformUi::progressStepsPostedFromWorkers()
{
    Page page(res::IDD_TRANSFER);
    std::thread worker;
    page.init = [&](Page& p) {
        ProgressCtrl* bar = p.GetProgressItem(res::IDC_PROGRESS);
        // The step stays at its default, so 25 posts move the bar to 25 * 10 = 250, well below the
        // 1000 at which it could wrap.
        bar->SetRange32(0, 1000);
        const WindowHandle hBar = bar->Handle(), hPage = p.Handle();
        worker = std::thread([hBar, hPage] {
            for (int i = 0; i < 25; ++i)
                PostStepIt(hBar);
            // Posted after the steps by the same thread, so when it arrives all 25 steps are in
            // the bar.
            PostTimer(hPage, 15);
        });
    };
    page.timer = [](Page& p, unsigned id) {
        QCOMPARE(id, 15u);
        QCOMPARE(p.GetProgressItem(res::IDC_PROGRESS)->GetPos(), 250);
        p.EndDialog(IDOK);
    };
    const int result = page.DoModal();
    worker.join();
    QCOMPARE(result, IDOK);
}

void TestPlatformUi::textsArePlain_data()
{
    QTest::addColumn<unsigned>("templateId");
    QTest::addColumn<int>("controlId");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    // Holds what some layer might interpret: tags, printf and Qt placeholders, an entity, an
    // access key mark and a line break. It has to be shown character by character.
    const QString tricky = QStringLiteral("<b>x</b> %s %n &amp; &x\n2.10");
    QTest::newRow("static") << res::IDD_STATUS << int(res::IDC_MESSAGE) << tricky << tricky;
    QTest::newRow("version line of 107") << res::IDD_FINISH << int(res::IDC_MESSAGE)
                                         << QStringLiteral("Your Norvane software version is now v<i>1</i>\n%s.")
                                         << QStringLiteral("Your Norvane software version is now v<i>1</i>\n%s.");
    // The control takes and returns \r\n, while Qt's edit holds each line end as \n. So text and
    // shown differ in this row, and GetWindowText must still give back the original.
    QTest::newRow("multi-line edit") << res::IDD_AGREEMENT << int(res::IDC_EDIT_TEXT)
                                     << QStringLiteral("<b>x</b>\r\n%s\r\n\r\n\t\t\tTitle")
                                     << QStringLiteral("<b>x</b>\n%s\n\n\t\t\tTitle");
    QTest::newRow("single-line edit") << res::IDD_UPDATE_FILE << int(res::IDC_EDIT_TEXT)
                                      << QStringLiteral("/tmp/<b>NRVA</b>%s") << QStringLiteral("/tmp/<b>NRVA</b>%s");
}

void TestPlatformUi::textsArePlain()
{
    QFETCH(unsigned, templateId);
    QFETCH(int, controlId);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    Page page(templateId);
    page.init = [&](Page& p) {
        Control* control = p.GetDlgItem(controlId);
        QVERIFY(control);
        const std::string raw = text.toStdString();
        control->SetWindowText(raw);
        // What was set must be read back unchanged, whatever form the widget keeps it in.
        QCOMPARE(control->GetWindowText(), raw);
        QWidget* w = p.Widget()->findChild<QWidget*>(QStringLiteral("zembrik-ctl-%1").arg(controlId));
        if (auto* label = qobject_cast<QLabel*>(w)) {
            // Qt's default format guesses from the content and would draw <b>x</b> as a bold x, so
            // the label must be set to plain text.
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QCOMPARE(label->text(), shown);
            QVERIFY(label->wordWrap());
        } else if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) {
            QCOMPARE(edit->toPlainText(), shown);
            QVERIFY(edit->isReadOnly());
        } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
            QCOMPARE(line->text(), shown);
            QVERIFY(line->isReadOnly());
        } else {
            QFAIL("unexpected widget");
        }
        p.EndDialog(IDOK);
    };
    QCOMPARE(page.DoModal(), IDOK);
}

// The list box of page 105, driven as a person does: arrows and a click move the
// selection and nothing else; Enter on the list and a double-click on a line are the
// page's OK, each exactly once (the view's own activation must not add a second); Esc is
// Cancel. Lines are plain text, one line each.
void TestPlatformUi::listBox_data()
{
    QTest::addColumn<QString>("input");   // keys: Down, Up, End, Home, Return, Escape; click N, dclick N
    QTest::addColumn<int>("selected");    // the selection after the input
    QTest::addColumn<QString>("events");
    QTest::newRow("Down moves the selection") << "Down" << 1 << "";
    // There are four lines, so End goes to index 3 and Down has nowhere left to go.
    QTest::newRow("Down past the last stays") << "End Down" << 3 << "";
    QTest::newRow("Home and Up") << "End Home Up" << 0 << "";
    QTest::newRow("Enter is OK once") << "Down Return" << 1 << "OK";
    QTest::newRow("Esc is Cancel") << "Down Escape" << 1 << "Cancel";
    QTest::newRow("a click selects only") << "click 2" << 2 << "";
    QTest::newRow("a double-click is OK once") << "dclick 3" << 3 << "OK";
}

void TestPlatformUi::listBox()
{
    QFETCH(QString, input);
    QFETCH(int, selected);
    QFETCH(QString, events);
    Page page(res::IDD_TRANSFER);
    page.ok = [](Page&) {};
    page.cancel = [](Page&) {};
    page.init = [](Page& p) { p.SetTimer(1, 0); };
    page.timer = [&](Page& p, unsigned) {
        p.KillTimer(1);
        ListCtrl* list = GetListItem(p, res::IDC_INTERFACE_LIST);
        QVERIFY(list);
        // The id belongs to a progress bar, and asking for it as a list has to give null instead
        // of a wrong type.
        QVERIFY(!GetListItem(p, res::IDC_PROGRESS));
        QVERIFY(!list->IsWindowVisible());   // hidden until the page shows it
        for (const char* line : {"eth0 (cable connected)", "<b>x</b> %s &amp;", "two\nlines", "wlan0 (wireless, connected)"})
        {
            // AddString returns the index of the new line, which is the last one: the list keeps
            // the order in which lines are added.
            const int index = list->AddString(line);
            QCOMPARE(index, list->GetCount() - 1);
        }
        QCOMPARE(list->GetCount(), 4);
        // Adding lines selects none of them; -1 stands for no selection.
        QCOMPARE(list->GetCurSel(), -1);
        QCOMPARE(list->GetText(1), std::string("<b>x</b> %s &amp;"));
        // The line break in the third line has become a space, so one entry stays one row.
        QCOMPARE(list->GetText(2), std::string("two lines"));
        // The indexes run from 0 to 3. One past the end, like -1 below, gives an empty string and
        // no failure.
        QCOMPARE(list->GetText(4), std::string());
        QCOMPARE(list->GetText(-1), std::string());
        list->ShowWindow(SW_SHOW);
        list->SetCurSel(0);
        list->SetFocus();
        auto* view = p.Child<QListWidget>(res::IDC_INTERFACE_LIST);
        QVERIFY(view);
        QCOMPARE(p.Widget()->focusWidget(), view);
        QCOMPARE(list->GetCurSel(), 0);
        const QStringList words = input.split(QLatin1Char(' '));
        for (int i = 0; i < words.size(); ++i) {
            if (words[i] == QLatin1String("click") || words[i] == QLatin1String("dclick")) {
                // Through the window, as the window system delivers it: a double-click is
                // a press, a release and a second press in quick succession.
                const QRect item = view->visualItemRect(view->item(words[i + 1].toInt()));
                // The item's rectangle is in the coordinates of the list's viewport, but the click
                // goes to the page's window, so the point is converted first.
                const QPoint at = view->viewport()->mapTo(p.Widget(), item.center());
                if (words[i] == QLatin1String("click"))
                    QTest::mouseClick(p.Widget()->windowHandle(), Qt::LeftButton, {}, at);
                else
                    QTest::mouseDClick(p.Widget()->windowHandle(), Qt::LeftButton, {}, at);
                // Skips the line number that belongs to this click, which is a word of its own:
                // "click 2" is two words.
                ++i;
                continue;
            }
            const std::map<QString, Qt::Key> keys = {{"Down", Qt::Key_Down}, {"Up", Qt::Key_Up}, {"End", Qt::Key_End},
                                                     {"Home", Qt::Key_Home}, {"Return", Qt::Key_Return},
                                                     {"Escape", Qt::Key_Escape}};
            // A word in a row that names no known key fails here, before at() could throw.
            QVERIFY(keys.count(words[i]));
            QTest::keyClick(view, keys.at(words[i]));
        }
        QCOMPARE(list->GetCurSel(), selected);
        // An index outside the four lines clears the selection; the one before it is not kept.
        list->SetCurSel(7);
        QCOMPARE(list->GetCurSel(), -1);
        list->ResetContent();
        QCOMPARE(list->GetCount(), 0);
        p.log.push_back("end");
        p.EndDialog(IDOK);
    };
    QCOMPARE(page.DoModal(), IDOK);
    QString expected = QStringLiteral("init,timer1");
    if (!events.isEmpty())
        expected += QLatin1Char(',') + events;
    expected += QStringLiteral(",end");
    QCOMPARE(Joined(page.log), expected);
}

void TestPlatformUi::placementInClientCoordinates()
{
    Page page(res::IDD_STATUS);
    page.init = [&](Page& p) {
        Control* message = p.GetDlgItem(res::IDC_MESSAGE);
        Rect r = message->GetWindowPlacement();
        QVERIFY(r.left > 0 && r.top > 0 && r.right > r.left && r.bottom > r.top);
        // The message lies above the bar and the buttons as the template places it.
        const Rect bar = p.GetDlgItem(res::IDC_PROGRESS)->GetWindowPlacement();
        const Rect ok = p.GetDlgItem(IDOK)->GetWindowPlacement();
        // From top to bottom the template has the message, the bar and the buttons, and the
        // buttons end inside the client area.
        QVERIFY(r.bottom <= bar.top);
        QVERIFY(bar.bottom <= ok.top);
        QVERIFY(ok.bottom <= p.GetClientRect().bottom);
        // The rescue text's enlargement: the bottom edge twice as far from the top.
        r.bottom *= 2;
        // The whole rectangle is set, with the bottom edge alone changed. All four edges are read
        // back, so moving one must not shift the others.
        message->SetWindowPlacement(r);
        const Rect now = message->GetWindowPlacement();
        QCOMPARE(now.top, r.top);
        QCOMPARE(now.bottom, r.bottom);
        QCOMPARE(now.left, r.left);
        QCOMPARE(now.right, r.right);
        // The larger message may take up the space of the bar, but it has to stop at the buttons.
        // Two pixels are left for rounding.
        QVERIFY(now.bottom <= ok.top + 2);
        p.EndDialog(IDOK);
    };
    QCOMPARE(page.DoModal(), IDOK);
}

void TestPlatformUi::radioExchange_data()
{
    QTest::addColumn<int>("load");
    QTest::addColumn<int>("keepState");
    QTest::addColumn<int>("defaultState");
    QTest::addColumn<int>("clickId");   // 0: none
    QTest::addColumn<int>("saved");

    QTest::newRow("load 0") << 0 << BST_CHECKED << BST_UNCHECKED << 0 << 0;
    QTest::newRow("load 1") << 1 << BST_UNCHECKED << BST_CHECKED << 0 << 1;
    // A value outside the group marks no button, and with none marked the saving exchange stores
    // -1. So -1 stays -1, while the 5 of the next row becomes -1.
    QTest::newRow("load -1 marks none, saves -1") << -1 << BST_UNCHECKED << BST_UNCHECKED << 0 << -1;
    QTest::newRow("load 5 marks none") << 5 << BST_UNCHECKED << BST_UNCHECKED << 0 << -1;
    QTest::newRow("user picks the second") << 0 << BST_CHECKED << BST_UNCHECKED << int(res::IDC_DEFAULT_SETTINGS) << 1;
    QTest::newRow("user picks the first") << 1 << BST_UNCHECKED << BST_CHECKED << int(res::IDC_KEEP_SETTINGS) << 0;
}

void TestPlatformUi::radioExchange()
{
    QFETCH(int, load);
    QFETCH(int, keepState);
    QFETCH(int, defaultState);
    QFETCH(int, clickId);
    QFETCH(int, saved);
    Page page(res::IDD_UPDATE_FILE);
    // One variable serves both directions: it is read when the page starts and written when p.Ok()
    // saves. It starts with the row's load value and is compared with saved after the run.
    int value = load;
    page.exchange = [&](Page&, DataExchange& dx) { dx.Radio(res::IDC_KEEP_SETTINGS, value); };
    page.init = [&](Page& p) {
        Control* keep = p.GetDlgItem(res::IDC_KEEP_SETTINGS);
        Control* def = p.GetDlgItem(res::IDC_DEFAULT_SETTINGS);
        // The loading exchange has run before the page's own start.
        QCOMPARE(keep->GetCheck(), keepState);
        QCOMPARE(def->GetCheck(), defaultState);
        // The two buttons start hidden and disabled. They are shown and enabled below, as a mouse
        // click would not reach them otherwise, yet their marks are already set.
        QVERIFY(!keep->IsWindowVisible() && !keep->IsWindowEnabled());
        keep->ShowWindow(SW_SHOW);
        keep->EnableWindow(true);
        def->ShowWindow(SW_SHOW);
        def->EnableWindow(true);
        p.SetTimer(1, 0);
    };
    page.timer = [&](Page& p, unsigned) {
        p.KillTimer(1);
        if (clickId)
            QTest::mouseClick(p.Child<QRadioButton>(clickId), Qt::LeftButton);
        p.Ok();   // the saving exchange, then the end with IDOK
    };
    QCOMPARE(page.DoModal(), IDOK);
    // Clicking one button has to clear the other, otherwise the saved index could still be the old
    // one.
    QCOMPARE(value, saved);
}

void TestPlatformUi::paintAndIconic()
{
    Page page(res::IDD_FINISH);
    int paints = 0;
    bool drewIconic = false;
    page.paint = [&](Page& p) {
        ++paints;
        if (p.IsIconic()) {
            const Rect client = p.GetClientRect();
            // Centres the icon in the client area; the + 1 rounds an odd remainder up. In a width
            // of 101 an icon of 32 is drawn at (101 - 32 + 1) / 2 = 35.
            p.DrawIcon((client.right - Dialog::IconWidth() + 1) / 2, (client.bottom - Dialog::IconHeight() + 1) / 2,
                       p.GetIcon(true));
            drewIconic = true;
        }
    };
    page.init = [](Page& p) {
        QVERIFY(p.GetIcon(true) == LoadIcon(res::IDI_RESCUE));
        QVERIFY(p.GetIcon(false) == LoadIcon(res::IDI_RESCUE));
        p.SetTimer(1, 0);
    };
    page.timer = [&](Page& p, unsigned) {
        p.KillTimer(1);
        QVERIFY(!p.IsIconic());
        // grab() draws the widget into a picture at once, so the paint handler has run before the
        // next line, without waiting for the screen.
        p.Widget()->grab();
        QVERIFY(paints > 0);
        QVERIFY(!drewIconic);
        p.Widget()->showMinimized();
        QVERIFY(p.IsIconic());
        p.Widget()->repaint();
        p.Widget()->grab();
        p.Widget()->showNormal();
        p.EndDialog(IDOK);
    };
    QCOMPARE(page.DoModal(), IDOK);
    QVERIFY(!page.IsIconic());
    // Without a window there is no client area, so the rectangle is empty after the run.
    QCOMPARE(page.GetClientRect().right, 0);
}

// ---- outside the pages -------------------------------------------------------------

void TestPlatformUi::findFirstEntry_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("found");   // empty: no match

    QTest::newRow("case does not matter") << QStringList{"nrva-lower.bin", "other"} << QStringList{} << "NRVA"
                                          << "nrva-lower.bin";
    QTest::newRow("nor in the prefix") << QStringList{"NRVA1.img"} << QStringList{} << "nRvA" << "NRVA1.img";
    // Upper-cased, the names are NRVA_B, NRVAC and NRVAB. NRVAB sorts first, and the underscore
    // comes after the capital letters. The result keeps the file's own spelling.
    QTest::newRow("first by upper-cased name") << QStringList{"NRVA_b", "NRVAc", "nrvaB"} << QStringList{} << "NRVA"
                                               << "nrvaB";
    // The three are equal once upper-cased, so the raw bytes decide. Capitals have lower codes
    // than small letters, which puts NRVA1 before Nrva1 and nrva1.
    QTest::newRow("same name but for case: byte order") << QStringList{"nrva1", "NRVA1", "Nrva1"} << QStringList{}
                                                        << "NRVA" << "NRVA1";
    QTest::newRow("shorter name first") << QStringList{"NRVA-2", "NRVA"} << QStringList{} << "NRVA" << "NRVA";
    QTest::newRow("a folder counts") << QStringList{"NRVB.bin"} << QStringList{"NRVA-folder"} << "NRVA"
                                     << "NRVA-folder";
    QTest::newRow("no match") << QStringList{"update.bin", "NRV", "xNRVA"} << QStringList{"NRV-dir"} << "NRVA"
                              << "";
    QTest::newRow("empty folder") << QStringList{} << QStringList{} << "NRVA" << "";
    QTest::newRow("never . or ..") << QStringList{".hidden"} << QStringList{} << "." << ".hidden";
    QTest::newRow("never . or .. even alone") << QStringList{} << QStringList{} << "." << "";
    // Ä and ä are different bytes in UTF-8 and only ASCII letters are folded, so the first name
    // does not match. The second has a plain a in that place.
    QTest::newRow("non-ASCII bytes are not folded") << QStringList{QString::fromUtf8("NRVÄ"), "nrva"}
                                                    << QStringList{} << QString::fromUtf8("nrvä") << "";
}

void TestPlatformUi::findFirstEntry()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, folders);
    QFETCH(QString, prefix);
    QFETCH(QString, found);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString& f : files) {
        // Opening for writing creates the file, and it is closed empty at the end of each turn.
        // The search looks at names, so no content is needed.
        QFile file(dir.filePath(f));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    for (const QString& d : folders)
        QVERIFY(QDir(dir.path()).mkdir(d));
    CurrentDir here(dir.path());
    char resolved[PATH_MAX];
    // Asks for the folder as the system names it, with links resolved. The temporary folder may
    // have been reached through a link, and the path found is compared with this one.
    QVERIFY(getcwd(resolved, sizeof resolved));

    // A search without a match must leave the caller's path alone; the word shows whether it was
    // written to.
    std::string path = "unchanged";
    const bool ok = FindFirstEntry(prefix.toStdString(), path);
    if (found.isEmpty()) {
        QVERIFY(!ok);
        QCOMPARE(path, std::string("unchanged"));
    } else {
        QVERIFY(ok);
        QCOMPARE(QString::fromStdString(path), QString::fromUtf8(resolved) + QLatin1Char('/') + found);
    }
}

namespace {

// Makes an entry of a kind at path: "file", "folder", "fifo", "socket", "device" (a node
// like /dev/null), "link" (to a regular file beside it, named "target-of-" and its name). false when this system does not
// let the test make it (a device node without the right to make one).
bool MakeEntry(const QString& kind, const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    if (kind == "file")
        return QFile(path).open(QIODevice::WriteOnly);
    if (kind == "folder")
        return ::mkdir(p.constData(), 0755) == 0;
    if (kind == "fifo")
        return ::mkfifo(p.constData(), 0644) == 0;
    if (kind == "device")
        return ::mknod(p.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    // The target's name starts with "target-of-", so a search for NRVA meets the link and not the
    // file it points to.
    if (kind == "link") {
        const QFileInfo info(path);
        const QString target = info.dir().filePath(QStringLiteral("target-of-") + info.fileName());
        return QFile(target).open(QIODevice::WriteOnly) && QFile::link(target, path);
    }
    if (kind == "socket") {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The name must leave room for a closing zero byte, which the zeroed address supplies. A
        // longer path is reported as not made.
        if (p.size() >= static_cast<qsizetype>(sizeof address.sun_path))
            return false;
        std::memcpy(address.sun_path, p.constData(), static_cast<std::size_t>(p.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // bind makes the entry in the file system. It stays there after the socket is closed, so
        // the caller needs no open descriptor.
        const bool made = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0)
            ::close(fd);
        return made;
    }
    return false;
}

}  // namespace

// The update-file page's default pick: regular files only. Entries listed "kind:name".
void TestPlatformUi::findFirstRegularFile_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("anyKind");   // what the search of any kind finds
    QTest::addColumn<QString>("regular");   // what the search of regular files finds; empty: none

    // The names sort by their number, so any kind gives NRVA-1, a folder. The search for regular
    // files has to pass the five entries before NRVA-6, the link among them although it leads to a
    // regular file, and then stop before NRVA-7.
    QTest::newRow("each kind before the file")
        << QStringList{"folder:NRVA-1", "fifo:NRVA-2", "link:NRVA-3", "socket:NRVA-4", "device:NRVA-5",
                       "file:NRVA-6", "file:NRVA-7"}
        << "NRVA-1" << "NRVA-6";
    QTest::newRow("no regular file") << QStringList{"fifo:NRVA-a", "folder:NRVA-b", "link:NRVA-c"} << "NRVA-a"
                                     << "";
    QTest::newRow("a file alone") << QStringList{"file:nrva.bin"} << "nrva.bin" << "nrva.bin";
}

void TestPlatformUi::findFirstRegularFile()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, anyKind);
    QFETCH(QString, regular);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString& entry : entries) {
        const QString kind = entry.section(QLatin1Char(':'), 0, 0);
        const QString name = entry.section(QLatin1Char(':'), 1);
        if (!MakeEntry(kind, dir.filePath(name))) {
            // Making a device node needs a right that an ordinary user lacks, so that one may be
            // missing. The expected names stay the same without it; any other kind that can't be
            // made is a failure.
            if (kind != "device")
                QFAIL(qPrintable("cannot make " + entry));
            qWarning("no device node here (%s): that kind is left out", qPrintable(entry));
        }
    }
    CurrentDir here(dir.path());
    char resolved[PATH_MAX];
    QVERIFY(getcwd(resolved, sizeof resolved));
    const QString base = QString::fromUtf8(resolved) + QLatin1Char('/');

    std::string path;
    QVERIFY(FindFirstEntry("NRVA", path, EntryKinds::Any));
    QCOMPARE(QString::fromStdString(path), base + anyKind);
    path = "unchanged";
    // The same folder as above with a narrower search, so a difference in the result comes from
    // the kind alone.
    const bool ok = FindFirstEntry("NRVA", path, EntryKinds::RegularFiles);
    if (regular.isEmpty()) {
        QVERIFY(!ok);
        QCOMPARE(path, std::string("unchanged"));
    } else {
        QVERIFY(ok);
        QCOMPARE(QString::fromStdString(path), base + regular);
    }
}

namespace {

// A default result has done false, so a check that timed out differs from one that ran and refused
// the file.
struct CheckResult {
    bool done = false;   // false: the check did not return in time
    bool ok = false;
    std::uint64_t length = 0;
    std::string error;
};

// CheckUpdateFile with the upload's limits, on a thread of its own: a check that blocks
// (an open of a FIFO waiting for a writer) shows as not done instead of hanging the test.
CheckResult CheckWithin(const std::string& path, int ms)
{
    // Shared ownership, because the thread is detached and may still be stuck in the check when
    // this function has given up and returned. Locals taken by reference would be gone by then.
    auto result = std::make_shared<CheckResult>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread([path, result, finished] {
        CheckResult r;
        r.ok = CheckUpdateFile(path, device::kTftpMaxFileLength, device::kTftpMaxRemoteName, r.length,
                               r.error);
        r.done = true;
        *result = r;
        // Set after the result is written. The waiting side reads the result only when it sees
        // true, so it gets a complete one without a lock.
        finished->store(true);
    }).detach();
    QElapsedTimer clock;
    clock.start();
    while (!finished->load() && clock.elapsed() < ms)
        QThread::msleep(1);
    // On a timeout the shared result is not touched, as the thread might write it at any moment; a
    // fresh one with done false is returned.
    return finished->load() ? *result : CheckResult{};
}

// The check as an unprivileged user (nobody), for permissions that root would pass.
CheckResult CheckAsNobody(const std::string& path)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    // A process that gives up root can't take it back, so the check runs in a child and the test
    // keeps its rights.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Stays "x" when giving up the rights fails. The parent then leaves done false, and a
        // check made as root is not taken for one made as nobody.
        std::string out = "x";
        // Groups first and the user last: after setuid the process no longer has the right to
        // change its groups.
        if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
            std::uint64_t length = 0;
            std::string error;
            const bool ok = CheckUpdateFile(path, device::kTftpMaxFileLength, device::kTftpMaxRemoteName, length,
                                            error);
            // What goes through the pipe is one digit for the outcome and then the error text, for
            // example "0" and the message. The length is not sent, as the caller needs it for
            // accepted files alone.
            out = (ok ? "1" : "0") + error;
        }
        // The child leaves with _exit, so it runs none of the exit handlers and destructors it
        // copied from the test program.
        const ssize_t written = ::write(fds[1], out.data(), out.size());
        ::_exit(written == ssize_t(out.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    CheckResult result;
    std::string got;
    pollfd pfd{fds[0], POLLIN, 0};
    char buffer[1024];
    // read returns 0 once the last writing end is closed. The parent has closed its own copy, so
    // that happens when the child exits. A child that stays silent ends the loop after 5 seconds.
    while (::poll(&pfd, 1, 5000) > 0) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    // Collects the child so that it does not stay behind as a zombie. After a failed fork pid is
    // -1 and there is nothing to wait for.
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
    if (!got.empty() && got[0] != 'x') {
        result.done = true;
        result.ok = got[0] == '1';
        result.error = got.substr(1);
    }
    return result;
}

}  // namespace

// Everything the upload would refuse is refused by the check, with the path in the text.
void TestPlatformUi::checkUpdateFile_data()
{
    QTest::addColumn<QString>("kind");      // what to make at the path (see below)
    QTest::addColumn<QString>("message");   // %1 the path; empty: accepted
    QTest::addColumn<qint64>("length");     // accepted: the length

    const QString denied = QStringLiteral("Access to %1 was denied.");
    const QString notRegular = QStringLiteral("%1 is not a regular file.");
    QTest::newRow("regular") << "file" << "" << qint64(5);
    QTest::newRow("empty") << "empty" << "" << qint64(0);
    QTest::newRow("link to a regular file") << "link" << "" << qint64(0);
    QTest::newRow("1 GiB exactly (sparse)") << "sparse-limit" << "" << qint64(device::kTftpMaxFileLength);
    QTest::newRow("1 GiB + 1 byte (sparse)") << "sparse-over" << "%1 is larger than 1 GiB, the most that can be sent."
                                             << qint64(0);
    QTest::newRow("missing") << "missing" << "%1 was not found." << qint64(0);
    QTest::newRow("folder on the way missing") << "missing-folder" << "%1 was not found." << qint64(0);
    QTest::newRow("no read permission") << "unreadable" << denied << qint64(0);
    // Reading a folder is reported with the same text as a missing permission, and not as "not a
    // regular file".
    QTest::newRow("folder") << "folder" << denied << qint64(0);
    // An ordinary open of a FIFO for reading waits until someone writes. Here nobody does, so a
    // check that opened it that way would run into the 5 seconds of CheckWithin.
    QTest::newRow("FIFO, no writer") << "fifo" << notRegular << qint64(0);
    QTest::newRow("socket") << "socket" << notRegular << qint64(0);
    QTest::newRow("/dev/null") << "/dev/null" << notRegular << qint64(0);
    // 255 bytes are the longest name accepted, so this row and the next lie on the two sides of
    // the limit.
    QTest::newRow("255-character name") << "name-255" << "" << qint64(0);
    QTest::newRow("256-character name")
        << "name-256" << "The name of %1 is longer than 255 bytes, the most that can be sent." << qint64(0);
}

void TestPlatformUi::checkUpdateFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(qint64, length);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(QStringLiteral("NRVA-2.11.bin"));
    if (kind == "file") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("12345") == 5);
    } else if (kind == "empty" || kind == "folder" || kind == "fifo" || kind == "socket" || kind == "link") {
        QVERIFY(MakeEntry(kind == "empty" ? QStringLiteral("file") : kind, path));
    } else if (kind.startsWith("sparse")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // resize sets the length without writing content, so on file systems with sparse files a
        // file of 1 GiB takes hardly any space. One byte more is already refused.
        QVERIFY(file.resize(device::kTftpMaxFileLength + (kind == "sparse-over" ? 1 : 0)));
    } else if (kind == "missing-folder") {
        path = dir.filePath(QStringLiteral("gone/NRVA-2.11.bin"));
    } else if (kind == "unreadable") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("12345") == 5);
        file.close();
        // Mode 0 takes the read permission from everyone. The folder is opened to others in the
        // next line because QTemporaryDir makes it for its owner alone, and nobody would be
        // stopped there before reaching the file.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0) == 0);
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    } else if (kind == "/dev/null") {
        path = kind;
    } else if (kind.startsWith("name-")) {
        path = dir.filePath(QString(kind.mid(5).toInt(), QLatin1Char('n')));
        // The 256-character name is not created: the usual Linux file systems allow 255 bytes. The
        // check has to refuse it for its length and not report it as missing.
        if (kind == "name-255")
            QVERIFY(MakeEntry(QStringLiteral("file"), path));
    }
    const std::string p = QFile::encodeName(path).toStdString();
    // Root may read a file whatever its mode, so under root this one row is checked as nobody. The
    // other rows run in this process.
    const CheckResult result = kind == "unreadable" && ::geteuid() == 0 ? CheckAsNobody(p) : CheckWithin(p, 5000);
    QVERIFY2(result.done, "the check did not return");
    if (message.isEmpty()) {
        QVERIFY2(result.ok, result.error.c_str());
        QCOMPARE(qint64(result.length), length);
    } else {
        QVERIFY(!result.ok);
        QCOMPARE(QString::fromStdString(result.error), message.arg(path));
    }
}

void TestPlatformUi::fileDialogShowsFilesWithoutExtension()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const char* name : {"NRVA_noext", "other.bin"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString initial = dir.filePath(QStringLiteral("other.bin"));
    QStringList filters, listed, preselected;
    QString startDir;
    bool driven = false;
    WhenModal(QStringLiteral("zembrik-filedialog"), [&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        QVERIFY(dialog);
        driven = true;
        filters = dialog->nameFilters();
        startDir = dialog->directory().absolutePath();
        preselected = dialog->selectedFiles();
        // "listView" is the object name inside Qt's own dialog. The native dialog of a desktop
        // would have no such child.
        auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
        QVERIFY(view);
        // The folder is read in the background: wait until both files are listed.
        (void)QTest::qWaitFor([&] {
            // The list is read afresh at each attempt, so names do not pile up while the folder is
            // still loading.
            listed.clear();
            QAbstractItemModel* model = view->model();
            for (int row = 0; row < model->rowCount(view->rootIndex()); ++row)
                listed << model->index(row, 0, view->rootIndex()).data().toString();
            return listed.size() >= 2;
        }, 5000);
        // Pick the file in the list as a user's click does. (selectFile() would leave the name
        // field alone whenever it has the focus, which depends on when the dialog is activated.)
        QModelIndex pick;
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
            const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
            if (index.data().toString() == QLatin1String("NRVA_noext"))
                pick = index;
        }
        // If the file is not listed, the test stops here, and WhenModal closes the dialog for the
        // failed check.
        QVERIFY(pick.isValid());
        view->selectionModel()->setCurrentIndex(pick, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // Called through QDialog because QFileDialog declares its own accept() as protected. The
        // call is virtual, so the file dialog's version still runs.
        static_cast<QDialog*>(dialog)->accept();
    });
    std::string path = "unchanged";
    // The call blocks until the function above has closed the dialog. The filter is in the Windows
    // form, with text and pattern separated by bars.
    const bool ok = FileOpenDialog(nullptr, "", initial.toStdString(), true, "All Files (*.*)|*.*||", path);
    QVERIFY(driven);
    // "*.*" has become "*". In Qt the former asks for a dot in the name, so NRVA_noext would not
    // be listed.
    QCOMPARE(filters, QStringList{QStringLiteral("All Files (*)")});
    // Both sides are made canonical, since the temporary folder may be named through a link on one
    // of them.
    QCOMPARE(QFileInfo(startDir).canonicalFilePath(), QFileInfo(dir.path()).canonicalFilePath());
    QCOMPARE(preselected.size(), 1);
    QVERIFY(preselected.first().endsWith(QStringLiteral("/other.bin")));
    QVERIFY2(listed.contains(QStringLiteral("NRVA_noext")), qPrintable(listed.join(',')));
    QVERIFY(listed.contains(QStringLiteral("other.bin")));
    QVERIFY(ok);
    QCOMPARE(QFileInfo(QString::fromStdString(path)).canonicalFilePath(),
             QFileInfo(dir.filePath(QStringLiteral("NRVA_noext"))).canonicalFilePath());
    QVERIFY(QFileInfo(QString::fromStdString(path)).isAbsolute());
}

namespace {

// A home folder of its own for a test: HOME and XDG_CONFIG_HOME point into a temporary
// folder, with user-dirs.dirs holding the lines given (%HOME% there: the folder's
// absolute path); the old values come back after.
class TempHome {
public:
    explicit TempHome(const QString& userDirs)
        : m_oldHome(qgetenv("HOME")), m_oldConfig(qgetenv("XDG_CONFIG_HOME")),
          m_hadConfig(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
    {
        const QString config = m_dir.filePath(QStringLiteral(".config"));
        QDir().mkpath(config);
        // Set for the whole process, so the code under test reads these values and not the real
        // user's folders.
        qputenv("HOME", QFile::encodeName(Home()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
        // With no lines given the file is not written at all, which is the case of a home without
        // user-dirs.dirs.
        if (!userDirs.isEmpty()) {
            QFile file(config + QStringLiteral("/user-dirs.dirs"));
            if (file.open(QIODevice::WriteOnly))
                file.write(QString(userDirs).replace(QStringLiteral("%HOME%"), Home()).toUtf8() + '\n');
        }
    }
    ~TempHome()
    {
        qputenv("HOME", m_oldHome);
        // A variable that was not set is removed again. Setting it to an empty value would leave
        // it in the environment, which is not the same thing.
        if (m_hadConfig)
            qputenv("XDG_CONFIG_HOME", m_oldConfig);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    QString Home() const { return m_dir.path(); }
    // A file (or, with a trailing '/', a folder) under the home folder.
    bool Make(const QString& relative) const
    {
        const QString path = m_dir.filePath(relative);
        if (relative.endsWith(QLatin1Char('/')))
            return QDir().mkpath(path);
        // Makes the folders on the way first, so "Downloads/NRVA.bin" works in an empty home.
        QDir().mkpath(QFileInfo(path).path());
        return QFile(path).open(QIODevice::WriteOnly);
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldHome, m_oldConfig;
    bool m_hadConfig;
};

}  // namespace

// Started from the desktop the program runs in the home folder, and the downloaded file
// lies in the download folder; from a terminal the current folder comes first. Paths are
// relative to the temporary home; "-" for none found.
void TestPlatformUi::updateFileFromDownloads_data()
{
    QTest::addColumn<QString>("userDirs");   // lines of user-dirs.dirs
    QTest::addColumn<QString>("cwd");        // relative to home; "" is home itself
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("offered");

    const QString none;
    QTest::newRow("home: ~/Downloads without user-dirs")
        << none << "" << QStringList{"Downloads/NRVA-2.11.bin"} << "Downloads/NRVA-2.11.bin";
    // Here ~/Downloads has a matching file too, but user-dirs names another folder, so that one is
    // searched and Downloads is not offered.
    QTest::newRow("home: the folder user-dirs names")
        << "XDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"" << ""
        << QStringList{"Downloads/NRVA-1.bin", "Telechargements/nrva-2.bin"} << "Telechargements/nrva-2.bin";
    QTest::newRow("home: an absolute path in user-dirs")
         << "XDG_DOWNLOAD_DIR=\"%HOME%/dl\"" << "" << QStringList{"dl/NRVA.bin"} << "dl/NRVA.bin";
    QTest::newRow("home: the download folder before home")
        << none << "" << QStringList{"NRVA-old.bin", "Downloads/NRVA-new.bin"} << "Downloads/NRVA-new.bin";
    QTest::newRow("home: home's own file when the download folder has none")
        << none << "" << QStringList{"NRVA-old.bin", "Downloads/other.bin"} << "NRVA-old.bin";
    // "NRVA-dir/" ends with a slash, so Make creates a folder. It matches by name, but the search
    // takes regular files only and goes on to the home folder.
    QTest::newRow("home: a folder named NRVA in the download folder is no file")
        << none << "" << QStringList{"Downloads/NRVA-dir/", "NRVA.bin"} << "NRVA.bin";
    QTest::newRow("home is the download folder")
        << "XDG_DOWNLOAD_DIR=\"$HOME/\"" << "" << QStringList{"NRVA.bin"} << "NRVA.bin";
    QTest::newRow("home: no download folder") << none << "" << QStringList{"NRVA.bin"} << "NRVA.bin";
    // The first folder with a match wins, not the first name across both folders: NRVA-a.bin is
    // offered although NRVA-0.bin would sort before it.
    QTest::newRow("elsewhere: the current folder first")
        << none << "work" << QStringList{"work/NRVA-a.bin", "Downloads/NRVA-0.bin"} << "work/NRVA-a.bin";
    QTest::newRow("elsewhere: the download folder when the current one has none")
        << none << "work" << QStringList{"work/readme", "Downloads/NRVA-0.bin"} << "Downloads/NRVA-0.bin";
    QTest::newRow("elsewhere: a download folder named in user-dirs")
        << "XDG_DOWNLOAD_DIR=\"$HOME/dl\"" << "work" << QStringList{"work/a", "dl/NRVA-0.bin"} << "dl/NRVA-0.bin";
    QTest::newRow("nowhere") << none << "work" << QStringList{"work/x", "Downloads/y"} << "-";
}

void TestPlatformUi::updateFileFromDownloads()
{
    QFETCH(QString, userDirs);
    QFETCH(QString, cwd);
    QFETCH(QStringList, entries);
    QFETCH(QString, offered);
    TempHome home(userDirs);
    for (const QString& e : entries)
        QVERIFY(home.Make(e));
    // Declared after home, so it is destroyed first and the process leaves the folder before
    // TempHome removes it.
    CurrentDir here(QDir(home.Home()).filePath(cwd));

    std::string path = "unchanged";
    const bool found = FindUpdateFile("NRVA", path);
    // The paths found have their links resolved, so the expected one is built on the canonical
    // home folder.
    const QString real = QFileInfo(home.Home()).canonicalFilePath();
    if (offered == QLatin1String("-")) {
        QVERIFY(!found);
        QCOMPARE(path, std::string("unchanged"));
    } else {
        QVERIFY(found);
        QCOMPARE(QString::fromStdString(path), real + QLatin1Char('/') + offered);
    }
}

// The file dialog opens in the folder of the file offered; with none, where the file was
// looked for first (the download folder, started in the home folder).
void TestPlatformUi::fileDialogStartsWhereTheFileIs_data()
{
    QTest::addColumn<QString>("cwd");
    QTest::addColumn<QString>("initial");   // relative to home; "" for none
    QTest::addColumn<QString>("opensIn");

    // The file offered decides the folder, even though the program was started in another one.
    QTest::newRow("the offered file's folder") << "work" << "Downloads/NRVA.bin" << "Downloads";
    QTest::newRow("none offered, started at home") << "" << "" << "Downloads";
    QTest::newRow("none offered, started elsewhere") << "work" << "" << "work";
}

void TestPlatformUi::fileDialogStartsWhereTheFileIs()
{
    QFETCH(QString, cwd);
    QFETCH(QString, initial);
    QFETCH(QString, opensIn);
    // No user-dirs.dirs here, so the download folder is Downloads in the home folder.
    TempHome home({});
    QVERIFY(home.Make(QStringLiteral("Downloads/NRVA.bin")));
    QVERIFY(home.Make(QStringLiteral("work/")));
    CurrentDir here(QDir(home.Home()).filePath(cwd));
    const QString real = QFileInfo(home.Home()).canonicalFilePath();

    QString shownIn;
    bool driven = false;
    WhenModal(QStringLiteral("zembrik-filedialog"), [&](QWidget* w) {
        driven = true;
        // Read while the dialog is open; once it is closed and gone there is nothing left to ask.
        shownIn = QFileInfo(static_cast<QFileDialog*>(w)->directory().absolutePath()).canonicalFilePath();
        QTest::keyClick(w, Qt::Key_Escape);
    });
    std::string path;
    const std::string start = initial.isEmpty() ? std::string() : (real + QLatin1Char('/') + initial).toStdString();
    // Esc cancels the dialog, so the result is false. The folder it opened in is all that this
    // test looks at.
    QVERIFY(!FileOpenDialog(nullptr, "", start, true, "All Files (*.*)|*.*||", path));
    QVERIFY(driven);
    QCOMPARE(shownIn, real + QLatin1Char('/') + opensIn);
}

void TestPlatformUi::fileDialogCancelKeepsPath()
{
    bool driven = false;
    WhenModal(QStringLiteral("zembrik-filedialog"), [&](QWidget* w) {
        driven = true;
        QTest::keyClick(w, Qt::Key_Escape);
    });
    std::string path = "unchanged";
    QVERIFY(!FileOpenDialog(nullptr, "", "", true, "All Files (*.*)|*.*||", path));
    QVERIFY(driven);
    // A cancelled dialog leaves the caller's path as it was, so a file chosen earlier is not lost.
    QCOMPARE(path, std::string("unchanged"));
}

// Qt's file dialog keeps its history and last folder through QSettings in the user's
// configuration folder. The two file dialog tests run again in a process of their own
// whose home and configuration folders are empty; they must stay empty.
void TestPlatformUi::fileDialogWritesNothingToHome()
{
    QTemporaryDir home, config;
    QVERIFY(home.isValid() && config.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Starts this same program with the names of two tests. It runs those and not this one, so it
    // does not start itself again.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("fileDialogShowsFilesWithoutExtension"), QStringLiteral("fileDialogCancelKeepsPath")});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    // The child's output becomes the failure text, which is why both of its channels were merged
    // above.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    // A wrong name or a skipped test would lower the total. Two tests and the two fixed steps make
    // 4.
    QVERIFY2(output.contains("Totals: 4 passed"), output.constData());   // with initTestCase and cleanupTestCase
    for (const QTemporaryDir* dir : {&home, &config}) {
        // Hidden entries are asked for as well, because configuration usually goes into names with
        // a leading dot.
        const QStringList left = QDir(dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                             QDir::NoDotAndDotDot);
        QVERIFY2(left.isEmpty(), qPrintable(dir->path() + QStringLiteral(": ") + left.join(QLatin1Char(' '))));
    }
}

void TestPlatformUi::messageBox_data()
{
    QTest::addColumn<unsigned>("type");
    QTest::addColumn<int>("icon");
    QTest::addColumn<unsigned>("helpId");
    // No icon flag is set in this row, and the box still shows the exclamation mark: that is the
    // default.
    QTest::newRow("no icon named: exclamation") << MB_OK << int(QMessageBox::Warning) << 110u;
    QTest::newRow("exclamation") << (MB_OK | kIconExclamation) << int(QMessageBox::Warning) << 0u;
    QTest::newRow("stop") << (MB_OK | kIconStop) << int(QMessageBox::Critical) << 165u;
}

void TestPlatformUi::messageBox()
{
    QFETCH(unsigned, type);
    QFETCH(int, icon);
    QFETCH(unsigned, helpId);
    // The defaults match no expected value for the icon, the text or the number of buttons, so a
    // box that was not driven makes the comparisons below fail.
    struct Seen {
        QString title, text;
        int icon = -1;
        unsigned helpId = 0;
        Qt::TextFormat format = Qt::AutoText;
        int buttons = 0;
    };
    // Arranges the visit and returns at once, so it goes before the call that opens the box. seen
    // is taken by reference and has to live until that box is closed.
    auto drive = [](Seen& seen) {
        WhenModal(QStringLiteral("zembrik-messagebox"), [&seen](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QVERIFY(box);
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.icon = box->icon();
            seen.helpId = box->property("helpId").toUInt();
            seen.format = box->textFormat();
            seen.buttons = static_cast<int>(box->buttons().size());
            // Clicking OK ends the box, which lets the blocked call return IDOK.
            box->button(QMessageBox::Ok)->click();
        });
    };

    Seen byId;
    drive(byId);
    QCOMPARE(MessageBox(res::IDS_SOCKETS_INIT_FAILED, type, helpId), IDOK);
    std::string expected;
    // The expected text is read from the same resource by its id, so the test holds no copy that
    // could grow old.
    QVERIFY(res::LoadString(res::IDS_SOCKETS_INIT_FAILED, expected));
    QCOMPARE(byId.text, QString::fromStdString(expected));
    QCOMPARE(byId.title, QStringLiteral("test_platform_ui"));
    QCOMPARE(byId.icon, icon);
    QCOMPARE(byId.helpId, helpId);
    QCOMPARE(byId.buttons, 1);

    Seen byText;
    drive(byText);
    const std::string text = "<b>Zembrik</b> error! %s\nsecond line";
    QCOMPARE(MessageBoxText(text, type, helpId), IDOK);
    // As with the labels, plain text has to be set by hand, or Qt would take the tags for markup.
    // The %s stays as it is, because the text is no format string.
    QCOMPARE(byText.format, Qt::PlainText);
    QCOMPARE(byText.text, QString::fromStdString(text));
    QCOMPARE(byText.icon, icon);
}

void TestPlatformUi::systemQueries()
{
    QCOMPARE(ApplicationName(), std::string("test_platform_ui"));
    QVERIFY(LoadIcon(res::IDI_RESCUE) != nullptr);
    // Asking twice gives the same icon object and not a second copy.
    QVERIFY(LoadIcon(res::IDI_RESCUE) == LoadIcon(res::IDI_RESCUE));
    QVERIFY(LoadIcon(171) == nullptr);
    QVERIFY(SocketInit());

    OSVERSIONINFO info{};
    // The caller has to fill in the size first, as with the Windows call of that name. With 0 in
    // it, or with a null pointer, the query fails.
    QVERIFY(!GetVersionEx(&info));   // size not set
    QVERIFY(!GetVersionEx(nullptr));
    info.dwOSVersionInfoSize = 148;
    QVERIFY(GetVersionEx(&info));
    QCOMPARE(info.dwOSVersionInfoSize, 148u);
    QCOMPARE(info.dwPlatformId, 2u);
    // A check for the Windows 95 family must come out negative, so code that branches on it takes
    // the other way.
    QVERIFY(info.dwPlatformId != VER_PLATFORM_WIN32_WINDOWS);
    utsname names{};
    QCOMPARE(uname(&names), 0);
    unsigned major = 0, minor = 0;
    // A release such as "5.15.0-generic" gives 5 and 15; what follows is ignored. sscanf returns
    // the number of values it read, so 2 means that both are there.
    QCOMPARE(std::sscanf(names.release, "%u.%u", &major, &minor), 2);
    QCOMPARE(info.dwMajorVersion, major);
    QCOMPARE(info.dwMinorVersion, minor);
}

void TestPlatformUi::applicationQuitDoesNotEndPage()
{
    Page page(res::IDD_TRANSFER);
    page.init = [](Page& p) { p.SetTimer(1, 0); };
    page.timer = [](Page& p, unsigned id) {
        p.KillTimer(id);
        if (id == 1) {
            // Makes Qt's event loops return from now on. The page is not ended by this: it has its
            // own end value and waits for EndDialog.
            QCoreApplication::exit(0);
            // The second timer is set after the quit. Its tick in the log shows that the page
            // still handles events.
            p.SetTimer(2, 30);
        } else {
            p.EndDialog(IDOK);
        }
    };
    QCOMPARE(page.DoModal(), IDOK);
    QCOMPARE(Joined(page.log), QStringLiteral("init,timer1,timer2"));
}

int main(int argc, char** argv)
{
    // Must be settled before QApplication is made, as it picks the platform then. A value set from
    // outside is kept, so the tests can also be run on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestPlatformUi test;
    // The arguments are passed on to Qt Test, which takes test names from them.
    // fileDialogWritesNothingToHome relies on this when it starts the program again.
    return QTest::qExec(&test, argc, argv);
}

#include "test_platform_ui.moc"
