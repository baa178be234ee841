// Child processes of a test (a helper the code under test started, a server the test
// forked): watching one go away, and signalling one without ever hitting the test's
// runner. kill(2) takes 0 for the caller's process group and -1 for every process it
// may signal; a pid that was never filled in (a failed start leaves 0) must not reach it.
#pragma once

#include <QtGlobal>
#include <cerrno>
#include <climits>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace testsupport {

// Why pid is no process a test may signal, or null when it may: 0 and below (groups,
// everything), 1 (init), anything that does not fit pid_t, the test itself, its parent
// (ctest) and the leader of its process group.
inline const char* KillRefusal(qint64 pid)
{
    if (pid <= 0)
        return "0 or less names a process group or every process";
    if (pid == 1)
        return "it is init";
    if (pid > INT_MAX)
        return "it does not fit pid_t";
    if (pid == ::getpid())
        return "it is this test";
    if (pid == ::getppid())
        return "it is the runner of this test";
    if (pid == ::getpgrp())
        return "it leads this test's process group";
    return nullptr;
}

// Sends signal to pid, a child of this test. True when it was sent. Refuses any pid
// KillRefusal names, with a warning that says why; callers check the result
// (QVERIFY(KillChild(pid, SIGKILL))), so a pid that was never filled in fails the test
// instead of signalling the runner's whole group.
[[nodiscard]] inline bool KillChild(qint64 pid, int signal)
{
    if (const char* why = KillRefusal(pid)) {
        qWarning("KillChild: not sending signal %d to pid %lld: %s", signal, pid, why);
        return false;
    }
    return ::kill(static_cast<pid_t>(pid), signal) == 0;
}

// True once no process pid exists any more, not even as a zombie: it has ended and has
// been reaped. Never true for a pid KillChild refuses (a wait on it times out).
inline bool ProcessGone(qint64 pid)
{
    if (pid <= 0 || pid > INT_MAX)
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace testsupport
