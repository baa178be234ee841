/*
 * Runs the address helper as a child process in its check mode and turns its exit code and error
 * output into a result code and a reason. CheckAddressHelper starts it through Spawn, then gathers
 * the text from a pipe while watching for the child's end, both under one deadline. A child still
 * unfinished at that point goes to KillAndReapChild. The reason is left empty on success.
 */
#include "platform/NetCheck.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Net.h"
#include "platform/detail/Child.h"

namespace platform {

namespace {

constexpr int kCheckTimeLimitMs = 5000;
constexpr std::size_t kWhyLimit = 400;

// Monotonic time, so that setting the system clock does not move the deadline.
long long NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// The path must be absolute, so the current folder never decides what runs. The regular-file test
// is needed because a directory can pass X_OK too.
bool Executable(const std::string& path)
{
    struct stat st {};
    return !path.empty() && path[0] == '/' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
        && access(path.c_str(), X_OK) == 0;
}

// Starts "path check ifIndex" with stdin and stdout on /dev/null, stderr on errWrite, no
// other descriptor, no environment, in a process group of its own. -1 on a failure.
pid_t Spawn(const std::string& path, std::uint32_t ifIndex, int errWrite)
{
    // The argument vector takes writable char pointers, so these copies must live until
    // posix_spawn has returned.
    std::string file = path;
    std::string op = "check";
    std::string index = std::to_string(ifIndex);
    char* argv[] = {file.data(), op.data(), index.data(), nullptr};
    char* envp[] = {nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    // A blocked signal mask and ignored signals survive exec; the child starts with nothing
    // blocked and default handling instead.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    // The actions run in the order added: errWrite must be copied to descriptor 2 before
    // everything from 3 up is closed. The copy does not inherit close-on-exec, so it stays open in
    // the helper.
    bool ready = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0
        && posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0
        && posix_spawn_file_actions_adddup2(&actions, errWrite, 2) == 0
        && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0
        && posix_spawnattr_setsigmask(&attr, &none) == 0 && posix_spawnattr_setsigdefault(&attr, &defaults) == 0
        && posix_spawnattr_setpgroup(&attr, 0) == 0
        && posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP) == 0;
    pid_t pid = -1;
    const int rc = ready ? posix_spawn(&pid, path.c_str(), &actions, &attr, argv, envp) : -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

}  // namespace

unsigned CheckAddressHelper(std::uint32_t ifIndex, std::string& why)
{
    return CheckAddressHelper(AddressHelperInUse(), ifIndex, why);
}

unsigned CheckAddressHelper(const std::string& helperPath, std::uint32_t ifIndex, std::string& why)
{
    why.clear();
    if (!Executable(helperPath)) {
        why = "no executable address helper (" + std::string(kAddressHelperName) + ") was found";
        return kNetHelperMissing;
    }
    int err[2];
    // Close-on-exec keeps both ends out of other programs this process may start meanwhile; a
    // write end held there would delay the end of file.
    if (pipe2(err, O_CLOEXEC) != 0) {
        why = "cannot make a pipe for the address helper";
        return kNetHelperAborted;
    }
    const pid_t pid = Spawn(helperPath, ifIndex, err[1]);
    // The parent's own write end has to go, or read would never report end of file.
    close(err[1]);
    if (pid < 0) {
        close(err[0]);
        why = "cannot run the address helper";
        return kNetHelperAborted;
    }
    // A pidfd names this process even after it was reaped, so a kill never hits another.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const long long deadline = NowMs() + kCheckTimeLimitMs;
    bool open = true, ended = false, overran = false;
    int status = 0;
    // Both the end of the error text and the end of the process are awaited, in whichever order
    // they come. If something else still holds the pipe after the helper exits, the deadline ends
    // the wait and the check counts as overrun.
    while (open || !ended) {
        const long long left = deadline - NowMs();
        if (left <= 0) {
            overran = true;
            break;
        }
        // poll skips negative descriptors, so a closed pipe or a missing pidfd simply reports no
        // events.
        pollfd fds[2] = {{open ? err[0] : -1, POLLIN, 0}, {pidfd, POLLIN, 0}};
        // Without a pidfd the end is asked for every 10 ms.
        const int wait = pidfd >= 0 ? static_cast<int>(left) : 10;
        if (poll(fds, 2, wait) < 0 && errno != EINTR)
            break;
        if (open && fds[0].revents) {
            char buf[256];
            const ssize_t n = read(err[0], buf, sizeof buf);
            // Text beyond the limit is still read but dropped, so a talkative helper does not
            // block on a full pipe. With 390 bytes held, a read of 256 adds only 10.
            if (n > 0 && why.size() < kWhyLimit)
                why.append(buf, std::min(static_cast<std::size_t>(n), kWhyLimit - why.size()));
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                open = false;
        }
        if (!ended && (pidfd < 0 || fds[1].revents)) {
            const pid_t r = waitpid(pid, &status, WNOHANG);
            // WNOHANG returns 0 while the child runs, which leaves ended false; an error other
            // than EINTR means there is nothing left to wait for.
            ended = r == pid || (r < 0 && errno != EINTR);
            if (r < 0 && errno == ECHILD)
                status = -1;   // reaped by the kernel: SIGCHLD is ignored
        }
    }
    close(err[0]);
    if (overran || !ended)
        detail::KillAndReapChild(pid, pidfd);
    if (pidfd >= 0)
        close(pidfd);
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r'))
        why.pop_back();
    if (overran || !ended) {
        why = "the address helper did not answer in time";
        return kNetHelperAborted;
    }
    // A helper killed by a signal has no exit code and ends up here too; whatever it wrote before
    // is kept as the reason.
    if (status == -1 || !WIFEXITED(status)) {
        if (why.empty())
            why = "the address helper ended without an exit code";
        return kNetHelperAborted;
    }
    const auto code = static_cast<unsigned>(WEXITSTATUS(status));
    // Output from a successful check is discarded, so a non-empty reason means failure.
    if (code == kNetOk)
        why.clear();
    // A code above kNetFailed is not passed on as a result: it becomes kNetHelperAborted, with the
    // helper's text still in why.
    return code <= kNetFailed ? code : kNetHelperAborted;
}

}  // namespace platform
