// Watching a child process of a test (a helper the code under test started) go away.
#pragma once

#include <QtGlobal>
#include <cerrno>
#include <csignal>
#include <sys/types.h>

namespace testsupport {

// True once no process pid exists any more, not even as a zombie: it has ended and has
// been reaped.
inline bool ProcessGone(qint64 pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace testsupport
