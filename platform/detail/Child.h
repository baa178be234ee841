// Ending a helper process of ours that has not been reaped yet. Private to platform/.
#pragma once

#include <sys/types.h>

namespace platform::detail {

// Sends SIGKILL through the pidfd when there is one (it names the process even after it
// was reaped, so the signal never reaches another), else by pid: a child nobody has
// reaped is still ours. A pid below 1 is refused, so a kill never reaches a group.
void KillChild(pid_t pid, int pidfd);

// KillChild, then waits until the child is reaped.
void KillAndReapChild(pid_t pid, int pidfd);

}  // namespace platform::detail
