// The tests' own guard around kill(2): KillChild refuses every pid whose signal would
// reach the runner (a group, everything, the test itself, its parent, its group's
// leader) and signals a real child.
#include <QtTest>

#include <climits>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "support/Process.h"

class TestSupportProcess : public QObject {
    Q_OBJECT
private slots:
    void refusesWhatIsNoChild_data();
    void refusesWhatIsNoChild();
    void signalsAChild();
};

void TestSupportProcess::refusesWhatIsNoChild_data()
{
    QTest::addColumn<qint64>("pid");
    QTest::newRow("0, the caller's group") << qint64(0);
    QTest::newRow("-1, every process") << qint64(-1);
    QTest::newRow("a group by its negated id") << -qint64(getpgrp());
    QTest::newRow("init") << qint64(1);
    QTest::newRow("this test") << qint64(getpid());
    QTest::newRow("its runner") << qint64(getppid());
    QTest::newRow("its group's leader") << qint64(getpgrp());
    QTest::newRow("beyond pid_t") << qint64(INT_MAX) + 1;
}

void TestSupportProcess::refusesWhatIsNoChild()
{
    QFETCH(qint64, pid);
    // SIGCONT: were the guard to fail, nothing it reached would end or stop.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^KillChild: not sending signal \\d+ to pid -?\\d+: "));
    QVERIFY(!testsupport::KillChild(pid, SIGCONT));
    if (pid <= 0 || pid > INT_MAX)
        QVERIFY(!testsupport::ProcessGone(pid));   // a wait on it times out
}

void TestSupportProcess::signalsAChild()
{
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    QVERIFY(!testsupport::ProcessGone(child));
    QVERIFY(testsupport::KillChild(child, SIGKILL));
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    QVERIFY(testsupport::ProcessGone(child));
}

QTEST_GUILESS_MAIN(TestSupportProcess)
#include "test_support_process.moc"
