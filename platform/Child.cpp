/*
 * Kills a child with SIGKILL, by pidfd when there is one, and reaps it on request.
 */
#include "platform/detail/Child.h"

#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::detail {

void KillChild(pid_t pid, int pidfd)
{
    if (pidfd >= 0)
        syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    else if (pid > 0)
        kill(pid, SIGKILL);
}

void KillAndReapChild(pid_t pid, int pidfd)
{
    // Zero or less would make waitpid wait for other children.
    if (pid <= 0)
        return;
    KillChild(pid, pidfd);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace platform::detail
